"""What the library prints while it computes, sorted for the user.

The library writes warnings and, in unsafe mode, the explanations of failed
plausibility checks as free text on its standard streams. `classify` turns
that text into one line per finding, each naming the outputs it concerns,
and leaves out round-off noise; the full text stays in
`Result.library_output`.
"""
from __future__ import annotations

import re
from collections.abc import Sequence

#: A symmetric part of a deviation sum is round-off when it lies below this
#: (absolute; the sums are products of per-line quantities of order one over
#: a few hundred lines, whose rounding is about 1e-14) or below this share
#: of the antisymmetric part. The library warns from a ratio of 1e-12 on,
#: which a tokamak (both parts ~1e-32) meets with ratios of 5 or 25.
SYMMETRIC_PART_NOISE = 1e-14
SYMMETRIC_PART_SHARE = 1e-9

SPLIT_MAXIMA = ("maxima split on some field lines (more than two maxima of B per period; the largest "
                "of each half period used): d_A, d_B, Lambda_A and Lambda_B cannot be trusted")
# The outputs the library's split-maxima warning concerns, as fields of Result
# and as their symbols.
SPLIT_CONCERNS = (("d_a", "d_A"), ("d_b", "d_B"), ("lambda_a", "Lambda_A"), ("lambda_b", "Lambda_B"))


def split_maxima_graded(trusted: dict) -> str:
    """The split-maxima warning once the surface's coefficients are graded
    (`Result.trusted`): a split line alone does not condemn a coefficient, so
    the warning names only those the grading does not trust, or says that it
    keeps them all."""
    bad = [symbol for name, symbol in SPLIT_CONCERNS if name in trusted and not trusted[name].ok]
    head = "maxima split on some field lines (more than two maxima of B per period)"
    if not bad:
        return (f"{head}: outside the wells or too shallow to matter (Result.omnigeneity); "
                "d_A, d_B, Lambda_A and Lambda_B stay trusted")
    return f"{head}: {', '.join(bad)} cannot be trusted (why: Result.trusted)"


def grade_split_warning(warnings: list[str], trusted: dict) -> list[str]:
    """`warnings` with the split-maxima warning (the library's, or an earlier
    grading of it) graded by `trusted`."""
    head = SPLIT_MAXIMA.split(" (", 1)[0]
    return [split_maxima_graded(trusted) if w.startswith(head) else w for w in warnings]

# (phrase of the library's text, the finding, the outputs it concerns)
_CHECKS = (
    ("violates stellarator symmetry", "failed check (unsafe): the field violates stellarator symmetry",
     "every output is questionable"),
    ("must be a global and local minimum", "failed check (unsafe): the origin does not look like the "
     "minimum of B", "every output is questionable"),
    ("non-vanishing sin part of delta aspect ratio", "failed check (unsafe): sine part of the lines' "
     "bounce-integral spread over the labels", "d_A and Lambda_A are questionable"),
    ("non-vanishing sin part of delta eta", "failed check (unsafe): sine part of delta eta (the offset of "
     "the lower maxima) over the labels", "d_B and Lambda_B are questionable"),
)

_SYMMETRIC = re.compile(r"warning: non-vanishing symmetric part of deviation ([AB])")

_SPLIT_LINES = (
    "warning in make_flock_from_labels",
    "The provided field violates omnigeneity too strongly!",
    "-> Found more than two local maxima per period for at least one fieldline!",
    "Calculation done with biggest maximum in each half period!",
    "Final result for bootstrap deviation can not be trusted!",
)


def _number(text: str) -> float:
    try:
        return float(text.replace("D", "E").replace("d", "e"))
    except ValueError:
        return float("nan")


def _symmetric_part(lines: Sequence[str], i: int) -> tuple[str, float, float, int]:
    """(A or B, symmetric part, antisymmetric part, lines used) of the
    library's block that starts at line i."""
    which = _SYMMETRIC.match(lines[i]).group(1)  # type: ignore[union-attr]
    sym = anti = float("nan")
    used = 1
    for line in lines[i + 1:i + 4]:
        if line.startswith("symmetric:"):
            sym = _number(line.split(":", 1)[1].strip())
        elif line.startswith("antisymmetric:"):
            anti = _number(line.split(":", 1)[1].strip())
        elif not line.startswith("ratio:"):
            break
        used += 1
    return which, sym, anti, used


def is_noise(symmetric: float, antisymmetric: float) -> bool:
    """Whether a symmetric part of a deviation sum is round-off (see
    SYMMETRIC_PART_NOISE)."""
    return abs(symmetric) < SYMMETRIC_PART_NOISE or abs(symmetric) < SYMMETRIC_PART_SHARE * abs(antisymmetric)


def classify(lines: Sequence[str]) -> list[str]:
    """The findings in the library's output `lines` (stripped, non-empty),
    one line each, naming the outputs they concern, once each; round-off
    noise left out. Lines it does not know are kept as they are."""
    found: list[str] = []

    def add(text: str) -> None:
        if text not in found:
            found.append(text)

    i = 0
    while i < len(lines):
        line = lines[i]
        if set(line) <= {"-"}:  # the rules around the library's blocks
            i += 1
            continue
        if line.startswith(_SPLIT_LINES):
            add(SPLIT_MAXIMA)
            i += 1
            continue
        if _SYMMETRIC.match(line):
            which, sym, anti, used = _symmetric_part(lines, i)
            if not is_noise(sym, anti):
                add(f"symmetric part of the deviation sum {which} is {sym:.2g} against an antisymmetric "
                    f"part of {anti:.2g}: d_{which} and Lambda_{which} are questionable")
            i += used
            continue
        check = next((c for c in _CHECKS if c[0] in line), None)
        if check is not None:
            add(f"{check[1]}: {check[2]}")
            i += 1
            # the explanatory lines that follow belong to the same finding
            while i < len(lines) and re.match(r"(sin part|cos part|symmetry violation|\(theta=phi=0\)|"
                                              r"Origin of provided field)", lines[i]):
                i += 1
            continue
        add(line)
        i += 1
    return found


def summary(warnings: Sequence[str]) -> str:
    """The warnings of one result on one line (for a table cell)."""
    return " | ".join(warnings)
