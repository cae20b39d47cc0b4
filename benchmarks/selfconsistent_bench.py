"""Bootstrap-consistent equilibria with vmecpp: quor's loop against the same
loop with Redl's formula, the simsopt objectives on the result, and the
loop on the quasi-isodynamic file.

Measures:
  - the precise QA's boundary (the bundled wout_LandremanPaul2021_QA_
    reactorScale_lowres_reference.nc) at mpol = ntor = 6, ns = 25, with the
    QA benchmark's profiles at half the density, n_e = 2.065e20 (1 - s^5)
    m^-3, T_e = T_i = 12e3 (1 - s) eV (about 2.8 % beta), 10 surfaces
    s = 0.05 ... 0.95: passes, final residual and wall time of
    `quor.self_consistent` with quor's model and with Redl's (simsopt's
    RedlGeomVmec + j_dot_B_Redl); the two converged currents, and the two
    models' <j.B> on the same (quor-converged) equilibrium;
  - `quor.QuorBootstrapMismatch` and simsopt's VmecRedlBootstrapMismatch on
    both converged equilibria;
  - the quasi-isodynamic wout_QI_nfp2_newNT_opt_hires.nc (its own mpol =
    ntor = 6, ns = 25, same profiles): passes, residuals, the current, and
    whether quor's offsets hold on every surface.

Usage:
  python3 benchmarks/selfconsistent_bench.py [--jobs 2] [--out DIR] [--skip-qi]

Needs vmecpp and simsopt. Prints a table; nothing is asserted. See
benchmarks/README.md.
"""
import argparse
import tempfile
import time
from pathlib import Path

import numpy as np

import quor
from quor._selfconsistent import _model_redl, equilibrium_currents

ROOT = Path(__file__).resolve().parents[1]
QI = ROOT.parent / "shared" / "data" / "wout_QI_nfp2_newNT_opt_hires.nc"
NE = [2.065e20, 0, 0, 0, 0, -2.065e20]
TE = [12e3, -12e3]
S = "0.05:0.95:10"
RESOLUTION = dict(mpol=6, ntor=6, ns=25)


def rel(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return float(np.linalg.norm(a - b) / np.linalg.norm(b))


def run(source, out, model, jobs, **options):
    start = time.perf_counter()
    result = quor.self_consistent(source, quor.Profiles(NE, TE, TE), S, output_dir=out, model=model, jobs=jobs,
                                  progress=True, **RESOLUTION, **options)
    seconds = time.perf_counter() - start
    print(f"\n{model} loop on {Path(str(source)).name}: {result.reason}; {seconds:.1f} s")
    print(result.format())
    return result, seconds


def objectives(wout, surfaces):
    from simsopt.mhd.bootstrap import RedlGeomVmec, VmecRedlBootstrapMismatch
    from simsopt.mhd.profiles import ProfilePolynomial
    from simsopt.mhd.vmec import Vmec

    geom = RedlGeomVmec(Vmec(str(wout)), np.asarray(surfaces))
    ne, te = ProfilePolynomial(np.array(NE)), ProfilePolynomial(np.array(TE))
    ours = quor.QuorBootstrapMismatch(geom, ne, te, te, 1.0, helicity_n=0)
    redl = VmecRedlBootstrapMismatch(geom, ne, te, te, 1.0, helicity_n=0)
    return ours.J(), redl.J(), ours.residuals(), redl.residuals()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--out", help="folder for the runs (default: a temporary one)")
    parser.add_argument("--skip-qi", action="store_true")
    args = parser.parse_args()
    base = Path(args.out) if args.out else Path(tempfile.mkdtemp(prefix="selfconsistent_"))
    qa = quor.examples.precise_qa()

    q, q_seconds = run(qa, base / "qa_quor", "quor", args.jobs)
    r, r_seconds = run(qa, base / "qa_redl", "redl", args.jobs)
    surfaces = np.array(q.s)
    last_q, last_r = q.passes[-1], r.passes[-1]
    # the two models on the same (quor-converged) equilibrium
    redl_on_q = _model_redl(q.wout, quor.Profiles(NE, TE, TE), surfaces, 0)[0]
    model_difference = rel(last_q.jdotb_model, redl_on_q)
    current_difference = rel(last_q.current_prescribed, last_r.current_prescribed)
    print("\nprecise QA, 2.8 % beta, 10 surfaces, mpol = ntor = 6, ns = 25")
    print(f"  quor loop: {len(q.passes)} passes, final residual {last_q.residual:.3g}, {q_seconds:.1f} s, "
          f"I_tor = {q.total_current:.6g} A, beta = {last_q.beta:.4g}")
    print(f"  Redl loop: {len(r.passes)} passes, final residual {last_r.residual:.3g}, {r_seconds:.1f} s, "
          f"I_tor = {r.total_current:.6g} A")
    print(f"  converged currents differ by {current_difference:.3g} (||I_quor - I_Redl|| / ||I_Redl|| on the "
          f"surfaces), totals by {abs(q.total_current / r.total_current - 1):.3g}")
    print(f"  the models' <j.B> on the quor-converged equilibrium differ by {model_difference:.3g} "
          f"(||quor - Redl|| / ||Redl||); per surface quor/Redl - 1: "
          + " ".join(f"{x:+.3f}" for x in np.asarray(last_q.jdotb_model) / redl_on_q - 1))
    for name, result in (("quor-converged", q), ("Redl-converged", r)):
        j_ours, j_redl, res_ours, res_redl = objectives(result.wout, surfaces)
        print(f"  objectives on the {name} equilibrium: QuorBootstrapMismatch J = {j_ours:.3g}, "
              f"VmecRedlBootstrapMismatch J = {j_redl:.3g}; residual signs quor "
              f"{''.join('+' if x > 0 else '-' for x in res_ours)}, Redl "
              f"{''.join('+' if x > 0 else '-' for x in res_redl)}")
    eq = equilibrium_currents(q.wout)
    print(f"  VMEC's ctor of the quor-converged wout from its buco: {eq.current[-1]:.6g} A")

    if not args.skip_qi and QI.exists():
        qi, qi_seconds = run(QI, base / "qi_quor", "quor", args.jobs)
        last = next(p for p in reversed(qi.passes) if p.offsets_valid is not None)
        print(f"\nQI (nfp 2): {len(qi.passes)} passes, residuals "
              + " ".join(f"{x:.3g}" for x in qi.residuals if x is not None)
              + f", {qi_seconds:.1f} s, I_tor = {qi.total_current:.6g} A, beta = {last.beta:.4g}")
        print("  offsets valid per surface: "
              + " ".join(f"{s:g}:{'yes' if ok else 'no'}" for s, ok in zip(qi.s, last.offsets_valid)))
        print("  <j.B> quor per surface [A T/m^2]: " + " ".join(f"{x:.4g}" for x in last.jdotb_model))
    print(f"\nruns in {base}")


if __name__ == "__main__":
    main()
