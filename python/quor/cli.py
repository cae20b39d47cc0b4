"""The `quor` command line: coefficients of one surface, radial profiles,
batches of equilibria, and pictures of them.

A thin layer over the package: it parses, calls `quor.compute`, `quor.scan`,
`quor.batch`, `quor.plot_surface` or `quor.plot_profile`, and formats.
"""
from __future__ import annotations

import argparse
import inspect
import json
import math
import os
import re
import shlex
import sys
from collections.abc import Sequence
from typing import Any, Optional

from . import __version__
from ._errors import NotOmnigenousError, QuorError, StopError
from ._results import Result
from ._table import format_number as _number

PROG = "quor"

#: exit statuses
OK = 0
FAILED = 1  # the computation failed: the library stopped, or the field is not omnigenous enough
BAD_INPUT = 2  # wrong arguments, a missing or unreadable file (argparse uses 2 as well)
SOME_FAILED = 3  # a scan or batch finished, but some surfaces failed (their rows say why)

EPILOG = f"""\
exit status: {OK} success; {FAILED} the computation failed (the library stopped, no
helicity computed, or with --strict none passed the plausibility checks); {BAD_INPUT} bad input (arguments, a
missing or unreadable file); {SOME_FAILED} a scan or batch finished but some surfaces
failed (their rows carry the reason in the 'error' column); 141 the reader of
standard output closed it early (e.g. quor run ... | head).

s is the normalised toroidal flux of a surface, in (0, 1]; rho = sqrt(s).
What each coefficient is (formula, units, signs, convergence): help(quor.Result)
and docs/coefficients.md."""

# (field of quor.Result, label (its column name), unit) of the coefficient table
QUANTITIES = [
    ("trapped_fraction", "f_t", ""),
    ("lambda_lc", "lambda_LC", ""),
    ("remainder", "remainder", ""),
    ("lambda_a", "Lambda_A", ""),
    ("lambda_b", "Lambda_B", ""),
    ("lambda_s", "Lambda_S", ""),
    ("nu_star_crit", "nu_star_crit", ""),
    ("dr_datheta", "dr_dA_theta", "1/(T m)"),
    ("d_a", "d_A", "T m^1/2"),
    ("d_b", "d_B", "T"),
]
AVERAGES = [
    ("normalization", "normalization (surface integral of 1/B^2)", "1/T^2"),
    ("b_squared", "<B^2>", "T^2"),
    ("sqrt_one_minus_eta_b_b", "<sqrt(1 - eta_b B)>", ""),
    ("nabla_s", "<|grad s|>", "1/m"),
]

# Python keywords in the package's messages, and the flags that set them
_FLAGS = {"unsafe=True": "--unsafe", "interpolate=True": "--interpolate", "strict=True": "--strict",
          "strict=False": "leaving out --strict",
          "grid_refinement": "--grid-refinement", "max_n_fieldlines": "--max-fieldlines", "n_eta": "--n-eta"}


def in_flags(text: str) -> str:
    """A message of the package in the command line's terms: the keyword
    arguments it names become the flags that set them."""
    for keyword, flag in _FLAGS.items():
        text = re.sub(rf"(?<![\w-]){re.escape(keyword)}(?![\w])", flag, text)
    return text


class _UsageError(Exception):
    """A bad argument found after parsing (reported like argparse's own)."""


def _compute_default(name: str) -> str:
    """The default of one keyword of `quor.compute`, for the help texts."""
    from ._compute import compute

    try:
        parameter = inspect.signature(compute).parameters.get(name)
    except (TypeError, ValueError):
        parameter = None
    if parameter is None or parameter.default is inspect.Parameter.empty:
        return "quor.compute's default"
    return repr(parameter.default)


def _helicity(text: str) -> Any:
    if text.strip().lower() == "auto":
        return "auto"
    parts = text.split(",")
    try:
        m, n = (int(p) for p in parts)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a helicity: give M,N (whole numbers, e.g. 1,0 or 0,5) or auto"
        ) from None
    return (m, n)


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} must be at least 1")
    return value


