"""The `quor bootstrap` command: its arguments and its run, beside `quor.cli`."""
from __future__ import annotations

import argparse
import csv
import io
import json
import sys
from pathlib import Path
from typing import Any

from ._profiles import Profiles

_PROFILES = ("ne", "te", "ti", "zeff")


def _coefficients(text: str) -> list[float]:
    try:
        values = [float(part) for part in text.split(",") if part.strip()]
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r}: give polynomial coefficients in s, lowest power first, "
                                         "separated by commas (e.g. 12e3,-12e3)") from None
    if not values:
        raise argparse.ArgumentTypeError("no coefficient given")
    return values


def add_profile_arguments(parser: argparse.ArgumentParser) -> None:
    """--ne, --te, --ti, --zeff and --profiles (read by `profiles_of`)."""
    group = parser.add_argument_group("profiles (polynomials in s, lowest power first, comma-separated)")
    group.add_argument("--ne", type=_coefficients, metavar="A0,A1,...", help="electron density in m^-3, "
                       "e.g. 4.13e20,0,0,0,0,-4.13e20 for 4.13e20 (1 - s^5)")
    group.add_argument("--te", type=_coefficients, metavar="A0,A1,...", help="electron temperature in eV, "
                       "e.g. 12e3,-12e3")
    group.add_argument("--ti", type=_coefficients, metavar="A0,A1,...", help="ion temperature in eV")
    group.add_argument("--zeff", type=_coefficients, metavar="Z", help="effective charge (default 1)")
    group.add_argument("--profiles", metavar="FILE",
                       help="the profiles from a file: JSON with keys ne, te, ti (and zeff), each a list "
                            "of polynomial coefficients or of [s, value] pairs; or CSV with columns s, ne, "
                            "te, ti (and zeff), splined in s. --ne, --te, --ti, --zeff override it")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    from . import cli

    cli._add_input(parser, "the equilibrium")
    parser.add_argument("--s", type=cli._s_list, default="0.025:0.975:39", metavar="S",
                        help="the surfaces, as for scan (default 0.025:0.975:39); the current is "
                             "integrated from the axis over them")
    add_profile_arguments(parser)
    parser.add_argument("--no-offsets", dest="offsets", action="store_false",
                        help="the omnigenous value: leave the offset coefficients out (default: in, where "
                             "they hold)")
    cli._add_parallel(parser)
    out = parser.add_argument_group("output (default: a short table on standard output)")
    which = out.add_mutually_exclusive_group()
    which.add_argument("--csv", metavar="FILE", help="write the table as CSV (one row per surface); - for "
                       "standard output")
    which.add_argument("--json", metavar="FILE", help="write the table, the total current and every "
                       "surface's coefficients as JSON; - for standard output")
    out.add_argument("--vmec", metavar="FILE", help="write the current profile as lines of VMEC's &INDATA "
                     "namelist (PCURR_TYPE = 'cubic_spline_i', AC_AUX_S, AC_AUX_F, CURTOR); - for standard "
                     "output")
    out.add_argument("--plot", metavar="FILE", help="draw <j.B>(s) and I_tor(s) into FILE (png, pdf, svg)")
    cli._add_compute_options(parser)


def _profiles_file(path: str) -> dict[str, Any]:
    try:
        text = Path(path).read_text(encoding="utf-8")
    except UnicodeDecodeError:
        raise ValueError(f"{path}: not a JSON or CSV profile file (not text)") from None
    if text.lstrip().startswith("{"):
        try:
            data = json.loads(text)
        except json.JSONDecodeError as err:
            raise ValueError(f"{path}: not valid JSON ({err})") from None
        unknown = set(data) - set(_PROFILES)
        if unknown:
            raise ValueError(f"{path}: unknown profile(s) {', '.join(sorted(unknown))}; give ne, te, ti, zeff")
        return dict(data)
    rows = [row for row in csv.reader(io.StringIO(text)) if row and not row[0].lstrip().startswith("#")]
    if not rows or rows[0][0].strip() != "s":
        raise ValueError(f"{path}: a CSV profile file has a header s, ne, te, ti (and zeff)")
    header = [h.strip() for h in rows[0]]
    unknown = set(header[1:]) - set(_PROFILES)
    if unknown:
        raise ValueError(f"{path}: unknown column(s) {', '.join(sorted(unknown))}; give ne, te, ti, zeff")
    try:
        values = [[float(x) for x in row] for row in rows[1:]]
    except ValueError as err:
        raise ValueError(f"{path}: {err}") from None
    if any(len(row) != len(header) for row in values):
        raise ValueError(f"{path}: every row needs {len(header)} values")
    return {name: [[row[0], row[i]] for row in values] for i, name in enumerate(header) if i > 0}


def profiles_of(args: argparse.Namespace) -> Profiles:
    """The profiles of the command line (a file, overridden by options)."""
    given: dict[str, Any] = _profiles_file(args.profiles) if args.profiles else {}
    for name in _PROFILES:
        if getattr(args, name) is not None:
            given[name] = getattr(args, name)
    missing = [name for name in ("ne", "te", "ti") if name not in given]
    if missing:
        from .cli import _UsageError

        raise _UsageError(f"missing profile(s): {', '.join('--' + m for m in missing)} (or --profiles FILE)")
    return Profiles(given["ne"], given["te"], given["ti"], given.get("zeff", 1.0))


def run(args: argparse.Namespace) -> int:
    from . import cli
    from ._bootstrap import bootstrap

    source = cli._input(args)
    profiles = profiles_of(args)
    for target in (args.csv or args.json, args.vmec, args.plot):
        cli._check_output(target)
    client = cli._client(args.dask)
    try:
        table = bootstrap(source, profiles, args.s, offsets=args.offsets, jobs=args.jobs, client=client,
                          progress=args.progress, **cli._compute_options(args))
    finally:
        if client is not None:
            client.close()
    vmec = table.vmec_namelist() if args.vmec else None  # raises before anything is written
    if args.csv:
        _out(table.to_csv, args.csv)
    elif args.json:
        _out(table.to_json, args.json)
    else:
        print(table.format())
    if args.vmec:
        _out(lambda path=None: _text(vmec, path), args.vmec)
    if args.plot:
        import matplotlib

        matplotlib.use("Agg")
        from ._bootstrap_plot import plot_bootstrap

        fig, _ = plot_bootstrap(table)
        cli._save(fig, args.plot)
    failed = [r for r in table if r.error is not None]
    if failed:
        print(f"{cli.PROG}: {len(failed)} of {len(table)} surfaces failed (see the 'error' column)",
              file=sys.stderr)
        return cli.SOME_FAILED
    return cli.OK


def _text(text: Any, path: Any) -> str:
    from ._bootstrap import _write

    return _write(text, path)


def _out(write: Any, target: str) -> None:
    """Writes through `write(path)` (whole or not at all), or to standard
    output for -."""
    if target == "-":
        sys.stdout.write(write())
    else:
        write(target)
