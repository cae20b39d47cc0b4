"""Why W7-X beyond mid radius is refused: on w7x-sc1.bc at s = 0.4949 many
field lines have more than one maximum of B per period, the flock keeps the
biggest maximum in each half of its search window, and for the lines where
that choice differs between two consecutive wells of the same field line,
part of the line lies in no well. The flock's surface averages then miss
those stretches: f_t comes out 2.3e-3 below the grid average, and the
maxima on the two sides of a well stop mirroring each other (the sine part
of delta eta). Ending every well where the next one along its field line
begins tiles the surface again and brings f_t back to the grid average, so
the gap is the uncovered stretches and nothing else (not B_max, not the
rational iota, not the number of lines)."""
import contextlib
import ctypes
import math

import numpy as np
import pytest

import _quor as q
from quor import _readers
from test_readers import data_file, grid_trapped_fraction

GET_ITEM = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5

pytestmark = pytest.mark.skipif(
    not hasattr(q, "quor_fourier_surface_field_init"),
    reason="this _quor has no Fourier field with |grad s| modes (quor_fourier_surface_field_init)",
)


def _phi_max(line):
    ndim, code, shape, address = q.f90wrap_fieldline_mod__fieldline_t__array__phi_max(line)
    return np.frombuffer((ctypes.c_double * shape[0]).from_address(address), dtype=np.float64)


@contextlib.contextmanager
def _w7x_view(s):
    """Surface, field, view and iota of w7x-sc1.bc at s in the package's view,
    in unsafe mode with the failed-check counter reset; released after."""
    surface, _ = _readers.read(data_file("w7x-sc1.bc")).surface(s)
    field = q.quor_fourier_surface_field_init(
        m=np.asarray(surface.m, dtype=np.int32), n=np.asarray(surface.n, dtype=np.int32),
        b_mn=np.asarray(surface.b_mn, dtype=float), b_mn_sin=np.zeros(0),
        grad_s_mn=np.asarray(surface.grad_s_mn, dtype=float), grad_s_mn_sin=np.zeros(0),
        b_theta_covariant=surface.b_theta_covariant, b_phi_covariant=surface.b_phi_covariant,
        nfp=surface.nfp, n_grid=200)
    view = q.quor_convention_view_init(field, float(surface.nfp), 1, 1, True, False)
    iota = q.quor_convention_view_to_view(view, surface.iota, 0.0, 5.0, surface.sign_sqrtg,
                                          surface.psi_tor_edge)[0]
    q.f90wrap_error_handling__set_unsafe_mode(True)
    q.f90wrap_error_handling__reset_failed_check_counter()
    try:
        yield surface, view, iota
    finally:
        q.f90wrap_error_handling__set_unsafe_mode(False)
        q.f90wrap_error_handling__reset_failed_check_counter()
        q.quor_convention_view_finalise(view)
        q.quor_fourier_surface_field_finalise(field)


@pytest.fixture
def w7x_flock():
    """The (0, 5) flock of w7x-sc1.bc at s = 0.4949 in the view the package
    chooses (origin at (pi, pi/5), field direction reversed), built in
    unsafe mode, with the surface it was built on."""
    with _w7x_view(0.4949) as (surface, view, iota):
        flock, split = q.f90wrap_make_fieldline__make_flock_of_fieldlines(
            max_n_fieldlines=100, iota=iota, field=view, m_pol=0.0, n_tor=5.0, nfp=5.0)
        yield surface, view, flock, split
        q.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)


def test_uncovered_stretches_explain_the_trapped_fraction_gap(w7x_flock):
    surface, view, flock, split = w7x_flock
    n = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7(flock)
    iota_p = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__iota_p(flock)
    period = 2 * math.pi / surface.nfp
    lines = [GET_ITEM(flock, i + 1) for i in range(n)]
    phi_max = np.array([_phi_max(line).copy() for line in lines])
    # The next well along the same field line starts one period later, on
    # the line whose label is 2 iota_p higher (a whole number of steps).
    steps = 2 * iota_p / (2 * math.pi / n)
    assert steps == pytest.approx(round(steps), abs=1e-9)
    following = (np.arange(n) + round(steps)) % n
    gap = phi_max[following, 0] + period - phi_max[:, 1]
    coverage = np.sum(phi_max[:, 1] - phi_max[:, 0]) / (n * period)

    assert split
    assert np.all(gap > -1e-9)  # stretches are lost, never counted twice
    assert np.sum(gap > 0.1) >= 5
    assert 0.94 < coverage < 0.97

    grid = grid_trapped_fraction(surface)
    flock_f_t = q.quor_calc_trapped_fraction(flock, view, 200)
    assert -3e-3 < flock_f_t - grid < -1.5e-3

    # Items are views: writing the upper maximum changes the flock's line.
    for i, line in enumerate(lines):
        _phi_max(line)[1] = phi_max[following[i], 0] + period
    tiled_f_t = q.quor_calc_trapped_fraction(flock, view, 200)
    assert tiled_f_t == pytest.approx(grid, abs=5e-5)


# (s, maximum number of lines, whether the sine parts of delta eta and of the
# aspect-ratio deviation pass on the tiled flock). At s = 0.75 with an even
# number of lines, one boundary that stellarator symmetry maps onto itself
# lies between two maxima of equal height; the tiled flock ends it at one of
# them, is no longer symmetric, and the aspect-ratio check reports that
# choice (n_ties > 0); with an odd number of lines there is no such boundary.
@pytest.mark.parametrize("s, max_lines, checks_pass", [
    (0.4949, 300, True), (0.75, 300, False), (0.75, 100, True)])
def test_tiled_flock_covers_w7x_and_matches_the_grid_average(s, max_lines, checks_pass):
    with _w7x_view(s) as (surface, view, iota):
        (flock, split, n_split, n_moved, n_ties, coverage_library, worst_library, gaps_library,
         coverage, worst_line, overlap, n_sub_wells, sub_well_depth, sub_well_weight) = \
            q.quor_make_tiled_flock_of_fieldlines(max_lines, iota, view, 0.0, 5.0, 5.0)
        assert q.quor_failed_check_count() == 0  # construction: symmetry and origin pass
        assert split and n_split > 0 and 0 < n_moved <= gaps_library
        # Coil ripple: most wells hold a maximum of B inside, a few tenths of
        # the well's depth high.
        assert n_split >= n_sub_wells > n_split / 2
        assert 0.1 < sub_well_depth < 1 and 0 < sub_well_weight < sub_well_depth ** 0.5
        # The worst line is no better than the mean (equal to rounding when
        # every line is alike).
        assert coverage_library < 0.97 and worst_library <= coverage_library * (1 + 1e-12)
        assert coverage > 1 - 1e-6 and worst_line > 1 - 1e-6 and overlap == 0.0
        assert q.quor_measure_flock_coverage(flock)[0] == coverage
        f_t = q.quor_calc_trapped_fraction(flock, view, 400)
        assert f_t == pytest.approx(grid_trapped_fraction(surface), abs=5e-5)
        q.f90wrap_deviation__calc_deviation(flock)
        assert (q.quor_failed_check_count() == 0) == checks_pass
        assert (n_ties > 0) == (not checks_pass)
        q.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)