def _single_s(text: str) -> float:
    from ._scan import parse_s

    try:
        values = parse_s(text)
    except ValueError as err:
        raise argparse.ArgumentTypeError(str(err)) from None
    if isinstance(values, str) or len(values) != 1:
        raise argparse.ArgumentTypeError(f"{text!r}: give one surface here, e.g. 0.5")
    return values[0]


def _s_list(text: str) -> Any:
    from ._scan import parse_s

    try:
        return parse_s(text)
    except ValueError as err:
        raise argparse.ArgumentTypeError(str(err)) from None


def _add_compute_options(parser: argparse.ArgumentParser, *, coefficients: bool = True,
                         single_input: bool = True) -> None:
    group = parser.add_argument_group("computation")
    group.add_argument(
        "--helicity", type=_helicity, default="auto", metavar="M,N",
        help="helicity of the contours of |B| as read off the spectrum: M poloidal, N toroidal "
             "(N = 0 or the number of field periods), e.g. 1,0 for quasi-axisymmetry, 0,5 for "
             "W7-X; 'auto' (default) tries the candidates of the spectrum and reports its choice",
    )
    group.add_argument(
        "--strict", action="store_true",
        help="refuse a surface on which no helicity passes every plausibility check of the library "
             "(not omnigenous enough), on the library's flock as it is (default: off: the wells "
             "tile the field lines, the surface computes and the result says which coefficients "
             "are trusted and why)",
    )
    group.add_argument(
        "--unsafe", action="store_true",
        help="with --strict, compute even when the field fails the plausibility checks (the "
             "result reports the number of failed checks) (default: off)",
    )
    group.add_argument(
        "--max-fieldlines", type=_positive_int, dest="max_n_fieldlines", metavar="N",
        help=f"upper bound on the number of field lines of the flock (default {_compute_default('max_n_fieldlines')})",
    )
    group.add_argument(
        "--field", choices=("equilibrium", "splines"), default=None,
        help="which |B| of a VMEC wout file: 'equilibrium' (default), VMEC's own |B| (bmnc on its "
             "half-grid surfaces) taken to Boozer angles and splined in s across those surfaces; "
             "'splines', the library's Boozer transform of its splines of R, Z and lambda (what "
             "--grid-refinement, --mboz and --nboz set)",
    )
    group.add_argument(
        "--interpolate", action="store_true",
        help="for a boozmn or .bc file: spline every quantity in s (cubic) across the file's "
             "surfaces, so S need not be one of them (default: off, S must lie within 1e-4 of a "
             "surface of the file)",
    )
    group.add_argument(
        "--grid-refinement", type=_positive_int, dest="grid_refinement", metavar="N",
        help=f"angular refinement of the Boozer splines of a VMEC wout file with --field splines (1 to 20): the spline grid "
             f"has N x mpol by N x ntor x nfp intervals; more is finer and takes more memory (default "
             f"{_engine_default()}; lowered, with a warning in the result, only when the load would take "
             f"more than 3/4 of the memory available)",
    )
    if single_input:
        group.add_argument(
            "--mboz", type=_positive_int, metavar="M",
            help="instead of --grid-refinement, with --field splines: the Boozer resolution in "
                 "booz_xform's terms, M poloidal modes; the refinement taken is the smallest N with N x mpol >= 2 M + 1 and "
                 "N x ntor >= 2 nboz + 1 (two spline nodes per wavelength of the highest mode)",
        )
        group.add_argument(
            "--nboz", type=_positive_int, metavar="N",
            help="with or without --mboz: N toroidal modes per field period (default for either: the "
                 "file's own mpol or ntor)",
        )
    if coefficients:
        group.add_argument(
            "--n-eta", type=_positive_int, dest="n_eta", metavar="N",
            help=f"number of eta (inverse field strength) nodes of the bounce integrals of lambda_LC "
                 f"(default {_compute_default('n_eta')})",
        )
        group.add_argument(
            "--accuracy", choices=("fast", "reference"), default=None,
            help="bounce integrals of f_t, lambda_LC and the remainder: 'fast' (default), a fixed "
                 "Gauss-Legendre rule with the adaptive quadrature where it does not converge "
                 "(f_t within about 1e-6 of 'reference'); 'reference', the adaptive quadrature "
                 "for every integral, several times slower",
        )


