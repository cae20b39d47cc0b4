"""Conversions that would change a value silently are refused: mode numbers
that are not integers or do not fit 32 bits, integer scalars outside the
32-bit range, and read-only arrays where the operation writes its results.
Read-only arrays that are only read are accepted."""
import math

import numpy as np
import pytest

import _quor as q
from conftest import make_fourier_field

INIT = q.f90wrap_fourier_field__fourier_field_init
B_MOD = q.f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t
B_DB = q.f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9
MN_MAX = q.f90wrap_fourier_field__fourier_field_t__get__mn_max
MAKE_FLOCK = q.f90wrap_make_fieldline__make_flock_of_fieldlines
FLOCK_FINALISE = q.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise
LAMBDA_LC = q.f90wrap_shaing_callen_mod__calc_lambda_lc


def init(m, n):
    return INIT(m=m, n=n, b_mn=np.array([1.0, 0.1]), b_theta_covariant=0.0, b_phi_covariant=1.0,
                nfp=1, n_grid=20)


def read_only(a):
    a = np.array(a)
    a.flags.writeable = False
    return a


@pytest.mark.parametrize(
    "m, n, error, message",
    [
        ([0, 1], [0, 1.7], ValueError, r"^Argument n must hold integers \(element 1 is 1.7\)$"),
        ([0, math.nan], [0, 1], ValueError, r"^Argument m must hold integers \(element 1 is nan\)$"),
        ([0, 1], [0, math.inf], ValueError, "^Argument n must hold integers"),
        ([0, 1], np.array([0, 2**32 + 1], np.int64), OverflowError,
         r"^Argument n is out of range for a 32-bit integer \(element 1 is 4294967297.0\)$"),
        (np.array([0, 2**31], np.uint32), [0, 1], OverflowError,
         "^Argument m is out of range for a 32-bit integer"),
        ([0, 1], np.array([0, -2**31 - 1], np.int64), OverflowError,
         "^Argument n is out of range for a 32-bit integer"),
    ],
)
def test_mode_numbers_must_be_32_bit_integers(m, n, error, message):
    with pytest.raises(error, match=message):
        init(np.asarray(m), np.asarray(n))


@pytest.mark.parametrize(
    "m, n",
    [
        (np.array([0.0, 1.0]), np.array([0.0, -1.0])),  # integral reals
        (np.array([0, 1], np.int64), np.array([0, -2**31], np.int64)),
        (np.array([0, 1], np.uint8), np.array([False, True])),
        (read_only([0, 1]), read_only([0, 1])),  # only read
    ],
)
def test_integral_mode_numbers_of_any_type_are_accepted(m, n):
    field = init(m, n)
    reference = init(np.asarray(m, np.int32), np.asarray(n, np.int32))
    assert B_MOD(field, 0.3, 0.2) == B_MOD(reference, 0.3, 0.2)
    assert MN_MAX(field) == MN_MAX(reference)
    q.f90wrap_fourier_field__fourier_field_t_finalise(field)
    q.f90wrap_fourier_field__fourier_field_t_finalise(reference)


@pytest.fixture(scope="module")
def flock():
    field = make_fourier_field([(0, 0, 1.0), (0, 1, -0.1)], nfp=5, n_grid=40)
    flock, _ = MAKE_FLOCK(20, 0.5, field, 0, 5, 5)
    yield field, flock
    FLOCK_FINALISE(flock)
    q.f90wrap_fourier_field__fourier_field_t_finalise(field)


@pytest.mark.parametrize(
    "n_eta, error, message",
    [
        (np.array([2**32 + 20], np.int64), OverflowError,
         "^Argument n_eta is out of range for a 32-bit integer$"),
        (np.array([-3e9]), OverflowError, "^Argument n_eta is out of range for a 32-bit integer$"),
        (np.array([math.nan]), ValueError, r"^Argument n_eta must be finite \(got nan\)$"),
        (np.array([-math.inf], np.float32), ValueError, r"^Argument n_eta must be finite \(got -inf\)$"),
        (2**32 + 20, OverflowError, "^Argument n_eta is out of range for a 32-bit integer$"),
    ],
)
def test_integer_scalars_outside_32_bits_are_refused(flock, n_eta, error, message):
    field, flock = flock
    with pytest.raises(error, match=message):
        LAMBDA_LC(flock, field, n_eta, 1.0)


def test_output_arrays_must_be_writeable(flock):
    field, flock = flock
    for db in (read_only(np.zeros(3)), read_only(np.zeros(3, np.float32))):
        with pytest.raises(ValueError, match="^Argument db_dx must be a writeable NumPy array"):
            B_DB(field, 0.1, 0.2, db)
    # The flag the flock factory writes back, refused before the flock is built.
    split = read_only(np.array([7], np.int32))
    with pytest.raises(ValueError, match="^Argument split_maxima must be a writeable NumPy array"):
        MAKE_FLOCK(20, 0.5, field, 0, 5, 5, split_maxima=split)
    writeable = np.array([7], np.int32)
    new, flag = MAKE_FLOCK(20, 0.5, field, 0, 5, 5, split_maxima=writeable)
    assert flag == 0 and writeable[0] == 0
    FLOCK_FINALISE(new)


def test_read_only_inputs_are_read(flock):
    field, _ = flock
    reference = B_MOD(field, 0.1, 0.2)
    for theta in (read_only([0.1]), read_only(np.array([0.1], np.float32)).astype(np.float64)):
        assert B_MOD(field, theta, 0.2) == reference
    # A read-only array of another type is converted and not written back.
    theta = read_only(np.array([0.25], np.float32))
    assert B_MOD(field, theta, 0.2) == B_MOD(field, float(np.float32(0.25)), 0.2)
    assert theta[0] == np.float32(0.25)
