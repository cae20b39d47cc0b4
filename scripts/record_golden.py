#!/usr/bin/env python3
"""Records the golden values of every case into tests/data/golden/.

Run it with the Python whose _quor is the build to record from — a checkout of
the reference commit installed into a venv of its own, never a build with the
changes to be checked:

    git worktree add --detach /tmp/golden-src <commit>
    python3 -m venv --system-site-packages /tmp/golden-venv
    /tmp/golden-venv/bin/pip install --no-build-isolation /tmp/golden-src
    /tmp/golden-venv/bin/python scripts/record_golden.py --source <commit>

Each case runs in a fresh interpreter (one Boozer field per process), two at
a time. `tests/python/test_golden.py` recomputes the cases with the installed
_quor and compares bit for bit.
"""
import argparse
import concurrent.futures
import json
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))
import golden_cases  # noqa: E402

GOLDEN_DIR = ROOT / "tests" / "data" / "golden"


def run(name, data_dir, scratch):
    target = Path(scratch) / f"{name}.json"
    done = subprocess.run([sys.executable, golden_cases.__file__, name, str(target), str(data_dir)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{name} failed with status {done.returncode}:\n{done.stdout[-2000:]}{done.stderr[-2000:]}")
    return json.loads(target.read_text())


def dump(result):
    """JSON with one recorded quantity per line, so a diff names what moved."""
    values = result["values"]
    rows = ",\n".join(f"{json.dumps(key)}: {json.dumps(values[key], separators=(',', ':'))}" for key in values)
    return (f'{{"case": {json.dumps(result["case"])}, "source": {json.dumps(result["source"])},\n'
            f'"values": {{\n{rows}\n}}}}\n')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the commit (or label) of the build being recorded")
    parser.add_argument("--case", action="append", help="record only this case (repeatable)")
    parser.add_argument("--data", default=str(golden_cases.SHARED_DATA), help="folder with the VMEC files")
    parser.add_argument("--jobs", type=int, default=2, help="cases computed at once")
    args = parser.parse_args()
    names = args.case or golden_cases.CASES
    unknown = sorted(set(names) - set(golden_cases.CASES))
    if unknown:
        parser.error(f"unknown case(s): {', '.join(unknown)}")
    GOLDEN_DIR.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch, \
            concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {name: pool.submit(run, name, args.data, scratch) for name in names}
        for name, future in futures.items():
            result = future.result()
            result["source"] = args.source
            (GOLDEN_DIR / f"{name}.json").write_text(dump(result))
            count = sum(len(v) if isinstance(v, list) else 1 for v in result["values"].values())
            print(f"{name}: {len(result['values'])} keys, {count} rows")


if __name__ == "__main__":
    main()