def _engine_default() -> int:
    from ._engine import GRID_REFINEMENT

    return GRID_REFINEMENT


def _compute_options(args: argparse.Namespace) -> dict[str, Any]:
    options: dict[str, Any] = {"helicity": args.helicity, "unsafe": args.unsafe}
    if args.strict:
        options["strict"] = True
    if args.interpolate:
        options["interpolate"] = True
    for name in ("max_n_fieldlines", "n_eta", "grid_refinement", "accuracy", "field"):
        if getattr(args, name, None) is not None:
            options[name] = getattr(args, name)
    return options


def _add_input(parser: argparse.ArgumentParser, what: str) -> None:
    parser.add_argument("file", nargs="?", metavar="FILE", help=f"{what} (VMEC wout or boozmn netCDF file, or .bc Boozer-coordinate text file)")
    parser.add_argument(
        "--example", action="store_true",
        help="use the bundled equilibrium instead of FILE: the precise quasi-axisymmetric "
             "stellarator of Landreman & Paul (2021), reactor scale, nfp = 2",
    )


def _input(args: argparse.Namespace) -> str:
    if args.example and args.file:
        raise _UsageError("give either FILE or --example, not both")
    if args.example:
        from .examples import precise_qa

        path = str(precise_qa())
    elif not args.file:
        raise _UsageError("no input: give a FILE, or --example for the bundled equilibrium")
    else:
        path = args.file
    _check_applies(args, [path])
    if getattr(args, "mboz", None) or getattr(args, "nboz", None):
        args.grid_refinement = _refinement_of_boozer_resolution(args, path)
    return path


def refinement_for(mpol: int, ntor: int, mboz: Optional[int], nboz: Optional[int]) -> int:
    """The Boozer grid refinement N whose spline nodes sample a Boozer
    spectrum of mboz poloidal and nboz toroidal modes (per period) at two
    nodes per wavelength of its highest mode: the smallest N with
    N mpol >= 2 mboz + 1 and N ntor >= 2 nboz + 1 (a missing one counts as
    the file's own mpol or ntor), at least 1."""
    mboz = mpol if mboz is None else mboz
    nboz = ntor if nboz is None else nboz
    need = [math.ceil((2 * mboz + 1) / max(mpol, 1))]
    if ntor > 0:
        need.append(math.ceil((2 * nboz + 1) / ntor))
    return max(1, *need)


def _refinement_of_boozer_resolution(args: argparse.Namespace, path: str) -> int:
    from ._inputs import detect
    from ._sources import read_wout

    flags = " ".join(f"--{name} {getattr(args, name)}" for name in ("mboz", "nboz") if getattr(args, name))
    if args.grid_refinement is not None:
        raise _UsageError(f"{flags} sets the Boozer grid refinement: give it or --grid-refinement, not both")
    try:
        kind = detect(path)
    except (OSError, ValueError):
        return None  # type: ignore[return-value]  # the computation names the fault
    if kind != "wout":
        raise _UsageError(f"{flags} is for the Boozer transform of a VMEC wout file; {path} is "
                          f"{_KIND_NAMES.get(kind, kind)}")
    wout = read_wout(path)
    refinement = refinement_for(wout.mpol, wout.ntor, args.mboz, args.nboz)
    if refinement > 20:
        raise _UsageError(f"{flags} needs a Boozer grid refinement of {refinement} for mpol {wout.mpol}, "
                          f"ntor {wout.ntor}; at most 20 is possible")
    if not args.quiet:
        print(f"{PROG}: {flags}: Boozer grid refinement {refinement} (mpol {wout.mpol}, ntor {wout.ntor})",
              file=sys.stderr)
    return refinement


# (option, its dest, the input kinds it applies to, what it is for)
_KIND_OPTIONS = [
    ("--grid-refinement", "grid_refinement", {"wout"}, "the Boozer transform of a VMEC wout file"),
    ("--interpolate", "interpolate", {"boozmn", "bc"}, "the surfaces of a boozmn or .bc file"),
    ("--field", "field", {"wout"}, "the |B| of a VMEC wout file"),
]
_KIND_NAMES = {"wout": "a VMEC wout file", "boozmn": "a boozmn file", "bc": "a .bc file"}


