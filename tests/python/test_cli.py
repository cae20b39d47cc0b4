"""The `quor` command line: help, exit statuses, one clear line on bad
input, and the content of the tables it writes."""
import csv
import io
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import quor
from quor import _compute, _scan, cli

from conftest import TEST_DATA, data_file
from test_scan import FakeWorker, fake_compute_surfaces

COMMANDS = ["run", "scan", "batch", "plot", "plot-scan"]


def quor_command(*args, timeout=600):
    """Runs `python -m quor ARGS` in a child process."""
    return subprocess.run([sys.executable, "-m", "quor", *args], capture_output=True, text=True,
                          timeout=timeout, env={**os.environ, "PYTHONUNBUFFERED": "1"})


def test_help_lists_every_command_and_explains_options():
    top = quor_command("--help")
    assert top.returncode == 0
    for name in COMMANDS:
        assert f"    {name}" in top.stdout
    assert "exit status" in top.stdout
    for name in COMMANDS:
        sub = quor_command(name, "--help")
        assert sub.returncode == 0 and sub.stdout.startswith(f"usage: quor {name}")
    scan_help = quor_command("scan", "--help").stdout
    for option in ("--s", "--jobs", "--dask", "--csv", "--json", "--helicity", "--unsafe", "(default 1)",
                   "--max-fieldlines", f"(default {_compute.DEFAULT_MAX_N_FIELDLINES})", "--n-eta",
                   f"(default {_compute.DEFAULT_N_ETA})", "--grid-refinement", "--accuracy {fast,reference}",
                   "--field {equilibrium,splines}",
                   "normalised toroidal flux"):
        assert option in scan_help


@pytest.mark.parametrize("args, message", [
    (["run", "--s", "0.5"], "no input: give a FILE, or --example"),
    (["run", "w.nc", "--example"], "either FILE or --example"),
    (["run", "w.nc", "--s", "1.5"], "outside (0, 1]"),
    (["run", "w.nc", "--s", "0.2,0.4"], "give one surface here"),
    (["run", "w.nc", "--helicity", "1"], "is not a helicity"),
    (["run", "w.nc", "--s", "0.5", "--accuracy", "quick"], "invalid choice: 'quick'"),
    (["scan", "w.nc", "--s", "0.1:0.9"], "start:stop:count"),
    (["scan", "w.nc", "--s", "0.5", "--jobs", "0"], "must be at least 1"),
    (["scan", "w.nc", "--s", "0.5", "--csv", "a", "--json", "b"], "not allowed with argument"),
    (["batch", "--s", "0.5"], "required: FILE"),
    (["plot", "w.nc"], "required: -o/--output"),
    (["plot-scan", "missing.csv", "-o", "p.png"], "missing.csv: No such file or directory"),
    (["bogus"], "invalid choice: 'bogus'"),
    # an output that cannot be written is refused before any computation
    (["scan", "--example", "--s", "0.5", "--csv", "/nonexistent/p.csv"], "the folder /nonexistent does not exist"),
    (["plot", "--example", "-o", "/"], "is a folder, not a file"),
    # options that do not apply to the input are refused, naming the flag and the input's kind
    (["run", "--example", "--interpolate"], "--interpolate is for the surfaces of a boozmn or .bc file; "),
    (["scan", str(TEST_DATA / "boozmn_circular_tokamak.nc"), "--s", "0.5", "--grid-refinement", "3"],
     "--grid-refinement is for the Boozer transform of a VMEC wout file; "),
    (["scan", str(TEST_DATA / "boozmn_circular_tokamak.nc"), "--s", "0.5", "--field", "splines"],
     "--field is for the |B| of a VMEC wout file; "),
    (["scan", "w.nc", "--s", "0.5", "--rho", "0.5"], "not allowed with argument"),
    (["run", "--example", "--mboz", "20", "--grid-refinement", "3"], "give it or --grid-refinement, not both"),
    (["run", str(TEST_DATA / "boozmn_circular_tokamak.nc"), "--nboz", "8"],
     "--nboz 8 is for the Boozer transform of a VMEC wout file; "),
    (["run", "--example", "--mboz", "500"], "needs a Boozer grid refinement of "),
    (["scan", "w.nc"], "one of the arguments --s --rho is required"),
])
def test_bad_input_is_one_line_and_status_2(args, message):
    done = quor_command(*args)
    assert done.returncode == 2
    assert message in done.stderr
    assert "Traceback" not in done.stderr and done.stdout == ""
    assert done.stderr.strip().splitlines()[-1].startswith("quor")  # the last line says what is wrong


