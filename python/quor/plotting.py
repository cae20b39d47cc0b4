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

from ._results import FIELD_OF_COLUMN, FourierSurface, Result
from ._table import ResultTable, cell, column_name, is_number

#: The columns drawn by default (names: docs/coefficients.md)
PROFILE_QUANTITIES: tuple[str, ...] = ("f_t", "lambda_LC", "Lambda_A", "Lambda_B", "nu_star_crit")

_LABELS = {
    "f_t": r"$f_t$",
    "lambda_LC": r"$\lambda_{LC}$",
    "remainder": "non-omnigenous\nremainder",
    "Lambda_A": r"$\Lambda_A$",
    "Lambda_B": r"$\Lambda_B$",
    "Lambda_S": r"$\Lambda_S$",
    "nu_star_crit": r"$\nu^*_{crit}$",
    "dr_dA_theta": r"$dr/dA_\theta$ [1/(T m)]",
    "d_A": r"$d_A$ [T m$^{1/2}$]",
    "d_B": r"$d_B$ [T]",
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
        quantities: columns to draw, one panel each (default f_t, lambda_LC,
            Lambda_A, Lambda_B, nu_star_crit; the field names of
            `quor.Result`, e.g. ``trapped_fraction``, are read as well).
        ax: None for a new figure with one panel per quantity stacked over a
            shared s axis; or Axes to draw into, one per quantity (a single
            Axes when there is one quantity).

    Returns:
        (fig, ax): the figure and the Axes (an array of them for several
        quantities). Surfaces that failed leave gaps in their curve, marked
        by crosses in its colour along the bottom of each panel; a point
        whose coefficient is not trusted (its name in ``Result.untrusted``)
        is drawn hollow.
    """
    table = _as_table(table)
    quantities = [column_name(q) for q in quantities]
    unknown = [q for q in quantities if q not in table.columns
               or q in ("s", "source", "surface", "view", "error", "helicity", "warnings", "helicity_requested", "untrusted")]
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
    any_failed = False
    any_untrusted = False

    for axis, quantity in zip(axes, quantities):
        for source, results in sources.items():
            rows = sorted((r for r in results if r.s is not None), key=lambda r: r.s)
            s = np.array([r.s for r in rows], dtype=float)
            y = np.array([cell(r, quantity) if is_number(cell(r, quantity)) else np.nan for r in rows],
                         dtype=float)
            (curve,) = axis.plot(s, y, marker="o", markersize=3, linewidth=1.2,
                                 label=os.path.basename(source) or "FourierSurface")
            # points whose coefficient is not trusted: hollow markers on top
            field_name = FIELD_OF_COLUMN.get(quantity, quantity)  # untrusted names the fields
            hollow = [k for k, r in enumerate(rows) if field_name in r.untrusted.split()]
            if hollow:
                any_untrusted = True
                axis.plot(s[hollow], y[hollow], linestyle="none", marker="o", markersize=5,
                          markerfacecolor="white", markeredgecolor=curve.get_color(), zorder=3)
            # failed surfaces of this input: crosses in its colour along the
            # bottom of the panel
            failed = [r.s for r in rows if r.error is not None]
            if failed:
                any_failed = True
                axis.plot(failed, [0.03] * len(failed), transform=axis.get_xaxis_transform(), linestyle="none",
                          marker="x", markersize=4, color=curve.get_color(), clip_on=False)
        axis.set_ylabel(_LABELS.get(quantity, quantity))
        axis.grid(True, alpha=0.3)
    axes[-1].set_xlabel("s (normalised toroidal flux)")
    names = [os.path.basename(s) for s in sources]
    if len(sources) > 1 or any_failed or any_untrusted:
        from matplotlib.lines import Line2D

        handles = [line for line in axes[0].get_lines()
                   if line.get_marker() == "o" and line.get_label()[:1] != "_"] if len(sources) > 1 else []
        if any_untrusted:
            handles.append(Line2D([], [], linestyle="none", marker="o", markersize=5, color="black",
                                  markerfacecolor="white", label="not trusted (see Result.trusted)"))
        if any_failed:
            handles.append(Line2D([], [], linestyle="none", marker="x", color="black",
                                  label="failed surface (no value)"))
        axes[0].legend(handles=handles, fontsize="small")
    if len(sources) == 1 and names:
        axes[0].set_title(names[0] or "FourierSurface", fontsize="medium")
    result_ax = axes[0] if len(axes) == 1 else np.array(axes, dtype=object)
    return fig, result_ax


def plot_surface(source: Union[str, os.PathLike, FourierSurface], s: Optional[float] = None, *, ax: Any = None,
                 n_theta: int = 181, n_phi: int = 121, max_lines: int = 6, along_lines: bool = False,
                 contours: int = 12, worker: Any = None, **compute_options: Any) -> tuple[Any, Any]:
    """|B| on one flux surface with the field lines of the flock.

    Draws |B| over one field period centred on the origin,
    -pi/nfp <= phi <= pi/nfp (toroidal) by -pi <= theta <= pi (poloidal), in
    the Boozer angles the computation uses (those of the convention view
    when one is applied, see ``Result.view``; the view puts the minimum of B
    at the origin, so the well lies in the middle). On it: a few field lines
    of the flock, each in a colour of its own from its lower to its upper
    bounding maximum (theta = theta_0 + iota (phi - phi_0), folded into the
    period), with those two maxima marked (down and up triangles), and the
    bounding maxima of every line of the flock as small dots; thin black
    contours of |B|.

    With ``along_lines``, a second panel below shows B against phi - phi_0
    along each drawn line (same colours), from its lower to its upper
    bounding maximum (the bounce points of the barely trapped particles,
    marked as above), with the trapped-passing boundary 1/eta_b (the
    largest bounding maximum over the flock) dashed.

    Args:
        source, s: as for `quor.compute` (s in (0, 1], for a file).
        ax: Axes to draw into, or None for a new figure.
        n_theta, n_phi: points of the |B| grid over the period, both ends
            included (default 181 by 121; an even number is raised by one
            so that the origin is a grid point).
        max_lines: at most this many field lines are drawn, evenly spread
            over the flock (default 6; 0 draws none; fewer when each line
            runs over several periods, so that the folded lines stay
            apart); the maxima of all are marked.
        along_lines: add the panel of B along the drawn lines (default
            False; then ``ax`` is a pair of Axes, or None).
        contours: number of |B| contour levels drawn (default 12; 0 for
            none).
        worker: a `quor._worker.Worker` to run in (default: a private one,
            closed afterwards).
        **compute_options: as for `quor.compute` (``helicity``, ``unsafe``,
            ``max_n_fieldlines``, ...): they choose the flock.

    A surface on which the computation fails (no helicity passes the
    plausibility checks) is drawn all the same, for inspection: |B|, the
    maxima and the lines of the first candidate's flock (built in unsafe
    mode), or |B| alone when even that flock cannot be built; a box on the
    picture says why, and ``fig.quor_failure`` holds the reason ("" when
    the computation succeeds).

    Returns:
        (fig, ax).
    """
    from matplotlib.lines import Line2D

    from . import _compute
    from ._plotdata import surface_data

    for name, count, least in (("n_theta", n_theta, 2), ("n_phi", n_phi, 2), ("max_lines", max_lines, 0),
                               ("contours", contours, 0)):
        if isinstance(count, bool) or not isinstance(count, int) or count < least:
            raise ValueError(f"{name} = {count!r}: a whole number of at least {least}")
    job = _compute.worker_input(source, s, **compute_options)
    if worker is None:
        from ._worker import Worker

        with Worker() as own:
            data = own.call(surface_data, job.source, job.s, job.options, n_theta, n_phi, max_lines)
    else:
        data = worker.call(surface_data, job.source, job.s, job.options, n_theta, n_phi, max_lines)
    if isinstance(job.source, FourierSurface) and job.name != "FourierSurface":
        # A Boozer-coordinate file reaches the worker as one of its surfaces.
        data.title = data.title.replace("of FourierSurface", f"of {os.path.basename(job.name)}", 1)
        if data.failure.startswith("FourierSurface"):
            data.failure = job.name + data.failure[len("FourierSurface"):]

    panel = None
    if along_lines:
        if ax is None:
            fig, (ax, panel) = _pyplot().subplots(2, 1, figsize=(7.2, 9.0), layout="constrained",
                                                  height_ratios=[3, 2])
        else:
            ax, panel = _axes_list(ax, 2) or (None, None)
    elif ax is None:
        fig, ax = _pyplot().subplots(figsize=(7.2, 6.0), layout="constrained")
    fig = ax.figure
    mesh = ax.pcolormesh(data.phi, data.theta, data.b, shading="gouraud", cmap="viridis")
    fig.colorbar(mesh, ax=ax, label="|B| [T]")
    if contours:
        ax.contour(data.phi, data.theta, data.b, levels=contours, colors="black", linewidths=0.4, alpha=0.45)
    ax.plot(np.concatenate([data.lower_max[0], data.upper_max[0]]),
            np.concatenate([data.lower_max[1], data.upper_max[1]]), linestyle="none", marker=".",
            markersize=2.5, color="black", alpha=0.6)
    colours = _line_colours(len(data.lines))
    for (phi, theta), (lower, upper), colour in zip(data.lines, data.line_maxima, colours):
        ax.plot(phi, theta, color=colour, linewidth=1.3)
        for (at_phi, at_theta), marker in ((lower, "v"), (upper, "^")):
            ax.plot([at_phi], [at_theta], linestyle="none", marker=marker, markersize=8, color=colour,
                    markeredgecolor="black", markeredgewidth=0.6, clip_on=False, zorder=3)
    if data.inner_max[0].size:
        ax.plot(data.inner_max[0], data.inner_max[1], linestyle="none", marker="x", markersize=6,
                color="white", markeredgewidth=1.2, zorder=4)
    half = data.period / 2
    ax.set_xlim(-half, half)
    ax.set_ylim(-np.pi, np.pi)
    ax.set_xlabel(r"$\varphi$, toroidal Boozer angle [rad] (one field period)")
    ax.set_ylabel(r"$\theta$, poloidal Boozer angle [rad]")
    legend = [
        Line2D([], [], color="grey", linewidth=1.3, label="field line of the flock"),
        Line2D([], [], linestyle="none", marker="v", markersize=7, color="grey", markeredgecolor="black",
               label="its lower bounding maximum"),
        Line2D([], [], linestyle="none", marker="^", markersize=7, color="grey", markeredgecolor="black",
               label="its upper bounding maximum"),
        Line2D([], [], linestyle="none", marker=".", markersize=5, color="black",
               label=f"bounding maxima of all {len(data.lower_max[0])} lines"),
    ]
    if data.inner_max[0].size:
        legend.append(Line2D([], [], linestyle="none", marker="x", markersize=6, color="black",
                             label="secondary maximum inside a drawn well (a sub-well)"))
    ax.legend(handles=legend, loc="upper center", bbox_to_anchor=(0.5, -0.11), ncols=2, fontsize="small",
              frameon=False)
    ax.set_title(data.title, fontsize="small")
    if panel is not None:
        _draw_along(panel, data, colours)
    if data.failure:
        reason = data.failure.split("; unsafe=True computes anyway")[0]
        ax.text(0.5, 0.99, "computation fails here:\n" + _wrapped(reason), transform=ax.transAxes,
                ha="center", va="top", fontsize="x-small", color="black",
                bbox=dict(facecolor="white", alpha=0.85, edgecolor="tab:red"))
    fig.quor_failure = data.failure  # read by the command line
    return fig, (ax if panel is None else np.array([ax, panel], dtype=object))


def _draw_along(ax: Any, data: Any, colours: list[Any]) -> None:
    """B along the drawn field lines, their bounding maxima, and 1/eta_b."""
    for (dphi, b), colour in zip(data.along, colours):
        # white lines are drawn grey on the white panel
        shown = "dimgrey" if colour == "white" else colour
        ax.plot(dphi, b, color=shown, linewidth=1.2)
        for at, marker in ((0, "v"), (-1, "^")):
            ax.plot([dphi[at]], [b[at]], linestyle="none", marker=marker, markersize=7, color=shown,
                    markeredgecolor="black", markeredgewidth=0.6)
    if np.isfinite(data.b_boundary):
        ax.axhline(data.b_boundary, color="black", linestyle="--", linewidth=0.8,
                   label=r"$1/\eta_b$: trapped below, passing above")
        ax.legend(loc="lower right", fontsize="small", frameon=False)
    ax.set_xlabel(r"$\varphi - \varphi_0$ along the field line [rad]")
    ax.set_ylabel("|B| [T]")
    ax.set_title("B along the drawn field lines, between their bounding maxima (bounce points of the "
                 "barely trapped)", fontsize="small")
    ax.grid(True, alpha=0.3)


def _wrapped(text: str, width: int = 90) -> str:
    import textwrap

    return "\n".join(textwrap.wrap(text, width))


def _line_colours(count: int) -> list[Any]:
    """Colours that stand out on the viridis map of |B|, one per drawn line."""
    palette = ["white", "tab:red", "tab:orange", "magenta", "cyan", "tab:pink", "lightgrey", "tab:brown"]
    return [palette[i % len(palette)] for i in range(count)]
