"""The fixed-rule bounce integrals (accuracy="fast", the package's default)
against the library's adaptive quadrature (accuracy="reference") on public
equilibria, surface by surface: f_t within 1e-4 relative, lambda_LC within
3e-4, the remainder within its documented convergence (1e-2 of lambda_LC)
or 1e-3 of itself where lambda_LC nearly vanishes (quasi-isodynamic fields);
every other coefficient identical, bit for bit. And the binding's refusals
of the rule's arguments."""
import math

import pytest

import _quor
import quor
from quor._worker import Worker

from conftest import data_file, make_fourier_field

F_T_RTOL = 1e-4
LAMBDA_LC_RTOL = 3e-4
REMAINDER_OF_LAMBDA_LC = 1e-2
REMAINDER_RTOL = 1e-3
# Fields the bounce integrals do not enter: the same call either way.
UNCHANGED = ("lambda_a", "lambda_b", "lambda_s", "nu_star_crit", "dr_datheta", "d_a", "d_b", "iota",
             "iota_rational", "helicity", "view", "n_fieldlines", "split_maxima", "failed_checks",
             "surface_averages")

SURFACES = [
    (None, 0.1, {}),  # the bundled precise QA
    (None, 0.5, {}),
    (None, 0.9, {}),
    ("wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc", 0.5, {}),
    ("wout_QI_nfp2_newNT_opt_hires.nc", 0.5, {}),
    ("wout_li383_1.4m.nc", 0.5, {}),
    ("boozmn_li383_1.4m.nc", 0.5, {"interpolate": True}),
    ("w7x-sc1.bc", 0.2, {"interpolate": True}),
    ("w7x-sc1.bc", 0.1, {"interpolate": True}),
]


@pytest.mark.parametrize("name, s, options", SURFACES,
                         ids=[f"{n or 'precise_qa'}-{s}" for n, s, _ in SURFACES])
def test_fast_path_agrees_with_the_reference_path(name, s, options):
    source = quor.examples.precise_qa() if name is None else data_file(name)
    with Worker() as w:  # one load for both paths
        fast = quor.compute(source, s, worker=w, **options)
        reference = quor.compute(source, s, accuracy="reference", worker=w, **options)
    assert fast.error is None and reference.error is None
    assert fast.trapped_fraction == pytest.approx(reference.trapped_fraction, rel=F_T_RTOL)
    assert fast.lambda_lc == pytest.approx(reference.lambda_lc, rel=LAMBDA_LC_RTOL)
    assert abs(fast.remainder - reference.remainder) <= max(REMAINDER_OF_LAMBDA_LC * abs(reference.lambda_lc),
                                                            REMAINDER_RTOL * abs(reference.remainder))
    for field in UNCHANGED:
        assert getattr(fast, field) == getattr(reference, field), field


def test_unknown_accuracy_is_refused_naming_the_choices():
    with pytest.raises(ValueError, match="unknown accuracy 'quick'.*'reference', 'fast'"):
        quor.compute(quor.examples.precise_qa(), 0.5, accuracy="quick")


@pytest.fixture(scope="module")
def mirror_flock():
    """A poloidally closed mirror field and its flock (M = 0, N = nfp = 5)."""
    field = make_fourier_field([(0, 0, 1.0), (0, 1, -0.1)], b_theta=0.3, b_phi=1.2, nfp=5)
    flock, _ = _quor.f90wrap_make_fieldline__make_flock_of_fieldlines(
        max_n_fieldlines=30, iota=0.5, field=field, m_pol=0.0, n_tor=5.0, nfp=5.0)
    yield field, flock
    _quor.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)
    _quor.f90wrap_fourier_field__fourier_field_t_finalise(field)


@pytest.mark.parametrize("nodes, tolerance, message", [
    (0, 1e-4, "nodes_per_half must lie between 1 and 1000 \\(got 0\\)"),
    (1001, 1e-4, "nodes_per_half must lie between 1 and 1000 \\(got 1001\\)"),
    (8, -1.0, "tolerance must be a number of at least 0"),
    (8, math.nan, "tolerance must be a number of at least 0"),
])
def test_the_rule_arguments_are_checked_by_the_binding(mirror_flock, nodes, tolerance, message):
    field, flock = mirror_flock
    with pytest.raises(ValueError, match=message):
        _quor.quor_calc_trapped_fraction_and_remainder_fixed_rule(flock, field, 10, 1.0, nodes, tolerance)


def test_the_rule_gives_the_adaptive_trapped_fraction_of_a_mirror_field(mirror_flock):
    field, flock = mirror_flock
    f_t, remainder = _quor.quor_calc_trapped_fraction_and_remainder_fixed_rule(flock, field, 50, 1.0, 64, 1e-4)
    assert f_t == pytest.approx(_quor.quor_calc_trapped_fraction(flock, field, 50), rel=1e-9)
    # the maxima do not move with the label: no remainder either way
    assert remainder == _quor.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, field, 50, 1.0) == 0.0
