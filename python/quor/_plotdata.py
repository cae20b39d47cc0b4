"""The child side of `quor.plot_surface`: |B| on a grid over one field period
and the field lines of the flock, as plain arrays (runs in a worker).

The surface is prepared as for `quor.compute` (same view, same helicity);
the flock is then built once more for the chosen helicity, in a forked copy
of the worker, so that a stop while building it leaves the loaded
equilibrium in place.
"""
from __future__ import annotations

import ctypes
import math
import os
from dataclasses import dataclass
from typing import Any, Optional

import numpy as np

from . import _engine
from ._worker import isolated


@dataclass
class SurfacePicture:
    """What `plot_surface` draws, in the angles the library works in.

    Attributes:
        theta, phi: 1D grids over [0, 2 pi] and [0, 2 pi/nfp], both ends
            included.
        b: |B| on them, b[j, k] at (theta[j], phi[k]), in T.
        lines: one (phi, theta) pair of arrays per drawn field line (at most
            `max_lines`, evenly spread over the flock), the line folded into
            the period, NaN where it leaves one side and re-enters on the
            other.
        lower_max, upper_max: (phi, theta) arrays of the lower and upper
            bounding maxima of every line of the flock, folded into the
            period.
        period: 2 pi/nfp.
        title: what the picture shows (input, s, helicity, view).
    """

    theta: np.ndarray
    phi: np.ndarray
    b: np.ndarray
    lines: list[tuple[np.ndarray, np.ndarray]]
    lower_max: tuple[np.ndarray, np.ndarray]
    upper_max: tuple[np.ndarray, np.ndarray]
    period: float
    title: str


def _fold(phi: np.ndarray, theta: np.ndarray, period: float) -> tuple[np.ndarray, np.ndarray]:
    """A line in the period: phi modulo 2 pi/nfp, theta modulo 2 pi, with a
    NaN point wherever either angle jumps across the boundary."""
    p = np.mod(phi, period)
    t = np.mod(theta, 2 * math.pi)
    jumps = (np.abs(np.diff(p)) > period / 2) | (np.abs(np.diff(t)) > math.pi)
    cut = np.flatnonzero(jumps) + 1
    return np.insert(p, cut, np.nan), np.insert(t, cut, np.nan)


def _doubles(descriptor: tuple) -> np.ndarray:
    """A copy of a record's array of doubles, from the binding's descriptor
    (rank, type code, shape, address)."""
    _, _, shape, address = descriptor
    if address == 0:
        return np.zeros(shape)
    return np.array((ctypes.c_double * int(np.prod(shape))).from_address(address), dtype=float)


def _flock_lines(key: tuple, helicity: tuple[int, int], max_n_fieldlines: int) -> list[tuple[float, ...]]:
    """(theta_0, phi_0, iota, phi_max lower, phi_max upper) of every line of
    the flock of the prepared surface `key` (in a forked copy)."""
    q = _engine._q()
    prep = _engine._prepared[key]
    iota, (m_pol, n_tor), _, _ = prep.in_view(helicity)
    q.f90wrap_error_handling__set_unsafe_mode(True)
    flock, _ = q.f90wrap_make_fieldline__make_flock_of_fieldlines(
        max_n_fieldlines=max_n_fieldlines, iota=iota, field=prep.view_field,
        m_pol=float(m_pol), n_tor=float(n_tor), nfp=float(prep.nfp))
    out = []
    count = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7(flock)
    for i in range(1, count + 1):
        line = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5(flock, i)
        get = lambda name: getattr(q, f"f90wrap_fieldline_mod__fieldline_t__get__{name}")(line)
        phi_max = _doubles(q.f90wrap_fieldline_mod__fieldline_t__array__phi_max(line))
        out.append((get("theta_0"), get("phi_0"), get("iota"), float(phi_max[0]), float(phi_max[1])))
    q.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)
    return out


def surface_data(source: Any, s: Optional[float], options: Any, n_theta: int, n_phi: int,
                 max_lines: int = 12, points_per_period: int = 96) -> SurfacePicture:
    """|B| and the flock of surface `s` of `source`, prepared with `options`
    (an `_engine.Options`) as `quor.compute` prepares it."""
    prep = _engine.prepare(source, s, options)
    period = 2 * math.pi / prep.nfp
    grid = _engine.sample_b(prep.view_field, prep.nfp, n_theta - 1, n_phi - 1)
    # close the period: the last row and column repeat the first
    b = np.concatenate([grid, grid[:1]], axis=0)
    b = np.concatenate([b, b[:, :1]], axis=1)
    theta = np.linspace(0.0, 2 * math.pi, n_theta)
    phi = np.linspace(0.0, period, n_phi)

    helicity = prep.helicity if prep.helicity is not None else prep.candidates[0]
    flock = isolated(_flock_lines, prep.key, helicity, options.max_n_fieldlines)
    # a few lines, evenly spread over the flock, keep |B| readable; the
    # maxima of every line are marked
    count = min(max_lines, len(flock))
    drawn = {round(i * (len(flock) - 1) / max(count - 1, 1)) for i in range(count)}
    lines, lower, upper = [], [], []
    for i, (theta_0, phi_0, iota, phi_lo, phi_hi) in enumerate(flock):
        if i in drawn:
            points = max(2, int(math.ceil((phi_hi - phi_lo) / period * points_per_period)) + 1)
            phi_line = np.linspace(phi_lo, phi_hi, points)
            lines.append(_fold(phi_line, theta_0 + iota * (phi_line - phi_0), period))
        for store, at in ((lower, phi_lo), (upper, phi_hi)):
            store.append((at % period, (theta_0 + iota * (at - phi_0)) % (2 * math.pi)))

    name = "FourierSurface" if not hasattr(source, "path") else os.path.basename(source.path)
    where = f"s = {s:g}" if s is not None else "the surface"
    shown = f"{len(flock)} field lines" + (f" ({len(lines)} drawn)" if len(lines) < len(flock) else "")
    title = (f"|B| on {where} of {name}\nhelicity (M, N) = ({helicity[0]}, {helicity[1]}), iota = {prep.iota:.5g}, "
             f"{shown}" + ("" if prep.view.identity else f"\nview: {prep.view.describe(prep.nfp)}"))
    return SurfacePicture(theta=theta, phi=phi, b=b, lines=lines,
                          lower_max=(np.array([p for p, _ in lower]), np.array([t for _, t in lower])),
                          upper_max=(np.array([p for p, _ in upper]), np.array([t for _, t in upper])),
                          period=period, title=title)
