"""quor scan over s = 0.05:0.95:19 at default settings on the public wout
files of ../shared/data (on the package's default field, the equilibrium's
own |B|): surfaces computed, the largest |f_t / grid average
- 1| (grid average of the same surface), the helicities along the profile,
how many surfaces flag each coefficient as not trusted, and the time. Prints
the table "Whole profiles" of the README section "Which equilibria"; with
--csv-dir, writes each profile's CSV (for quor plot-scan).

    python3 benchmarks/whole_profiles.py [--csv-dir DIR]
"""
import argparse
import time
from pathlib import Path

import quor

DATA = Path(__file__).resolve().parents[2] / "shared" / "data"

FILES = [
    ("precise QA", "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc"),
    ("precise QH", "wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc"),
    ("QI, nfp 2", "wout_QI_nfp2_newNT_opt_hires.nc"),
    ("NCSX li383 (1.4 m)", "wout_li383_1.4m.nc"),
    ("W7-X standard", "wout_w7x_standardConfig.nc"),
    ("up-down asymmetric tokamak (lasym)", "wout_up_down_asymmetric_tokamak.nc"),
    ("Landreman-Sengupta-Plunk 5.3 (lasym)", "wout_LandremanSenguptaPlunk_section5p3.nc"),
    ("tokamak, aspect 100", "wout_circular_tokamak_aspect_100_reference.nc"),
    ("ITER model", "wout_ITERModel_reference.nc"),
    ("circular tokamak (ns 17)", "wout_circular_tokamak.nc"),
    ("NCSX li383, low resolution", "wout_li383_low_res_reference.nc"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--csv-dir")
    args = parser.parse_args()
    print("| file | surfaces computed | largest \\|f_t / grid average - 1\\| | helicity | "
          "coefficients not trusted (surfaces of 19) | time |")
    print("|---|---|---|---|---|---|")
    for label, name in FILES:
        t0 = time.perf_counter()
        table = quor.scan(DATA / name, "0.05:0.95:19", progress=False)
        seconds = time.perf_counter() - t0
        if args.csv_dir:
            table.to_csv(Path(args.csv_dir) / f"{Path(name).stem}.csv")
        done = [r for r in table if r.error is None]
        worst = max((abs(r.trapped_fraction / r.omnigeneity.trapped_fraction_grid - 1)
                     for r in done), default=float("nan"))
        helicities = sorted({r.helicity for r in done})
        counts = {}
        for r in done:
            for n in r.untrusted.split():
                counts[n] = counts.get(n, 0) + 1
        flagged = ", ".join(f"{n} on {c}" for n, c in counts.items()) or "none"
        print(f"| {label} | {len(done)}/{len(table)} | {worst:.1e} | {helicities} | {flagged} | "
              f"{seconds:.0f} s |", flush=True)


if __name__ == "__main__":
    main()
