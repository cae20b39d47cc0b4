"""Golden values: every field operation and every coefficient, recomputed with
the installed _quor and compared bit for bit with the values recorded from the
reference build (tests/data/golden/, written by scripts/record_golden.py).

Each case runs in a child interpreter (one Boozer field per process); two run
at once, started together when the first case is asked for."""
import concurrent.futures
import json
import os
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import golden_cases

GOLDEN_DIR = Path(__file__).resolve().parents[1] / "data" / "golden"


def compute(name, scratch):
    target = Path(scratch) / f"{name}.json"
    data_dir = golden_cases.data_dir_of(name) if golden_cases.case_file(name) else None
    done = subprocess.run([sys.executable, golden_cases.__file__, name, str(target),
                           str(data_dir or golden_cases.SHARED_DATA)],
                          capture_output=True, text=True, timeout=900,
                          env={**os.environ, "PYTHONUNBUFFERED": "1"})
    if done.returncode != 0:
        return f"status {done.returncode}:\n{done.stdout[-3000:]}{done.stderr[-3000:]}"
    return json.loads(target.read_text())["values"]


def runnable(name):
    wanted = golden_cases.case_file(name)
    return wanted is None or golden_cases.data_dir_of(name) is not None


@pytest.fixture(scope="module")
def computed(request, tmp_path_factory):
    """Futures of the selected runnable cases, computed two at a time."""
    selected = {item.callspec.params["name"] for item in request.session.items
                if item.module is request.module and hasattr(item, "callspec")}
    scratch = tmp_path_factory.mktemp("golden")
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=min(2, os.cpu_count() or 1))
    futures = {name: pool.submit(compute, name, scratch) for name in golden_cases.CASES
               if name in selected and runnable(name)}
    yield futures
    pool.shutdown(wait=True, cancel_futures=True)


def as_bits(text):
    return struct.unpack("<q", struct.pack("<d", float.fromhex(text)))[0]


def ulps(expected, actual):
    """Distance in units in the last place between two hex-encoded doubles."""
    a, b = as_bits(expected), as_bits(actual)
    # map the sign-magnitude bit patterns onto one monotonic integer line
    a = a if a >= 0 else -(a & 0x7FFFFFFFFFFFFFFF)
    b = b if b >= 0 else -(b & 0x7FFFFFFFFFFFFFFF)
    return abs(a - b)


def differences(expected, actual, path=""):
    """Yields (path, expected, actual) for every entry that differs."""
    if isinstance(expected, list) and isinstance(actual, list) and len(expected) == len(actual):
        for i, (e, a) in enumerate(zip(expected, actual)):
            yield from differences(e, a, f"{path}[{i}]")
    elif expected != actual or type(expected) is not type(actual):
        yield path, expected, actual


def describe(path, expected, actual):
    text = f"{path}: expected {expected!r}, got {actual!r}"
    if isinstance(expected, str) and isinstance(actual, str) and "nan" not in expected + actual \
            and "inf" not in expected + actual:
        text += f" ({ulps(expected, actual)} ulps)"
    return text


def outside_the_plasma(values):
    """Indices of the evaluate points with s outside (0, 1]. They were
    extrapolated when the values were recorded; evaluate refuses them since
    radial positions are checked, so their rows must be refusals."""
    return [i for i, point in enumerate(values.get("evaluate_points", []))
            if not 0.0 < float.fromhex(point[0]) <= 1.0]


@pytest.mark.parametrize("name", golden_cases.CASES)
def test_values_are_identical_to_the_recorded_ones(name, computed):
    stored = GOLDEN_DIR / f"{name}.json"
    assert stored.is_file(), f"no golden values recorded for {name} ({stored})"
    if not runnable(name):
        pytest.skip(f"{golden_cases.case_file(name)} is in neither {golden_cases.SHARED_DATA} nor {golden_cases.EXAMPLES}")
    actual = computed[name].result()
    assert not isinstance(actual, str), f"{name} did not run to its end: {actual}"
    expected = json.loads(stored.read_text())["values"]
    assert sorted(actual) == sorted(expected), "the set of recorded quantities changed"
    for i in outside_the_plasma(expected):
        assert actual["evaluate"][i] == golden_cases.REFUSED, f"evaluate point {i} was not refused"
        expected["evaluate"][i] = golden_cases.REFUSED
    found = [(key,) + d for key in expected for d in differences(expected[key], actual[key])]
    if found:
        lines = [describe(key + path, e, a) for key, path, e, a in found[:12]]
        pytest.fail(f"{len(found)} values differ from the recorded ones:\n" + "\n".join(lines))
