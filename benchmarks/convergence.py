"""How the coefficients of quor.compute converge with its numerical settings:
the number of field lines of the flock (max_n_fieldlines), the points of the
pitch grid (n_eta), and the angular resolution of the field (the Boozer grid
refinement of a VMEC file, the spline grid n_grid of a Fourier surface).

For every case and field resolution, one worker loads the surface and the
package chooses view and helicity as `quor.compute` does; then, in the same
worker,
  - the flock is built for every max_n_fieldlines of --lines, and every
    coefficient computed at the finest n_eta of --etas;
  - the flock of the largest max_n_fieldlines is built once, and every
    coefficient computed at every n_eta of --etas;
  - the independent grid average of f_t is taken on the package's
    128 x 128 grid and on a 256 x 256 grid with twice the lambda points.
A field-resolution sweep (--refinements, --n-grids) repeats this at each
resolution with --resolution-lines and --resolution-eta.

    python3 benchmarks/convergence.py --json conv.json            # every case (about 25 min)
    python3 benchmarks/convergence.py --cases qa li383 --json a.json
    python3 benchmarks/convergence.py --report a.json b.json      # tables case by case
    python3 benchmarks/convergence.py --summary a.json b.json     # the tables of benchmarks/README.md

Each row gives the relative difference of every quantity from the case's
reference (finest lines and n_eta at the finest resolution run), and the
time of the flock and of the coefficients. Peak memory of a Boozer load
grows with the square of the refinement (W7-X: about 0.5 GB at 5, 0.9 GB at
7); --max-gb skips loads estimated above it.
"""
from __future__ import annotations

import argparse
import json
import math
import sys
import time
from pathlib import Path

DATA = Path(__file__).resolve().parents[2] / "shared" / "data"

# name: (label, file, s)
CASES = {
    "qa": ("precise QA", "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc", 0.5),
    "li383": ("NCSX li383", "wout_li383_1.4m.nc", 0.5),
    "qi": ("QI (nfp 2)", "wout_QI_nfp2_newNT_opt_hires.nc", 0.5),
    "w7x": ("W7-X standard", "wout_w7x_standardConfig.nc", 0.25),
    "qh": ("precise QH", "wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc", 0.5),
    "tokamak": ("tokamak, aspect 100", "wout_circular_tokamak_aspect_100_reference.nc", 0.5),
    "w7x_bc": ("W7-X, .bc surface", "w7x-sc1.bc", 0.25),
    "li383_boozmn": ("li383, boozmn surface", "boozmn_li383_1.4m.nc", 0.489583),
}

QUANTITIES = ("trapped_fraction", "lambda_lc", "remainder", "lambda_a", "lambda_b", "lambda_s",
              "nu_star_crit", "dr_datheta", "iota_rational")
SHORT = dict(trapped_fraction="f_t", lambda_lc="λ_LC", remainder="remainder", lambda_a="Λ_A",
             lambda_b="Λ_B", lambda_s="Λ_S", nu_star_crit="ν*_crit", dr_datheta="dr/dA_θ",
             iota_rational="ι_flock")


# --- child side (runs in the worker; sent by reference) -------------------------


def _row(prep, flock, split, helicity, n_eta, t_flock):
    from quor import _engine

    t0 = time.perf_counter()
    r = _engine.coefficients(prep, flock, split, helicity, n_eta)
    seconds = time.perf_counter() - t0
    row = {name: getattr(r, name) for name in QUANTITIES}
    row.update(n_fieldlines=r.n_fieldlines, n_eta=n_eta, failed_checks=r.failed_checks,
               split_maxima=r.split_maxima, t_flock=t_flock, t_coefficients=seconds)
    return row


def sweep(key, helicity, lines, eta_lines, etas):
    """Rows over max_n_fieldlines (at n_eta = eta_lines) and over n_eta (on
    the flock of the most lines)."""
    from quor import _engine

    q = _engine._q()
    prep = _engine._prepared[key]
    q.f90wrap_error_handling__set_unsafe_mode(True)
    by_lines, by_eta = [], []
    for n_lines in sorted(lines):
        q.f90wrap_error_handling__reset_failed_check_counter()
        t0 = time.perf_counter()
        flock, split = _engine.build_flock(prep, helicity, n_lines)
        t_flock = time.perf_counter() - t0
        row = _row(prep, flock, split, helicity, eta_lines, t_flock)
        row["max_n_fieldlines"] = n_lines
        by_lines.append(row)
        if n_lines == max(lines):
            for n_eta in sorted(etas):
                row = _row(prep, flock, split, helicity, n_eta, t_flock)
                row["max_n_fieldlines"] = n_lines
                by_eta.append(row)
    return by_lines, by_eta


