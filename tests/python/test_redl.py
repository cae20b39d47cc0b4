"""The tokamak coefficients of Redl et al. (2021) with Sauter's
collisionalities, checked against limits the papers state and against the
physical constants, not against a copy of the formulas."""
import math

import numpy as np
import pytest
from scipy import constants

from quor import _redl

Z = [1.0, 1.5, 2.0, 4.0]


@pytest.mark.parametrize("z", Z)
def test_collisionless_limits(z):
    # no trapped particles: no bootstrap current; the ion flow coefficient
    # takes its banana-regime large-aspect-ratio value, -1.17 for Z = 1
    assert _redl.l31(0.0, 0.0, z) == 0 and _redl.l32(0.0, 0.0, z) == 0
    if z == 1:
        assert _redl.alpha(0.0, 0.0, z) == pytest.approx(-1.17, abs=0.005)
    # every particle trapped: L31 = L34 = 1, L32 = 0, alpha = 0
    assert _redl.l31(1.0, 0.0, z) == pytest.approx(1.0, abs=1e-12)
    assert _redl.l34(1.0, 0.0, z) == pytest.approx(1.0, abs=1e-12)
    assert _redl.l32(1.0, 0.0, z) == pytest.approx(0.0, abs=1e-12)
    assert _redl.alpha(1.0, 0.0, z) == pytest.approx(0.0, abs=1e-12)


@pytest.mark.parametrize("z", Z)
def test_collisions_shrink_the_coefficients(z):
    f_t = np.array([0.2, 0.5, 0.8])
    nu = np.logspace(-3, 4, 30)[:, None]
    l31 = _redl.l31(f_t, nu, z)
    # L31 falls with collisionality from its collisionless value towards 0
    assert np.all(np.diff(l31, axis=0) < 0) and np.all(l31[-1] < 0.01 * l31[0])
    assert np.all(np.abs(_redl.l32(f_t, nu[-1], z)) < 0.01)
    # the ion flow coefficient is negative in the banana regime and rises
    # with collisions in the plateau regime
    assert np.all(_redl.alpha(f_t, 1e-4, z) < 0)
    assert np.all(_redl.alpha(f_t, 1.0, z) > _redl.alpha(f_t, 1e-4, z))


def test_collisionalities_from_physical_constants():
    """Sauter's numerical factors are nu_ei qR / (eps^1.5 v) with the
    Braginskii collision times, v = sqrt(T/m): e^2 sqrt(2) / (12 pi^1.5
    eps0^2) for electrons (per eV^2) and e^2 / (12 pi^1.5 eps0^2) for ions."""
    base = constants.e ** 2 / (12 * math.pi ** 1.5 * constants.epsilon_0 ** 2)
    ne, te, q_r, eps = 1e20, 1e3, 10.0, 0.1
    nu_e = _redl.nu_star_e(ne, te, 1.0, q_r, eps)
    assert nu_e == pytest.approx(math.sqrt(2) * base * q_r * ne * _redl.coulomb_log_e(ne, te)
                                 / (te ** 2 * eps ** 1.5), rel=2e-3)
    nu_i = _redl.nu_star_i(ne, te, 1.0, q_r, eps)
    assert nu_i == pytest.approx(base * q_r * ne * _redl.coulomb_log_ii(ne, te, 1.0)
                                 / (te ** 2 * eps ** 1.5), rel=2e-3)
    # the Coulomb logarithms of a reactor core
    assert 15 < _redl.coulomb_log_e(ne, 10e3) < 20 and 15 < _redl.coulomb_log_ii(ne, 10e3, 1.0) < 25
