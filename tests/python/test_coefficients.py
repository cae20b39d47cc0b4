"""Surface averages, Shaing-Callen coefficient, offset coefficients and
deviation through the _quor module."""
import math

import numpy as np
import pytest
from scipy import integrate

import _quor
from conftest import make_fourier_field, run_child

M = _quor
NFP = 5
IOTA = 0.5
B_THETA, B_PHI = 0.3, 1.2
MIRROR = 0.1  # B = 1 - MIRROR cos(NFP phi): depends on phi only


def make_flock(field, max_lines, iota, m_pol, n_tor, nfp):
    flock, split = M.f90wrap_make_fieldline__make_flock_of_fieldlines(
        max_n_fieldlines=max_lines, iota=iota, field=field, m_pol=m_pol, n_tor=n_tor, nfp=nfp
    )
    assert split == 0
    return flock


@pytest.fixture(scope="module")
def mirror():
    """A poloidally closed mirror field (M = 0, N = nfp) and its flock of 20
    lines; every line sees the same B(phi)."""
    field = make_fourier_field([(0, 0, 1.0), (0, 1, -MIRROR)], b_theta=B_THETA, b_phi=B_PHI, nfp=NFP)
    flock = make_flock(field, 30, IOTA, 0.0, float(NFP), float(NFP))
    yield field, flock
    M.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)
    M.f90wrap_fourier_field__fourier_field_t_finalise(field)


def eta_grid(eta_b, n):
    t = np.linspace(eta_b**0.25, 0.0, n + 1)[:-1]
    return eta_b - t**4


def trapezoid_in_t(eta_b, f_values):
    """int_0^eta_b f d eta = int f 4 t^3 dt on the uniform t grid of eta_grid;
    the end term at eta = eta_b vanishes."""
    n = len(f_values)
    t = eta_b**0.25 * (1.0 - np.arange(n) / n)
    terms = np.asarray(f_values) * 4.0 * t**3
    return eta_b**0.25 / n * (terms.sum() - 0.5 * terms[0])


def test_trapped_fraction_matches_scipy(mirror):
    field, flock = mirror
    n_eta = 60
    eta_b = M.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__eta_b(flock)
    dr = M.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, 0.7, 1)
    lambda_lc = M.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, n_eta, dr)
    # lambda_LC = (B_phi M + B_theta N) / (M iota - N) dr f_t with M = 0.
    f_t = lambda_lc / (-B_THETA * dr)

    half = math.pi / NFP  # maxima of B at +-pi/nfp; B even in phi

    def bounce(eta):
        def integrand(phi):
            b = 1.0 - MIRROR * math.cos(NFP * phi)
            return math.sqrt(max(1.0 - eta * b, 0.0)) / b**2

        value, _ = integrate.quad(integrand, 0.0, half, epsabs=0.0, epsrel=1e-12, limit=200)
        return 2.0 * value

    etas = eta_grid(eta_b, n_eta)
    # <B^2> / <sqrt(1 - eta B)> = L / int sqrt(1 - eta B) / B^2 dphi on every line.
    ratio = np.array([2.0 * half / bounce(e) for e in etas])
    reference = 1.0 - 0.75 * trapezoid_in_t(eta_b, etas * ratio)
    assert 0.1 < reference < 1.0
    assert f_t == pytest.approx(reference, rel=1e-5)


def test_coefficients_are_linear_in_dr_datheta(mirror):
    field, flock = mirror
    dr = M.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, 0.7, -1)
    functions = {
        "lambda_lc": lambda d: M.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 20, d),
        "remainder": lambda d: M.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(
            flock, field, 20, d
        ),
        "offset": lambda d: M.f90wrap_coefficients__calc_offset_coefficients(flock, 5.0, d),
        "lambda_s": lambda d: M.f90wrap_coefficients__calc_finite_boundary_layer_correction(
            flock, field, 5.0, d
        ),
    }
    for name, f in functions.items():
        base = np.atleast_1d(f(dr))
        scaled = np.atleast_1d(f(-3.5 * dr))
        np.testing.assert_allclose(scaled, -3.5 * base, rtol=1e-13, atol=1e-300, err_msg=name)
    assert M.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 20, dr) != 0.0


def test_lambda_lc_of_a_helical_field_is_linear_with_a_remainder(fourier_field):
    """A quasi-helical field with a small non-omnigenous ripple: every
    coefficient is finite, and the remainder scales with dr_datheta too."""
    field = fourier_field(
        [(0, 0, 1.0), (1, 1, -0.08), (0, 1, 0.004)], b_theta=0.2, b_phi=1.1, nfp=4
    )
    flock = make_flock(field, 40, 1.3, 1.0, 4.0, 4.0)
    try:
        dr = M.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, 0.4, 1)
        lambda_lc = M.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 30, dr)
        remainder = M.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, field, 30, dr)
        assert math.isfinite(lambda_lc) and math.isfinite(remainder)
        assert M.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(
            flock, field, 30, 2.0 * dr
        ) == pytest.approx(2.0 * remainder, rel=1e-14)
        d_a, d_b = M.f90wrap_deviation__calc_deviation(flock)
        assert math.isfinite(d_a) and math.isfinite(d_b)
        nu = M.f90wrap_coefficients__calc_nu_star_crit(flock, 3.0)
        assert nu >= 0.0
    finally:
        M.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)


