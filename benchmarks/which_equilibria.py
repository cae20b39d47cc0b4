"""quor.compute at default settings on the public equilibria of
../shared/data: what the package chose for each, f_t against the grid
average, and the time. Prints the table of the README section "Which
equilibria".

    python3 benchmarks/which_equilibria.py [--json out.json]
"""
import argparse
import json
import math
import time
from pathlib import Path

import quor
from quor import _compute, _engine
from quor._worker import Worker

DATA = Path(__file__).resolve().parents[2] / "shared" / "data"

CASES = [
    ("precise QA", "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc", 0.5),
    ("NCSX li383", "wout_li383_1.4m.nc", 0.5),
    ("QI (nfp 2)", "wout_QI_nfp2_newNT_opt_hires.nc", 0.5),
    ("W7-X standard", "wout_w7x_standardConfig.nc", 0.25),
    ("W7-X standard", "wout_w7x_standardConfig.nc", 0.5),
    ("precise QH", "wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc", 0.5),
    ("tokamak, aspect 100", "wout_circular_tokamak_aspect_100_reference.nc", 0.5),
    ("up-down asymmetric tokamak", "wout_up_down_asymmetric_tokamak.nc", 0.5),
    ("QA without stellarator symmetry", "wout_LandremanSenguptaPlunk_section5p3.nc", 0.5),
]


def run(path, s):
    """One surface at the package's defaults (the equilibrium's own |B| for
    a wout file); the time includes the Boozer transform of the file."""
    options = _compute._options(**_compute._DEFAULTS)
    with Worker() as w:
        t0 = time.perf_counter()
        try:
            job = _compute.worker_input(path, s)
            prep = w.call(_engine.prepare, job.source, job.s, options)
        except Exception as exc:  # noqa: BLE001 - reported in the table
            return dict(error=f"{type(exc).__name__}: {str(exc).splitlines()[0][:160]}",
                        seconds=time.perf_counter() - t0)
        seconds = time.perf_counter() - t0
    r = prep.result
    spectra = _compute._read_file(path, transform=True)
    return dict(helicity=r.helicity, view=r.view, n_fieldlines=r.n_fieldlines,
                refinement=f"{spectra.mboz}x{spectra.nboz}",
                lowered=[w for w in r.warnings if "refinement lowered" in w],
                split=r.split_maxima, f_t=r.trapped_fraction, f_t_grid=prep.trapped_fraction_grid,
                rel=r.trapped_fraction / prep.trapped_fraction_grid - 1, lambda_lc=r.lambda_lc,
                dr=r.dr_datheta, surface=r.surface, attempts=prep.attempts, seconds=seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--json")
    args = parser.parse_args()
    rows = []
    print("| equilibrium | file | s | helicity (M, N) | view | mboz x nboz | lines | f_t | f_t grid "
          "| rel. diff | lambda_LC | time |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for label, name, s in CASES:
        path = DATA / name
        if not path.exists():
            print(f"| {label} | {name} | {s} | missing | | | | | | | | |")
            continue
        row = run(path, s)
        row.update(label=label, file=name, s=s)
        rows.append(row)
        if "error" in row:
            print(f"| {label} | {name} | {s} | {row['error']} | | | | | | | | {row['seconds']:.0f} s |")
        else:
            print(f"| {label} | {name} | {s} | {row['helicity']} | {row['view']} "
                  f"| {row['refinement']}{' (lowered)' if row['lowered'] else ''} | {row['n_fieldlines']} "
                  f"| {row['f_t']:.5f} | {row['f_t_grid']:.5f} | {row['rel']:+.1e} | {row['lambda_lc']:.4g} "
                  f"| {row['seconds']:.0f} s |", flush=True)
    if args.json:
        Path(args.json).write_text(json.dumps(rows, indent=1, default=str))


if __name__ == "__main__":
    main()
