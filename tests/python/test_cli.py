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
    rows = list(csv.DictReader(io.StringIO(out.read_text())))
    assert [float(r["s"]) for r in rows] == [0.1, 0.2, 0.3, 0.4, 0.5]
    assert rows[2]["trapped_fraction"] == "" and rows[2]["error"].startswith("the library stopped")
    assert float(rows[3]["trapped_fraction"]) == math.sqrt(0.4) / 3 and rows[3]["error"] == ""
    assert list(rows[0]) == list(quor.ResultTable().columns)


def test_scan_and_batch_json_and_terminal_table(fake, tmp_path, capsys):
    assert cli.main(["scan", "wout_x.nc", "--s", "0.2,0.4", "--json", "-"]) == cli.OK
    entries = json.loads(capsys.readouterr().out)
    assert [e["s"] for e in entries] == [0.2, 0.4]
    assert entries[0]["surface_averages"]["b_squared"] == 2.0 and entries[0]["helicity"] == [1, 0]

    assert cli.main(["batch", "a.nc", "missing.nc", "--s", "0.2,0.4"]) == cli.SOME_FAILED
    printed = capsys.readouterr().out.splitlines()
    assert printed[0].split()[:3] == ["source", "s", "f_t"]
    assert [line.split()[0] for line in printed[1:]] == ["a.nc", "a.nc", "missing.nc", "missing.nc"]
    assert "No such file or directory" in printed[3]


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


# --- on the bundled equilibrium (each test loads it once, in its own worker) ---

def test_run_example_prints_the_coefficients_and_the_loading_lines():
    done = quor_command("run", "--example", "--s", "0.5", "--json")
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    assert 0.3 < result["trapped_fraction"] < 0.5 and result["helicity"] == [1, 0] and result["s"] == 0.5
    assert result["error"] is None and result["source"].endswith("reactorScale_lowres_reference.nc")
    assert set(result["surface_averages"]) == {"normalization", "b_squared", "lambda_b", "nabla_s"}
    # the library's progress lines while loading stay visible, on standard error
    assert "Transforming to Boozer coordinates" in done.stderr


def test_batch_keeps_a_row_for_each_unreadable_file(tmp_path):
    not_netcdf = tmp_path / "notes.txt"
    not_netcdf.write_text("not an equilibrium\n")
    out = tmp_path / "batch.csv"
    done = quor_command("batch", str(quor.examples.precise_qa()), str(tmp_path / "missing.nc"), str(not_netcdf),
                        "--s", "0.5", "--jobs", "2", "--csv", str(out))
    assert done.returncode == cli.SOME_FAILED, done.stderr
    assert "2 of 3 surfaces failed" in done.stderr
    rows = list(csv.DictReader(io.StringIO(out.read_text())))
    assert [r["error"] == "" for r in rows] == [True, False, False]
    assert 0.3 < float(rows[0]["trapped_fraction"]) < 0.5 and rows[1]["trapped_fraction"] == ""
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
