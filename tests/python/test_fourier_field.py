"""The Fourier field through the _quor module: values, conversions, handles
and the fatal stops of its initialiser and operations."""
import math

import numpy as np
import pytest

import _quor
from conftest import make_fourier_field, run_child

q = _quor
B_MOD = q.f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t
B_AND_GRAD = q.f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9
B_SQRTG = q.f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51
NABLA_S = q.f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29
REL_ACC = q.f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t
COVARIANT = q.f90wrap_fourier_field__get_covariant_components__binding__f0a87
FINALISE = q.f90wrap_fourier_field__fourier_field_t_finalise

MODES = [(0, 0, 1.0), (1, 0, 0.05), (0, 1, -0.1), (2, 1, 0.02), (1, -1, 0.01)]


def cosine_sum(modes, nfp, theta, phi):
    return sum(b * math.cos(m * theta - n * nfp * phi) for m, n, b in modes)


def test_module_identity():
    assert q.__doc__ == "Direct-C wrapper for _quor module"
    assert "Initialise magnetic field" in q.f90wrap_fourier_field__fourier_field_init.__doc__
    assert B_MOD.__doc__.endswith("Binding alias for compute_b_mod")


def test_constant_field_is_exact(fourier_field):
    field = fourier_field([(0, 0, 2.5)], nfp=3, n_grid=20)
    db = np.zeros(3)
    for theta, phi in [(0.0, 0.0), (1.3, -0.4), (-7.0, 11.0)]:
        B, db_out = B_AND_GRAD(field, theta, phi, db)
        assert B == pytest.approx(2.5, rel=1e-15)
        assert db_out is db
        assert list(db) == [0.0, 0.0, 0.0]
    assert q.f90wrap_fourier_field__fourier_field_t__get__mn_max(field) == 0
    assert REL_ACC(field) == 0.0


def test_values_follow_the_cosine_sum_with_sixth_order_convergence():
    rng = np.random.default_rng(1)
    points = rng.uniform(-4.0, 4.0, size=(200, 2))
    nfp = 3
    errors = []
    for n_grid in (40, 80):
        field = make_fourier_field(MODES, nfp=nfp, n_grid=n_grid)
        err = max(abs(B_MOD(field, t, p) - cosine_sum(MODES, nfp, t, p)) for t, p in points)
        errors.append(err)
        FINALISE(field)
    assert errors[1] < 1e-6
    # halving the step divides the error by about 2^6 = 64
    assert errors[0] / errors[1] > 30


def test_symmetry_periodicity_and_operations(fourier_field):
    field = fourier_field(MODES, nfp=2, n_grid=100)
    db = np.zeros(3)
    for theta, phi in [(0.3, 0.2), (2.0, -1.1), (-0.7, 2.9)]:
        B = B_MOD(field, theta, phi)
        assert B_MOD(field, -theta, -phi) == pytest.approx(B, rel=1e-9)
        assert B_MOD(field, theta, phi + math.pi) == pytest.approx(B, rel=1e-9)
        B2, db = B_AND_GRAD(field, theta, phi, db)
        assert B2 == B  # the same evaluation, bit for bit
        assert db[0] == 0.0
        assert NABLA_S(field, theta, phi) == 1.0
    # one mode (0, 1) with nfp = 2 varies as cos(-2 phi)
    single = fourier_field([(0, 1, 1.0)], nfp=2, n_grid=120)
    assert B_MOD(single, 0.0, 0.4) == pytest.approx(math.cos(-0.8), abs=1e-9)
    B, db = B_AND_GRAD(single, 0.0, 0.4, np.zeros(3))
    assert db[2] == pytest.approx(2.0 * math.sin(-0.8), abs=1e-7)


def test_record_fields_and_accessors(fourier_field):
    field = fourier_field([(3, 2, 1.0), (-5, 1, 0.1)], b_theta=0.25, b_phi=1.5, nfp=4, n_grid=50)
    get = lambda name: getattr(q, f"f90wrap_fourier_field__fourier_field_t__get__{name}")(field)
    assert get("initialized") is True
    assert get("nfp") == 4.0
    assert get("n_grid") == 50
    assert get("mn_max") == 5
    assert REL_ACC(field) == pytest.approx((5 / 50) ** 6, rel=1e-14)
    assert COVARIANT(field) == (0.25, 1.5)
    q.f90wrap_fourier_field__fourier_field_t__set__b_phi_covariant(field, b_phi_covariant=2.0)
    assert COVARIANT(field) == (0.25, 2.0)


