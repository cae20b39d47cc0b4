"""Pictures: |B| on a flux surface with the flock's field lines, and radial
profiles of the coefficients.

Both functions draw into a Matplotlib ``Axes`` given as ``ax`` or into a new
figure, and return ``(fig, ax)``. Without a display, Matplotlib falls back to
its Agg backend (files only); the command line always uses Agg.
"""
from __future__ import annotations

import os
from collections.abc import Sequence
from typing import Any, Optional, Union

import numpy as np

from ._results import FourierSurface, Result
from ._table import ResultTable, is_number

#: (field of quor.Result, axis label) of the profiles drawn by default
PROFILE_QUANTITIES: tuple[str, ...] = ("trapped_fraction", "lambda_lc", "lambda_a", "lambda_b", "nu_star_crit")

_LABELS = {
    "trapped_fraction": r"$f_t$",
    "lambda_lc": r"$\lambda_{LC}$",
    "remainder": "non-omnigenous\nremainder",
    "lambda_a": r"$\Lambda_A$",
    "lambda_b": r"$\Lambda_B$",
    "lambda_s": r"$\Lambda_S$",
    "nu_star_crit": r"$\nu^*_{crit}$",
    "dr_datheta": r"$dr/dA_\theta$ [m/(T m)]",
    "d_a": r"$d_A$",
    "d_b": r"$d_B$",
    "iota": r"$\iota$",
}


def _pyplot() -> Any:
    import matplotlib.pyplot as plt

    return plt


def _as_table(table: Union[ResultTable, Sequence[Result], str, os.PathLike]) -> ResultTable:
    if isinstance(table, (str, os.PathLike)):
        return ResultTable.read(table)
    return table if isinstance(table, ResultTable) else ResultTable(table)


def _axes_list(ax: Any, count: int) -> Optional[list[Any]]:
    if ax is None:
        return None
    axes = list(np.ravel(np.asarray(ax, dtype=object)))
    if len(axes) != count:
        raise ValueError(f"ax: {count} quantities need {count} Axes, got {len(axes)}")
    return axes


def plot_profile(table: Union[ResultTable, Sequence[Result], str, os.PathLike],
                 quantities: Sequence[str] = PROFILE_QUANTITIES, *, ax: Any = None) -> tuple[Any, Any]:
    """Radial profiles of coefficients against s.

    Args:
        table: a `ResultTable` (from `quor.scan` or `quor.batch`), a list of
            `quor.Result`, or the path of a CSV or JSON table written by
            them. A batch gives one curve per input.
        quantities: fields of `quor.Result` to draw, one panel each (default
            f_t, lambda_LC, Lambda_A, Lambda_B, nu*_crit).
        ax: None for a new figure with one panel per quantity stacked over a
            shared s axis; or Axes to draw into, one per quantity (a single
            Axes when there is one quantity).

    Returns:
        (fig, ax): the figure and the Axes (an array of them for several
        quantities). Surfaces that failed leave gaps, marked by a faint red
        vertical line at their s.
    """
    table = _as_table(table)
    unknown = [q for q in quantities if q not in table.columns or q in ("s", "source", "surface", "view", "error")]
    if unknown:
        raise ValueError(f"cannot draw {', '.join(map(repr, unknown))}: quantities are numeric fields of quor.Result")
    if not quantities:
        raise ValueError("no quantity to draw")
    axes = _axes_list(ax, len(quantities))
    if axes is None:
        plt = _pyplot()
        fig, made = plt.subplots(len(quantities), 1, sharex=True, squeeze=False,
                                 figsize=(6.4, 1.0 + 1.6 * len(quantities)), layout="constrained")
        axes = list(made[:, 0])
    fig = axes[0].figure

    sources: dict[str, list[Result]] = {}
    for result in table:
        sources.setdefault(result.source, []).append(result)
    failed_s = sorted({r.s for r in table if r.error is not None and r.s is not None})

    for axis, quantity in zip(axes, quantities):
        for source, results in sources.items():
            rows = sorted((r for r in results if r.s is not None), key=lambda r: r.s)
            s = np.array([r.s for r in rows], dtype=float)
            y = np.array([getattr(r, quantity) if is_number(getattr(r, quantity)) else np.nan for r in rows],
                         dtype=float)
            axis.plot(s, y, marker="o", markersize=3, linewidth=1.2,
                      label=os.path.basename(source) or "FourierSurface")
        for s in failed_s:
            axis.axvline(s, color="tab:red", alpha=0.25, linewidth=1.0)
        axis.set_ylabel(_LABELS.get(quantity, quantity))
        axis.grid(True, alpha=0.3)
    axes[-1].set_xlabel("s (normalised toroidal flux)")
    names = [os.path.basename(s) for s in sources]
    if len(sources) > 1:
        axes[0].legend(fontsize="small")
    elif names:
        axes[0].set_title(names[0] or "FourierSurface", fontsize="medium")
    result_ax = axes[0] if len(axes) == 1 else np.array(axes, dtype=object)
    return fig, result_ax


