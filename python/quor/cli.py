"""The `quor` command line: coefficients of one surface, radial profiles,
batches of equilibria, and pictures of them.

A thin layer over the package: it parses, calls `quor.compute`, `quor.scan`,
`quor.batch`, `quor.plot_surface` or `quor.plot_profile`, and formats.
"""
from __future__ import annotations

import argparse
import inspect
import json
import os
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
exit status: {OK} success; {FAILED} the computation failed (the library stopped, or
no helicity passed the plausibility checks); {BAD_INPUT} bad input (arguments, a
missing or unreadable file); {SOME_FAILED} a scan or batch finished but some surfaces
failed (their rows carry the reason in the 'error' column).

s is the normalised toroidal flux of a surface, in (0, 1]."""

# (field of quor.Result, label, unit) of the coefficient table
QUANTITIES = [
    ("trapped_fraction", "f_t", ""),
    ("lambda_lc", "lambda_LC", ""),
    ("remainder", "non-omnigenous remainder", ""),
    ("lambda_a", "Lambda_A", ""),
    ("lambda_b", "Lambda_B", ""),
    ("lambda_s", "Lambda_S", ""),
    ("nu_star_crit", "nu*_crit", ""),
    ("dr_datheta", "dr/dA_theta", "m/(T m)"),
    ("d_a", "d_A", ""),
    ("d_b", "d_B", ""),
]
AVERAGES = [
    ("normalization", "<normalization>", ""),
    ("b_squared", "<B^2>", "T^2"),
    ("lambda_b", "<lambda_b>", ""),
    ("nabla_s", "<|grad s|>", "1/m"),
]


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


def _add_compute_options(parser: argparse.ArgumentParser, *, coefficients: bool = True) -> None:
    group = parser.add_argument_group("computation")
    group.add_argument(
        "--helicity", type=_helicity, default="auto", metavar="M,N",
        help="helicity of the contours of |B| as read off the spectrum: M poloidal, N toroidal "
             "(N = 0 or the number of field periods), e.g. 1,0 for quasi-axisymmetry, 0,5 for "
             "W7-X; 'auto' (default) tries the candidates of the spectrum and reports its choice",
    )
    group.add_argument(
        "--unsafe", action="store_true",
        help="compute even when the field fails the plausibility checks of near-omnigeneity; the "
             "result reports the number of failed checks (default: off, such a surface fails)",
    )
    group.add_argument(
        "--max-fieldlines", type=_positive_int, dest="max_n_fieldlines", metavar="N",
        help=f"upper bound on the number of field lines of the flock (default {_compute_default('max_n_fieldlines')})",
    )
    group.add_argument(
        "--interpolate", action="store_true",
        help="for a boozmn or .bc file: spline every quantity in s (cubic) across the file's "
             "surfaces, so S need not be one of them (default: off, S must lie within 1e-4 of a "
             "surface of the file)",
    )
    group.add_argument(
        "--grid-refinement", type=_positive_int, dest="grid_refinement", metavar="N",
        help="angular refinement of the Boozer splines of a VMEC file (1 to 20; more is finer and "
             "takes more memory; default: the finest that keeps the load near 1 GB)",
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


def _compute_options(args: argparse.Namespace) -> dict[str, Any]:
    options: dict[str, Any] = {"helicity": args.helicity, "unsafe": args.unsafe}
    if args.interpolate:
        options["interpolate"] = True
    for name in ("max_n_fieldlines", "n_eta", "grid_refinement", "accuracy"):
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

        return str(precise_qa())
    if not args.file:
        raise _UsageError("no input: give a FILE, or --example for the bundled equilibrium")
    return args.file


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


def _add_output(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("output (default: a short table on standard output)")
    out = group.add_mutually_exclusive_group()
    out.add_argument(
        "--csv", metavar="FILE",
        help="write the table as CSV: one row per surface, the scalar fields of quor.Result as "
             "columns (s first), empty cells and the reason in 'error' for a failed surface; - for "
             "standard output",
    )
    out.add_argument(
        "--json", metavar="FILE",
        help="write every field of every surface as a JSON list; - for standard output",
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
    run.add_argument("--s", type=_single_s, default=0.5, metavar="S",
                     help="the surface, as normalised toroidal flux in (0, 1] (default 0.5)")
    run.add_argument("--json", action="store_true",
                     help="print every field of the result as JSON instead of the table")
    _add_compute_options(run)

    scan = command("scan", "radial profile of one equilibrium",
                   "Computes the coefficients on many surfaces of one equilibrium: one row per s, "
                   "in the order given. A surface that fails keeps its row (empty values, the "
                   "reason in 'error'); the others go on.")
    _add_input(scan, "the equilibrium")
    scan.add_argument("--s", type=_s_list, required=True, metavar="S",
                      help="the surfaces: start:stop:count (both ends included, e.g. 0.1:0.9:17), "
                           "a list (0.2,0.5,0.8), one value, or 'all' (every surface of a boozmn or .bc "
                           "file, the radial grid of a VMEC file); s is the normalised toroidal flux, in (0, 1]")
    _add_parallel(scan)
    _add_output(scan)
    _add_compute_options(scan)

    batch = command("batch", "the same surfaces of many equilibria",
                    "Computes the coefficients on the same surfaces of every file: one row per "
                    "(file, s), grouped by file. A file that cannot be read, or a surface that "
                    "fails, keeps its rows with the reason in 'error'; the others go on.")
    batch.add_argument("files", nargs="+", metavar="FILE", help="the equilibria (VMEC wout, boozmn or .bc files)")
    batch.add_argument("--s", type=_s_list, required=True, metavar="S",
                       help="the surfaces of each file, as for scan (start:stop:count, a list, one value, or all)")
    _add_parallel(batch)
    _add_output(batch)
    _add_compute_options(batch)

    plot = command("plot", "|B| on a surface with the flock's field lines",
                   "Draws |B| on one flux surface over one field period centred on the minimum of B, "
                   "in the Boozer angles the computation used (after the convention view, if one was "
                   "applied), with a few field lines of the flock, the two maxima of B that bound "
                   "each of them, and the bounding maxima of every line.")
    _add_input(plot, "the equilibrium")
    plot.add_argument("--s", type=_single_s, default=0.5, metavar="S",
                      help="the surface, as normalised toroidal flux in (0, 1] (default 0.5)")
    plot.add_argument("-o", "--output", required=True, metavar="FILE",
                      help="the picture to write; its format follows the extension (png, pdf, svg)")
    _add_compute_options(plot, coefficients=False)

    plot_scan = command("plot-scan", "profiles from a scan's table",
                        "Draws f_t, lambda_LC, Lambda_A, Lambda_B and nu*_crit against s from a "
                        "table written by 'quor scan' or 'quor batch' (--csv or --json); one curve "
                        "per file of a batch. Failed surfaces leave gaps.")
    plot_scan.add_argument("table", metavar="TABLE", help="a CSV or JSON table written by scan or batch")
    plot_scan.add_argument("-o", "--output", required=True, metavar="FILE",
                           help="the picture to write; its format follows the extension (png, pdf, svg)")
    return parser


# --- formatting -----------------------------------------------------------

def format_result(result: Result) -> str:
    """The coefficient table of one surface, as printed by `quor run`."""
    lines = [f"input:    {result.source}",
             f"surface:  {result.surface or f's = {result.s}'}"]
    if result.helicity is not None:
        lines.append(f"helicity: (M, N) = ({result.helicity[0]}, {result.helicity[1]})")
    if result.view:
        lines.append(f"view:     {result.view}")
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
    lines.append(f"{'quantity':<{width}}  {'value':>24}")
    for label, value in rows:
        lines.append(f"{label:<{width}}  {_number(value):>24}")
    if result.grad_s_assumed:
        lines.append("")
        lines.append("|grad s| = 1 was assumed: dr/dA_theta and what depends on it hold up to that factor.")
    if result.warnings:
        lines.append("")
        lines.append("warnings of the library:")
        lines.extend(f"  {w}" for w in result.warnings)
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


def _in_worker(function: Any, *args: Any, **kwargs: Any) -> Any:
    """Runs a package function with a worker of its own, showing the
    library's loading progress on standard error while it runs."""
    from ._worker import Worker

    with Worker(on_output=_show_loader_line) as worker:
        return function(*args, worker=worker, **kwargs)


