"""Radial profile of the bundled equilibrium: serial against local worker
processes (and optionally a Dask LocalCluster), and the cost of one surface
once the equilibrium is loaded.

Measures, with the package's defaults for every surface:
  - the wall time of `quor.scan` over N surfaces (default 16, s from 0.05 to
    0.95) with jobs = 1 and with jobs = 2 (each process loads the
    equilibrium once), the median of --repeat runs, and the speed-up of the
    medians; the runs of the different settings take turns, so that a
    change in the machine's load falls on all of them alike;
  - for the local runs, the CPU time of each worker process over the whole
    scan (interpreter start, load and its surfaces), read from the worker
    before it closes: the largest of them is the wall time the scan would
    take with a core of its own per worker, so serial CPU over that largest
    share is the speed-up on two idle cores, tail and double load included
    (the figure to read when other work shares the machine);
  - with --dask, the same scan on a LocalCluster of 2 single-threaded
    workers (cluster start-up not counted);
  - in one worker: the wall and CPU time of the first surface (worker
    start, load, spline and Boozer transform included) and the means of
    each further surface, and the speed-up these CPU times give on two
    idle cores;
  - that every run gives the same numbers, bit for bit.

Usage:
  python3 benchmarks/scan_bench.py [--file WOUT] [--surfaces 16] [--repeat 5] [--dask]

Prints a table; nothing is asserted. See benchmarks/README.md.
"""
import argparse
import contextlib
import os
import statistics
import sys
import time

import quor
from quor import _compute
from quor._worker import Worker


class TimedWorker(Worker):
    """A worker that, before it closes, records the CPU seconds its process
    (and the copies it forked) spent since it started."""

    cpu = []

    def close(self):
        if self.alive():
            try:
                import scan_bench

                TimedWorker.cpu.append(self.call(scan_bench.cpu_of_start))
            except Exception:  # the figure is lost, the scan is not
                pass
        super().close()


def timed_scan(path, s_values, **kwargs):
    """Wall seconds of one scan, its table, and the CPU seconds of its
    busiest local worker process (None on Dask)."""
    from quor import _scan

    TimedWorker.cpu = []
    made = _scan._new_worker
    _scan._new_worker = lambda on_output=None, threads=None: TimedWorker(on_output, threads)
    try:
        start = time.perf_counter()
        table = quor.scan(path, s_values, progress=False, **kwargs)
        elapsed = time.perf_counter() - start
    finally:
        _scan._new_worker = made
    busiest = max(TimedWorker.cpu) if TimedWorker.cpu and "client" not in kwargs else None
    return elapsed, table, busiest


def _cpu_seconds():
    times = os.times()
    # the forked copies the worker runs candidates in are waited for, so
    # their time is in the children's share
    return times.user + times.system + times.children_user + times.children_system


def cpu_of_compute(source, s, options):
    """CPU seconds of one surface, measured inside the worker (runs there)."""
    from quor import _engine

    start = _cpu_seconds()
    _engine.compute_result(source, s, options)
    return _cpu_seconds() - start


def cpu_of_start():
    """CPU seconds the worker spent since it started: interpreter and imports."""
    return _cpu_seconds()


def per_surface(path, s_values):
    """Wall and CPU seconds of the first surface in a fresh worker (start
    and load included), the means of each further surface, and the CPU
    seconds of every further surface. The worker is told the surfaces it
    will compute, as a scan tells it, so the first surface forms |B| on the
    others too (one pass of the spline construction)."""
    import scan_bench  # this file as a module, so that the worker can import its functions
    from quor import _engine

    # Each surface as the scan sends it: on the default field of a wout file
    # (and for Boozer files) a Fourier surface read in this process, on
    # field="splines" the file and s.
    jobs = [_compute.worker_input(path, s) for s in s_values]
    with Worker() as worker:
        if not isinstance(jobs[0].source, quor.FourierSurface):
            worker.call(_engine.expect_surfaces, list(s_values))
        start = time.perf_counter()
        first_cpu = worker.call(scan_bench.cpu_of_start) + worker.call(
            scan_bench.cpu_of_compute, jobs[0].source, jobs[0].s, jobs[0].options)
        first = time.perf_counter() - start
        start = time.perf_counter()
        rest_cpu = [worker.call(scan_bench.cpu_of_compute, job.source, job.s, job.options)
                    for job in jobs[1:]]
        rest = time.perf_counter() - start
    n = len(s_values) - 1
    return first, first_cpu, rest / n, rest_cpu


