"""The child side of `quor.plot_surface`: |B| on a grid over one field period
and the field lines of the flock, as plain arrays (runs in a worker).

The surface is prepared as for `quor.compute` (same view, same helicity);
the flock is then built once more for the chosen helicity, by the same
call, in a forked copy of the worker, so that a stop while building it
leaves the loaded equilibrium in place.
"""
from __future__ import annotations

import ctypes
import dataclasses
import math
import os
from dataclasses import dataclass
from typing import Any, Optional

import numpy as np

from . import _engine
from ._errors import NotOmnigenousError, StopError
from ._worker import isolated


@dataclass
class SurfacePicture:
    """What `plot_surface` draws, in the angles the library works in.

    The window is one field period centred on the origin, which the
    convention view puts at the minimum of B: -pi/nfp <= phi <= pi/nfp and
    -pi <= theta <= pi, so the magnetic well lies in the middle and the
    maxima that bound the field lines near the edges.

    Attributes:
        theta, phi: 1D grids over [-pi, pi] and [-pi/nfp, pi/nfp], both ends
            included.
        b: |B| on them, b[j, k] at (theta[j], phi[k]), in T.
        lines: one (phi, theta) pair of arrays per drawn field line (at most
            `max_lines`, fewer when the lines run over several periods,
            evenly spread over the flock), from its lower to its
            upper bounding maximum, folded into the window, NaN where it
            leaves one side and re-enters on the other.
        line_maxima: for each drawn line, its lower and upper bounding
            maximum as ((phi, theta), (phi, theta)), in the window.
        lower_max, upper_max: (phi, theta) arrays of the lower and upper
            bounding maxima of every line of the flock, in the window.
        inner_max: (phi, theta) arrays of the maxima of B inside the wells
            of the drawn lines (secondary maxima: each bounds a sub-well),
            in the window.
        period: 2 pi/nfp.
        title: what the picture shows (input, s, helicity, view).
        failure: why the computation fails on this surface ("" when it
            does not); the picture then shows what could be built.
        along: for each drawn line, (phi - phi_0, B) along it from its
            lower to its upper bounding maximum (phi_0 its start on the
            curve of minimal B), B in T.
        b_boundary: 1/eta_b, the largest bounding maximum of B over the
            flock, in T: particles with B above it at the turning point are
            passing, below it trapped (NaN without a flock).
    """

    theta: np.ndarray
    phi: np.ndarray
    b: np.ndarray
    lines: list[tuple[np.ndarray, np.ndarray]]
    line_maxima: list[tuple[tuple[float, float], tuple[float, float]]]
    lower_max: tuple[np.ndarray, np.ndarray]
    upper_max: tuple[np.ndarray, np.ndarray]
    period: float
    title: str
    failure: str = ""
    along: list[tuple[np.ndarray, np.ndarray]] = dataclasses.field(default_factory=list)
    b_boundary: float = math.nan
    inner_max: tuple[np.ndarray, np.ndarray] = (np.zeros(0), np.zeros(0))


def _wrap(angle: Any, period: float) -> Any:
    """An angle moved into [-period/2, period/2)."""
    return np.mod(np.asarray(angle) + period / 2, period) - period / 2


def _fold(phi: np.ndarray, theta: np.ndarray, period: float) -> tuple[np.ndarray, np.ndarray]:
    """A line in the window: phi into [-pi/nfp, pi/nfp), theta into
    [-pi, pi), with a NaN point wherever either angle jumps across the
    boundary."""
    p = _wrap(phi, period)
    t = _wrap(theta, 2 * math.pi)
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


