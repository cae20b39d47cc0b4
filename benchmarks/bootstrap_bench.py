"""The bootstrap current of the precise QA against the drift-kinetic SFINCS
points, its cost, and the cost of simsopt's Redl profile on the same file.

Measures, on wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc
with n_e = 4.13e20 (1 - s^5) m^-3, T_e = T_i = 12e3 (1 - s) eV, Z_eff = 1 at
s = 0.025, 0.05, ..., 0.975 (39 surfaces):
  - quor.bootstrap's <j.B> against SFINCS (tests/data/sfincs_jdotb_precise_qa.csv):
    median and largest relative difference over the 37 interior points, and
    the same for the omnigenous value (offsets=False);
  - the wall time of quor.bootstrap (one scan with --jobs processes plus the
    arithmetic), and of the arithmetic alone on the scan's results;
  - if simsopt is installed: the wall time of its RedlGeomVmec +
    j_dot_B_Redl on the same file and surfaces (the Redl formula with a grid
    f_t), and its differences from SFINCS;
  - with --figure FILE: <j.B> and I_tor of quor with the SFINCS points.

Usage:
  python3 benchmarks/bootstrap_bench.py [--file WOUT] [--jobs 2] [--figure FILE]

Prints a table; nothing is asserted. See benchmarks/README.md.
"""
import argparse
import time
from pathlib import Path

import numpy as np

import quor

ROOT = Path(__file__).resolve().parents[1]
DEFAULT_FILE = ROOT.parent / "shared" / "data" / "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc"
NE = [4.13e20, 0, 0, 0, 0, -4.13e20]
TE = [12e3, -12e3]


def sfincs():
    rows = [line for line in (ROOT / "tests" / "data" / "sfincs_jdotb_precise_qa.csv").read_text().splitlines()
            if not line.startswith("#")][1:]
    data = np.array([[float(x) for x in line.split(",")] for line in rows])
    return data[:, 0], data[:, 1]


def differences(jdotb, reference):
    rel = np.abs(np.asarray(jdotb) / reference - 1)[1:-1]
    same_sign = bool(np.all(np.sign(jdotb) == np.sign(reference)))
    return np.median(rel), np.max(rel), same_sign


def simsopt_redl(path, s):
    from simsopt.mhd.bootstrap import RedlGeomVmec, j_dot_B_Redl
    from simsopt.mhd.profiles import ProfilePolynomial
    from simsopt.mhd.vmec import Vmec

    start = time.perf_counter()
    vmec = Vmec(str(path))
    geom = RedlGeomVmec(vmec, s)
    ne = ProfilePolynomial(np.array(NE))
    te = ProfilePolynomial(np.array(TE))
    zeff = ProfilePolynomial(np.array([1.0]))
    jdotb, _ = j_dot_B_Redl(ne, te, te, zeff, helicity_n=0, geom=geom)
    return np.asarray(jdotb), time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", default=str(DEFAULT_FILE))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--figure")
    args = parser.parse_args()
    s, reference = sfincs()
    profiles = quor.Profiles(NE, TE, TE)

    start = time.perf_counter()
    table = quor.bootstrap(args.file, profiles, "0.025:0.975:39", jobs=args.jobs, progress=False)
    total = time.perf_counter() - start
    start = time.perf_counter()
    again = quor.BootstrapTable.from_results(table.results, profiles)
    arithmetic = time.perf_counter() - start
    assert np.array_equal(again.column("jdotb"), table.column("jdotb"))
    omnigenous = quor.BootstrapTable.from_results(table.results, profiles, offsets=False)

    print(f"{'':34}{'median':>9}{'worst':>9}  sign")
    for label, jdotb in (("quor (offsets where they hold)", table.column("jdotb")),
                         ("quor (offsets=False)", omnigenous.column("jdotb"))):
        med, worst, sign = differences(jdotb, reference)
        print(f"{label:34}{100 * med:8.2f}%{100 * worst:8.2f}%  {'same' if sign else 'DIFFERS'}")
    print(f"quor.bootstrap, 39 surfaces, jobs={args.jobs}: {total:.1f} s (arithmetic alone {1e3 * arithmetic:.1f} ms)")
    print(f"total toroidal current: {table.total_current / 1e6:.4f} MA")
    try:
        jdotb, seconds = simsopt_redl(args.file, s)
    except ImportError:
        print("simsopt is not installed: its Redl profile is not timed")
    else:
        med, worst, sign = differences(jdotb, reference)
        print(f"{'simsopt Redl (grid f_t)':34}{100 * med:8.2f}%{100 * worst:8.2f}%  {'same' if sign else 'DIFFERS'}")
        print(f"simsopt RedlGeomVmec + j_dot_B_Redl, 39 surfaces: {seconds:.2f} s")
    if args.figure:
        import matplotlib

        matplotlib.use("Agg")
        fig, _ = quor.plot_bootstrap(table, reference=(s, reference, "SFINCS (drift-kinetic)"))
        fig.set_size_inches(5.6, 4.8)
        fig.savefig(args.figure, dpi=80)
        print(f"wrote {args.figure}")


if __name__ == "__main__":
    main()