@pytest.fixture
def fake(monkeypatch):
    FakeWorker.made = []
    monkeypatch.setattr(_scan, "_new_worker", FakeWorker)
    monkeypatch.setattr(_compute, "compute_surfaces", fake_compute_surfaces, raising=False)


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_scan_writes_csv_rows_in_order_with_the_failure_in_its_row(fake, tmp_path, capsys, jobs):
    out = tmp_path / "profile.csv"
    status = cli.main(["scan", "wout_x.nc", "--s", "0.1:0.5:5", "--jobs", jobs, "--csv", str(out)])
    assert status == cli.SOME_FAILED
    assert "1 of 5 surfaces failed" in capsys.readouterr().err
    header, *lines = out.read_text().splitlines(keepends=True)
    assert header.startswith("# quor: ") and "command: quor scan wout_x.nc --s 0.1:0.5:5" in header
    rows = list(csv.DictReader(io.StringIO("".join(lines))))
    assert [float(r["s"]) for r in rows] == [0.1, 0.2, 0.3, 0.4, 0.5]
    assert rows[2]["f_t"] == "" and rows[2]["error"].startswith("the library stopped")
    assert float(rows[3]["f_t"]) == math.sqrt(0.4) / 3 and rows[3]["error"] == ""
    assert list(rows[0]) == list(quor.ResultTable().columns)


def test_scan_and_batch_json_and_terminal_table(fake, tmp_path, capsys):
    assert cli.main(["scan", "wout_x.nc", "--s", "0.2,0.4", "--json", "-"]) == cli.OK
    document = json.loads(capsys.readouterr().out)
    assert document["quor"] == quor.__version__ and document["command"].startswith("quor scan wout_x.nc")
    entries = document["results"]
    assert [e["s"] for e in entries] == [0.2, 0.4]
    assert entries[0]["surface_averages"]["b_squared"] == 2.0 and entries[0]["helicity"] == [1, 0]

    assert cli.main(["batch", "a.nc", "missing.nc", "--s", "0.2,0.4"]) == cli.SOME_FAILED
    printed = capsys.readouterr().out.splitlines()
    assert printed[0].split()[:5] == ["source", "s", "rho", "M,N", "f_t"]
    assert [line.split()[0] for line in printed[1:]] == ["a.nc", "a.nc", "missing.nc", "missing.nc"]
    assert "No such file or directory" in printed[3]


def test_rho_gives_the_surfaces_as_sqrt_s(fake, capsys):
    assert cli.main(["scan", "wout_x.nc", "--rho", "0.5,1", "--quiet"]) == cli.OK
    printed = capsys.readouterr().out.splitlines()
    assert [line.split()[:2] for line in printed[1:]] == [["0.25", "0.5"], ["1", "1"]]


@pytest.mark.parametrize("text, expected", [
    ("no helicity candidate passed ...; unsafe=True computes anyway", "no helicity candidate passed ...; --unsafe computes anyway"),
    ("s = 0.5 is none of the file's surfaces; pass interpolate=True to spline", "s = 0.5 is none of the file's surfaces; pass --interpolate to spline"),
    ("refinement lowered (pass grid_refinement to choose)", "refinement lowered (pass --grid-refinement to choose)"),
    ("max_n_fieldlines must be at least 4, n_eta at least 2", "--max-fieldlines must be at least 4, --n-eta at least 2"),
    ("--grid-refinement and the unsafe mode stay", "--grid-refinement and the unsafe mode stay"),
])
def test_messages_name_the_command_line_flags(text, expected):
    assert cli.in_flags(text) == expected