def _flock_lines(prep: _engine.Prepared, helicity: tuple[int, int],
                 max_n_fieldlines: int) -> list[tuple[float, ...]]:
    """(theta_0, phi_0, iota, phi_max lower, phi_max upper) of every line of
    the flock that the computation builds on the prepared surface (run in a
    forked copy: unsafe mode is switched on there)."""
    q = _engine._q()
    q.f90wrap_error_handling__set_unsafe_mode(True)
    flock, _, _ = _engine.build_flock(prep, helicity, max_n_fieldlines)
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
    (an `_engine.Options`) as `quor.compute` prepares it. Where no
    helicity passes the checks, the first candidate's flock is drawn (built
    in unsafe mode) and the picture says why the computation fails; where
    even that flock stops, |B| alone."""
    failure = ""
    try:
        prep = _engine.prepare(source, s, options)
    except NotOmnigenousError as exc:
        prep = _engine._prepared[(_engine._source_key(source), s, options)]
        failure = str(exc)
    period = 2 * math.pi / prep.nfp
    # sample_b's grid starts at the origin; rolled by half a period in both
    # angles it starts at (-pi, -pi/nfp), and the last row and column repeat
    # the first to close the window
    grid = _engine.sample_b(prep.view_field, prep.nfp, 2 * (n_theta // 2), 2 * (n_phi // 2))
    grid = np.roll(grid, (n_theta // 2, n_phi // 2), axis=(0, 1))
    b = np.concatenate([grid, grid[:1]], axis=0)
    b = np.concatenate([b, b[:, :1]], axis=1)
    theta = np.linspace(-math.pi, math.pi, b.shape[0])
    phi = np.linspace(-period / 2, period / 2, b.shape[1])

    helicity = prep.helicity if prep.helicity is not None else prep.candidates[0]
    try:
        flock = isolated(_flock_lines, prep, helicity, options.max_n_fieldlines)
    except StopError as exc:
        flock = []
        stop = exc.message.strip().splitlines()
        failure = (failure + "; " if failure else "") + \
            f"no flock for helicity {helicity}: the library stopped: {stop[-1] if stop else exc.exit_status}"
    # a few lines, evenly spread over the flock's labels, keep |B| readable
    # (the labels are cyclic: the last line lies next to the first); a line
    # that runs over several periods folds into as many strokes, so fewer of
    # those are drawn, about 15 strokes in all; the maxima of every line are
    # marked
    periods = max(1.0, float(np.mean([hi - lo for *_, lo, hi in flock])) / period) if flock else 1.0
    count = min(max_lines, len(flock), max(2, round(15 / periods)))
    drawn = {i * len(flock) // count for i in range(count)}
    lines, line_maxima, lower, upper, along, inner = [], [], [], [], [], []
    for i, (theta_0, phi_0, iota, phi_lo, phi_hi) in enumerate(flock):
        ends = [(float(_wrap(at, period)), float(_wrap(theta_0 + iota * (at - phi_0), 2 * math.pi)))
                for at in (phi_lo, phi_hi)]
        lower.append(ends[0])
        upper.append(ends[1])
        if i in drawn:
            points = max(2, int(math.ceil((phi_hi - phi_lo) / period * points_per_period)) + 1)
            phi_line = np.linspace(phi_lo, phi_hi, points)
            theta_line = theta_0 + iota * (phi_line - phi_0)
            lines.append(_fold(phi_line, theta_line, period))
            line_maxima.append((ends[0], ends[1]))
            along.append((phi_line - phi_0, _b_at(prep.view_field, theta_line, phi_line)))
            inner.extend(_inner_maxima(prep.view_field, phi_line, theta_line, period))
    if flock:
        ends_phi = np.array([at for *_, lo, hi in flock for at in (lo, hi)])
        ends_theta = np.array([theta_0 + iota * (at - phi_0) for theta_0, phi_0, iota, lo, hi in flock
                               for at in (lo, hi)])
        b_boundary = float(np.max(_b_at(prep.view_field, ends_theta, ends_phi)))
    else:
        b_boundary = math.nan

    name = "FourierSurface" if not hasattr(source, "path") else os.path.basename(source.path)
    where = f"s = {s:g}" if s is not None else "the surface"
    shown = f"{len(flock)} field lines" + (f" ({len(lines)} drawn)" if len(lines) < len(flock) else "")
    title = (f"|B| on {where} of {name}\nhelicity (M, N) = ({helicity[0]}, {helicity[1]}), iota = {prep.iota:.5g}, "
             f"{shown}" + ("" if prep.view.identity else f"\nview: {prep.view.describe(prep.nfp)}"))
    return SurfacePicture(theta=theta, phi=phi, b=b, lines=lines, line_maxima=line_maxima,
                          lower_max=(np.array([p for p, _ in lower]), np.array([t for _, t in lower])),
                          upper_max=(np.array([p for p, _ in upper]), np.array([t for _, t in upper])),
                          period=period, title=title, failure=failure, along=along, b_boundary=b_boundary,
                          inner_max=(np.array([p for p, _ in inner]), np.array([t for _, t in inner])))


def _b_at(field: Any, theta: np.ndarray, phi: np.ndarray) -> np.ndarray:
    """|B| of `field` at the points (theta[i], phi[i])."""
    out = np.empty(len(theta))
    _engine._q().quor_field_compute_b_mod_at_points(field, np.ascontiguousarray(theta, dtype=float),
                                                    np.ascontiguousarray(phi, dtype=float), out)
    return out


def _inner_maxima(field: Any, phi: np.ndarray, theta: np.ndarray,
                  period: float) -> list[tuple[float, float]]:
    """(phi, theta) in the window of the local maxima of B strictly inside a
    line's well, from B sampled at the line's points (four times finer)."""
    fine_phi = np.linspace(phi[0], phi[-1], 4 * len(phi))
    fine_theta = np.interp(fine_phi, phi, theta)
    b = np.empty(fine_phi.size)
    _engine._q().quor_field_compute_b_mod_at_points(field, np.ascontiguousarray(fine_theta),
                                                    np.ascontiguousarray(fine_phi), b)
    k = np.flatnonzero((b[1:-1] > b[:-2]) & (b[1:-1] >= b[2:])) + 1
    return [(float(_wrap(fine_phi[i], period)), float(_wrap(fine_theta[i], 2 * math.pi))) for i in k]
