"""Kinetic profiles: the three ways of giving one, their derivatives, and the
refusals that name the profile and the surface."""
import numpy as np
import pytest

import quor

S = np.array([0.1, 0.5, 0.9, 1.0])


def qa_profiles(kind):
    """The profiles of the precise-QA bootstrap benchmark in the three forms."""
    ne = lambda s: 4.13e20 * (1 - s ** 5)
    te = lambda s: 12e3 * (1 - s)
    if kind == "polynomial":
        return quor.Profiles([4.13e20, 0, 0, 0, 0, -4.13e20], [12e3, -12e3], [12e3, -12e3])
    if kind == "table":
        grid = np.linspace(0, 1, 81)
        return quor.Profiles(np.c_[grid, ne(grid)], np.c_[grid, te(grid)], np.c_[grid, te(grid)])
    return quor.Profiles(ne, te, te)


@pytest.mark.parametrize("kind, tol", [("polynomial", 1e-15), ("table", 1e-4), ("callable", 1e-7)])
def test_values_and_derivatives(kind, tol):
    v = qa_profiles(kind).evaluate(S)
    np.testing.assert_allclose(v.ne, 4.13e20 * (1 - S ** 5), rtol=tol, atol=tol * 4.13e20)
    np.testing.assert_allclose(v.te, 12e3 * (1 - S), rtol=tol, atol=tol * 12e3)
    # derivatives: exact for polynomials, close for splines and differences
    np.testing.assert_allclose(v.dne, -5 * 4.13e20 * S ** 4, rtol=10 * tol, atol=10 * tol * 4.13e20)
    np.testing.assert_allclose(v.dti, np.full_like(S, -12e3), rtol=10 * tol)
    assert np.all(v.zeff == 1) and np.all(v.dzeff == 0)


@pytest.mark.parametrize("profiles, message", [
    # keV for eV
    (dict(ne=[4e20], te=[2, -2], ti=[2e3]), "profile te = 0.2 at s = 0.9 lies below 1 eV"),
    # densities normalised to 1e20
    (dict(ne=[4.13, 0, -4.13], te=[1e3], ti=[1e3]), "profile ne = 4.0887 at s = 0.1 lies below 1e+15 m^-3"),
    (dict(ne=[4e20], te=[1e3], ti=[1e3, -2e3]), "profile ti = -800 at s = 0.9 is negative"),
    (dict(ne=[4e20], te=lambda s: np.where(s > 0.7, np.nan, 1e3), ti=[1e3]), "profile te is not finite at s = 0.9"),
    # negative between the surfaces asked for
    (dict(ne=[4e20], te=[1e3], ti=lambda s: 1e3 - 2e3 * (s > 0.2) * (s < 0.3)), "profile ti = -1000 at s = 0.205 is negative"),
    (dict(ne=[4e20], te=np.c_[np.linspace(0, 0.8, 9), np.full(9, 1e3)], ti=[1e3]),
     "profile te: the table covers s in [0, 0.8], not the requested s = 0.9"),
    (dict(ne=[4e20], te=[1e3], ti=[1e3], zeff=0.5), "profile zeff = 0.5 at s = 0.1 lies below 1"),
])
def test_refusals_name_profile_and_surface(profiles, message):
    with pytest.raises(ValueError) as err:
        quor.Profiles(**profiles).evaluate(S)
    assert message in str(err.value)


def test_vanishing_edge_is_allowed():
    v = quor.Profiles([4e20], [1e3, -1e3], [1e3, -1e3]).evaluate([0.5, 1.0])
    assert v.te[-1] == 0


@pytest.mark.parametrize("value, message", [
    ([[0, 1], [1, 2]], "at least 4"),
    ([[0, 1], [0.5, 2], [0.4, 2], [1, 3]], "increase strictly"),
    (np.zeros((2, 2, 2)), "shape (2, 2, 2)"),
    ("hot", "polynomial coefficients"),
])
def test_malformed_profile(value, message):
    with pytest.raises((ValueError, TypeError)) as err:
        quor.Profiles(value, [1e3], [1e3])
    assert message in str(err.value) and "ne" in str(err.value)