@pytest.mark.parametrize("mpol, ntor, mboz, nboz, expected", [
    (12, 12, 48, 36, 9),  # W7-X's wout at booz_xform's usual resolution
    (12, 12, None, None, 3),  # the file's own resolution: 2 mpol + 1 nodes
    (8, 0, 16, 16, 5),  # an axisymmetric file has no toroidal grid to refine
    (6, 6, 1, 1, 1),
])
def test_boozer_resolution_maps_to_the_refinement(mpol, ntor, mboz, nboz, expected):
    assert cli.refinement_for(mpol, ntor, mboz, nboz) == expected


def test_every_documented_exception_is_exported():
    import inspect
    import re

    documented = set()
    for name in quor.__all__:
        documented |= set(re.findall(r"\b([A-Z]\w*Error)\b", inspect.getdoc(getattr(quor, name)) or ""))
    missing = {e for e in documented if not hasattr(quor, e) and not hasattr(__builtins__, e)
               and e not in dir(__import__("builtins"))}
    assert "FileFormatError" in documented and not missing
    assert issubclass(quor.FileFormatError, (quor.QuorError, ValueError))


def test_plot_scan_draws_the_profiles(tmp_path):
    table = quor.ResultTable(
        [quor.Result(trapped_fraction=0.1 * s, lambda_lc=s, lambda_a=1e-8, lambda_b=2e-8, nu_star_crit=3e-8,
                     s=s, source="wout_a.nc") for s in (0.2, 0.5)]
        + [quor.Result(error="stopped", s=0.8, source="wout_a.nc")])
    table.to_csv(tmp_path / "p.csv")
    done = quor_command("plot-scan", str(tmp_path / "p.csv"), "-o", str(tmp_path / "p.png"))
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "p.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

    fig, axes = quor.plot_profile(tmp_path / "p.csv")
    assert [a.get_ylabel() for a in axes] == [r"$f_t$", r"$\lambda_{LC}$", r"$\Lambda_A$", r"$\Lambda_B$",
                                              r"$\nu^*_{crit}$"]
    assert axes[-1].get_xlabel().startswith("s ")
    line, failed = axes[0].get_lines()  # the curve, then its failed surface marked in its colour
    assert list(line.get_xdata()) == [0.2, 0.5, 0.8] and math.isnan(line.get_ydata()[2])
    assert list(failed.get_xdata()) == [0.8] and failed.get_color() == line.get_color()
    import matplotlib.pyplot as plt

    plt.close(fig)
    with pytest.raises(ValueError, match="2 quantities need 2 Axes"):
        quor.plot_profile(table, ["trapped_fraction", "iota"], ax=axes[0])
    with pytest.raises(ValueError, match="'helicity'"):
        quor.plot_profile(table, ["helicity"])


def _flagged(s, untrusted):
    """A result whose coefficients named in `untrusted` are not trusted."""
    from quor._trust import COEFFICIENTS, Omnigeneity, Trust, untrusted_names

    trusted = {n: Trust(n not in untrusted, "test") for n in COEFFICIENTS}
    omnigeneity = Omnigeneity(
        flock="tiled", n_fieldlines=200, split_fraction=0.5, split_lines_library=150,
        sub_well_depth=0.3, sub_well_weight=0.2, coverage_library=0.96,
        worst_line_library=float("nan"), coverage=1.0, moved_boundaries=12, tied_boundaries=0,
        sine_part_delta_eta=1e-12, sine_part_aspect_ratio=2e-8, sine_part_limit=1e-3,
        failed_checks=("stellarator symmetry",), trapped_fraction_grid=0.5)
    return quor.Result(trapped_fraction=0.5, lambda_lc=s, lambda_a=1e-8, lambda_b=2e-8,
                       nu_star_crit=3e-8, s=s, source="wout_w.nc", helicity=(0, 5),
                       omnigeneity=omnigeneity, trusted=trusted, untrusted=untrusted_names(trusted))


