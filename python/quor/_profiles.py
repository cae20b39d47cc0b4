"""Kinetic profiles of the plasma: density, temperatures and Z_eff as
functions of the normalised toroidal flux s."""
from __future__ import annotations

import math
import numbers
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Union

import numpy as np

if TYPE_CHECKING:
    from scipy.interpolate import CubicSpline

__all__ = ["Profile", "Profiles", "ProfileLike"]

#: A profile as users give it: polynomial coefficients in s (lowest power
#: first), a table of (s, value) pairs, a callable of s, or a number.
ProfileLike = Union[float, Sequence[float], Sequence[Sequence[float]], np.ndarray,
                    Callable[[np.ndarray], Any]]

# Interior values below these are taken for unit slips: keV given for eV,
# densities normalised to 1e20 m^-3.
LOWEST_TEMPERATURE = 1.0  # eV
LOWEST_DENSITY = 1.0e15  # m^-3

# Step of the finite differences of a callable profile (five-point stencil).
_STEP = 1.0e-4


class Profile:
    """One radial profile f(s) with its derivative df/ds.

    Built from a number (constant), a 1-D sequence of polynomial coefficients
    in s (lowest power first: [a0, a1, a2] is a0 + a1 s + a2 s^2; derivative
    exact), a table of (s, value) pairs (shape (N, 2), s strictly increasing,
    N >= 4; a cubic spline with not-a-knot ends, derivative of the spline;
    defined only on [s_first, s_last]) or a callable taking an array of s and
    returning the values (derivative by a five-point central difference of
    step 1e-4, one-sided near s = 0 and 1).
    """

    def __init__(self, name: str, value: ProfileLike) -> None:
        self.name = name
        self.kind: str
        self.coefficients: np.ndarray | None = None
        self.spline: CubicSpline | None = None
        self.function: Callable[[np.ndarray], Any] | None = None
        self.domain = (0.0, 1.0)
        if callable(value):
            self.kind = "callable"
            self.function = value
            return
        if isinstance(value, bool):
            raise TypeError(f"profile {name}: {value!r} is not a number, a polynomial, a table or a callable")
        if isinstance(value, (numbers.Real, np.floating, np.integer)):
            value = [float(value)]
        try:
            arr = np.asarray(value, dtype=float)
        except (TypeError, ValueError):
            raise TypeError(f"profile {name}: give polynomial coefficients (lowest power first), a table "
                            "of (s, value) pairs or a callable of s") from None
        if arr.ndim == 1:
            if arr.size == 0:
                raise ValueError(f"profile {name}: no polynomial coefficients given")
            if not np.all(np.isfinite(arr)):
                raise ValueError(f"profile {name}: the polynomial coefficients hold NaN or infinite values")
            self.kind = "polynomial"
            self.coefficients = arr
            return
        if arr.ndim != 2 or arr.shape[1] != 2:
            raise ValueError(f"profile {name}: a table is a list of (s, value) pairs (shape (N, 2)), "
                             f"not an array of shape {arr.shape}")
        if arr.shape[0] < 4:
            raise ValueError(f"profile {name}: a table needs at least 4 (s, value) pairs for its cubic "
                             f"spline, not {arr.shape[0]}")
        s, f = arr[:, 0], arr[:, 1]
        if not np.all(np.isfinite(arr)):
            bad = s[~np.isfinite(f)]
            where = f" at s = {bad[0]:g}" if bad.size and math.isfinite(bad[0]) else ""
            raise ValueError(f"profile {name}: the table holds NaN or infinite values{where}")
        if np.any(np.diff(s) <= 0):
            raise ValueError(f"profile {name}: the table's s must increase strictly")
        if s[0] < 0 or s[-1] > 1:
            raise ValueError(f"profile {name}: the table's s must lie in [0, 1] (normalised toroidal "
                             f"flux), not [{s[0]:g}, {s[-1]:g}]")
        self.kind = "table"
        from scipy.interpolate import CubicSpline  # where used: workers start without SciPy

        self.spline = CubicSpline(s, f)
        self.domain = (float(s[0]), float(s[-1]))

    def __repr__(self) -> str:
        if self.kind == "polynomial":
            return f"Profile({self.name!r}, polynomial {self.coefficients.tolist()})"  # type: ignore[union-attr]
        if self.kind == "table":
            return f"Profile({self.name!r}, table on [{self.domain[0]:g}, {self.domain[1]:g}])"
        return f"Profile({self.name!r}, callable {getattr(self.function, '__name__', '')})"

    def _call(self, s: np.ndarray) -> np.ndarray:
        try:
            out = np.asarray(self.function(s), dtype=float)  # type: ignore[misc]
        except Exception as err:
            raise ValueError(f"profile {self.name}: the callable failed: {type(err).__name__}: {err}") from err
        if out.shape != s.shape:
            try:
                out = np.broadcast_to(out, s.shape).astype(float)
            except ValueError:
                raise ValueError(f"profile {self.name}: the callable returned shape {out.shape} for "
                                 f"{s.shape} values of s") from None
        return out

    def __call__(self, s: Any) -> np.ndarray:
        """The values at s (array in, array out)."""
        s = np.asarray(s, dtype=float)
        self._check_covered(s)
        if self.kind == "polynomial":
            return np.polynomial.polynomial.polyval(s, self.coefficients)
        if self.kind == "table":
            return self.spline(s)  # type: ignore[misc]
        return self._call(s)

    def derivative(self, s: Any) -> np.ndarray:
        """df/ds at s: exact for a polynomial, the spline's for a table, a
        five-point central difference (step 1e-4) for a callable."""
        s = np.asarray(s, dtype=float)
        self._check_covered(s)
        if self.kind == "polynomial":
            return np.polynomial.polynomial.polyval(
                s, np.polynomial.polynomial.polyder(self.coefficients))
        if self.kind == "table":
            return self.spline(s, 1)  # type: ignore[misc]
        h = _STEP
        # keep the stencil inside [0, 1]
        centre = np.clip(s, 2 * h, 1 - 2 * h)
        shift = s - centre
        f = [self._call(centre + k * h) for k in (-2, -1, 0, 1, 2)]
        first = (f[0] - 8 * f[1] + 8 * f[3] - f[4]) / (12 * h)
        second = (-f[0] + 16 * f[1] - 30 * f[2] + 16 * f[3] - f[4]) / (12 * h * h)
        return first + shift * second

    def _check_covered(self, s: np.ndarray) -> None:
        low, high = self.domain
        outside = s[(s < low - 1e-12) | (s > high + 1e-12)]
        if outside.size:
            raise ValueError(f"profile {self.name}: the table covers s in [{low:g}, {high:g}], not the "
                             f"requested s = {outside.flat[0]:g}")


