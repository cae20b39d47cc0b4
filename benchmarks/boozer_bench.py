"""Loading VMEC equilibria as Boozer fields, side by side with booz_xform.

For each VMEC file, in one run and interleaved (quor, booz_xform, next file,
..., then the next repetition), each measurement in a fresh interpreter (one
Boozer field per process):
  - quor: wall time and peak resident memory of boozer_field_init at the
    given orders and grid refinement (default: 5, 5, 5), i.e. reading the
    file, the VMEC splines, the Boozer transformation on every radial node and
    the Boozer splines; then the cost of compute_B_and_dB_dx on the fixed
    surface s = 0.5 through the Python binding, with the bare binding call
    (rel_accuracy_B) beside it;
  - booz_xform (the C++ implementation, benchmarks/requirements.txt): wall
    time and peak memory of read_wout + run on all surfaces at mboz = nboz
    (32; 24 for the QI file, as given per file below).

A quor child runs under an address-space limit (--memory-limit-gb): a load
that needs more ends with the library's "Error allocating" stop and is
reported as such instead of driving the machine into swap.

Usage:
  python3 benchmarks/boozer_bench.py [--files NAME ...] [--repeat 3]
        [--refinement 5] [--threads N] [--memory-limit-gb 8] [--no-booz-xform]

Prints one table (medians over the repetitions); nothing is asserted. See
benchmarks/README.md.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import textwrap
from pathlib import Path

DATA = Path(__file__).resolve().parents[2] / "shared" / "data"

# file -> (label, mboz = nboz for booz_xform)
FILES = {
    "wout_li383_1.4m.nc": ("li383", 32),
    "wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc": ("QH", 32),
    "wout_QI_nfp2_newNT_opt_hires.nc": ("QI", 24),
    "wout_w7x_standardConfig.nc": ("W7-X", 32),
}

QUOR_CHILD = """
import json, resource, time
limit = {limit_bytes}
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import numpy as np
import _quor as q

def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0

base = peak_mb()
{set_threads}
h = q.f90wrap_boozer_field__boozer_field_t_initialise()
t0 = time.perf_counter()
c0 = resource.getrusage(resource.RUSAGE_SELF)
q.f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826(h, {wout!r}, 5, 5, {refinement})
t_init = time.perf_counter() - t0
c1 = resource.getrusage(resource.RUSAGE_SELF)
cpu = (c1.ru_utime + c1.ru_stime) - (c0.ru_utime + c0.ru_stime)
peak = peak_mb()
q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(h, 0.5)
rng = np.random.default_rng(0)
angles = [(float(t), float(p)) for t, p in rng.uniform(-7.0, 7.0, size=({calls}, 2))]
db = np.zeros(3)
grad = q.f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea
bare = q.f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t
t0 = time.perf_counter()
grad(h, 0.1, 0.2, db)  # the first call on a surface forms its radial cell and sums
t_surface = time.perf_counter() - t0

def per_call(fn):
    t0 = time.perf_counter()
    fn()
    return (time.perf_counter() - t0) / len(angles) * 1e9

t_grad = per_call(lambda: [grad(h, t, p, db) for t, p in angles])
t_bare = per_call(lambda: [bare(h) for _ in angles])
print("RESULT " + json.dumps(dict(time_s=t_init, cpu_s=cpu, peak_mb=peak, base_mb=base,
                                  surface_s=t_surface, grad_ns=t_grad, bare_ns=t_bare,
                                  final_peak_mb=peak_mb())))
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
c0 = resource.getrusage(resource.RUSAGE_SELF)
b.read_wout({wout!r})
b.mboz = {mboz}
b.nboz = {mboz}
b.run()
t_run = time.perf_counter() - t0
c1 = resource.getrusage(resource.RUSAGE_SELF)
cpu = (c1.ru_utime + c1.ru_stime) - (c0.ru_utime + c0.ru_stime)
print("RESULT " + json.dumps(dict(time_s=t_run, cpu_s=cpu, peak_mb=peak_mb(), base_mb=base,
                                  surfaces=len(b.compute_surfs))))
"""


def run_child(code):
    """The child's RESULT dict, or a string saying how it failed."""
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    tail = (r.stdout + r.stderr).strip().splitlines()[-1:] or ["no output"]
    return f"exit status {r.returncode}: {tail[0][:100]}"