def test_flags_travel_through_csv_json_the_table_and_the_plot(tmp_path):
    table = quor.ResultTable([_flagged(0.2, ()), _flagged(0.5, ("lambda_a", "nu_star_crit"))])
    assert table[1].untrusted == "lambda_a nu_star_crit"
    printed = str(table).splitlines()
    assert printed[1].split()[2] == "0,5" and printed[2].endswith("A nu")
    rows = list(csv.DictReader(line for line in io.StringIO(table.to_csv()) if not line.startswith("#")))
    assert [r["untrusted"] for r in rows] == ["", "lambda_a nu_star_crit"]
    assert (rows[0]["helicity_M"], rows[0]["helicity_N"]) == ("0", "5")
    table.to_csv(tmp_path / "t.csv")
    assert quor.ResultTable.read(tmp_path / "t.csv").column("helicity") == [(0, 5), (0, 5)]
    table.to_json(tmp_path / "t.json")
    back = quor.ResultTable.read(tmp_path / "t.json")
    assert back[1].trusted == table[1].trusted and back[1].omnigeneity.failed_checks == (
        "stellarator symmetry",)
    assert math.isnan(back[1].omnigeneity.worst_line_library)

    fig, axes = quor.plot_profile(table)
    hollow = [line for line in axes[2].get_lines() if line.get_markerfacecolor() == "white"]
    assert len(hollow) == 1 and list(hollow[0].get_xdata()) == [0.5]  # Lambda_A at s = 0.5
    assert not [line for line in axes[0].get_lines() if line.get_markerfacecolor() == "white"]
    assert "not trusted" in [t.get_text() for t in axes[0].get_legend().get_texts()][-1]
    import matplotlib.pyplot as plt

    plt.close(fig)


def test_strict_refuses_what_the_default_computes_with_flags(shared_data):
    bc = str(shared_data / "w7x-sc1.bc")
    strict = quor_command("run", bc, "--s", "0.4949", "--strict")
    assert strict.returncode == cli.FAILED and "not omnigenous enough" in strict.stderr
    flagged = quor_command("run", bc, "--s", "0.4949")
    assert flagged.returncode == cli.OK, flagged.stderr
    assert "flock: tiled" in flagged.stdout and "not trusted:" in flagged.stdout
    assert "  d_b: " in flagged.stdout and "sub-well" in flagged.stdout
    # A valid equilibrium refused for its physics is a failed computation, not
    # bad input (before: status 2 for a field without stellarator symmetry).
    asymmetric = str(shared_data / "wout_up_down_asymmetric_tokamak.nc")
    refused = quor_command("run", asymmetric, "--s", "0.5", "--strict")
    assert refused.returncode == cli.FAILED and "stellarator symmetry" in refused.stderr
    assert quor_command("run", asymmetric, "--s", "0.5").returncode == cli.OK


# --- on the bundled equilibrium (each test loads it once, in its own worker) ---