def test_scalar_conversions(fourier_field):
    field = fourier_field(MODES, n_grid=40)
    reference = B_MOD(field, 1.0, 0.5)
    assert B_MOD(field, np.array([1.0]), 0.5) == reference
    assert B_MOD(field, np.array([1], dtype=np.int32), 0.5) == reference
    assert B_MOD(self=field, theta=1, phi=np.float32(0.5)) == reference
    with pytest.raises(ValueError, match="^Argument theta must have exactly one element$"):
        B_MOD(field, np.array([1.0, 2.0]), 0.5)
    with pytest.raises(TypeError, match="^Argument theta must be a scalar number or NumPy array$"):
        B_MOD(field, "1.0", 0.5)


def test_integer_scalar_copy_back(fourier_field):
    # A float array passed as an integer scalar is used truncated, and the
    # converted value is copied back into the caller's array.
    n_grid = np.array([20.7])
    field = make_fourier_field(MODES, n_grid=n_grid)
    assert q.f90wrap_fourier_field__fourier_field_t__get__n_grid(field) == 20
    assert n_grid[0] == 20.0
    FINALISE(field)


def test_output_array_conversions(fourier_field):
    field = fourier_field(MODES, n_grid=40)
    B, db64 = B_AND_GRAD(field, 0.4, 0.1, np.zeros(3))
    db32 = np.zeros(3, dtype=np.float32)
    B32, out = B_AND_GRAD(field, 0.4, 0.1, db32)
    assert out is db32 and B32 == B
    np.testing.assert_allclose(db32, db64, rtol=1e-6)
    with pytest.raises(TypeError, match="^Argument db_dx must be a NumPy array$"):
        B_AND_GRAD(field, 0.4, 0.1, [0.0, 0.0, 0.0])
    with pytest.raises(ValueError, match="db_dx must hold at least 3 elements"):
        B_AND_GRAD(field, 0.4, 0.1, np.zeros(2))


def test_mode_lists_shorter_than_amplitudes_are_refused():
    with pytest.raises(ValueError, match="m and n must hold at least as many elements as b_mn"):
        q.f90wrap_fourier_field__fourier_field_init(
            m=np.array([0], dtype=np.int32), n=np.array([0, 1], dtype=np.int32),
            b_mn=np.array([1.0, 0.1]), b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=1, n_grid=20)
    with pytest.raises(TypeError, match="missing required argument 'b_mn'"):
        q.f90wrap_fourier_field__fourier_field_init(
            m=np.zeros(1, np.int32), n=np.zeros(1, np.int32), b_theta_covariant=0.0,
            b_phi_covariant=1.0, nfp=1, n_grid=20)


def test_the_f90wrap_lengths_are_ignored():
    args = dict(m=np.array([0, 1], np.int32), n=np.array([0, 1], np.int32),
                b_mn=np.array([1.0, 0.1]), b_theta_covariant=0.0, b_phi_covariant=1.0,
                nfp=2, n_grid=30)
    a = q.f90wrap_fourier_field__fourier_field_init(**args)
    b = q.f90wrap_fourier_field__fourier_field_init(f90wrap_n0=7, f90wrap_n1=-1, f90wrap_n2=0, **args)
    assert B_MOD(a, 0.3, 0.2) == B_MOD(b, 0.3, 0.2)
    FINALISE(a)
    FINALISE(b)


class Holder:
    def __init__(self, handle):
        self._handle = handle


