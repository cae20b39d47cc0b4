"""Handles designate records by an identity that is never reused: a handle
of a finalised record stays refused when a new record takes its memory, and
junk in any of the four integers designates nothing."""
import numpy as np
import pytest

import _quor as q
from conftest import make_fourier_field, run_child

B_MOD = q.f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t
FINALISE = q.f90wrap_fourier_field__fourier_field_t_finalise
GET_NFP = q.f90wrap_fourier_field__fourier_field_t__get__nfp
MAKE_FLOCK = q.f90wrap_make_fieldline__make_flock_of_fieldlines
FLOCK_FINALISE = q.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise
GET_ITEM = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5
SET_ITEM = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_setitemca52
LINE_XI = q.f90wrap_fieldline_mod__fieldline_t__get__xi_0
WELL = [(0, 0, 1.0), (0, 1, -0.1)]
NOT_LIVE = "does not designate a live"


def field(b0=1.0):
    return make_fourier_field([(0, 0, b0), (0, 1, -0.1)], nfp=5, n_grid=30)


def test_a_finalised_handle_stays_refused_when_its_memory_is_reused():
    old = field(1.0)
    FINALISE(old)
    # Records of the same size are allocated where the old one was.
    new = [field(2.0) for _ in range(5)]
    assert old not in new
    with pytest.raises(ValueError, match=NOT_LIVE):
        B_MOD(old, 0.0, 0.0)
    with pytest.raises(ValueError, match=NOT_LIVE):
        FINALISE(old)
    assert B_MOD(new[0], 0.0, 0.0) == pytest.approx(1.9)
    for f in new:
        FINALISE(f)


def junk(h):
    return [
        [h[0], h[1], 1, 0],  # the last two integers are 0 in every handle
        [h[0], h[1], 0, -1],
        [h[0] + 2**32, h[1], 0, 0],  # the same low 32 bits
        [h[0], h[1] - 2**32, 0, 0],
        [h[0], h[1], 2**70, 0],
        [h[0] ^ 8, h[1], 0, 0],  # a neighbouring identity
        [0, 0, 0, 0],
    ]


@pytest.mark.parametrize("k", range(7))
def test_junk_in_any_integer_designates_nothing(k):
    f = field()
    flock, _ = MAKE_FLOCK(30, 0.5, f, 0, 5, 5)
    line = GET_ITEM(flock, 1)
    try:
        for call in (
            lambda h: B_MOD(junk(h)[k], 0.1, 0.2),  # self
            lambda h: GET_NFP(junk(h)[k]),  # handle of an accessor
            lambda h: FINALISE(junk(h)[k]),  # this
        ):
            with pytest.raises(ValueError, match=NOT_LIVE):
                call(f)
        with pytest.raises(ValueError, match=NOT_LIVE):
            SET_ITEM(flock, 2, junk(line)[k])  # value: a view into the flock
        with pytest.raises(ValueError, match=NOT_LIVE):
            LINE_XI(junk(line)[k])
        assert B_MOD(f, 0.1, 0.2) == B_MOD(tuple(f), 0.1, 0.2)
    finally:
        FLOCK_FINALISE(flock)
        FINALISE(f)


def test_item_handles_are_views_tied_to_their_flock():
    f = field()
    first, _ = MAKE_FLOCK(30, 0.5, f, 0, 5, 5)
    item = GET_ITEM(first, 3)
    assert GET_ITEM(first, 3) == item and GET_ITEM(first, 4) != item
    assert LINE_XI(item) == LINE_XI(GET_ITEM(first, 3))
    with pytest.raises(TypeError, match="designates a fieldline_t record, not a flock_of_fieldlines_t"):
        q.f90wrap_deviation__calc_deviation(item)
    with pytest.raises(TypeError, match="designates a fieldline_t record, not a field"):
        B_MOD(item, 0.1, 0.2)
    FLOCK_FINALISE(first)
    # The next flock's lines may take the first flock's memory: the view of
    # the first flock designates nothing.
    second, _ = MAKE_FLOCK(30, 0.5, f, 0, 5, 5)
    with pytest.raises(ValueError, match=NOT_LIVE):
        LINE_XI(item)
    assert GET_ITEM(second, 3) != item
    FLOCK_FINALISE(second)
    FINALISE(f)


def test_a_handle_from_another_process_designates_nothing():
    r = run_child(
        """
        import numpy as np, _quor as q
        print(q.f90wrap_fourier_field__fourier_field_init(
            m=np.array([0], np.int32), n=np.array([0], np.int32), b_mn=np.array([1.0]),
            b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=1, n_grid=20))
        """
    )
    assert r.returncode == 0, r.stderr
    mine = field()
    theirs = [int(x) for x in r.stdout.strip()[1:-1].split(",")]
    with pytest.raises(ValueError, match=NOT_LIVE):
        GET_NFP(theirs)
    FINALISE(mine)


def test_a_convention_view_outlives_its_base_and_refuses_a_finalised_one():
    base = make_fourier_field([(0, 0, 1.0), (1, 0, 0.05), (0, 1, -0.1)], nfp=5, n_grid=30)
    view = q.quor_convention_view_init(base, 5, 1, 0, False, False)
    shifted = q.quor_field_compute_b_mod(base, 0.1 + np.pi, 0.2)
    FINALISE(base)
    assert q.quor_field_compute_b_mod(view, 0.1, 0.2) == pytest.approx(shifted, rel=1e-12)
    with pytest.raises(ValueError, match=NOT_LIVE):
        q.quor_convention_view_init(base, 5, 0, 0, False, False)
    q.quor_convention_view_finalise(view)
    with pytest.raises(ValueError, match=NOT_LIVE):
        q.quor_field_compute_b_mod(view, 0.1, 0.2)