def test_surface_average_record(mirror):
    field, flock = mirror
    averages = M.f90wrap_surface_average_mod__calc_surface_averages(flock=flock)
    try:
        get = {
            "normalization": M.f90wrap_surface_average_mod__surface_average_t__get__normalb3be,
            "b_squared": M.f90wrap_surface_average_mod__surface_average_t__get__b_squared,
            "lambda_b": M.f90wrap_surface_average_mod__surface_average_t__get__lambda_b,
            "nabla_s": M.f90wrap_surface_average_mod__surface_average_t__get__nabla_s,
        }
        values = {name: f(averages) for name, f in get.items()}
        # <|grad s|> of a Fourier field is 1; <B^2> between 0.9^2 and 1.1^2.
        assert values["nabla_s"] == pytest.approx(1.0, rel=1e-12)
        assert 0.81 < values["b_squared"] < 1.21
        assert 0.0 < values["lambda_b"] < 1.0
        assert values["normalization"] > 0.0
        # dr/dA_theta = 1 / (<|grad s|> psi_tor_edge).
        assert M.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(
            flock, 0.7, 1
        ) == pytest.approx(1.0 / (values["nabla_s"] * 0.7), rel=1e-15)
        M.f90wrap_surface_average_mod__surface_average_t__set__normal3fe3(averages, normalization=2.5)
        assert get["normalization"](averages) == 2.5
        M.f90wrap_surface_average_mod__surface_average_t__set__nabla_s(averages, 0.25)
        assert get["nabla_s"](averages) == 0.25
    finally:
        M.f90wrap_surface_average_mod__surface_average_t_finalise(averages)

    empty = M.f90wrap_surface_average_mod__surface_average_t_initialise()
    M.f90wrap_surface_average_mod__surface_average_t__set__b_squared(empty, 3.0)
    assert M.f90wrap_surface_average_mod__surface_average_t__get__b_squared(empty) == 3.0
    M.f90wrap_surface_average_mod__surface_average_t_finalise(this=empty)
    with pytest.raises((ValueError, RuntimeError, TypeError)):
        M.f90wrap_surface_average_mod__surface_average_t__get__b_squared(empty)


def test_deviation_of_identical_lines_vanishes(mirror):
    _, flock = mirror
    d_a, d_b = M.f90wrap_deviation__calc_deviation(flock)
    assert abs(d_a) < 1e-12 and abs(d_b) < 1e-12
    lambda_a, lambda_b = M.f90wrap_coefficients__calc_offset_coefficients(flock, 5.0, 0.5)
    assert abs(lambda_a) < 1e-12 and abs(lambda_b) < 1e-12


def test_scalar_arguments_convert_and_copy_back(mirror):
    field, flock = mirror

    class holder:
        pass

    wrapped_flock, wrapped_field = holder(), holder()
    wrapped_flock._handle, wrapped_field._handle = flock, field
    plain = M.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 3, 0.5)
    n_eta = np.array([3.7])
    dr = np.array([0.5], dtype=np.float32)
    converted = M.f90wrap_shaing_callen_mod__calc_lambda_lc(
        flock=wrapped_flock, field=wrapped_field, n_eta=n_eta, dr_datheta=dr
    )
    assert converted == plain
    assert n_eta[0] == 3.0
    assert M.f90wrap_coefficients__calc_nu_star_crit(tuple(flock), np.array([4.0])) == (
        M.f90wrap_coefficients__calc_nu_star_crit(flock, 4.0)
    )


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda fl, fi: M.f90wrap_deviation__calc_deviation(fl[:3]), ValueError,
         "Argument flock has an invalid handle length"),
        (lambda fl, fi: M.f90wrap_shaing_callen_mod__calc_lambda_lc(fl, fi, 10, "x"), TypeError,
         "Argument dr_datheta must be a scalar number or NumPy array"),
        (lambda fl, fi: M.f90wrap_coefficients__calc_nu_star_crit(fl, np.ones(2)), ValueError,
         "Argument r must have exactly one element"),
        (lambda fl, fi: M.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(fl, 1.0, None),
         TypeError, "Argument sign_sqrtg must be a scalar number or NumPy array"),
        (lambda fl, fi: M.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(
            fl, 3, 10, 1.0), TypeError, "Argument field must be a Fortran derived-type instance"),
    ],
)
def test_bad_arguments_raise(mirror, call, error, message):
    flock = list(mirror[1])
    with pytest.raises(error, match=message):
        call(flock, mirror[0])