def grid_references(key):
    """The grid average of f_t on the package's grid and on a finer one."""
    from quor import _choose, _engine

    prep = _engine._prepared[key]
    fine = _engine.sample_b(prep.field, prep.nfp, 2 * _engine.GRID_THETA, 2 * _engine.GRID_PHI)
    return dict(grid=prep.trapped_fraction_grid,
                grid_fine=_choose.grid_trapped_fraction(fine, n_lambda=800))


# --- parent side ------------------------------------------------------------------


def _source(name):
    from quor import _compute

    label, file, s = CASES[name]
    src = _compute._resolve_source(DATA / file)
    if hasattr(src, "surface"):  # a Boozer-coordinate file: one of its surfaces
        surface, _ = src.surface(s)
        return label, file, surface, surface.s, False
    return label, file, src, s, True


def _estimate_gb(wout, refinement):
    from quor import _engine

    return _engine.estimated_load_bytes(wout, refinement) / 1e9


def run_case(name, args, study):
    from quor import _compute, _engine
    from quor._worker import Worker

    label, file, src, s, is_wout = _source(name)
    resolutions = args.refinements if is_wout else args.n_grids
    out = dict(name=name, label=label, file=file, s=s, resolution="grid refinement" if is_wout
               else "n_grid", runs=[])
    for res in sorted(resolutions, reverse=True):
        if is_wout and _estimate_gb(src, res) > args.max_gb:
            print(f"{name}: refinement {res} skipped (about {_estimate_gb(src, res):.1f} GB)",
                  flush=True)
            continue
        options = _compute._options(
            **{**_compute._DEFAULTS, "grid_refinement": res if is_wout else None,
               "n_grid": res if not is_wout else _engine.Options.n_grid})
        full = res == max(r for r in resolutions
                          if not is_wout or _estimate_gb(src, r) <= args.max_gb)
        with Worker() as w:
            t0 = time.perf_counter()
            prep = w.call(_engine.prepare, src, s, options)
            t_prepare = time.perf_counter() - t0
            run = dict(resolution=res, helicity=prep.helicity, view=prep.view.describe(prep.nfp),
                       iota=prep.iota, t_prepare=t_prepare,
                       **w.call(study.grid_references, prep.key))
            if full:
                lines = sorted(set(args.lines) | {args.resolution_lines})
                etas = args.etas
            else:
                lines, etas = [args.resolution_lines], []
            run["by_lines"], run["by_eta"] = w.call(study.sweep, prep.key, prep.helicity,
                                                    lines, args.resolution_eta, etas)
            run["full"] = full
        out["runs"].append(run)
        print(f"{name}: resolution {res} done in {time.perf_counter() - t0:.0f} s "
              f"(load and choice {t_prepare:.0f} s)", flush=True)
    return out


# --- report -----------------------------------------------------------------------


def _rel(x, ref):
    """|x/ref - 1|; NaN (shown as a dash) where the reference vanishes (below
    1e-20: Lambda_A, Lambda_B and nu*_crit of an axisymmetric field)."""
    if x is None or ref is None or abs(ref) < 1e-20:
        return float("nan")
    return abs(x / ref - 1.0)


def _fmt(x):
    if not math.isfinite(x):
        return "—"
    if x == 0:
        return "0"
    return f"{x:.0e}".replace("e-0", "e-").replace("e+0", "e+")