def _check_applies(args: argparse.Namespace, paths: Sequence[str]) -> None:
    """Refuses an option that applies to none of the inputs (a file that
    cannot be read is left to the computation, which names the fault)."""
    from ._inputs import detect

    asked = [o for o in _KIND_OPTIONS if getattr(args, o[1], None)]
    if not asked:
        return
    kinds = {}
    for path in paths:
        try:
            kinds[path] = detect(path)
        except (OSError, ValueError):
            continue
    if not kinds:
        return
    for flag, _, applies, purpose in asked:
        if not applies & set(kinds.values()):
            path, kind = next(iter(kinds.items()))
            what = _KIND_NAMES.get(kind, kind) if len(kinds) == 1 else "none of them"
            raise _UsageError(f"{flag} is for {purpose}; {path if len(kinds) == 1 else 'the inputs'} "
                              f"{'is ' + what if len(kinds) == 1 else 'are ' + what}")


def _add_quiet(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--quiet", "-q", action="store_true",
        help="no progress on standard error: neither the loader's lines ('Splining VMEC data...') nor a "
             "progress bar (default: shown; results, warnings and errors are written either way)",
    )


def _add_parallel(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("parallel work")
    group.add_argument(
        "--jobs", "-j", type=_positive_int, default=1, metavar="N",
        help="number of local worker processes; each loads the equilibrium once and computes "
             "its share of the surfaces (default 1)",
    )
    group.add_argument(
        "--dask", metavar="ADDRESS",
        help="run on the Dask cluster whose scheduler listens at ADDRESS (e.g. tcp://10.0.0.5:8786) "
             "instead of locally; needs the optional dependency dask[distributed], and the files "
             "must be readable by the cluster's workers under the same path",
    )
    group.add_argument(
        "--no-progress", dest="progress", action="store_false",
        help="no progress bar (it shows only on a terminal anyway)",
    )


def _add_surface(parser: argparse.ArgumentParser, *, single: bool) -> None:
    group = parser.add_mutually_exclusive_group(required=not single)
    if single:
        group.add_argument("--s", type=_single_s, metavar="S",
                           help="the surface, as normalised toroidal flux in (0, 1] (default 0.5)")
        group.add_argument("--rho", type=_single_s, metavar="RHO",
                           help="the surface as rho = sqrt(s) in (0, 1] instead of --s")
    else:
        group.add_argument("--s", type=_s_list, metavar="S",
                           help="the surfaces: start:stop:count (both ends included, e.g. 0.1:0.9:17), "
                                "a list (0.2,0.5,0.8), one value, or 'all' (every surface of a boozmn or "
                                ".bc file, the radial grid of a VMEC file); s is the normalised toroidal "
                                "flux, in (0, 1]")
        group.add_argument("--rho", type=_s_list, metavar="RHO",
                           help="the surfaces as rho = sqrt(s) in (0, 1] instead of --s, in the same "
                                "forms (e.g. 0.1:0.9:9 is evenly spaced in rho)")


def _surfaces(args: argparse.Namespace) -> Any:
    """The s of one surface (run, plot) or the list of s (scan, batch),
    from --s or --rho."""
    rho = getattr(args, "rho", None)
    if rho is None:
        return 0.5 if args.s is None else args.s
    if isinstance(rho, str):  # 'all'
        return rho
    if isinstance(rho, list):
        return [r * r for r in rho]
    return rho * rho


def _add_output(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("output (default: a short table on standard output)")
    out = group.add_mutually_exclusive_group()
    out.add_argument(
        "--csv", metavar="FILE",
        help="write the table as CSV: a first '#' line with quor's version, the command and the "
             "inputs with their SHA-256, then one row per surface with s, rho, the coefficients "
             "(f_t, lambda_LC, ...: docs/coefficients.md), helicity, view, settings and warnings; "
             "empty cells and the reason in 'error' for a failed surface; - for standard output",
    )
    out.add_argument(
        "--json", metavar="FILE",
        help="write every field of every surface as JSON (an object: quor's version, the command, the "
             "inputs and their SHA-256, and 'results', one entry per surface); - for standard output",
    )


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Neoclassical coefficients of the bootstrap current on flux surfaces of nearly "
                    "omnigenous stellarators: f_t, lambda_LC, Lambda_A, Lambda_B, Lambda_S, nu*_crit, "
                    "dr/dA_theta, d_A, d_B.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    def command(name: str, summary: str, description: str) -> argparse.ArgumentParser:
        return commands.add_parser(name, help=summary, description=description, epilog=EPILOG,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)

    run = command("run", "coefficients on one surface",
                  "Computes every coefficient on one flux surface and prints them as a table "
                  "(or JSON).")
    _add_input(run, "the equilibrium")
    _add_surface(run, single=True)
    run.add_argument("--json", action="store_true",
                     help="print the result as a JSON object instead of the table: quor's version, the command, the "
                          "input and its SHA-256, and 'result' with every field")
    _add_quiet(run)
    _add_compute_options(run)

    scan = command("scan", "radial profile of one equilibrium",
                   "Computes the coefficients on many surfaces of one equilibrium: one row per s, "
                   "in the order given. A surface that fails keeps its row (empty values, the "
                   "reason in 'error'); the others go on.")
    _add_input(scan, "the equilibrium")
    _add_surface(scan, single=False)
    _add_parallel(scan)
    _add_output(scan)
    _add_quiet(scan)
    _add_compute_options(scan)

    batch = command("batch", "the same surfaces of many equilibria",
                    "Computes the coefficients on the same surfaces of every file: one row per "
                    "(file, s), grouped by file. A file that cannot be read, or a surface that "
                    "fails, keeps its rows with the reason in 'error'; the others go on.")
    batch.add_argument("files", nargs="+", metavar="FILE", help="the equilibria (VMEC wout, boozmn or .bc files)")
    _add_surface(batch, single=False)
    _add_parallel(batch)
    _add_output(batch)
    _add_quiet(batch)
    _add_compute_options(batch, single_input=False)

    plot = command("plot", "|B| on a surface with the flock's field lines",
                   "Draws |B| on one flux surface over one field period centred on the minimum of B, "
                   "in the Boozer angles the computation used (after the convention view, if one was "
                   "applied), with a few field lines of the flock, the two maxima of B that bound "
                   "each of them, and the bounding maxima of every line.")
    _add_input(plot, "the equilibrium")
    _add_surface(plot, single=True)
    plot.add_argument("-o", "--output", required=True, metavar="FILE",
                      help="the picture to write; its format follows the extension (png, pdf, svg)")
    plot.add_argument("--lines", type=_positive_int, metavar="K",
                      help="draw K field lines of the flock and, in a second panel, B along each of them "
                           "between its bounding maxima (the bounce points of the barely trapped) with "
                           "the trapped-passing boundary 1/eta_b (default: 6 lines, no second panel)")
    _add_quiet(plot)
    _add_compute_options(plot, coefficients=False)

    _add_bootstrap(command)
    _add_self_consistent(command)

    plot_scan = command("plot-scan", "profiles from a scan's table",
                        "Draws f_t, lambda_LC, Lambda_A, Lambda_B and nu*_crit against s from a "
                        "table written by 'quor scan' or 'quor batch' (--csv or --json); one curve "
                        "per file of a batch. Failed surfaces leave gaps. A table written by "
                        "'quor bootstrap' gives <j.B> and the enclosed toroidal current instead.")
    plot_scan.add_argument("table", metavar="TABLE", help="a CSV or JSON table written by scan or batch")
    plot_scan.add_argument("-o", "--output", required=True, metavar="FILE",
                           help="the picture to write; its format follows the extension (png, pdf, svg)")
    return parser


# --- formatting -----------------------------------------------------------

def format_result(result: Result) -> str:
    """The coefficient table of one surface, as printed by `quor run`
    (labels are the column names of the CSV; docs/coefficients.md)."""
    lines = [f"input:    {result.source}",
             f"surface:  {result.surface or f's = {result.s}'}"
             + (f"  (rho = {result.rho:.6g})" if result.rho is not None else "")]
    if result.helicity is not None:
        lines.append(f"helicity: (M, N) = ({result.helicity[0]}, {result.helicity[1]})")
    if result.view:
        lines.append(f"view:     {result.view}")
    if result.settings:
        lines.append("settings: " + ", ".join(f"{k} = {v}" for k, v in result.settings.items()))
    lines.append("")
    rows: list[tuple[str, Any]] = []
    rows.append(("iota", result.iota))
    rows.append(("iota of the flock (rational)", result.iota_rational))
    rows.append(("field lines", result.n_fieldlines))
    rows.append(("maxima split", result.split_maxima))
    for name, label, unit in QUANTITIES:
        rows.append((f"{label} [{unit}]" if unit else label, getattr(result, name)))
    if result.surface_averages is not None:
        for name, label, unit in AVERAGES:
            rows.append((f"{label} [{unit}]" if unit else label, getattr(result.surface_averages, name)))
    if result.failed_checks:
        rows.append(("failed plausibility checks", result.failed_checks))
    width = max(len(label) for label, _ in rows)
    trusted = result.trusted or {}
    labels = {label: name for name, label, _ in QUANTITIES}
    lines.append(f"{'quantity':<{width}}  {'value':>24}" + ("  trusted" if trusted else ""))
    for label, value in rows:
        trust = trusted.get(labels.get(label.split(" [")[0], ""))
        mark = "" if trust is None else ("  yes" if trust.ok else "  NO")
        lines.append(f"{label:<{width}}  {_number(value):>24}{mark}")
    o = result.omnigeneity
    if o is not None:
        lines.append("")
        lines.append(f"flock: {o.flock} ({o.moved_boundaries} boundaries moved); the library's flock "
                     f"covers {o.coverage_library:.6f} of the lines; {o.split_fraction:.0%} of the "
                     f"lines have a sub-well (weight {o.sub_well_weight:.3f}); sine parts of delta "
                     f"eta {o.sine_part_delta_eta:.1e}, of the aspect-ratio deviation "
                     f"{o.sine_part_aspect_ratio:.1e} (limit {o.sine_part_limit:.0e})")
        untrusted = [(name, t) for name, t in trusted.items() if not t.ok]
        if untrusted:
            lines.append("not trusted:")
            lines.extend(f"  {name}: {t.reason}" for name, t in untrusted)
    if result.grad_s_assumed:
        lines.append("")
        lines.append("|grad s| = 1 was assumed: dr_dA_theta and what depends on it hold up to that factor.")
    if result.warnings:
        lines.append("")
        lines.append("warnings:")
        lines.extend(f"  {in_flags(w)}" for w in result.warnings)
    return "\n".join(lines)


def _write(text: str, target: str) -> None:
    if target == "-":
        sys.stdout.write(text)
        return
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


# --- commands -------------------------------------------------------------

def _show_loader_line(line: str) -> None:
    """A worker's output callback: the lines the library prints while it
    loads an equilibrium go to standard error as they come (standard output
    stays for the result)."""
    from ._worker import is_loader_line

    if is_loader_line(line):
        print(f"  {line.strip()}", file=sys.stderr, flush=True)


def _in_worker(args: argparse.Namespace, function: Any, *f_args: Any, **kwargs: Any) -> Any:
    """Runs a package function with a worker of its own, showing the
    library's loading progress on standard error while it runs (unless
    --quiet)."""
    from ._worker import Worker

    with Worker(on_output=None if args.quiet else _show_loader_line) as worker:
        return function(*f_args, worker=worker, **kwargs)


def _command(args: argparse.Namespace) -> str:
    """The command line as typed, for the header of an output."""
    return " ".join([PROG] + [shlex.quote(a) for a in args.argv])


def _cmd_run(args: argparse.Namespace) -> int:
    from ._compute import compute
    from ._table import describe_inputs

    source = _input(args)
    result = _in_worker(args, compute, source, _surfaces(args), **_compute_options(args))
    if args.json:
        document = {"quor": __version__, "command": _command(args), "inputs": describe_inputs([source]),
                    "result": result.to_dict()}
        print(json.dumps(document, indent=1))
    else:
        print(format_result(result))
    return OK


def _client(address: Optional[str]) -> Any:
    if address is None:
        return None
    try:
        from distributed import Client
    except ImportError:
        raise _UsageError(
            "--dask needs the optional dependency dask[distributed] (pip install 'quor[dask]')"
        ) from None
    try:
        return Client(address, timeout="20s")
    except (OSError, TimeoutError, ValueError) as err:
        raise _UsageError(f"--dask {address}: cannot reach the Dask scheduler ({err})") from None


def _where(results: Sequence[Result], many_sources: bool) -> str:
    """Which surfaces a warning concerns, briefly."""
    def one(r: Result) -> str:
        s = "?" if r.s is None else f"{r.s:.4g}"
        return f"{os.path.basename(r.source)} s={s}" if many_sources else s
    shown = [one(r) for r in results[:6]]
    more = f" and {len(results) - 6} more" if len(results) > 6 else ""
    return ("" if many_sources else "s = ") + ", ".join(shown) + more


def _table_out(args: argparse.Namespace, table: Any) -> int:
    import dataclasses

    # the rows as the command line says them: its flags in the errors and warnings
    table = type(table)([dataclasses.replace(r, error=r.error and in_flags(r.error),
                                             warnings=[in_flags(w) for w in r.warnings]) for r in table],
                        {**table.metadata, "command": _command(args)})
    if args.csv:
        _write(table.to_csv(), args.csv)
    elif args.json:
        _write(table.to_json(), args.json)
    else:
        print(table.format())
    # each warning once, with the surfaces it concerns
    warnings = table.warnings()
    many_sources = len({r.source for r in table}) > 1
    for text, results in warnings.items():
        count = f"{len(results)} of {len(table)} surfaces" if len(table) > 1 else "the surface"
        print(f"{PROG}: warning ({count}: {_where(results, many_sources)}): {text}", file=sys.stderr)
    failed = table.failed
    if failed:
        print(f"{PROG}: {len(failed)} of {len(table)} surfaces failed (see the 'error' column)", file=sys.stderr)
        return SOME_FAILED
    return OK


def _check_output(path: Optional[str]) -> None:
    """Refuses an output file that could not be written, before the work
    that would fill it."""
    if path is None or path == "-":
        return
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise _UsageError(f"{path}: the folder {folder} does not exist")
    if os.path.isdir(path):
        raise _UsageError(f"{path}: is a folder, not a file")
    if not os.access(folder, os.W_OK) or (os.path.exists(path) and not os.access(path, os.W_OK)):
        raise _UsageError(f"{path}: cannot be written (permission denied)")


def _run_table(args: argparse.Namespace, function: Any, first: Any) -> int:
    _check_output(args.csv or args.json)
    client = _client(args.dask)
    try:
        table = function(first, _surfaces(args), jobs=args.jobs, client=client,
                         progress=args.progress and not args.quiet, **_compute_options(args))
    finally:
        if client is not None:
            client.close()
    return _table_out(args, table)


def _cmd_scan(args: argparse.Namespace) -> int:
    from ._scan import scan

    return _run_table(args, scan, _input(args))


def _cmd_batch(args: argparse.Namespace) -> int:
    from ._scan import batch

    _check_applies(args, args.files)
    return _run_table(args, batch, args.files)


def _cmd_plot(args: argparse.Namespace) -> int:
    import matplotlib

    matplotlib.use("Agg")  # files only: no display needed
    from .plotting import plot_surface

    _check_output(args.output)
    shape = {} if args.lines is None else {"max_lines": args.lines, "along_lines": True}
    fig, _ = _in_worker(args, plot_surface, _input(args), _surfaces(args), **shape, **_compute_options(args))
    failure = getattr(fig, "quor_failure", "")
    _save(fig, args.output)
    if failure:
        print(f"{PROG}: the computation fails on this surface (the picture shows what could be built): "
              f"{in_flags(failure)}", file=sys.stderr)
        return FAILED
    return OK


def _cmd_plot_scan(args: argparse.Namespace) -> int:
    import matplotlib

    matplotlib.use("Agg")
    from .plotting import plot_profile

    _check_output(args.output)
    from ._bootstrap import is_bootstrap_table

    if is_bootstrap_table(args.table):
        from ._bootstrap_plot import plot_bootstrap

        fig, _ = plot_bootstrap(args.table)
    else:
        fig, _ = plot_profile(args.table)
    _save(fig, args.output)
    return OK


def _save(fig: Any, path: str) -> None:
    import matplotlib.pyplot as plt

    try:
        fig.savefig(path, dpi=150)
    finally:
        plt.close(fig)
    print(f"wrote {path}")


def _add_bootstrap(command: Any) -> None:
    from ._cli_bootstrap import add_arguments

    add_arguments(command("bootstrap", "<j.B> and the toroidal current from kinetic profiles",
                          BOOTSTRAP_DESCRIPTION))


BOOTSTRAP_DESCRIPTION = (
    "Model: Redl's tokamak formula (Sauter's collisionalities) with quor's f_t and geometric factor of\n"
    "lambda_LC: exact for tokamaks and quasi-symmetric fields, an assumption for other omnigenous ones.\n\n"
    "Computes <j.B>(s) in A T/m^2 and the enclosed toroidal current I_tor(s) in A on the surfaces\n"
    "given, from density and temperature profiles (polynomials in s, lowest power first). Bad\n"
    "profiles are refused before any computation (exit status 2).")


def _cmd_bootstrap(args: argparse.Namespace) -> int:
    from ._cli_bootstrap import run

    return run(args)


def _add_self_consistent(command: Any) -> None:
    from ._cli_selfconsistent import DESCRIPTION, add_arguments

    add_arguments(command("self-consistent", "an equilibrium carrying its own bootstrap current (vmecpp)",
                          DESCRIPTION))


def _cmd_self_consistent(args: argparse.Namespace) -> int:
    from ._cli_selfconsistent import run

    return run(args)


COMMANDS = {
    "run": _cmd_run,
    "scan": _cmd_scan,
    "batch": _cmd_batch,
    "bootstrap": _cmd_bootstrap,
    "self-consistent": _cmd_self_consistent,
    "plot": _cmd_plot,
    "plot-scan": _cmd_plot_scan,
}


def _one_line(err: BaseException) -> str:
    lines = str(err).strip().splitlines()
    return lines[0] if lines else type(err).__name__


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    parser = build_parser()
    argv = list(sys.argv[1:] if argv is None else argv)
    try:
        args = parser.parse_args(argv)
    except SystemExit as stop:  # --help, --version, or a usage error already printed
        return stop.code if isinstance(stop.code, int) else BAD_INPUT
    args.argv = argv
    try:
        status = COMMANDS[args.command](args)
        sys.stdout.flush()  # a closed pipe shows here, not at the interpreter's exit
        return status
    except _UsageError as err:
        print(f"{PROG} {args.command}: error: {err}", file=sys.stderr)
        return BAD_INPUT
    except StopError as err:
        message = err.message.strip() or str(err)
        print(f"{PROG}: the library stopped (exit status {err.exit_status}):", file=sys.stderr)
        print(message, file=sys.stderr)
        return FAILED
    except NotOmnigenousError as err:
        print(f"{PROG}: not omnigenous enough: {in_flags(str(err).strip())}", file=sys.stderr)
        return FAILED
    except QuorError as err:
        if isinstance(err, ValueError):  # a malformed file
            print(f"{PROG}: error: {in_flags(_one_line(err))}", file=sys.stderr)
            return BAD_INPUT
        print(f"{PROG}: error: {in_flags(_one_line(err))}", file=sys.stderr)
        return FAILED
    except BrokenPipeError:
        # the reader of standard output has gone (quor run ... | head): no
        # error to report; Python must not fail flushing the closed pipe at exit
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141
    except (OSError, ValueError) as err:
        text = f"{err.filename}: {err.strerror}" if isinstance(err, OSError) and err.filename and err.strerror \
            else _one_line(err)
        print(f"{PROG}: error: {in_flags(text)}", file=sys.stderr)
        return BAD_INPUT
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    return OK


def entry_point() -> None:
    """The console script `quor`."""
    sys.exit(main())
