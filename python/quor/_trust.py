"""How far each coefficient of a result can be trusted, from measures of the
field's omnigeneity on the surface.

Every coefficient rests on the flock: field lines labelled along the curve
of minimal B, each one well between two maxima of B. What each coefficient
assumes of that construction, and so what it is judged by:

- f_t, lambda_LC and Lambda_S are built from surface averages over the flock
  (<B^2>, <sqrt(1 - eta B)>, the mean of the lines' integrals). They hold
  while the wells cover the field lines: a stretch of a line in no well is
  missing from every average (on W7-X at s = 0.5, 3.5 % of the lines' length
  left uncovered made f_t 1.7e-3 too small: a missing share u moves f_t by
  a fraction of u, 0.05 u there). Threshold: coverage of the flock used at
  least 1 - COVERAGE_LIMIT, where the error stays below the 1e-4 to which
  f_t converges at the default settings (the inward nudge of the maxima
  leaves a few 1e-8 of each line uncovered; the tiled flock leaves out a
  stretch below 1e-3 between two maxima of equal height that symmetry maps
  onto each other, rather than make the flock asymmetric: there f_t moves
  by 0.35 to 0.4 of the stretch, 2e-4 on QI at the 5e-4 its ties leave
  out), and f_t within
  GRID_AGREEMENT of the grid average of the same formula over the surface,
  an independent sampling of the same averages.
- lambda_LC and Lambda_S carry the factor (B_phi M + B_theta N) / (M iota
  - N) of the helicity, and every per-line coefficient below takes the wells
  of that helicity: they hold only if the contours of B have it. Where they
  do, the library's flock puts most of every line in a well: mis-picked
  boundaries move only across sub-wells (W7-X, its worst surface: 94 %
  covered). Threshold: the library's flock covers at least
  HELICITY_COVERAGE = 1/2 of the lines; below, most of each period lies
  between maxima that do not bound the field's wells (a wrong helicity on
  a mirror field: 8 %).
- The remainder and nu*_crit are built from the wells one by one (the
  bounce integrals of each line between its maxima; the lowest bounding
  maximum). The offsets Lambda_A, Lambda_B and the deviations d_A, d_B are
  sums over the Fourier modes, over the label, of per-line quantities (the
  radial drift, delta_eta = 1/B_max - eta_b of the lower maximum, the
  deviation of each well's aspect ratio). They assume one well per period
  of every line, varying smoothly with the label, and degrade in two ways:
  * sub-wells: a line with a maximum of B strictly inside its well (more
    than two maxima per period) carries a sub-well, whose trapped particles
    the per-line integrals treat as trapped in the whole well. Of a well of
    depth D (lower bounding maximum minus the lowest B) a sub-well whose
    maximum stands p above its dip holds a share of the well's trapped
    particles of the order of sqrt(p / D) (the pitch range trapped in it
    over that of the well, both near the bottom of a quadratic well). The
    measure is the mean over the lines of sqrt(p / D) of each line's
    deepest sub-well (`Omnigeneity.sub_well_weight`): the share of the
    per-line sums carried by misplaced particles. Threshold
    SUB_WELL_LIMIT = 0.1: beyond it this error is no longer small against
    the accuracy the offsets have anyway (they move by 2 to 20 % with the
    Boozer refinement, see `quor.compute`). The flag of the library (a line
    with more than two maxima anywhere in its search window of 1.5
    periods) is too coarse: it is raised on every surface of the QI and
    li383 files, by maxima outside the wells or by ripples of 1e-4 of the
    well's depth.
  * uncovered length: where consecutive wells of a line picked different
    maxima, the tiled flock moves the boundary to the higher one. The moved
    wells make delta_eta and the well length jump along the label, so their
    Fourier modes decay slowly. Threshold UNCOVERED_LIMIT = 1e-3 of the
    lines' length (what the library's flock left uncovered), the relative
    limit the library itself puts on the sine parts of the same sums.
  * the sine parts of delta_eta (d_B, Lambda_B) and of the aspect-ratio
    deviation (d_A, Lambda_A) over the label: beyond the library's limit
    (1e-3 of the cosine parts) the symmetric part that the formulas drop is
    not small. On a tiled flock a sine part can also come from a tie: a
    boundary that stellarator symmetry maps onto itself lies between two
    maxima of equal height, and ending it at either one makes the flock
    asymmetric although the field is not (tiled_flock.h).
  * a failed plausibility check of the field (stellarator symmetry, the
    origin at the minimum of B): the per-line construction assumes both.
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

__all__ = ["Omnigeneity", "Trust", "COEFFICIENTS", "judge", "untrusted_names"]

#: Largest share of the lines' length in no well of the flock used.
COVERAGE_LIMIT = 1e-3
#: Smallest share of the lines that the library's flock of a helicity must
#: cover for the helicity to be the field's own.
HELICITY_COVERAGE = 0.5
#: Largest |f_t - grid average| (128 x 128 grid of the same surface) for a
#: trusted f_t; the flock and the grid agree to 1.4e-4 or better where the
#: lines are covered.
GRID_AGREEMENT = 1e-3
#: Largest mean over the lines of sqrt(relative depth of the deepest
#: sub-well).
SUB_WELL_LIMIT = 0.1
#: Largest share of the lines' length left uncovered by the library's flock.
UNCOVERED_LIMIT = 1e-3

#: The coefficients judged, by their field names in `quor.Result`.
COEFFICIENTS = ("trapped_fraction", "lambda_lc", "remainder", "lambda_a", "lambda_b", "lambda_s",
                "nu_star_crit", "d_a", "d_b")


@dataclass(frozen=True)
class Trust:
    """Whether one coefficient can be trusted, and why (or why not).

    Attributes:
        ok: True when every assumption of the coefficient's construction
            holds within its threshold (see `quor._trust`).
        reason: one line: the measures that decided, with their limits.
    """

    ok: bool
    reason: str


@dataclass(frozen=True)
class Omnigeneity:
    """Measures of how far the field on the surface is from what the flock
    construction assumes (all shares are dimensionless).

    Attributes:
        flock: "library" (the library's flock, its wells cover the lines)
            or "tiled" (boundaries moved so that the wells tile every line).
        n_fieldlines: lines of the flock.
        split_fraction: share of the lines with more than two maxima of B
            per period (a maximum strictly inside the well).
        split_lines_library: lines with more than two maxima in the
            library's search window of 1.5 periods (what raises
            `Result.split_maxima`).
        sub_well_depth: the deepest sub-well of the flock: prominence of its
            maximum over the depth of its well.
        sub_well_weight: mean over the lines of sqrt(relative depth of the
            line's deepest sub-well), about the share of trapped particles
            that the per-line integrals misplace.
        coverage_library: share of the lines' length inside a well of the
            library's flock (NaN when it cannot be measured).
        worst_line_library: the same for the least covered closed line.
        coverage: share of the lines' length inside a well of the flock
            used.
        moved_boundaries: boundaries the tiled flock moved to the higher
            maximum.
        tied_boundaries: of those, boundaries between maxima of equal height
            (within the pick tolerance), where a symmetric field can give an
            asymmetric flock.
        sine_part_delta_eta: sum |sin| / sum |cos| of the modes of
            delta_eta over the label.
        sine_part_aspect_ratio: the same for the aspect-ratio deviation.
        sine_part_limit: the library's limit for both (1e-3).
        failed_checks: names of the plausibility checks the field failed.
        trapped_fraction_grid: f_t from a grid average over the surface.
    """

    flock: str
    n_fieldlines: int
    split_fraction: float
    split_lines_library: int
    sub_well_depth: float
    sub_well_weight: float
    coverage_library: float
    worst_line_library: float
    coverage: float
    moved_boundaries: int
    tied_boundaries: int
    sine_part_delta_eta: float
    sine_part_aspect_ratio: float
    sine_part_limit: float
    failed_checks: tuple[str, ...] = ()
    trapped_fraction_grid: Optional[float] = None


def _covered(o: Omnigeneity) -> Optional[str]:
    if not o.coverage >= 1 - COVERAGE_LIMIT:
        return (f"the wells cover {o.coverage:.6f} of the field lines "
                f"(limit 1 - {COVERAGE_LIMIT:g})")
    return None


def _helicity(o: Omnigeneity) -> Optional[str]:
    if not o.coverage_library >= HELICITY_COVERAGE:
        return (f"the wells of this helicity hold only {o.coverage_library:.2f} of the lines "
                f"(limit {HELICITY_COVERAGE:g}): the contours of B do not have it")
    return None


def _grid(o: Omnigeneity, f_t: Optional[float]) -> Optional[str]:
    if f_t is None or o.trapped_fraction_grid is None:
        return None
    diff = f_t - o.trapped_fraction_grid
    if not abs(diff) <= GRID_AGREEMENT:
        return f"f_t differs from the grid average by {diff:.2e} (limit {GRID_AGREEMENT:g})"
    return None


def _per_line(o: Omnigeneity) -> list[str]:
    out = []
    if not o.sub_well_weight <= SUB_WELL_LIMIT:
        out.append(f"sub-well weight {o.sub_well_weight:.3f} > {SUB_WELL_LIMIT:g} "
                   f"({o.split_fraction:.0%} of the lines have a sub-well)")
    uncovered = 1 - o.coverage_library
    if not uncovered <= UNCOVERED_LIMIT:
        out.append(f"{uncovered:.2e} of the lines' length outside the library's wells "
                   f"(limit {UNCOVERED_LIMIT:g})")
    if o.failed_checks:
        out.append("failed checks: " + ", ".join(o.failed_checks))
    return out


def _sine(value: float, limit: float, what: str) -> Optional[str]:
    if not value <= limit:
        return f"sine part of {what} {value:.2e} > {limit:.0e}"
    return None


def judge(o: Omnigeneity, trapped_fraction: Optional[float],
          helicity_note: Optional[str] = None) -> dict[str, Trust]:
    """`Trust` of every coefficient of `COEFFICIENTS` from the measures `o`
    (see the module's docstring for the thresholds); `helicity_note`, when
    given, says why the helicity of the surface is in doubt, which affects
    every coefficient but f_t."""
    averages = [r for r in (_covered(o), _grid(o, trapped_fraction)) if r]
    helical = averages + [r for r in (_helicity(o), helicity_note) if r]
    per_line = helical + _per_line(o)
    eta = _sine(o.sine_part_delta_eta, o.sine_part_limit, "delta eta")
    aspect = _sine(o.sine_part_aspect_ratio, o.sine_part_limit, "the aspect-ratio deviation")
    reasons = {
        "trapped_fraction": averages, "lambda_lc": helical, "lambda_s": helical,
        "remainder": per_line, "nu_star_crit": per_line,
        "lambda_a": per_line + ([aspect] if aspect else []),
        "d_a": per_line + ([aspect] if aspect else []),
        "lambda_b": per_line + ([eta] if eta else []),
        "d_b": per_line + ([eta] if eta else []),
    }
    out = {}
    for name in COEFFICIENTS:
        why = reasons[name]
        if why:
            out[name] = Trust(False, "; ".join(why))
        else:
            out[name] = Trust(True, f"{o.flock} flock covers the lines" if name in
                              ("trapped_fraction", "lambda_lc", "lambda_s") else
                              f"sub-well weight {o.sub_well_weight:.3f}, "
                              f"{max(1 - o.coverage_library, 0.0):.1e} outside the "
                              "library's wells, "
                              "sine parts within the limit")
    return out


def untrusted_names(trusted: dict[str, Trust]) -> str:
    """The names of the coefficients not trusted, separated by blanks (the
    ``untrusted`` column of a table)."""
    return " ".join(name for name in COEFFICIENTS if name in trusted and not trusted[name].ok)
