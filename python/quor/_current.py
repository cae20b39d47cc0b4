"""The identity between <j.B> and the covariant Boozer components of an
equilibrium, and the enclosed toroidal current it gives.

With G and I the covariant toroidal and poloidal Boozer components of B
(T m), iota the rotational transform, <B^2> the flux-surface average of B^2
(T^2) and psi = s psi_a the toroidal flux over 2 pi (Wb),

    mu0 <j.B> = (G dI/dpsi - I dG/dpsi) <B^2> / (G + iota I),

and the toroidal current enclosed by a surface is 2 pi I / mu0 (A) along
theta, sign_sqrtg 2 pi I / mu0 along phi (VMEC's ctor). For a
VMEC file psi_a is the stored edge flux over 2 pi times the sign of the
Jacobian (signgs), i.e. -phi(edge)/(2 pi) for VMEC's usual signgs = -1.
"""
from __future__ import annotations

import math
from typing import Any

import numpy as np

__all__ = ["MU0", "jdotb_from_currents", "enclosed_current"]

#: The vacuum permeability as VMEC and the equilibrium codes take it, in T m/A.
MU0 = 4.0e-7 * math.pi


def jdotb_from_currents(b_theta: Any, b_phi: Any, db_theta_ds: Any, db_phi_ds: Any, iota: Any,
                        b_squared: Any, psi_a: float) -> Any:
    """<j.B> in A T/m^2 from I = b_theta and G = b_phi (T m), their
    derivatives in s, iota, <B^2> (T^2) and psi_a (Wb, signed as the module
    says)."""
    b_theta, b_phi = np.asarray(b_theta, dtype=float), np.asarray(b_phi, dtype=float)
    return ((b_phi * np.asarray(db_theta_ds) - b_theta * np.asarray(db_phi_ds)) / psi_a
            * np.asarray(b_squared) / (b_phi + np.asarray(iota) * b_theta) / MU0)


def enclosed_current(s: Any, jdotb: Any, b_phi: Any, iota: Any, b_squared: Any, psi_a: float) -> np.ndarray:
    """The covariant poloidal component I(s) (T m) that a <j.B> profile gives
    at fixed G(s), with I = 0 on the axis; the enclosed toroidal current is
    2 pi I / mu0 (A).

    With u = I/G the identity reads du/ds = k (1 + iota u),
    k = psi_a mu0 <j.B> / (G <B^2>). The integration runs in rho = sqrt(s),
    where du/drho = 2 rho k (1 + iota u) vanishes on the axis and is smooth
    near it (<j.B> grows like a power of rho there): 2 rho k and iota are
    cubic splines in rho through the given surfaces (2 rho k = 0 added on
    the axis; iota extrapolated to it), and the equation is integrated
    by an adaptive Runge-Kutta method to 1e-10. The cost of a coarse grid is
    the splines' interpolation error: on the precise QA's bootstrap current
    (s = 0.025 to 0.975), 20 surfaces give a total within 1.3e-4 of 39
    surfaces, 10 surfaces within 6e-3 (1.3e-2 on the innermost surface).

    Args:
        s: the surfaces (normalised toroidal flux), increasing, in (0, 1].
        jdotb: <j.B> on them, in A T/m^2.
        b_phi: G on them, in T m.
        iota: the rotational transform on them.
        b_squared: <B^2> on them, in T^2.
        psi_a: toroidal flux at the edge over 2 pi, signed (Wb).
    """
    s = np.asarray(s, dtype=float)
    if s.ndim != 1 or s.size < 2 or np.any(np.diff(s) <= 0) or s[0] <= 0:
        raise ValueError("enclosed current: s must increase strictly from above 0, on at least 2 surfaces")
    # SciPy is imported where it is used: a worker process, which imports
    # the package but never integrates, starts without it.
    from scipy.integrate import solve_ivp
    from scipy.interpolate import CubicSpline

    rho = np.sqrt(s)
    g = np.asarray(b_phi, dtype=float)
    h = 2 * rho * psi_a * MU0 * np.asarray(jdotb, dtype=float) / (g * np.asarray(b_squared, dtype=float))
    h_spline = CubicSpline(np.r_[0.0, rho], np.r_[0.0, h])
    kind = "not-a-knot" if s.size >= 4 else "natural"
    iota_spline = CubicSpline(rho, np.asarray(iota, dtype=float), bc_type=kind)

    def rhs(r: float, u: np.ndarray) -> np.ndarray:
        return h_spline(r) * (1 + iota_spline(r) * u)

    solution = solve_ivp(rhs, (0.0, rho[-1]), [0.0], t_eval=rho, rtol=1e-10, atol=1e-14, method="DOP853")
    if not solution.success:  # pragma: no cover - a smooth linear equation
        raise ValueError(f"enclosed current: the integration failed ({solution.message})")
    return solution.y[0] * g
