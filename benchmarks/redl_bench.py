"""A 39-surface profile by quor against simsopt's Redl <j.B> profile of the
same file, both in this process after a warm-up.

quor: `quor.scan(path, s, jobs=2)` at its defaults, s = 0.025 ... 0.975 (39
surfaces); the wall time, and the CPU time of its busiest worker (the wall
time the scan would take with a core of its own per worker). simsopt:
`Vmec(path)`, `Boozer(vmec, mpol=16, ntor=16)`, `RedlGeomBoozer` on the same
surfaces and `j_dot_B_Redl` with fixed profiles; wall and CPU time of this
process. Medians of --repeat runs, the two peers taking turns. Then one
scan with accuracy="reference" (the adaptive bounce integrals), and the
largest differences of the fast scan from it.

simsopt (pinned in benchmarks/requirements.txt) reads the wout file without
running VMEC; without mpi4py its Vmec object has no MPI partition, which
RedlGeomBoozer asks for, so a one-process stand-in is given to it.

Usage (from benchmarks/, after bash scripts/setup.sh --benchmarks):
  python3 redl_bench.py [--file WOUT --helicity-n N] [--repeat 3] [--no-reference]

Prints a table; nothing is asserted. See benchmarks/README.md.
"""
import argparse
import os
import statistics
import time
import types

import numpy as np

import quor
from scan_bench import timed_scan

S_VALUES = [round(0.025 + 0.025 * i, 12) for i in range(39)]  # 0.025 ... 0.975


def redl_profile(path, helicity_n):
    """simsopt's Redl <j.B> on S_VALUES: booz_xform at 16/16, then the
    formula. Returns <j.B> and the trapped fraction of the formula."""
    from simsopt.mhd import Boozer, Vmec
    from simsopt.mhd.bootstrap import RedlGeomBoozer, j_dot_B_Redl
    from simsopt.mhd.profiles import ProfilePolynomial

    vmec = Vmec(str(path))
    if vmec.mpi is None:  # no mpi4py: one process
        vmec.mpi = types.SimpleNamespace(proc0_groups=True, comm_groups=types.SimpleNamespace(bcast=lambda x: x))
    booz = Boozer(vmec, mpol=16, ntor=16)
    geom = RedlGeomBoozer(booz, np.array(S_VALUES), helicity_n)
    ne = ProfilePolynomial(5.0e20 * np.array([1, 0, 0, 0, 0, -1.0]))
    te = ProfilePolynomial(8.0e3 * np.array([1, -1.0]))
    zeff = ProfilePolynomial([1.0])
    jdotb, details = j_dot_B_Redl(ne, te, te, zeff, helicity_n, geom=geom)
    return jdotb, details.f_t


def timed(func, *args):
    wall, cpu = time.perf_counter(), time.process_time()
    out = func(*args)
    return time.perf_counter() - wall, time.process_time() - cpu, out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", default=str(quor.examples.precise_qa()), help="VMEC wout file (default: bundled)")
    parser.add_argument("--helicity-n", type=int, default=0,
                        help="simsopt's helicity_n: 0 quasi-axisymmetric, -1 or 1 quasi-helical (default 0)")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-reference", action="store_true",
                        help="skip the scan with accuracy='reference' that the fast one is compared with")
    args = parser.parse_args()
    # warm-up: imports, a worker start and a first surface, simsopt's first call
    quor.scan(args.file, [0.25], progress=False)  # a surface that fails does not end the warm-up
    redl_profile(args.file, args.helicity_n)
    quor_runs, redl_runs = [], []
    for _ in range(args.repeat):
        wall, table, busiest = timed_scan(args.file, S_VALUES, jobs=args.jobs)
        quor_runs.append((wall, busiest))
        failed = [r.s for r in table if r.error]
        wall, cpu, (jdotb, f_t_redl) = timed(redl_profile, args.file, args.helicity_n)
        redl_runs.append((wall, cpu))
    q_wall = statistics.median(w for w, _ in quor_runs)
    q_cpu = statistics.median(c for _, c in quor_runs)
    r_wall = statistics.median(w for w, _ in redl_runs)
    r_cpu = statistics.median(c for _, c in redl_runs)
    print(f"{os.path.basename(args.file)}: 39 surfaces, quor jobs = {args.jobs} (accuracy "
          f"'{quor._engine.Options.accuracy}'), load average {os.getloadavg()[0]:.1f}, medians of {args.repeat}")
    print(f"{'':28s} {'wall s':>8s} {'CPU s':>8s}")
    print(f"{'quor.scan (CPU: busiest worker)':28s} {q_wall:8.2f} {q_cpu:8.2f}")
    print(f"{'simsopt Redl (booz_xform 16/16)':28s} {r_wall:8.2f} {r_cpu:8.2f}")
    print(f"ratio quor / Redl: {q_wall / r_wall:.1f} (wall), {q_cpu / r_cpu:.1f} (CPU)")
    if failed:
        print(f"quor surfaces that failed: {failed}")
    f_t = np.array([r.trapped_fraction if r.trapped_fraction is not None else np.nan for r in table])
    print(f"f_t, quor against Redl's formula: largest relative difference "
          f"{np.nanmax(np.abs(f_t / np.asarray(f_t_redl) - 1)):.2e}")
    if not args.no_reference:
        wall, reference, busiest = timed_scan(args.file, S_VALUES, jobs=args.jobs, accuracy="reference")
        pairs = [(r, f) for r, f in zip(reference, table) if r.error is None and f.error is None]
        worst = {name: max(abs(getattr(f, name) / getattr(r, name) - 1) for r, f in pairs)
                 for name in ("trapped_fraction", "lambda_lc")}
        remainder = max(abs(f.remainder - r.remainder) / max(abs(r.lambda_lc), abs(r.remainder)) for r, f in pairs)
        print(f"accuracy='reference' scan: {wall:.2f} s wall, {busiest:.2f} s CPU of the busiest worker; "
              f"the fast scan against it on {len(pairs)} surfaces: f_t {worst['trapped_fraction']:.1e}, "
              f"lambda_LC {worst['lambda_lc']:.1e} (relative), remainder {remainder:.1e} (of the larger of "
              f"|lambda_LC| and |remainder|)")


if __name__ == "__main__":
    main()