@dataclass(frozen=True)
class ProfileValues:
    """Profiles evaluated on surfaces (arrays over the surfaces)."""

    s: np.ndarray
    ne: np.ndarray  # m^-3
    te: np.ndarray  # eV
    ti: np.ndarray  # eV
    zeff: np.ndarray
    dne: np.ndarray  # d/ds
    dte: np.ndarray
    dti: np.ndarray
    dzeff: np.ndarray


class Profiles:
    """The kinetic profiles that drive the bootstrap current.

    Args:
        ne: electron density n_e(s), in m^-3.
        te: electron temperature T_e(s), in eV.
        ti: ion temperature T_i(s), in eV.
        zeff: effective charge Z_eff (default 1); the ions are one species
            of charge Z = Z_eff with n_i = n_e / Z_eff.

    Each is a number, polynomial coefficients in s, lowest power first
    (``[4.13e20, 0, 0, 0, 0, -4.13e20]`` is 4.13e20 (1 - s^5)), a table of
    (s, value) pairs (cubic spline) or a callable of an array of s; s is the
    normalised toroidal flux. Derivatives in s are exact for polynomials.

    `evaluate` refuses, naming the profile and the s: a table that does not
    cover the requested surfaces, negative or non-finite values, and in the
    interior 0 < s < 1 temperatures below 1 eV or densities below 1e15 m^-3
    (the usual unit slips: keV for eV, densities normalised to 1e20 m^-3).
    At s = 1 the profiles may vanish.
    """

    def __init__(self, ne: ProfileLike, te: ProfileLike, ti: ProfileLike, zeff: ProfileLike = 1.0) -> None:
        self.ne = Profile("ne", ne)
        self.te = Profile("te", te)
        self.ti = Profile("ti", ti)
        self.zeff = Profile("zeff", zeff)

    def __repr__(self) -> str:
        return f"Profiles(ne={self.ne!r}, te={self.te!r}, ti={self.ti!r}, zeff={self.zeff!r})"

    def evaluate(self, s: Any) -> ProfileValues:
        """Values and s-derivatives on the surfaces s (checked as the class
        says; ValueError naming the profile and the s)."""
        s = np.atleast_1d(np.asarray(s, dtype=float))
        if not np.all(np.isfinite(s)) or np.any((s <= 0) | (s > 1)):
            raise ValueError("profiles: s must lie in (0, 1] (normalised toroidal flux)")
        values = {}
        for profile in (self.ne, self.te, self.ti, self.zeff):
            v = profile(s)
            d = profile.derivative(s)
            _check_values(profile.name, s, v, d)
            values[profile.name] = (np.maximum(v, 0.0), d)
            # between the surfaces too: a profile that turns negative or
            # non-finite inside (0, 1) is a wrong profile
            low, high = profile.domain
            grid = _INTERIOR[(_INTERIOR >= low) & (_INTERIOR <= high)]
            if grid.size:
                _check_values(profile.name, grid, profile(grid), profile.derivative(grid))
        interior = s < 1.0
        for name, low, what in (("te", LOWEST_TEMPERATURE, "eV (temperatures are in eV, not keV)"),
                                ("ti", LOWEST_TEMPERATURE, "eV (temperatures are in eV, not keV)"),
                                ("ne", LOWEST_DENSITY, "m^-3 (densities are in m^-3, not 1e20 m^-3)")):
            v = values[name][0]
            low_at = np.flatnonzero(interior & (v < low))
            if low_at.size:
                i = low_at[0]
                raise ValueError(f"profile {name} = {v[i]:.6g} at s = {s[i]:g} lies below {low:g} {what}")
        z = values["zeff"][0]
        low_z = np.flatnonzero(z < 1.0)
        if low_z.size:
            i = low_z[0]
            raise ValueError(f"profile zeff = {z[i]:.6g} at s = {s[i]:g} lies below 1")
        return ProfileValues(s=s, ne=values["ne"][0], te=values["te"][0], ti=values["ti"][0],
                             zeff=values["zeff"][0], dne=values["ne"][1], dte=values["te"][1],
                             dti=values["ti"][1], dzeff=values["zeff"][1])


_INTERIOR = np.linspace(0.0, 1.0, 201)[1:-1]


def _check_values(name: str, s: np.ndarray, v: np.ndarray, d: np.ndarray) -> None:
    bad = np.flatnonzero(~np.isfinite(v) | ~np.isfinite(d))
    if bad.size:
        raise ValueError(f"profile {name} is not finite at s = {s[bad[0]]:g}")
    # round-off of a profile that vanishes (e.g. at the edge) is not negative
    negative = np.flatnonzero(v < -1e-12 * np.max(np.abs(v)))
    if negative.size:
        i = negative[0]
        raise ValueError(f"profile {name} = {v[i]:.6g} at s = {s[i]:g} is negative")