CHILD_SETUP = """
    import numpy as np
    import _quor as M
    field = M.f90wrap_fourier_field__fourier_field_init(
        m=np.array([0, 0], dtype=np.int32), n=np.array([0, 1], dtype=np.int32),
        b_mn=np.array([1.0, -0.1]), b_theta_covariant=0.3, b_phi_covariant=1.2, nfp=5, n_grid=200)
    flock, _ = M.f90wrap_make_fieldline__make_flock_of_fieldlines({lines}, 0.5, field, 0.0, 5.0, 5.0)
    print("ready", flush=True)
"""


@pytest.mark.parametrize(
    "lines, call, expected",
    [
        (30, "M.f90wrap_coefficients__calc_offset_coefficients(flock, 0.0, 1.0)",
         " error: major radius R must be positive.\n R = 0.0000000000000000E+00\n"),
        (30, "M.f90wrap_coefficients__calc_offset_coefficients(flock, -2.0, 1.0)",
         " error: major radius R must be positive.\n R = -2.0000000000000000E+00\n"),
        (30, "M.f90wrap_coefficients__calc_offset_coefficients(flock, 1.0, float('nan'))",
         " error: dr_dAtheta is NaN.\n"),
        (30, "M.f90wrap_coefficients__calc_nu_star_crit(flock, 0.0)",
         " error: major radius R must be positive.\n R = 0.0000000000000000E+00\n"),
        (30, "M.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, field, -1.0, 1.0)",
         " error: major radius R must be positive.\n R = -1.0000000000000000E+00\n"),
        (30, "M.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, 1.0, 0)",
         " error: sign_sqrtg must be +1 or -1.\n sign_sqrtg = 0\n"),
        (30, "M.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, 1.0, 2)",
         " error: sign_sqrtg must be +1 or -1.\n sign_sqrtg = 2\n"),
        (30, "M.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, 0.0, 1)",
         " error: nabla_s * psi_tor_edge is zero.\n nabla_s = 1.0000000000000000E+00\n"
         " psi_tor_edge = 0.0000000000000000E+00\n"),
        (3, "M.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, field, 10, 1.0)",
         " calc_periodic_dydx needs n > 3 points!\n provided n: 3\n"),
        # a non-finite R is refused like a non-positive one
        (30, "M.f90wrap_coefficients__calc_nu_star_crit(flock, float('nan'))",
         " error: major radius R must be finite.\n R = NAN\n"),
        (30, "M.f90wrap_coefficients__calc_offset_coefficients(flock, float('nan'), 1.0)",
         " error: major radius R must be finite.\n R = NAN\n"),
        (30, "M.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, field, float('nan'), 1.0)",
         " error: major radius R must be finite.\n R = NAN\n"),
        (30, "M.f90wrap_coefficients__calc_offset_coefficients(flock, float('inf'), 1.0)",
         " error: major radius R must be finite.\n R = INF\n"),
        (30, "M.f90wrap_coefficients__calc_nu_star_crit(flock, float('-inf'))",
         " error: major radius R must be positive.\n R = -INF\n"),
    ],
)
def test_fatal_inputs_stop_the_process(lines, call, expected):
    result = run_child(CHILD_SETUP.format(lines=lines) + "    " + call + "\n    print('returned')\n")
    assert result.returncode == 1, result.stdout + result.stderr
    output = result.stdout.split("ready\n", 1)[1]
    if expected.endswith("NaN.\n") or "sign_sqrtg" in expected or "R =" in expected:
        assert output == expected
    else:
        assert output.startswith(expected), output


@pytest.mark.parametrize("n_eta", [10000, 100000])
def test_dense_eta_grids_converge(fourier_field, n_eta):
    """From n_eta of about 10^4 on, the last eta points round to eta_b; the
    coefficients keep converging instead of stopping."""
    field = fourier_field([(0, 0, 1.0), (0, 1, -MIRROR)], b_theta=B_THETA, b_phi=B_PHI, nfp=NFP)
    flock = make_flock(field, 4, IOTA, 0.0, float(NFP), float(NFP))
    try:
        lambda_lc = M.f90wrap_shaing_callen_mod__calc_lambda_lc
        remainder = M.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder
        coarse = lambda_lc(flock, field, 2000, 1.0)
        assert lambda_lc(flock, field, n_eta, 1.0) == pytest.approx(coarse, rel=1e-6)
        assert remainder(flock, field, n_eta, 1.0) == pytest.approx(
            remainder(flock, field, 2000, 1.0), abs=1e-6 * abs(coarse))
    finally:
        M.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)


def test_large_iota_p_deviation(fourier_field):
    """M = 1, N = 0, nfp = 4, iota = 0.1 gives iota_p = 128.8: the labels of
    delta_eta shifted by it must still be accepted by the transform."""
    field = fourier_field([(0, 0, 1.0), (1, 0, -0.1)], b_theta=0.1, b_phi=1.0, nfp=4)
    flock = make_flock(field, 84, 0.1, 1.0, 0.0, 4.0)
    try:
        assert M.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__iota_p(flock) > 100.0
        d_a, d_b = M.f90wrap_deviation__calc_deviation(flock)
        assert math.isfinite(d_a) and math.isfinite(d_b)
    finally:
        M.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)
