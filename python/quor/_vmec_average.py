"""An independent reference for f_t on a VMEC file: the grid average over
the equilibrium's own |B| on VMEC's own angular grid, with no transform of
coordinates and no radial interpolation.

On a half-grid surface s_j = (j - 1/2)/(ns - 1), where VMEC keeps |B|
(bmnc, bmns) and the Jacobian sqrt(g) (gmnc, gmns),

    f_t = 1 - 3/4 <B^2> int_0^{1/B_max} lambda dlambda / <sqrt(1 - lambda B)>

with the flux-surface average <Q> = sum |sqrt g| Q / sum |sqrt g| over a
regular grid of VMEC angles (theta over 2 pi, zeta over one field period)
and the lambda integral by Gauss-Legendre after the substitution
lambda = (1 - u^2)/B_max. Used by the tests of the equilibrium field and by
benchmarks/field_check.py.
"""
from __future__ import annotations

import os

import numpy as np

from ._readers import _netcdf_variables, _Variables

__all__ = ["TARGETS", "half_grid_surfaces", "weighted_trapped_fraction", "vmec_trapped_fraction"]

#: The radii s = 0.05, 0.10, ..., 0.95 whose nearest half-grid surfaces are compared.
TARGETS = np.round(np.arange(0.05, 0.951, 0.05), 2)
#: Points in theta and in zeta (one field period) of the grid.
N_GRID = 128


def weighted_trapped_fraction(b: np.ndarray, weight: np.ndarray, n_lambda: int = 400) -> float:
    """The grid average of f_t with flux-surface averages sum(w Q)/sum(w)."""
    b = np.asarray(b).reshape(-1)
    w = np.abs(np.asarray(weight).reshape(-1))
    w = w / w.sum()
    b_max = b.max()
    u, wu = np.polynomial.legendre.leggauss(n_lambda)
    u = 0.5 * (u + 1.0)
    wu = 0.5 * wu
    lam = (1.0 - u * u) / b_max
    avg = np.sqrt(np.maximum(1.0 - lam[:, None] * b[None, :], 0.0)) @ w
    integral = np.sum(wu * lam / avg * 2.0 * u / b_max)
    return float(1.0 - 0.75 * np.dot(w, b * b) * integral)


def series(cos_mn, sin_mn, xm, xn, theta, phi) -> np.ndarray:
    """sum c cos(m theta - n phi) + s sin(...) on the grid theta x phi."""
    angle = xm[:, None, None] * theta[None, :, None] - xn[:, None, None] * phi[None, None, :]
    out = np.tensordot(cos_mn, np.cos(angle), axes=1)
    if sin_mn is not None:
        out += np.tensordot(sin_mn, np.sin(angle), axes=1)
    return out


def half_grid_surfaces(ns: int, targets=TARGETS) -> list[tuple[float, int]]:
    """(s, row of the wout's half-grid arrays) of the half-grid surface
    nearest each target."""
    s_half = (np.arange(1, ns) - 0.5) / (ns - 1)
    out = []
    for t in targets:
        j = int(np.argmin(np.abs(s_half - t)))
        out.append((float(s_half[j]), j + 1))
    return out


def vmec_trapped_fraction(path: str | os.PathLike, rows) -> list[float]:
    """f_t of VMEC's own |B| on the half-grid rows `rows` of a wout file."""
    path = os.fspath(path)
    v = _Variables(path, _netcdf_variables(path))
    lasym = "lasym__logical__" in v.variables and v.integer("lasym__logical__") == 1
    nfp = v.integer("nfp")
    xm, xn = v.get("xm_nyq"), v.get("xn_nyq")
    theta = 2 * np.pi * np.arange(N_GRID) / N_GRID
    phi = 2 * np.pi / nfp * np.arange(N_GRID) / N_GRID
    out = []
    for j in rows:
        b = series(v.get("bmnc")[j], v.get("bmns")[j] if lasym else None, xm, xn, theta, phi)
        g = series(v.get("gmnc")[j], v.get("gmns")[j] if lasym else None, xm, xn, theta, phi)
        out.append(weighted_trapped_fraction(b, g))
    return out