def test_handle_protocol(fourier_field):
    field = fourier_field(MODES, n_grid=40)
    reference = B_MOD(field, 0.2, 0.3)
    assert B_MOD(tuple(field), 0.2, 0.3) == reference
    assert B_MOD(Holder(field), 0.2, 0.3) == reference
    get_nfp = q.f90wrap_fourier_field__fourier_field_t__get__nfp
    cases = [
        (lambda: B_MOD(field[:3], 0.2, 0.3), ValueError, "Argument self has an invalid handle length"),
        (lambda: B_MOD(42, 0.2, 0.3), TypeError, "Argument self must be a Fortran derived-type instance"),
        (lambda: B_MOD(Holder(5), 0.2, 0.3), TypeError, "Failed to access handle sequence"),
        (lambda: get_nfp(field[:3]), ValueError, "Unexpected handle length"),
        (lambda: get_nfp(Holder(field)), TypeError, "Handle must be a sequence"),
        (lambda: FINALISE(field[:3]), ValueError, "Argument this has an invalid handle length"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=f"^{message}$"):
            call()


def test_stale_and_foreign_handles_are_refused():
    field = make_fourier_field(MODES, n_grid=40)
    FINALISE(field)
    with pytest.raises(ValueError, match="does not designate a live"):
        B_MOD(field, 0.1, 0.1)
    with pytest.raises(ValueError, match="does not designate a live"):
        FINALISE(field)
    with pytest.raises(ValueError, match="does not designate a live"):
        q.f90wrap_fourier_field__fourier_field_t__get__nfp([0, 0, 0, 0])


def test_sanity_check_registry_functions():
    q.f90wrap_error_handling__reset_failed_check_counter(1, 2, extra=3)  # arguments are ignored
    assert q.f90wrap_error_handling__did_fail_any_sanity_check() is False
    q.f90wrap_error_handling__set_unsafe_mode(value=np.array([1]))
    q.f90wrap_error_handling__set_unsafe_mode(0.0)


@pytest.mark.parametrize(
    "code, stream, message",
    [
        # nfp omitted or None reaches the library as 0
        ("init(n_grid=20)", "stdout", "Error: nfp must be positive!"),
        ("init(nfp=None, n_grid=20)", "stdout", "Error: nfp must be positive!"),
        ("init(nfp=1)", "stdout", "Error: n_grid must be at least 2!"),
        ("init(nfp=1, n_grid=1)", "stdout", "Error: n_grid must be at least 2!"),
        ("init(nfp=1, n_grid=5)", "stdout", "Error: n_grid must be at least 6 for the order-5 periodic spline!"),
        # a sample table whose byte size does not fit the address space
        ("init(nfp=1, n_grid=2_000_000_000)", "stderr",
         "Integer overflow when calculating the amount of memory to allocate"),
        ("f = init(nfp=1, n_grid=20); q.f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51(f, 0.0, 0.0, np.zeros(3))",
         "stdout", "fourier_field_t does not provide sqrtg. Use compute_B_mod or compute_B_and_dB_dx instead!"),
        ("f = init(nfp=1, n_grid=20); q.f90wrap_fourier_field__fourier_field_t__set__initialized(f, False); "
         "q.f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t(f, 0.0, 0.0)",
         "stderr", "compute_B_and_dB_dx: fourier_field_t not initialized"),
        ("f = init(nfp=1, n_grid=20); q.f90wrap_fourier_field__fourier_field_t__set__initialized(f, 0); "
         "q.f90wrap_fourier_field__get_covariant_components__binding__f0a87(f)",
         "stderr", "get_covariant_components: fourier_field_t not initialized"),
        ("f = init(nfp=1, n_grid=20); q.f90wrap_fourier_field__fourier_field_t__set__initialized(f, 0); "
         "q.f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29(f, 0.0, 0.0)",
         "stderr", "compute_nabla_s: fourier_field_t not initialized"),
    ],
)
def test_fatal_stops(code, stream, message):
    result = run_child(
        f"""
        import numpy as np
        import _quor as q
        def init(**kw):
            return q.f90wrap_fourier_field__fourier_field_init(
                m=np.array([0, 1], np.int32), n=np.array([0, 1], np.int32), b_mn=np.array([1.0, 0.1]),
                b_theta_covariant=0.0, b_phi_covariant=1.0, **kw)
        {code}
        print("not reached")
        """
    )
    assert result.returncode == 1
    assert message in getattr(result, stream)
    assert "not reached" not in result.stdout
