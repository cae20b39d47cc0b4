"""Cost of loading a VMEC equilibrium as a Boozer field, and of evaluating it.

Measures, each in a fresh interpreter (one Boozer field per process):
  - quor: wall time and peak resident memory of boozer_field_init on a VMEC
    file at the given grid refinements, and the cost of one
    compute_B_and_dB_dx (and compute_B_mod) on the fixed surface s = 0.5,
    measured through the Python binding with the bare call overhead
    (rel_accuracy_B) reported alongside;
  - booz_xform (pip install booz_xform), the C++ Boozer transformation of the
    same file on all surfaces at the given mboz, nboz: wall time and peak
    memory of read_wout + run.

Usage:
  python3 benchmarks/boozer_bench.py [--wout FILE] [--refinements 5 3]
                                     [--mboz 54 --nboz 32] [--repeat 3]

Prints one table; nothing is asserted. See benchmarks/README.md.
"""
import argparse
import json
import statistics
import subprocess
import sys
import textwrap
from pathlib import Path

DEFAULT_WOUT = Path(__file__).resolve().parents[2] / "shared" / "data" / "wout_li383_1.4m.nc"

QUOR_CHILD = """
import json, resource, time
import numpy as np
import _quor as q

def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0

base = peak_mb()
h = q.f90wrap_boozer_field__boozer_field_t_initialise()
t0 = time.perf_counter()
q.f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826(h, {wout!r}, 5, 5, {refinement})
t_init = time.perf_counter() - t0
peak = peak_mb()
q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(h, 0.5)

rng = np.random.default_rng(0)
angles = [(float(t), float(p)) for t, p in rng.uniform(-7.0, 7.0, size=({calls}, 2))]
db = np.zeros(3)
grad = q.f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea
bmod = q.f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t
bare = q.f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t

def per_call(fn):
    t0 = time.perf_counter()
    fn()
    return (time.perf_counter() - t0) / len(angles) * 1e9

t_grad = per_call(lambda: [grad(h, t, p, db) for t, p in angles])
t_bmod = per_call(lambda: [bmod(h, t, p) for t, p in angles])
t_bare = per_call(lambda: [bare(h) for _ in angles])
print(json.dumps(dict(init_s=t_init, peak_mb=peak, base_mb=base, grad_ns=t_grad,
                      bmod_ns=t_bmod, bare_ns=t_bare)))
"""

BOOZ_XFORM_CHILD = """
import json, resource, time
import booz_xform as bx

def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0

base = peak_mb()
b = bx.Booz_xform()
b.verbose = 0
t0 = time.perf_counter()
b.read_wout({wout!r})
b.mboz = {mboz}
b.nboz = {nboz}
b.run()
t_run = time.perf_counter() - t0
print(json.dumps(dict(init_s=t_run, peak_mb=peak_mb(), base_mb=base,
                      surfaces=len(b.compute_surfs))))
"""


def run_child(code):
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                       text=True)
    if r.returncode != 0:
        raise RuntimeError(f"child failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return json.loads(r.stdout.strip().splitlines()[-1])


def median_of(runs, key):
    return statistics.median(run[key] for run in runs)


def file_resolution(wout):
    from scipy.io import netcdf_file

    with netcdf_file(str(wout), "r", mmap=False) as f:
        v = f.variables
        return dict(ns=int(v["ns"].getValue()), mpol=int(v["mpol"].getValue()),
                    ntor=int(v["ntor"].getValue()), nfp=int(v["nfp"].getValue()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wout", type=Path, default=DEFAULT_WOUT, help="VMEC netCDF file")
    parser.add_argument("--refinements", type=int, nargs="+", default=[5, 3])
    parser.add_argument("--mboz", type=int, default=54)
    parser.add_argument("--nboz", type=int, default=32)
    parser.add_argument("--repeat", type=int, default=3, help="runs per case (median)")
    parser.add_argument("--calls", type=int, default=20000, help="evaluations timed per run")
    args = parser.parse_args()
    if not args.wout.is_file():
        sys.exit(f"VMEC file not found: {args.wout} (pass one with --wout)")

    res = file_resolution(args.wout)
    print(f"file {args.wout.name}: ns = {res['ns']}, mpol = {res['mpol']}, "
          f"ntor = {res['ntor']}, nfp = {res['nfp']}")

    rows = []
    for refinement in args.refinements:
        runs = [run_child(QUOR_CHILD.format(wout=str(args.wout), refinement=refinement,
                                            calls=args.calls)) for _ in range(args.repeat)]
        rows.append((f"quor boozer_field_init, grid refinement {refinement}",
                     median_of(runs, "init_s"), median_of(runs, "peak_mb"),
                     median_of(runs, "base_mb")))
        print(f"quor refinement {refinement}: compute_B_and_dB_dx "
              f"{median_of(runs, 'grad_ns'):.0f} ns/call, compute_B_mod "
              f"{median_of(runs, 'bmod_ns'):.0f} ns/call, bare binding call "
              f"{median_of(runs, 'bare_ns'):.0f} ns/call (through Python)")
    try:
        runs = [run_child(BOOZ_XFORM_CHILD.format(wout=str(args.wout), mboz=args.mboz,
                                                  nboz=args.nboz)) for _ in range(args.repeat)]
        rows.append((f"booz_xform read_wout + run, mboz {args.mboz}, nboz {args.nboz}, "
                     f"{runs[0]['surfaces']} surfaces",
                     median_of(runs, "init_s"), median_of(runs, "peak_mb"),
                     median_of(runs, "base_mb")))
    except RuntimeError as error:
        print(f"booz_xform not run: {error}")

    print()
    print(f"| {'case':<72} | time (s) | peak RSS (MB) | of which before |")
    print(f"|{'-' * 74}|---------:|--------------:|----------------:|")
    for name, seconds, peak, base in rows:
        print(f"| {name:<72} | {seconds:8.2f} | {peak:13.0f} | {base:15.0f} |")
    if len(rows) > len(args.refinements):
        reference = rows[-1][1]
        for name, seconds, _, _ in rows[:-1]:
            print(f"time ratio booz_xform / ({name}): {reference / seconds:.2f}")


if __name__ == "__main__":
    main()