def report(cases, out=sys.stdout):
    """Markdown tables: per case, the relative differences of every quantity
    (the remainder's difference relative to lambda_LC, whose correction it
    is) from the reference of each sweep."""
    shown = ("trapped_fraction", "lambda_lc", "remainder", "lambda_a", "lambda_b", "lambda_s",
             "nu_star_crit", "dr_datheta")
    heads = [SHORT[q] for q in shown]
    heads[2] = "remainder ¹"
    for case in cases:
        runs = case["runs"]
        full = [r for r in runs if r["full"]]
        if not full:
            continue
        finest = full[0]
        by_lines, by_eta = finest["by_lines"], finest["by_eta"]
        ref_lines = max(by_lines, key=lambda r: r["max_n_fieldlines"])
        ref_eta = max(by_eta, key=lambda r: r["n_eta"])
        res_lines = min(r["max_n_fieldlines"] for r in runs[-1]["by_lines"]) if len(runs) > 1 \
            else None
        ref_res = next((r for r in by_lines if r["max_n_fieldlines"] == res_lines), None)
        print(f"\n**{case['label']}** (`{case['file']}`, s = {case['s']:g}; helicity "
              f"{tuple(finest['helicity'])}; ι = {finest['iota']:.6f}; {case['resolution']} "
              f"{finest['resolution']}: f_t = {ref_eta['trapped_fraction']:.6f}, "
              f"λ_LC = {ref_eta['lambda_lc']:.6g}, remainder = {ref_eta['remainder']:.3g}, "
              f"Λ_A = {ref_eta['lambda_a']:.3g}, Λ_B = {ref_eta['lambda_b']:.3g}, "
              f"Λ_S = {ref_eta['lambda_s']:.3g}, ν*_crit = {ref_eta['nu_star_crit']:.3g})\n",
              file=out)
        print("| setting | lines | ι_flock − ι | " + " | ".join(heads)
              + " | failed checks | time: flock + coefficients |", file=out)
        print("|---|--:|--:|" + "--:|" * len(shown) + "--:|--:|", file=out)

        def line(setting, row, ref, iota):
            cells = [_fmt(_rel(row[q], ref[q])) for q in shown]
            cells[2] = _fmt(_change(row, ref, "remainder"))
            print(f"| {setting} | {row['n_fieldlines']} | {row['iota_rational'] - iota:+.1e} | "
                  + " | ".join(cells) + f" | {row['failed_checks']} | {row['t_flock']:.1f} + "
                  f"{row['t_coefficients']:.1f} s |", file=out)

        iota = finest["iota"]
        for row in by_lines:
            if row is not ref_lines:
                line(f"max_n_fieldlines {row['max_n_fieldlines']} (n_eta {row['n_eta']})", row,
                     ref_lines, iota)
        line(f"max_n_fieldlines {ref_lines['max_n_fieldlines']}: reference", ref_lines, ref_lines,
             iota)
        for row in by_eta:
            if row is not ref_eta:
                line(f"n_eta {row['n_eta']} ({row['max_n_fieldlines']} lines)", row, ref_eta, iota)
        line(f"n_eta {ref_eta['n_eta']}: reference", ref_eta, ref_eta, iota)
        for run in sorted(runs, key=lambda r: r["resolution"]):
            if run is finest or ref_res is None:
                continue
            row = run["by_lines"][0]
            line(f"{case['resolution']} {run['resolution']} ({row['max_n_fieldlines']} lines, "
                 f"n_eta {row['n_eta']})", row, ref_res, iota)
        print(f"\nGrid average of f_t: {finest['grid']:.6f} (128 × 128), "
              f"{finest['grid_fine']:.6f} (256 × 256, 800 λ points): "
              f"{_fmt(_rel(finest['grid'], finest['grid_fine']))} apart; the flock's f_t "
              f"({ref_eta['max_n_fieldlines']} lines, n_eta {ref_eta['n_eta']}) is "
              f"{_fmt(_rel(ref_eta['trapped_fraction'], finest['grid_fine']))} from the fine "
              "grid average.", file=out)


def _merged(cases):
    """Every row of every run, per case name (runs of several files merged),
    each row with the field resolution it was computed at and that run's
    fine grid average of f_t."""
    merged = {}
    for case in cases:
        entry = merged.setdefault(case["name"], dict(case=case, rows=[]))
        for run in case["runs"]:
            for row in run["by_lines"] + run["by_eta"]:
                entry["rows"].append({**row, "resolution": run["resolution"],
                                      "grid_fine": run["grid_fine"]})
    return merged


def _change(row, ref, quantity):
    if quantity == "remainder":
        # relative to lambda_LC, whose correction it is, or to itself where
        # lambda_LC vanishes (no net current at M = 0)
        scale = max(abs(ref["lambda_lc"]), abs(ref["remainder"]))
        return abs(row["remainder"] - ref["remainder"]) / scale
    return _rel(row[quantity], ref[quantity])


def _signed(x):
    return ("+" if x >= 0 else "−") + _fmt(abs(x)) if math.isfinite(x) else "—"


