"""What the user sees of the library's output: findings that name the
outputs they concern, round-off noise left out of the warnings and kept in
the full log, each warning of a scan shown once."""
import pytest

import quor
from quor import _messages, cli

from conftest import data_file

RULE = "-" * 57
SPLIT = [RULE, RULE, RULE, "warning in make_flock_from_labels:",
         "The provided field violates omnigeneity too strongly!",
         "-> Found more than two local maxima per period for at least one fieldline!",
         "Calculation done with biggest maximum in each half period!",
         "Final result for bootstrap deviation can not be trusted!", RULE, RULE, RULE]


def symmetric_part(which, symmetric, antisymmetric):
    return [f"warning: non-vanishing symmetric part of deviation {which}:", f"symmetric: {symmetric}",
            f"antisymmetric: {antisymmetric}", f"ratio: {float(symmetric) / float(antisymmetric)}"]


@pytest.mark.parametrize("lines, expected", [
    (SPLIT, [_messages.SPLIT_MAXIMA]),
    (SPLIT + SPLIT, [_messages.SPLIT_MAXIMA]),  # once, however often the library says it
    # a tokamak: both parts of the sums are rounding of zero
    (symmetric_part("A", "3.0655750368105427E-32", "6.5759980676016356E-33")
     + symmetric_part("B", "6.0723655695556768E-34", "2.4349890109446665E-35"), []),
    # a part far below the antisymmetric one is rounding too
    (symmetric_part("B", "1.0E-12", "2.0E-2"), []),
    (symmetric_part("A", "3.0E-6", "2.0E-4"),
     ["symmetric part of the deviation sum A is 3e-06 against an antisymmetric part of 0.0002: "
      "d_A and Lambda_A are questionable"]),
    (["error: non-vanishing sin part of delta eta: ", "sin part: 0.1", "cos part: 0.5"],
     ["failed check (unsafe): sine part of delta eta (the offset of the lower maxima) over the labels: "
      "d_B and Lambda_B are questionable"]),
    (["error: provided field violates stellarator symmetry too strongly!",
      "symmetry violation (max|B(theta, phi) - B(-theta, -phi)|/B): 0.01", "something else"],
     ["failed check (unsafe): the field violates stellarator symmetry: every output is questionable",
      "something else"]),
])
def test_library_output_becomes_findings_naming_the_outputs(lines, expected):
    assert _messages.classify(lines) == expected


def test_a_tokamak_has_no_warnings_and_keeps_the_library_output():
    result = quor.compute(data_file("wout_circular_tokamak.nc"), 0.5)
    assert result.warnings == []
    assert "warning: non-vanishing symmetric part of deviation A:" in result.library_output


def test_a_scan_shows_each_warning_once_with_its_surfaces(monkeypatch, capsys):
    from test_scan import FakeWorker, fake_compute_surfaces
    from quor import _compute, _scan

    def same_warning(source, s_values, **options):
        out = fake_compute_surfaces(source, s_values, **options)
        for r in out:
            r.warnings = [_messages.SPLIT_MAXIMA] if r.error is None else []
        return out

    monkeypatch.setattr(_scan, "_new_worker", FakeWorker)
    monkeypatch.setattr(_compute, "compute_surfaces", same_warning, raising=False)
    assert cli.main(["scan", "wout_x.nc", "--s", "0.1,0.2,0.4"]) == cli.OK
    err = capsys.readouterr().err.splitlines()
    assert err == [f"quor: warning (3 of 3 surfaces: s = 0.1, 0.2, 0.4): {_messages.SPLIT_MAXIMA}"]


@pytest.mark.parametrize("untrusted, named", [
    ((), None),
    (("lambda_a",), "Lambda_A cannot be trusted"),
    (("d_a", "d_b", "lambda_a", "lambda_b"), "d_A, d_B, Lambda_A, Lambda_B cannot be trusted"),
    (("trapped_fraction",), None),  # a coefficient the split warning does not concern
])
def test_split_warning_follows_the_grading(untrusted, named):
    """The library warns for d_A, d_B, Lambda_A and Lambda_B on any split line;
    what the user reads must agree with Result.trusted, which grades the split
    (one line with a third maximum outside the wells condemns nothing)."""
    from quor._trust import COEFFICIENTS, Trust

    trusted = {n: Trust(n not in untrusted, "test") for n in COEFFICIENTS}
    graded = _messages.grade_split_warning(["other", _messages.SPLIT_MAXIMA], trusted)
    assert graded[0] == "other" and len(graded) == 2
    if named is None:
        assert graded[1].endswith("stay trusted") and "cannot" not in graded[1]
    else:
        assert graded[1].endswith(named + " (why: Result.trusted)")
    # grading again (a scan that re-judges a surface) replaces the earlier grading
    assert _messages.grade_split_warning(graded, {n: Trust(False, "x") for n in COEFFICIENTS})[1] \
        .endswith("d_A, d_B, Lambda_A, Lambda_B cannot be trusted (why: Result.trusted)")