def test_run_example_prints_the_coefficients_and_the_loading_lines():
    done = quor_command("run", "--example", "--s", "0.5", "--json")
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    assert result["quor"] == quor.__version__ and result["command"] == "quor run --example --s 0.5 --json"
    assert result["inputs"][0]["path"].endswith("reactorScale_lowres_reference.nc")
    result = result["result"]
    assert 0.3 < result["f_t"] < 0.5 and result["helicity"] == [1, 0] and result["s"] == 0.5
    assert result["error"] is None and result["source"].endswith("reactorScale_lowres_reference.nc")
    assert set(result["surface_averages"]) == {"normalization", "b_squared", "sqrt_one_minus_eta_b_b", "nabla_s"}
    assert result["settings"] == {"helicity": "auto", "max_n_fieldlines": 300, "n_eta": 400, "unsafe": False,
                                  "strict": False, "accuracy": "fast", "n_grid": 200, "field": "equilibrium",
                                  "mboz": 16, "nboz": 16}
    # the split maxima are one warning, graded like the outputs it concerns (on the precise QA the
    # grading keeps them all: the extra maxima lie outside the wells); the library's text stays in the log
    assert result["warnings"] == [quor._messages.split_maxima_graded({})]
    assert "stay trusted" in result["warnings"][0] and result["untrusted"] == ""
    assert "Final result for bootstrap deviation can not be trusted!" in result["library_output"]
    # with the library's transform (--field splines), its progress lines while loading stay
    # visible, on standard error
    splines = quor_command("run", "--example", "--s", "0.5", "--json", "--field", "splines")
    assert splines.returncode == 0, splines.stderr
    assert json.loads(splines.stdout)["result"]["settings"]["grid_refinement"] == 5
    assert "Transforming to Boozer coordinates" in splines.stderr
    # ... unless --quiet; --rho gives the surface as sqrt(s)
    quiet = quor_command("run", "--example", "--rho", "0.5", "--quiet")
    assert quiet.returncode == 0 and quiet.stderr == "", quiet.stderr
    assert "s = 0.25" in quiet.stdout and "(rho = 0.5)" in quiet.stdout and "dr_dA_theta [1/(T m)]" in quiet.stdout


def test_batch_keeps_a_row_for_each_unreadable_file(tmp_path):
    not_netcdf = tmp_path / "notes.txt"
    not_netcdf.write_text("not an equilibrium\n")
    out = tmp_path / "batch.csv"
    done = quor_command("batch", str(quor.examples.precise_qa()), str(tmp_path / "missing.nc"), str(not_netcdf),
                        "--s", "0.5", "--jobs", "2", "--csv", str(out))
    assert done.returncode == cli.SOME_FAILED, done.stderr
    assert "2 of 3 surfaces failed" in done.stderr
    rows = list(csv.DictReader(io.StringIO(out.read_text()).readlines()[1:]))
    assert [r["error"] == "" for r in rows] == [True, False, False]
    assert 0.3 < float(rows[0]["f_t"]) < 0.5 and rows[1]["f_t"] == ""
    assert "missing.nc" in rows[1]["error"] and "notes.txt" in rows[2]["error"]


@pytest.mark.parametrize("make, message", [
    (lambda d: d / "missing.nc", "no such file"),
    (lambda d: (d / "notes.txt").write_text("x") and d / "notes.txt", "not a netCDF file"),
])
def test_run_on_a_bad_file_is_one_line(tmp_path, make, message):
    done = quor_command("run", str(make(tmp_path)), "--s", "0.5")
    assert done.returncode == cli.BAD_INPUT
    assert message in done.stderr and "Traceback" not in done.stderr
    assert len(done.stderr.strip().splitlines()) == 1


def test_plot_writes_the_surface_picture(tmp_path):
    out = tmp_path / "surface.png"
    done = quor_command("plot", "--example", "--s", "0.5", "-o", str(out))
    assert done.returncode == 0, done.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and out.stat().st_size > 20000


