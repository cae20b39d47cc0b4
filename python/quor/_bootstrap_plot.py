"""Pictures of the bootstrap current: <j.B>(s) and I_tor(s) of a bootstrap
table, and the bootstrap coefficient against collisionality."""
from __future__ import annotations

import os
from collections.abc import Sequence
from typing import Any, Optional, Union

import numpy as np

from ._bootstrap import BootstrapTable, read_bootstrap_table
from ._results import Result
from ._table import ResultTable

__all__ = ["plot_bootstrap", "plot_bootstrap_coefficient"]


def _pyplot() -> Any:
    import matplotlib.pyplot as plt

    return plt


def plot_bootstrap(table: Union[BootstrapTable, str, os.PathLike], *, ax: Any = None,
                   reference: Optional[tuple[Sequence[float], Sequence[float], str]] = None) -> tuple[Any, Any]:
    """<j.B>(s) in A T/m^2 and the enclosed toroidal current I_tor(s) in MA,
    in two panels over a shared s axis.

    Surfaces where the offsets do not hold (``offsets_valid`` False) are
    drawn as open circles; failed surfaces as crosses along the bottom.

    Args:
        table: a `BootstrapTable`, or the path of its CSV or JSON file.
        ax: two Axes to draw into, or None for a new figure.
        reference: optional (s, <j.B>, label) drawn as points over the
            <j.B> panel (e.g. a drift-kinetic calculation).

    Returns:
        (fig, array of the two Axes).
    """
    if not isinstance(table, BootstrapTable):
        table = read_bootstrap_table(table)
    if ax is None:
        fig, made = _pyplot().subplots(2, 1, sharex=True, figsize=(6.4, 5.6), layout="constrained")
        axes = list(made)
    else:
        axes = list(np.ravel(np.asarray(ax, dtype=object)))
        if len(axes) != 2:
            raise ValueError(f"ax: the plot needs 2 Axes, got {len(axes)}")
        fig = axes[0].figure
    rows = sorted((r for r in table if r.s is not None), key=lambda r: r.s)
    s = np.array([r.s for r in rows])
    flagged = np.array([r.offsets_valid is False and r.error is None for r in rows], dtype=bool)
    failed = [r.s for r in rows if r.error is not None]
    for axis, name, scale, label in ((axes[0], "jdotb", 1.0, r"$\langle \mathbf{j}\cdot\mathbf{B}\rangle$ [A T/m$^2$]"),
                                     (axes[1], "current", 1e-6, r"$I_{tor}$ [MA]")):
        y = np.array([np.nan if getattr(r, name) is None else getattr(r, name) * scale for r in rows])
        axis.plot(s, y, color="tab:blue", linewidth=1.3, marker="o", markersize=3, label="quor")
        if flagged.any():
            axis.plot(s[flagged], y[flagged], linestyle="none", marker="o", markersize=7, markerfacecolor="none",
                      markeredgecolor="tab:red", label="offsets do not hold (omnigenous value)")
        if failed:
            axis.plot(failed, [0.03] * len(failed), transform=axis.get_xaxis_transform(), linestyle="none",
                      marker="x", color="black", clip_on=False, label="failed surface")
        axis.set_ylabel(label)
        axis.grid(True, alpha=0.3)
        axis.axhline(0.0, color="black", linewidth=0.6)
    if reference is not None:
        ref_s, ref_j, ref_label = reference
        axes[0].plot(ref_s, ref_j, linestyle="none", marker="s", markersize=3.5, color="tab:orange",
                     label=ref_label)
    axes[0].legend(fontsize="small")
    axes[1].set_xlabel("s (normalised toroidal flux)")
    if table.total_current is not None:
        axes[1].set_title(f"total toroidal current {table.total_current / 1e6:.4g} MA", fontsize="small")
    return fig, np.array(axes, dtype=object)


def plot_bootstrap_coefficient(results: Union[Result, ResultTable, BootstrapTable, Sequence[Result]], *,
                               ax: Any = None, nu_star: Optional[Sequence[float]] = None) -> tuple[Any, Any]:
    """The bootstrap coefficient lambda_bB(nu*) = lambda_LC + Lambda_A
    nu*^-1/2 + Lambda_B nu*^-1 + Lambda_S nu*^1/2 against nu* = pi R nu/v
    on a logarithmic axis, one curve per surface: the curve from nu*_crit
    (marked by a dot; the expansion fails below it) up, lambda_LC as a dashed
    line of the same colour. The picture to compare with drift-kinetic
    databases.

    Args:
        results: one `quor.Result`, a `ResultTable`, a `BootstrapTable` (its
            coefficients) or a list of results; failed surfaces are skipped.
        ax: Axes to draw into, or None for a new figure.
        nu_star: the collisionalities to draw (default: 200 points from a
            tenth of the lowest nu*_crit, at least 1e-12, to 1).

    Returns:
        (fig, ax).
    """
    if isinstance(results, Result):
        items = [results]
    elif isinstance(results, BootstrapTable):
        items = list(results.results)
    else:
        items = list(results)
    items = [r for r in items if r.error is None and r.lambda_lc is not None]
    if not items:
        raise ValueError("no surface with coefficients to draw")
    if nu_star is None:
        crit = [r.nu_star_crit for r in items if r.nu_star_crit]
        low = max(min(crit) / 10 if crit else 1e-6, 1e-12)
        nu = np.logspace(np.log10(low), 0, 200)
    else:
        nu = np.asarray(nu_star, dtype=float)
    if ax is None:
        fig, ax = _pyplot().subplots(figsize=(6.4, 4.6), layout="constrained")
    fig = ax.figure
    colours = _pyplot().get_cmap("viridis")(np.linspace(0, 0.9, len(items)))
    for r, colour in zip(items, colours):
        label = f"s = {r.s:.3g}" if r.s is not None else (r.source or "surface")
        ax.plot(nu, r.bootstrap_coefficient(nu), color=colour, linewidth=1.3, label=label)
        ax.axhline(r.lambda_lc, color=colour, linestyle="--", linewidth=0.8)
        if r.nu_star_crit and nu[0] <= r.nu_star_crit <= nu[-1]:
            ax.plot([r.nu_star_crit], [r.bootstrap_coefficient(r.nu_star_crit)], marker="o", color=colour,
                    markersize=5)
    ax.set_xscale("log")
    ax.set_xlabel(r"$\nu^* = \pi R \nu / v$")
    ax.set_ylabel(r"$\lambda_{bB}$ [m]")
    ax.set_title(r"dashed: $\lambda_{LC}$; dot: $\nu^*_{crit}$ (no value below it)", fontsize="small")
    ax.grid(True, alpha=0.3, which="both")
    if len(items) <= 12:
        ax.legend(fontsize="small")
    return fig, ax
