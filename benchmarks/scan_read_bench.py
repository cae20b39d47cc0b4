"""A scan of a Boozer-coordinate file with its input read once against read
for every surface (as before the package kept the files it read).

Usage:
  python3 benchmarks/scan_read_bench.py [REPEAT] [FILE]

Default FILE: ../shared/data/w7x-sc1.bc; 12 surfaces 0.05:0.35 (splined in
s), jobs = 1 and 2, the settings taking turns over REPEAT runs (default 2).
Prints each run and the medians; checks that every table is identical to
the first. See benchmarks/README.md.
"""
import os
import statistics
import sys
import time
from pathlib import Path

import quor
from quor import _compute

DEFAULT = Path(__file__).resolve().parents[2] / "shared" / "data" / "w7x-sc1.bc"


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    path = sys.argv[2] if len(sys.argv) > 2 else str(DEFAULT)
    if not os.path.isfile(path):
        sys.exit(f"{path}: no such file (give a .bc or boozmn file)")
    s_values = "0.05:0.35:12"
    cached = _compute._read_file
    times, tables = {}, {}
    for _ in range(repeat):
        for mode in ("read for every surface", "read once"):
            _compute._read_file = cached if mode == "read once" else _compute._read_uncached
            _compute._read_cache.clear()
            for jobs in (1, 2):
                start = time.perf_counter()
                table = quor.scan(path, s_values, jobs=jobs, progress=False, interpolate=True)
                elapsed = time.perf_counter() - start
                times.setdefault((mode, jobs), []).append(elapsed)
                tables.setdefault((mode, jobs), []).append(table.to_records())
                print(f"{mode}, jobs = {jobs}: {elapsed:.2f} s (load average {os.getloadavg()[0]:.1f})",
                      flush=True)
    _compute._read_file = cached
    reference = tables[("read for every surface", 1)][0]
    print()
    print("| | median | range | numbers |")
    print("|---|--:|--:|---|")
    for (mode, jobs), values in times.items():
        same = all(records == reference for records in tables[(mode, jobs)])
        print(f"| {mode}, jobs = {jobs} | {statistics.median(values):.2f} s | {min(values):.2f} to "
              f"{max(values):.2f} s | {'identical' if same else 'DIFFERENT'} |")


if __name__ == "__main__":
    main()
