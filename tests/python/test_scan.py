"""Scans and batches: the s syntax, the order of rows, failed surfaces, the
result table and its CSV/JSON files. The computation is replaced here by a
stand-in that fails on chosen surfaces and files (the real computation is
exercised in test_scan_parallel.py and test_cli.py)."""
import math
import os
import threading

import pytest

import quor
from quor import _compute, _scan
from quor._table import COLUMNS, ResultTable


class FakeWorker:
    """A worker stand-in: records which thread used it and for what."""

    made = []

    def __init__(self, on_output=None, threads=None):
        self.threads = threads
        self.closed = False
        self.calls = []
        FakeWorker.made.append(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.closed = True


def fake_compute_surfaces(source, s_values, *, worker=None, **options):
    if "bogus" in options:
        raise TypeError("compute() got an unexpected keyword argument 'bogus'")
    if str(source).endswith("missing.nc"):
        raise FileNotFoundError(2, "No such file or directory", str(source))
    out = []
    for s in s_values:
        worker.calls.append((str(source), s, threading.get_ident()))
        if abs(s - 0.3) < 1e-12:
            out.append(quor.Result(error="the library stopped: Found less than two maxima", s=s, source=str(source)))
        else:
            out.append(quor.Result(trapped_fraction=math.sqrt(s) / 3, lambda_lc=1.0 / 3 + s, iota=0.42,
                                   helicity=(1, 0), n_fieldlines=35, split_maxima=False,
                                   surface_averages=quor.SurfaceAverages(1.0, 2.0, 0.25, 1.5),
                                   s=s, source=str(source), warnings=[f"warning at {s}"]))
    return out


@pytest.fixture
def fake(monkeypatch):
    FakeWorker.made = []
    monkeypatch.setattr(_scan, "_new_worker", FakeWorker)
    monkeypatch.setattr(_compute, "compute_surfaces", fake_compute_surfaces, raising=False)
    return FakeWorker


@pytest.mark.parametrize("text, expected", [
    ("0.5", [0.5]),
    ("0.2,0.5,0.8", [0.2, 0.5, 0.8]),
    (" 0.2, 0.5 ,", [0.2, 0.5]),
    ("0.1:0.9:5", [0.1, 0.3, 0.5, 0.7, 0.9]),
    ("0.1:0.9:17", None),  # both ends exactly, 17 values
    ("0.4:0.4:1", [0.4]),
    ("1", [1.0]),
    ("ALL", _scan.ALL_SURFACES),
])
def test_surface_syntax(text, expected):
    values = _scan.parse_s(text)
    if expected is None:
        assert len(values) == 17 and values[0] == 0.1 and values[-1] == 0.9 and values[3] == 0.25 and values[8] == 0.5
    else:
        assert values == expected


@pytest.mark.parametrize("text, message", [
    ("", "no surface given"),
    ("0.1:0.9", "start:stop:count"),
    ("0.1:0.9:x", "not a whole number"),
    ("0.1:0.9:1", "count of at least 2"),
    ("0.1:0.9:0", "count of at least 2"),
    ("0,0.5", "outside (0, 1]"),
    ("0.5,1.2", "outside (0, 1]"),
    ("half", "'half' is not a number"),
    ("nan", "not a finite number"),
])
def test_surface_syntax_errors_name_the_input(text, message):
    with pytest.raises(ValueError, match=None) as info:
        _scan.parse_s(text)
    assert message in str(info.value)


def test_s_all_needs_an_input_that_lists_its_surfaces(fake):
    with pytest.raises(FileNotFoundError, match="wout_x.nc: no such file"):
        quor.scan("wout_x.nc", "all", progress=False)


@pytest.mark.parametrize("jobs", [1, 2, 3])
def test_rows_in_order_and_a_failed_surface_leaves_the_others(fake, jobs):
    s_values = [0.9, 0.1, 0.3, 0.5, 0.7]
    table = quor.scan("wout_x.nc", s_values, jobs=jobs, progress=False)
    assert [r.s for r in table] == s_values
    assert [r.error is not None for r in table] == [False, False, True, False, False]
    assert table[2].trapped_fraction is None and "two maxima" in table[2].error
    assert table[0].trapped_fraction == math.sqrt(0.9) / 3
    assert table.failed == [table[2]]
    # one worker per thread, each reused for its surfaces, all closed
    assert 1 <= len(fake.made) <= jobs and all(w.closed for w in fake.made)
    # parallel workers share the cores among their library threads
    cores = len(os.sched_getaffinity(0))
    assert all(w.threads == (None if jobs == 1 else max(1, cores // jobs)) for w in fake.made)
    for worker in fake.made:
        assert len({thread for _, _, thread in worker.calls}) == 1


def helicity_compute_surfaces(source, s_values, *, worker=None, **options):
    """Inner surfaces take (0, 5) unambiguously; outer ones (1, 5) alone,
    and (0, 5) still holds their lines when it is asked for."""
    out = []
    for s in s_values:
        worker.calls.append((str(source), s, options.get("helicity")))
        own = (0, 5) if s < 0.5 else (1, 5)
        helicity = tuple(options["helicity"]) if options.get("helicity", "auto") != "auto" else own
        o = quor.Omnigeneity(flock="library" if helicity == own else "tiled", n_fieldlines=40,
                             split_fraction=0.0, split_lines_library=0, sub_well_depth=0.0,
                             sub_well_weight=0.0, coverage_library=1.0 if helicity == own else 0.9,
                             worst_line_library=1.0, coverage=1.0, moved_boundaries=0,
                             tied_boundaries=0, sine_part_delta_eta=0.0, sine_part_aspect_ratio=0.0,
                             sine_part_limit=1e-3)
        out.append(quor.Result(trapped_fraction=0.4, lambda_lc=0.1, helicity=helicity, s=s,
                               source=str(source), omnigeneity=o, failed_checks=0))
    return out


@pytest.mark.parametrize("jobs", [1, 2])
def test_surfaces_computed_again_on_the_profile_helicity_reuse_the_workers(fake, monkeypatch, jobs):
    """The surfaces whose own helicity differs from the profile's are
    computed again on it in the processes of the first pass, whose
    equilibrium is loaded already, and every worker is closed at the end."""
    monkeypatch.setattr(_compute, "compute_surfaces", helicity_compute_surfaces, raising=False)
    table = quor.scan("wout_x.nc", [0.1, 0.2, 0.3, 0.6, 0.8], jobs=jobs, progress=False)
    assert table.column("helicity") == [(0, 5)] * 5
    assert all("helicity (0, 5) of the profile kept" in r.warnings[0] for r in table[3:])
    assert 1 <= len(fake.made) <= jobs and all(w.closed for w in fake.made)
    again = [(s, h) for w in fake.made for _, s, h in w.calls if h is not None]
    assert sorted(again) == [(0.6, (0, 5)), (0.8, (0, 5))]


def test_bad_input_raises_from_a_scan(fake):
    with pytest.raises(FileNotFoundError):
        quor.scan("missing.nc", [0.2, 0.4], jobs=2, progress=False)
    assert all(w.closed for w in fake.made)
    with pytest.raises(TypeError, match="bogus"):
        quor.scan("wout_x.nc", [0.2], progress=False, bogus=1)
    with pytest.raises(ValueError, match="jobs"):
        quor.scan("wout_x.nc", [0.2], jobs=0, progress=False)


@pytest.mark.parametrize("jobs", [1, 2])
def test_batch_goes_on_past_an_unreadable_file(fake, jobs):
    table = quor.batch(["a.nc", "missing.nc", "b.nc"], "0.2,0.3,0.4", jobs=jobs, progress=False)
    assert [(r.source, r.s) for r in table] == [(f, s) for f in ("a.nc", "missing.nc", "b.nc")
                                                for s in (0.2, 0.3, 0.4)]
    errors = [r.error for r in table]
    assert errors[3:6] == ["FileNotFoundError: [Errno 2] No such file or directory: 'missing.nc'"] * 3
    assert errors[1] is not None and errors[7] is not None  # s = 0.3 fails in every file
    assert [e is None for e in errors].count(True) == 4
    # the unreadable file is not tried again for each of its surfaces when serial
    if jobs == 1:
        assert all(source != "missing.nc" for w in fake.made for source, _, _ in w.calls)
    with pytest.raises(TypeError):
        quor.batch(["a.nc"], [0.2], progress=False, bogus=1)


def test_table_is_a_sequence_with_records_and_files(fake, tmp_path):
    table = quor.scan("wout_x.nc", [0.1, 0.3, 0.5], progress=False)
    assert isinstance(table, ResultTable) and len(table) == 3
    assert isinstance(table[1:], ResultTable) and len(table[1:]) == 2
    assert list(table) == [table[0], table[1], table[2]]
    assert table.column("s") == [0.1, 0.3, 0.5]
    printed = str(table).splitlines()
    assert printed[0].split() == ["s", "rho", "M,N", "f_t", "lambda_LC", "Lambda_A", "Lambda_B",
                                  "nu_star_crit", "untrusted", "error"]
    assert printed[2].split()[:2] == ["0.3", "0.547723"] and printed[2].endswith("Found less than two maxima")
    with pytest.raises(KeyError, match="bogus"):
        table.column("bogus")
    # one name per quantity in the table, the CSV, JSON and as Result attributes; old names still read
    assert table.column("f_t") == table.column("trapped_fraction") == [r.f_t for r in table]
    assert table.column("helicity") == [(1, 0), None, (1, 0)] and table.column("rho")[0] == math.sqrt(0.1)
    records = table.to_records()
    assert list(records[0]) == list(COLUMNS) and COLUMNS[:3] == ("s", "rho", "f_t") and "error" in COLUMNS
    assert not {"surface_averages", "trapped_fraction", "lambda_lc", "library_output", "trusted",
                "omnigeneity"} & set(COLUMNS) and "untrusted" in COLUMNS
    assert records[0]["warnings"] == "warning at 0.1" and (records[0]["helicity_M"], records[0]["helicity_N"]) == (1, 0)
    assert records[1]["f_t"] is None and records[1]["error"].startswith("the library stopped")

    csv_path, json_path = tmp_path / "p.csv", tmp_path / "p.json"
    text = table.to_csv(csv_path)
    lines = text.splitlines()
    # the header: quor's version, the input and its checksum, the call; then the columns
    header = lines[0].split(" | ")
    assert header[0] == f"# quor: {quor.__version__}"
    assert f"input: {os.path.abspath('wout_x.nc')} sha256: None" in header
    assert any(h.startswith("command: quor.scan('wout_x.nc', [0.1, 0.3, 0.5]") for h in header)
    assert lines[1].split(",") == list(COLUMNS)
    row = dict(zip(COLUMNS, lines[3].split(",")))
    assert row["f_t"] == "" and row["error"].startswith("the library stopped")
    back = ResultTable.read(csv_path)
    assert back.to_records() == table.to_records()  # every double read back exactly
    assert back.metadata == {**table.metadata, "quor": quor.__version__}
    np = pytest.importorskip("numpy")
    numbers = np.genfromtxt(csv_path, delimiter=",", names=True, skip_header=1, usecols=range(14))
    assert list(numbers["f_t"][[0, 2]]) == [r.f_t for r in table[::2]]

    table.to_json(json_path)
    import json

    document = json.loads(json_path.read_text())
    assert document["quor"] == quor.__version__ and document["inputs"][0]["path"].endswith("wout_x.nc")
    assert document["results"][0]["f_t"] == table[0].trapped_fraction and document["results"][0]["rho"]
    assert document["results"][0]["surface_averages"]["sqrt_one_minus_eta_b_b"] == 0.25
    from_json = ResultTable.read(json_path)
    assert from_json == table  # nested averages, helicity and warnings too


def test_tables_of_the_previous_version_still_read(tmp_path):
    """Files written before the columns took the symbols' names: a CSV
    without a header block, a JSON list with the field names."""
    old_csv = tmp_path / "old.csv"
    old_csv.write_text("s,trapped_fraction,lambda_lc,lambda_b,dr_datheta,error\n0.5,0.4,-7.2,2e-08,-0.1,\n")
    (result,) = ResultTable.read(old_csv)
    assert (result.f_t, result.lambda_LC, result.Lambda_B, result.dr_dA_theta) == (0.4, -7.2, 2e-08, -0.1)
    old_json = tmp_path / "old.json"
    old_json.write_text('[{"s": 0.5, "trapped_fraction": 0.4, "surface_averages": {"normalization": 1.0, '
                        '"b_squared": 2.0, "lambda_b": 0.25, "nabla_s": 1.5}}]')
    (result,) = ResultTable.read(old_json)
    assert result.trapped_fraction == 0.4 and result.surface_averages.sqrt_one_minus_eta_b_b == 0.25
    with pytest.warns(DeprecationWarning, match="sqrt_one_minus_eta_b_b"):
        assert result.surface_averages.lambda_b == 0.25
    fig, axes = quor.plot_profile(old_csv, ["trapped_fraction", "Lambda_B"])
    assert [a.get_ylabel() for a in axes] == [r"$f_t$", r"$\Lambda_B$"]
    import matplotlib.pyplot as plt

    plt.close(fig)


@pytest.mark.parametrize("text, message", [
    ("a,b\n1,2\n", "no header with an 's' column"),
    ("s,trapped_fraction\n0.5,abc\n", "column 'f_t' holds 'abc'"),
    ("# quor: 0.1.0 | command: x\ns,f_t\n0.5\n", "line 3: 1 cells under 2 column names"),
    ("{\"quor\": \"0.1.0\"}", "holds its entries in 'results'"),
    ("s,trapped_fraction\n0.5\n", "1 cells under 2 column names"),
    ("[1, 2]", "a list of objects"),
    ("[{\"bogus\": 1, \"s\": 0.5}, {\"s\": 0.6}]", None),
])
def test_reading_a_table_names_the_file_and_the_fault(tmp_path, text, message):
    path = tmp_path / "t.csv"
    path.write_text(text)
    if message is None:
        assert len(ResultTable.read(path)) == 2  # unknown fields are ignored
        return
    with pytest.raises(ValueError) as info:
        ResultTable.read(path)
    assert str(path) in str(info.value) and message in str(info.value)


def test_threads_read_netcdf_inputs_at_once_without_crashing(shared_data):
    """The threads of a parallel scan check their inputs at the same time;
    the netCDF C library is not thread-safe, so the package serialises its
    reads (without that, this crashed the interpreter within a second)."""
    from conftest import run_child

    done = run_child(f"""
        import threading, time, quor
        from quor import _readers, _sources
        wout, boozmn = str(quor.examples.precise_qa()), {str(shared_data / "boozmn_li383_low_res.nc")!r}
        def hammer(read):
            end = time.monotonic() + 2.0
            while time.monotonic() < end:
                read()
        reads = [lambda: _sources.read_wout(wout), lambda: _sources.detect(wout),
                 lambda: _readers.sniff(boozmn), lambda: _readers.read(boozmn)]
        threads = [threading.Thread(target=hammer, args=(r,)) for r in reads]
        [t.start() for t in threads]
        [t.join() for t in threads]
        print("read")
        """, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "read", done.stderr[-2000:]
