"""The `quor self-consistent` command: its arguments and its run, beside `quor.cli`."""
from __future__ import annotations

import argparse
import os
import sys

DESCRIPTION = (
    "Solves the fixed-boundary equilibrium with vmecpp (the optional extra quor[vmec]), the pressure\n"
    "p = e (n_e T_e + n_i T_i) of the profiles and the enclosed toroidal current prescribed; computes\n"
    "the bootstrap <j.B> on it; feeds the current back, restarting from the previous solution; and\n"
    "stops when the equilibrium's own <j.B> (from its I and G) agrees with the model's on the\n"
    "surfaces to the tolerance. Writes a wout per pass, wout_final.nc, input_final.json,\n"
    "history.json, history.csv and current.csv into the output folder. One line per pass on\n"
    "standard error.\n\n"
    "Model: quor's bootstrap current (as 'quor bootstrap'), or with --model redl simsopt's Redl\n"
    "formula on VMEC's own geometry, for comparison.")


def _fraction(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not 0 < value <= 1:
        raise argparse.ArgumentTypeError(f"{text}: give a number in (0, 1]")
    return value


def _positive_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not value > 0:
        raise argparse.ArgumentTypeError(f"{text}: give a positive number")
    return value


def add_arguments(parser: argparse.ArgumentParser) -> None:
    from . import cli
    from ._cli_bootstrap import add_profile_arguments

    parser.add_argument("file", nargs="?", metavar="FILE",
                        help="the VMEC input: a vmecpp JSON input, a classic input.* file, or a wout "
                             "netCDF file whose boundary and axis are taken")
    parser.add_argument("--example", action="store_true",
                        help="start from the bundled precise quasi-axisymmetric stellarator's boundary "
                             "(Landreman & Paul 2021, reactor scale) instead of FILE")
    parser.add_argument("--output-dir", "-o", required=True, metavar="DIR",
                        help="the folder for the wout files and the history (created if absent)")
    parser.add_argument("--s", type=cli._s_list, default="0.05:0.95:10", metavar="S",
                        help="the surfaces the current is computed on and prescribed through, as for "
                             "scan (default 0.05:0.95:10; at least 3)")
    add_profile_arguments(parser)
    parser.add_argument("--no-offsets", dest="offsets", action="store_false",
                        help="quor's omnigenous value: leave the offset coefficients out (default: in, "
                             "where they hold)")
    loop = parser.add_argument_group("the loop")
    loop.add_argument("--model", choices=("quor", "redl"), default="quor",
                      help="the bootstrap model (default quor; redl needs simsopt)")
    loop.add_argument("--helicity-n", type=int, default=0, metavar="N",
                      help="for --model redl: 0 quasi-axisymmetric, +-1 quasi-helical (default 0)")
    loop.add_argument("--tolerance", type=_positive_float, default=0.01, metavar="TOL",
                      help="stop when ||<j.B>_eq - <j.B>_model|| / ||<j.B>_model|| < TOL (default 0.01)")
    loop.add_argument("--max-passes", type=cli._positive_int, default=8, metavar="N",
                      help="at most N passes (default 8)")
    loop.add_argument("--relaxation", type=_fraction, default=0.7, metavar="W",
                      help="under-relaxation of the prescribed <j.B> toward the model's, in (0, 1] "
                           "(default 0.7)")
    vmec = parser.add_argument_group("the equilibrium solve (vmecpp)")
    vmec.add_argument("--mpol", type=cli._positive_int, metavar="M", help="poloidal modes (default: the input's)")
    vmec.add_argument("--ntor", type=int, metavar="N", help="toroidal modes (default: the input's)")
    vmec.add_argument("--ns", type=cli._positive_int, metavar="NS",
                      help="radial points, one multigrid step (default: the input's)")
    vmec.add_argument("--threads", type=cli._positive_int, default=1, metavar="N",
                      help="vmecpp's threads (default 1)")
    parser.add_argument("--jobs", "-j", type=cli._positive_int, default=1, metavar="N",
                        help="quor's worker processes per pass (default 1)")
    cli._add_quiet(parser)
    cli._add_compute_options(parser, single_input=False)


def run(args: argparse.Namespace) -> int:
    from . import cli
    from ._cli_bootstrap import profiles_of
    from ._selfconsistent import self_consistent

    if args.example and args.file:
        raise cli._UsageError("give either FILE or --example, not both")
    if args.example:
        from .examples import precise_qa

        source = str(precise_qa())
    elif not args.file:
        raise cli._UsageError("no input: give a FILE, or --example for the bundled equilibrium")
    else:
        source = args.file
    if args.interpolate:
        raise cli._UsageError("--interpolate is for the surfaces of a boozmn or .bc file; the loop's "
                              "equilibria are wout files")
    if args.ntor is not None and args.ntor < 0:
        raise cli._UsageError(f"--ntor {args.ntor}: give 0 or more")
    profiles = profiles_of(args)
    if os.path.exists(args.output_dir) and not os.path.isdir(args.output_dir):
        raise cli._UsageError(f"{args.output_dir}: exists and is not a folder")
    try:
        result = self_consistent(
            source, profiles, args.s, output_dir=args.output_dir, tolerance=args.tolerance,
            max_passes=args.max_passes, relaxation=args.relaxation, model=args.model, offsets=args.offsets,
            helicity_n=args.helicity_n, mpol=args.mpol, ntor=args.ntor, ns=args.ns, threads=args.threads,
            jobs=args.jobs, progress=not args.quiet, **cli._compute_options(args))
    except ImportError as err:  # an optional extra is missing
        print(f"{cli.PROG} self-consistent: error: {err}", file=sys.stderr)
        return cli.FAILED
    print(result.format())
    last = result.passes[-1] if result.passes else None
    if last is not None and last.offsets_valid is not None and not all(last.offsets_valid):
        where = ", ".join(f"{s:g}" for s, ok in zip(result.s, last.offsets_valid) if not ok)
        print(f"offsets not valid (omnigenous value used) at s = {where}")
    if not result.converged:
        print(f"{cli.PROG} self-consistent: {result.reason}", file=sys.stderr)
        return cli.FAILED
    return cli.OK
