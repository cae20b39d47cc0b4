"""`quor bootstrap` and `quor plot-scan` on its tables: the outputs, one line
and status 2 for bad profiles with nothing written, and the help's model."""
import json

import pytest

from quor import cli
from quor._bootstrap import BootstrapRow, BootstrapTable, read_bootstrap_table
from quor._table import ResultTable
from conftest import data_file
from test_cli import quor_command

PROFILES = ["--ne", "1e20", "--te", "3e3,-3e3", "--ti", "3e3,-3e3"]
FAST = ["--max-fieldlines", "24", "--n-eta", "50", "--no-progress"]


def test_help_states_the_model_and_its_validity():
    text = quor_command("bootstrap", "--help").stdout
    assert "Model: Redl's tokamak formula" in text and "an assumption for other omnigenous ones" in text
    for option in ("--ne", "--te", "--ti", "--zeff", "--profiles", "--no-offsets", "--csv", "--json", "--vmec",
                   "--plot", "--jobs"):
        assert option in text


def test_outputs_of_a_tokamak_profile(tmp_path):
    path = data_file("wout_circular_tokamak.nc")
    out = quor_command("bootstrap", str(path), "--s", "0.2:0.8:4", *PROFILES, *FAST, "--json",
                       str(tmp_path / "b.json"), "--vmec", str(tmp_path / "vmec.txt"), "--plot",
                       str(tmp_path / "b.png"))
    assert out.returncode == 0, out.stderr
    table = read_bootstrap_table(tmp_path / "b.json")
    assert len(table) == 4 and len(table.results) == 4 and all(r.jdotb < 0 for r in table)
    namelist = (tmp_path / "vmec.txt").read_text()
    assert "PCURR_TYPE = 'cubic_spline_i'" in namelist and f"CURTOR = {table.total_current!r}" in namelist
    assert (tmp_path / "b.png").stat().st_size > 0
    # plot-scan recognises the table and draws <j.B> and the current
    assert cli.main(["plot-scan", str(tmp_path / "b.json"), "-o", str(tmp_path / "p.png")]) == 0


@pytest.mark.parametrize("profiles, message", [
    (["--ne", "4.13,0,-4.13", "--te", "3e3", "--ti", "3e3"], "quor: error: profile ne = 3.9648 at s = 0.2 lies below 1e+15 m^-3"),
    (["--ne", "1e20", "--te", "3,-3", "--ti", "3e3"], "quor: error: profile te = 0.6 at s = 0.8 lies below 1 eV"),
    (["--ne", "1e20", "--te", "3e3"], "missing profile(s): --ti"),
    (["--ne", "1e20", "--te", "3e3", "--ti", "hot"], "give polynomial coefficients"),
])
def test_bad_profiles_give_one_line_status_2_and_no_files(tmp_path, profiles, message):
    path = data_file("wout_circular_tokamak.nc")
    out = quor_command("bootstrap", str(path), "--s", "0.2:0.8:4", *profiles, *FAST, "--csv",
                       str(tmp_path / "b.csv"), "--plot", str(tmp_path / "b.png"))
    assert out.returncode == 2
    lines = out.stderr.strip().splitlines()
    # one line; argparse's own refusals put their usage line before it
    assert message in lines[-1] and (len(lines) == 1 or lines[0].startswith("usage: quor bootstrap"))
    assert list(tmp_path.iterdir()) == []


def test_profiles_file_and_csv_roundtrip(tmp_path):
    (tmp_path / "p.json").write_text(json.dumps({"ne": [1e20], "te": [[0, 3e3], [0.4, 2e3], [0.7, 1e3], [1, 10]],
                                                 "ti": [3e3, -3e3]}))
    from quor._cli_bootstrap import profiles_of

    args = cli.build_parser().parse_args(["bootstrap", "w.nc", "--profiles", str(tmp_path / "p.json"),
                                          "--ti", "2e3"])
    profiles = profiles_of(args)
    assert profiles.te.kind == "table" and list(profiles.ti.coefficients) == [2e3]
    rows = [BootstrapRow(s=0.5, jdotb=-1.5, current=-2.0, offsets_valid=True), BootstrapRow(s=0.7, error="x")]
    table = BootstrapTable(rows, ResultTable(), True, -2.0)
    table.to_csv(tmp_path / "t.csv")
    again = read_bootstrap_table(tmp_path / "t.csv")
    assert again.rows == rows and again.total_current == -2.0


@pytest.mark.parametrize("text, message", [
    ('{"rows": [1, 2], "total_current": 3}', "not a bootstrap table (no list of rows)"),
    ('{"rows": [{"s": "x"}], "total_current": 3}', "column 's' holds 'x', not a number"),
    ('{"rows": [{"s": 0.5}], "total_current": "x"}', "total_current holds 'x', not a number"),
    ("s,jdotb,current\n0.5,-1,yes\n", "column 'current' holds 'yes', not a number"),
])
def test_malformed_bootstrap_tables_are_refused_in_one_line(tmp_path, capsys, text, message):
    path = tmp_path / ("t.json" if text.startswith("{") else "t.csv")
    path.write_text(text)
    assert cli.main(["plot-scan", str(path), "-o", str(tmp_path / "p.png")]) == 2
    assert message in capsys.readouterr().err and not (tmp_path / "p.png").exists()