def summary(cases, defaults=(300, 400, 5), out=sys.stdout):
    """Condensed tables over the cases, from the rows of one or more runs:
    f_t against n_eta, against the number of lines (as its difference from
    the independent grid average) and against the field resolution; lambda_LC
    against lines and resolution; every quantity at the defaults."""
    lines_d, eta_d, res_d = defaults
    merged = _merged(cases)

    def at(rows, **settings):
        return [r for r in rows if all(r[k] == v for k, v in settings.items())]

    def finest(rows, key, n):
        """Rows of the finest resolution with at least n values of key."""
        good = [res for res in {r["resolution"] for r in rows}
                if len({r[key] for r in at(rows, resolution=res)}) >= n]
        return at(rows, resolution=max(good)) if good else []

    def table(title, head, columns, rows):
        print(f"\n{title}\n", file=out)
        print("| case | " + " | ".join(head(c) for c in columns) + " |", file=out)
        print("|---|" + "--:|" * len(columns), file=out)
        for label, cells in rows:
            print(f"| {label} | " + " | ".join(cells) + " |", file=out)

    # n_eta, on the flock of the most lines at the finest resolution
    etas = sorted({r["n_eta"] for e in merged.values() for r in e["rows"]})
    body = []
    for e in merged.values():
        rows = finest(e["rows"], "n_eta", 3)
        if not rows:
            continue
        most = max(r["max_n_fieldlines"] for r in rows if len(at(rows, max_n_fieldlines=r[
            "max_n_fieldlines"])) >= 3)
        rows = at(rows, max_n_fieldlines=most)
        ref = max(rows, key=lambda r: r["n_eta"])
        cells = []
        for n_eta in etas:
            row = next(iter(at(rows, n_eta=n_eta)), None)
            cells.append("" if row is None else "ref." if row["n_eta"] == ref["n_eta"] else
                         _fmt(_change(row, ref, "trapped_fraction")))
        body.append((e["case"]["label"], cells))
    table("f_t: relative change from the finest n_eta (flock of the most lines, finest "
          "resolution)", lambda c: f"n_eta {c}", etas, body)

    # lines: f_t against the grid average, lambda_LC against the most lines
    lines = sorted({r["max_n_fieldlines"] for e in merged.values() for r in e["rows"]})
    by_lines = {}
    for e in merged.values():
        rows = at(finest(at(e["rows"], n_eta=eta_d), "max_n_fieldlines", 3))
        if rows:
            by_lines[e["case"]["name"]] = (e, rows)
    body_ft, body_lc = [], []
    for e, rows in by_lines.values():
        ref = max(rows, key=lambda r: r["max_n_fieldlines"])
        cells_ft, cells_lc = [], []
        for n_lines in lines:
            row = next(iter(at(rows, max_n_fieldlines=n_lines)), None)
            if row is None:
                cells_ft.append("")
                cells_lc.append("")
                continue
            built = f" ({row['n_fieldlines']})"
            cells_ft.append(_signed(row["trapped_fraction"] / row["grid_fine"] - 1) + built)
            cells_lc.append(("ref." if row["max_n_fieldlines"] == ref["max_n_fieldlines"] else
                             _fmt(_change(row, ref, "lambda_lc"))) + built)
        label = f"{e['case']['label']} ({e['case']['resolution']} {rows[0]['resolution']})"
        body_ft.append((label, cells_ft))
        body_lc.append((label, cells_lc))
    table(f"f_t: relative difference from the grid average on 256 × 256 points against "
          f"max_n_fieldlines (n_eta {eta_d}; lines built in brackets)", str, lines, body_ft)
    table(f"λ_LC: relative change from the most lines (n_eta {eta_d}; lines built in brackets)",
          str, lines, body_lc)

    # Boozer grid refinement, per number of lines run at two refinements or more
    resolutions = sorted({r["resolution"] for e in merged.values() for r in e["rows"]
                          if e["case"]["resolution"] != "n_grid"})
    body = {q: [] for q in ("trapped_fraction", "lambda_lc")}
    for e in merged.values():
        if e["case"]["resolution"] == "n_grid":
            continue
        rows = at(e["rows"], n_eta=eta_d)
        counts = {n: len({r["resolution"] for r in at(rows, max_n_fieldlines=n)})
                  for n in {r["max_n_fieldlines"] for r in rows}}
        for n_lines in sorted(counts):
            # the lines run at three resolutions or more, and the default
            if counts[n_lines] < 2 or (counts[n_lines] < 3 and n_lines != lines_d):
                continue
            same = at(rows, max_n_fieldlines=n_lines)
            ref = max(same, key=lambda r: r["resolution"])
            for q in body:
                cells = []
                for res in resolutions:
                    row = next(iter(at(same, resolution=res)), None)
                    cells.append("" if row is None else "ref." if row is ref else
                                 _fmt(_change(row, ref, q)))
                body[q].append((f"{e['case']['label']} ({n_lines} lines)", cells))
    for q, rows in body.items():
        table(f"{SHORT[q]} of a VMEC file: relative change from the finest Boozer grid refinement "
              f"run (n_eta {eta_d})", lambda c: f"refinement {c}", resolutions, rows)

    # every quantity at the defaults
    shown = ("trapped_fraction", "lambda_lc", "remainder", "lambda_a", "lambda_b", "lambda_s",
             "nu_star_crit", "dr_datheta")
    heads = [SHORT[q] for q in shown]
    heads[2] = "remainder ¹"
    def pair(e, lo_res, hi_res):
        """Rows at two resolutions and the same lines (the most lines that have
        both), n_eta = eta_d."""
        for n_lines in sorted({r["max_n_fieldlines"] for r in e["rows"]}, reverse=True):
            same = at(e["rows"], n_eta=eta_d, max_n_fieldlines=n_lines)
            lo = next(iter(at(same, resolution=lo_res)), None)
            hi = next(iter(at(same, resolution=hi_res)), None)
            if lo and hi:
                return lo, hi
        return None

    body = []
    for e, rows in by_lines.values():
        ref = max(rows, key=lambda r: r["max_n_fieldlines"])
        row = next(iter(at(rows, max_n_fieldlines=lines_d)), None)
        vmec = e["case"]["resolution"] != "n_grid"
        top = max(r["resolution"] for r in e["rows"]) if vmec else None
        pairs = [pair(e, res_d - 1, res_d) if vmec else None,
                 pair(e, res_d, top) if vmec and top > res_d else None]
        cells = []
        for q in shown:
            parts = [_fmt(_change(row, ref, q)) if row is not None and row is not ref else ""]
            parts += [_fmt(_change(p[0], p[1], q)) if p else "" for p in pairs]
            cells.append(" / ".join(parts).rstrip(" /"))
        body.append((e["case"]["label"], cells))
    table(f"Every quantity: relative change from {lines_d} lines to the most lines run "
          f"(n_eta {eta_d}) / from refinement {res_d - 1} to {res_d} / from {res_d} to the "
          "finest refinement run (VMEC files)", str, heads, body)