def test_surface_picture_shows_b_the_lines_and_their_maxima():
    """A mirror-like surface: B = 1 - 0.1 cos(5 phi), whose well lies at
    phi = 0 and whose maxima lie at phi = +-pi/5 on every line."""
    import matplotlib.pyplot as plt

    surface = quor.FourierSurface(m=[0, 0], n=[0, 1], b_mn=[1.0, -0.1], b_theta_covariant=0.05,
                                  b_phi_covariant=1.0, nfp=5, iota=0.42, psi_tor_edge=0.25, major_radius=1.0)
    fig, ax = quor.plot_surface(surface, max_n_fieldlines=30, max_lines=4, n_theta=21, n_phi=11)
    try:
        # one period centred on the origin, the minimum of B
        assert ax.get_xlim() == (-math.pi / 5, math.pi / 5) and ax.get_ylim() == (-math.pi, math.pi)
        assert "toroidal" in ax.get_xlabel() and "poloidal" in ax.get_ylabel()
        assert "helicity (M, N) = (0, 5)" in ax.get_title() and "(4 drawn)" in ax.get_title()
        b = np.asarray(ax.collections[0].get_array()).reshape(21, 11)
        assert np.allclose(b[:, 5], 0.9) and np.allclose(b[:, 0], 1.1) and np.allclose(b[:, -1], 1.1)
        dots, *drawn = ax.get_lines()  # the maxima of every line, then each drawn line and its two
        n_lines = int(ax.get_title().split(" field lines")[0].split()[-1])
        assert len(drawn) == 4 * 3 and len(dots.get_xdata()) == 2 * n_lines
        markers = [line for line in drawn if line.get_marker() in ("v", "^")]
        assert [line.get_marker() for line in markers] == ["v", "^"] * 4
        for phi in list(dots.get_xdata()) + [line.get_xdata()[0] for line in markers]:
            assert abs(abs(phi) - math.pi / 5) < 0.05
        assert fig.axes[-1].get_ylabel() == "|B| [T]"  # the colour bar
    finally:
        plt.close(fig)


def test_plot_of_a_failing_surface_draws_what_it_can_and_says_why(tmp_path):
    """W7-X at s = 0.75 from the .bc file with --strict: on the library's own
    flock every helicity candidate fails the sine-part check of delta eta, so
    the computation fails; the picture shows |B| and a flock built in unsafe
    mode, and the command says why."""
    bc = data_file("w7x-sc1.bc")
    out = tmp_path / "failing.png"
    done = quor_command("plot", str(bc), "--s", "0.75", "--strict", "-o", str(out), "--lines", "3")
    assert done.returncode == cli.FAILED
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "the computation fails on this surface" in done.stderr and "sine part of delta eta" in done.stderr
    assert f"{bc} at s = 0.75: no helicity candidate" in done.stderr and "--unsafe computes anyway" in done.stderr
    assert "unsafe=True" not in done.stderr


def test_a_reader_that_stops_early_is_no_error():
    """quor run ... | head: the closed pipe ends the command quietly."""
    child = subprocess.Popen([sys.executable, "-m", "quor", "run", "--example", "--quiet"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    child.stdout.close()  # before the result is written (the computation takes seconds)
    assert child.wait(timeout=600) == 141
    assert child.stderr.read() == ""


def test_surface_picture_marks_the_secondary_maxima():
    """B = 1 - 0.1 cos 5 phi - 0.03 cos 15 phi - 0.01 cos 20 phi: a low hump
    inside every well, 0.205 of a period on either side of the minimum."""
    import matplotlib.pyplot as plt

    surface = quor.FourierSurface(m=[0, 0, 0, 0], n=[0, 1, 3, 4], b_mn=[1.0, -0.1, -0.03, -0.01],
                                  b_theta_covariant=0.05, b_phi_covariant=1.0, nfp=5, iota=0.42,
                                  psi_tor_edge=0.25, major_radius=1.0)
    fig, ax = quor.plot_surface(surface, max_n_fieldlines=30, max_lines=4, n_theta=21, n_phi=11)
    try:
        crosses = [line for line in ax.get_lines() if line.get_marker() == "x"]
        assert len(crosses) == 1 and len(crosses[0].get_xdata()) == 2 * 4
        period = 2 * math.pi / 5
        assert np.allclose(np.abs(crosses[0].get_xdata()), 0.205 * period, atol=0.01)
        assert "secondary maximum" in [t.get_text() for t in ax.get_legend().get_texts()][-1]
    finally:
        plt.close(fig)