def two_core_schedule(overhead, costs):
    """Wall time of the surfaces `costs` (CPU seconds, in order) on two idle
    cores, each worker starting after `overhead` (start and load) and taking
    the next surface when it finishes one, as jobs = 2 does."""
    free = [overhead, overhead]
    for cost in costs:
        worker = free.index(min(free))
        free[worker] += cost
    return max(free)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", default=str(quor.examples.precise_qa()), help="VMEC wout file (default: bundled)")
    parser.add_argument("--surfaces", type=int, default=16, help="number of surfaces (default 16)")
    parser.add_argument("--repeat", type=int, default=5, help="runs of each scan, median taken (default 5)")
    parser.add_argument("--dask", action="store_true", help="also on a 2-worker Dask LocalCluster")
    args = parser.parse_args()

    n = args.surfaces
    s_values = [round(0.05 + 0.9 * i / (n - 1), 12) for i in range(n)]
    loads = [os.getloadavg()[0]]
    with contextlib.ExitStack() as stack:
        settings = {"serial (jobs = 1)": dict(jobs=1), "jobs = 2": dict(jobs=2)}
        if args.dask:
            from distributed import Client, LocalCluster

            cluster = stack.enter_context(LocalCluster(n_workers=2, threads_per_worker=1, processes=True))
            settings["Dask LocalCluster, 2 workers"] = dict(client=stack.enter_context(Client(cluster)))
        times = {label: [] for label in settings}
        tables = {label: [] for label in settings}
        busiest = {label: [] for label in settings}
        for _ in range(args.repeat):
            for label, kwargs in settings.items():
                elapsed, table, cpu = timed_scan(args.file, s_values, **kwargs)
                times[label].append(elapsed)
                tables[label].append(table)
                if cpu is not None:
                    busiest[label].append(cpu)
                loads.append(os.getloadavg()[0])
    first, first_cpu, rest, rest_costs = per_surface(args.file, s_values)
    rest_cpu = statistics.mean(rest_costs)

    print(f"file: {os.path.basename(args.file)}, {n} surfaces, s = {s_values[0]} .. {s_values[-1]}, "
          f"cpus: {os.cpu_count()}, Python {sys.version.split()[0]}")
    reference = tables["serial (jobs = 1)"][0]
    print(f"failed surfaces: {len(reference.failed)}")
    print()
    print(f"| run | median wall time ({args.repeat} runs) | range | speed-up of the medians "
          f"| CPU of the busiest worker (median) | speed-up on idle cores | numbers |")
    print("|---|--:|--:|--:|--:|--:|---|")
    serial_time = statistics.median(times["serial (jobs = 1)"])
    serial_cpu_total = statistics.median(busiest["serial (jobs = 1)"])
    for label in settings:
        median = statistics.median(times[label])
        same = all(table.to_records() == reference.to_records() for table in tables[label])
        if busiest[label]:
            cpu = statistics.median(busiest[label])
            cpu_text, idle_text = f"{cpu:.2f} s", f"{serial_cpu_total / cpu:.2f}"
        else:
            cpu_text = idle_text = "-"
        print(f"| {label} | {median:.2f} s | {min(times[label]):.2f} to {max(times[label]):.2f} s "
              f"| {serial_time / median:.2f} | {cpu_text} | {idle_text} | {'identical' if same else 'DIFFERENT'} |")
    print()
    print(f"load average (1 min), sampled before and after each run: {min(loads):.1f} to {max(loads):.1f}, "
          f"median {statistics.median(loads):.1f}")
    print()
    print("| in one worker | wall | CPU |")
    print("|---|--:|--:|")
    print(f"| first surface (worker start and load included) | {first:.2f} s | {first_cpu:.2f} s |")
    print(f"| each further surface | {rest:.3f} s | {rest_cpu:.3f} s |")
    # the first surface's own cost taken as the median of the others
    surface = statistics.median(rest_costs)
    overhead = first_cpu - surface
    costs = [surface] + rest_costs
    serial_cpu = overhead + sum(costs)
    parallel_cpu = two_core_schedule(overhead, costs)
    print()
    print(f"from the CPU times, on two idle cores: start and load {overhead:.2f} s per worker, surfaces "
          f"{min(rest_costs):.2f} to {max(rest_costs):.2f} s; serial {serial_cpu:.2f} s, jobs = 2 "
          f"{parallel_cpu:.2f} s (each worker loads once, takes the next surface as it finishes one), "
          f"speed-up {serial_cpu / parallel_cpu:.2f}; with every surface at the mean cost "
          f"{(overhead + n * rest_cpu) / (overhead + n / 2 * rest_cpu):.2f}")


if __name__ == "__main__":
    main()