def main():
    import convergence as study  # this file by its module name, so the worker can import it

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", nargs="+", default=list(CASES), choices=list(CASES))
    parser.add_argument("--lines", nargs="+", type=int, default=[25, 50, 75, 100, 150, 200, 300, 400, 600])
    parser.add_argument("--etas", nargs="+", type=int, default=[50, 100, 200, 400, 800, 1600])
    parser.add_argument("--refinements", nargs="+", type=int, default=[1, 2, 3, 4, 5])
    parser.add_argument("--n-grids", nargs="+", type=int, default=[100, 200, 400])
    parser.add_argument("--resolution-lines", type=int, default=200)
    parser.add_argument("--resolution-eta", type=int, default=400,
                        help="n_eta of the resolution sweep and of the sweep over lines")
    parser.add_argument("--max-gb", type=float, default=5.0,
                        help="skip Boozer loads estimated above this (GB)")
    parser.add_argument("--json", help="write the rows here")
    parser.add_argument("--report", nargs="+", metavar="JSON",
                        help="print the tables of earlier runs and stop")
    parser.add_argument("--summary", nargs="+", metavar="JSON",
                        help="print the condensed tables of earlier runs (merged) and stop")
    args = parser.parse_args()
    if args.report or args.summary:
        for files, show in ((args.report, report), (args.summary, summary)):
            if files:
                show([c for f in files for c in json.loads(Path(f).read_text())])
        return
    cases = []
    for name in args.cases:
        if not (DATA / CASES[name][1]).exists():
            print(f"{name}: {DATA / CASES[name][1]} missing, skipped")
            continue
        cases.append(run_case(name, args, study))
        if args.json:  # after every case, so a long run keeps what it has
            Path(args.json).write_text(json.dumps(cases, indent=1, default=str))
    report(cases)


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from convergence import main as _main

    _main()