def plot_surface(source: Union[str, os.PathLike, FourierSurface], s: Optional[float] = None, *, ax: Any = None,
                 n_theta: int = 181, n_phi: int = 121, max_lines: int = 8, worker: Any = None,
                 **compute_options: Any) -> tuple[Any, Any]:
    """|B| on one flux surface with the field lines of the flock.

    Draws |B| over one field period, 0 <= phi < 2 pi/nfp (toroidal) by
    0 <= theta < 2 pi (poloidal), in the Boozer angles the computation uses
    (those of the convention view when one is applied, see
    ``Result.view``), field lines of the flock folded into that period
    (theta = theta_0 + iota (phi - phi_0) between their bounding maxima),
    and the two maxima of B that bound each line of the flock.

    Args:
        source, s: as for `quor.compute` (s in (0, 1], for a file).
        ax: Axes to draw into, or None for a new figure.
        n_theta, n_phi: points of the |B| grid over the period (default
            181 by 121).
        max_lines: at most this many field lines are drawn, evenly spread
            over the flock (default 8; 0 draws none); the maxima of all
            are marked.
        worker: a `quor._worker.Worker` to run in (default: a private one,
            closed afterwards).
        **compute_options: as for `quor.compute` (``helicity``, ``unsafe``,
            ``max_n_fieldlines``, ...): they choose the flock.

    Returns:
        (fig, ax).
    """
    from . import _compute
    from ._plotdata import surface_data

    for name, count, least in (("n_theta", n_theta, 2), ("n_phi", n_phi, 2), ("max_lines", max_lines, 0)):
        if isinstance(count, bool) or not isinstance(count, int) or count < least:
            raise ValueError(f"{name} = {count!r}: a whole number of at least {least}")
    # the input and options checked and resolved as quor.compute does
    interpolate = bool(compute_options.pop("interpolate", False))
    options = _compute._options(**{**_compute._DEFAULTS, **_compute._known(compute_options)})
    src = _compute._resolve_source(source)
    if not (isinstance(src, FourierSurface) and s is None):
        s = _compute._check_s(s, _compute._source_name(src))
    file_name = None if isinstance(src, FourierSurface) else os.path.basename(src.path)
    src, s, _ = _compute._file_surface(src, s, interpolate)
    if worker is None:
        from ._worker import Worker

        with Worker() as own:
            data = own.call(surface_data, src, s, options, n_theta, n_phi, max_lines)
    else:
        data = worker.call(surface_data, src, s, options, n_theta, n_phi, max_lines)
    if isinstance(src, FourierSurface) and file_name is not None:
        # A Boozer-coordinate file reaches the worker as one of its surfaces.
        data.title = data.title.replace("of FourierSurface", f"of {file_name}", 1)

    if ax is None:
        fig, ax = _pyplot().subplots(figsize=(7.2, 5.4), layout="constrained")
    fig = ax.figure
    mesh = ax.pcolormesh(data.phi, data.theta, data.b, shading="gouraud", cmap="viridis")
    fig.colorbar(mesh, ax=ax, label="|B| [T]")
    for phi, theta in data.lines:
        ax.plot(phi, theta, color="white", linewidth=0.9, alpha=0.9)
    ax.plot(data.lower_max[0], data.lower_max[1], linestyle="none", marker="v", markersize=5,
            color="tab:red", markeredgecolor="black", markeredgewidth=0.4, label="lower bounding maximum")
    ax.plot(data.upper_max[0], data.upper_max[1], linestyle="none", marker="^", markersize=5,
            color="tab:orange", markeredgecolor="black", markeredgewidth=0.4, label="upper bounding maximum")
    ax.set_xlim(0.0, data.period)
    ax.set_ylim(0.0, 2.0 * np.pi)
    ax.set_xlabel(r"$\varphi$, toroidal Boozer angle [rad] (one field period)")
    ax.set_ylabel(r"$\theta$, poloidal Boozer angle [rad]")
    ax.legend(loc="upper right", fontsize="small", framealpha=0.8)
    ax.set_title(data.title, fontsize="small")
    return fig, ax