def _cmd_run(args: argparse.Namespace) -> int:
    from ._compute import compute

    result = _in_worker(compute, _input(args), args.s, **_compute_options(args))
    if args.json:
        print(json.dumps(result.to_dict(), indent=1))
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


def _table_out(args: argparse.Namespace, table: Any) -> int:
    if args.csv:
        _write(table.to_csv(), args.csv)
    elif args.json:
        _write(table.to_json(), args.json)
    else:
        print(table.format())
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
        table = function(first, args.s, jobs=args.jobs, client=client, progress=args.progress,
                         **_compute_options(args))
    finally:
        if client is not None:
            client.close()
    return _table_out(args, table)


def _cmd_scan(args: argparse.Namespace) -> int:
    from ._scan import scan

    return _run_table(args, scan, _input(args))


def _cmd_batch(args: argparse.Namespace) -> int:
    from ._scan import batch

    return _run_table(args, batch, args.files)


def _cmd_plot(args: argparse.Namespace) -> int:
    import matplotlib

    matplotlib.use("Agg")  # files only: no display needed
    from .plotting import plot_surface

    _check_output(args.output)
    fig, _ = _in_worker(plot_surface, _input(args), args.s, **_compute_options(args))
    _save(fig, args.output)
    return OK


def _cmd_plot_scan(args: argparse.Namespace) -> int:
    import matplotlib

    matplotlib.use("Agg")
    from .plotting import plot_profile

    _check_output(args.output)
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


COMMANDS = {
    "run": _cmd_run,
    "scan": _cmd_scan,
    "batch": _cmd_batch,
    "plot": _cmd_plot,
    "plot-scan": _cmd_plot_scan,
}


def _one_line(err: BaseException) -> str:
    lines = str(err).strip().splitlines()
    return lines[0] if lines else type(err).__name__


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as stop:  # --help, --version, or a usage error already printed
        return stop.code if isinstance(stop.code, int) else BAD_INPUT
    try:
        return COMMANDS[args.command](args)
    except _UsageError as err:
        print(f"{PROG} {args.command}: error: {err}", file=sys.stderr)
        return BAD_INPUT
    except StopError as err:
        message = err.message.strip() or str(err)
        print(f"{PROG}: the library stopped (exit status {err.exit_status}):", file=sys.stderr)
        print(message, file=sys.stderr)
        return FAILED
    except NotOmnigenousError as err:
        print(f"{PROG}: not omnigenous enough: {str(err).strip()}", file=sys.stderr)
        return FAILED
    except QuorError as err:
        print(f"{PROG}: error: {_one_line(err)}", file=sys.stderr)
        return FAILED
    except (OSError, ValueError) as err:
        text = f"{err.filename}: {err.strerror}" if isinstance(err, OSError) and err.filename and err.strerror \
            else _one_line(err)
        print(f"{PROG}: error: {text}", file=sys.stderr)
        return BAD_INPUT
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    return OK


def entry_point() -> None:
    """The console script `quor`."""
    sys.exit(main())