def median(runs, key):
    values = [run[key] for run in runs if isinstance(run, dict)]
    return statistics.median(values) if values else None


def timing(runs):
    wall, cpu = median(runs, "time_s"), median(runs, "cpu_s")
    return "—" if wall is None else f"{wall:.2f} ({cpu:.2f})"


def peak(runs):
    value = median(runs, "peak_mb")
    return "—" if value is None else f"{value:.0f}"


def resolution(path):
    from scipy.io import netcdf_file

    with netcdf_file(str(path), "r", mmap=False) as f:
        v = f.variables
        return "ns = {}, mpol = {}, ntor = {}, nfp = {}".format(
            *(int(v[k].getValue()) for k in ("ns", "mpol", "ntor", "nfp")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", nargs="+", default=list(FILES), help="wout files in the data folder")
    parser.add_argument("--data", type=Path, default=DATA, help="folder with the wout files")
    parser.add_argument("--repeat", type=int, default=3, help="fresh processes per case (median)")
    parser.add_argument("--refinement", type=int, default=5, help="quor's angular grid refinement")
    parser.add_argument("--threads", type=int, default=None,
                        help="quor's transform threads (default: the library's default)")
    parser.add_argument("--memory-limit-gb", type=float, default=8.0,
                        help="address-space limit of a quor child (0: none)")
    parser.add_argument("--calls", type=int, default=20000, help="evaluations timed per quor run")
    parser.add_argument("--no-booz-xform", action="store_true", help="measure quor only")
    args = parser.parse_args()

    set_threads = ""
    if args.threads is not None:
        set_threads = f"q.quor_boozer_set_threads({args.threads})"
    limit = int(args.memory_limit_gb * 2**30)
    results = {name: {"quor": [], "booz_xform": []} for name in args.files}
    for _ in range(args.repeat):
        for name in args.files:
            path = args.data / name
            if not path.is_file():
                sys.exit(f"VMEC file not found: {path}")
            results[name]["quor"].append(run_child(QUOR_CHILD.format(
                wout=str(path), refinement=args.refinement, calls=args.calls, limit_bytes=limit,
                set_threads=set_threads)))
            if not args.no_booz_xform:
                results[name]["booz_xform"].append(run_child(BOOZ_XFORM_CHILD.format(
                    wout=str(path), mboz=FILES.get(name, (name, 32))[1])))

    print(f"quor: orders 5, 5, refinement {args.refinement}, transform threads "
          f"{'default' if args.threads is None else args.threads}; booz_xform: mboz = nboz as listed;"
          f" medians of {args.repeat} fresh processes, wall time (CPU time)")
    print()
    print("| equilibrium | quor time (s) | quor peak RSS (MB) | booz_xform time (s) | booz_xform peak RSS (MB) "
          "| quor / booz_xform time |")
    print("|---|--:|--:|--:|--:|--:|")
    for name in args.files:
        label, mboz = FILES.get(name, (name, 32))
        quor, bx = results[name]["quor"], results[name]["booz_xform"]
        q_time, b_time = median(quor, "time_s"), median(bx, "time_s")
        failures = sorted({run for run in quor + bx if isinstance(run, str)})
        ratio = f"{q_time / b_time:.2f}" if q_time is not None and b_time else "—"
        print(f"| {label} ({resolution(args.data / name)}; mboz {mboz}) | {timing(quor)} | {peak(quor)} | "
              f"{timing(bx)} | {peak(bx)} | {ratio} |")
        for failure in failures:
            print(f"|   {label}: a run failed: {failure} | | | | | |")
    print()
    for name in args.files:
        quor = results[name]["quor"]
        if median(quor, "grad_ns") is not None:
            print(f"{FILES.get(name, (name,))[0]}: first field operation on s = 0.5 (forms the radial "
                  f"cell and its sums) {median(quor, 'surface_s'):.2f} s, peak RSS after it "
                  f"{median(quor, 'final_peak_mb'):.0f} MB; then compute_B_and_dB_dx through Python "
                  f"{median(quor, 'grad_ns'):.0f} ns/call, bare binding call {median(quor, 'bare_ns'):.0f} ns/call")


if __name__ == "__main__":
    main()
