"""f_t on VMEC's own half-grid surfaces from three |B|: VMEC's bmnc on the
VMEC angular grid, booz_xform's Boozer spectrum of it, and quor's Boozer
field, and a mode-by-mode look at the largest Boozer harmonics.

On the half-grid surfaces nearest s = 0.05, 0.10, ..., 0.95 (VMEC keeps |B|
there, so the first two sources involve no radial interpolation) the grid
average

    f_t = 1 - 3/4 <B^2> int_0^{1/B_max} lambda dlambda / <sqrt(1 - lambda B)>

is taken of

- ``vmec``: B = sum bmnc cos(m theta - n zeta) (+ bmns sin) on a regular
  grid of VMEC angles over one period, flux-surface average with the weight
  |sqrt g| (gmnc, gmns): no transform at all;
- ``bx``: booz_xform's bmnc_b at (mboz, nboz) on a regular Boozer grid, weight
  1/B^2;
- ``quor r<k>``: quor's Boozer field at grid refinement k (``_engine.sample_b``
  on the same Boozer grid, weight 1/B^2, ``_choose.grid_trapped_fraction``),
  the library's transform of its splines of R, Z and lambda
  (``field="splines"``);
- ``eq <f>x``: quor's Boozer transform of VMEC's own |B|
  (``quor._boozer_transform``, the default ``field="equilibrium"``) at
  (mboz, nboz) = f times the file's (mpol, ntor), its Boozer spectrum on the
  same Boozer grid, weight 1/B^2 (the resolution study of that transform);
- ``quor eq``: ``quor.compute``'s f_t (the flock) at the package's defaults,
  on the equilibrium field (``--compute``).

Each quor refinement runs in its own process (one Boozer field per process).

    python3 benchmarks/field_check.py [--files QA QH ...] [--refinements 3 5 7]
                                      [--boz 1 2] [--eq 1 2] [--compute] [--modes]
                                      [--lambda-rho-m DIR] [--json out.json]
    python3 benchmarks/field_check.py --report a.json b.json [--modes]

``--boz`` lists multiples of the file's (mpol, ntor) used as booz_xform's
(mboz, nboz) (nboz at least 1 for a stellarator), ``--eq`` those of quor's
transform of the equilibrium's |B|.
"""

from __future__ import annotations

import argparse
import json
import multiprocessing as mp
import pathlib
import sys
import time

import numpy as np

from quor._vmec_average import TARGETS, half_grid_surfaces, weighted_trapped_fraction
from quor._vmec_average import series as _series

DATA = pathlib.Path(__file__).resolve().parents[1] / ".." / "shared" / "data"
FILES = {
    "QA": "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc",
    "QH": "wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc",
    "QI": "wout_QI_nfp2_newNT_opt_hires.nc",
    "li383": "wout_li383_1.4m.nc",
    "W7-X": "wout_w7x_standardConfig.nc",
    "circ-tok": "wout_circular_tokamak.nc",
    "updown-tok": "wout_up_down_asymmetric_tokamak.nc",
    "LSP-lasym": "wout_LandremanSenguptaPlunk_section5p3.nc",
    "ITER": "wout_ITERModel_reference.nc",
    "li383-lowres": "wout_li383_low_res_reference.nc",
    "tok-aspect100": "wout_circular_tokamak_aspect_100_reference.nc",
}
N_GRID = 128  # theta and phi points of every grid (one field period in phi)
N_MODES = 6   # largest Boozer harmonics compared mode by mode


def _grid(nfp):
    theta = 2 * np.pi * np.arange(N_GRID) / N_GRID
    phi = 2 * np.pi / nfp * np.arange(N_GRID) / N_GRID
    return theta, phi


def vmec_side(path: pathlib.Path, boz_factors: list[float]) -> dict:
    """f_t of VMEC's bmnc on its own grid and of booz_xform at each (mboz, nboz)."""
    import booz_xform
    import netCDF4

    with netCDF4.Dataset(path) as nc:
        v = {k: np.array(nc.variables[k][:]) for k in
             ("ns", "nfp", "xm_nyq", "xn_nyq", "bmnc", "gmnc", "lasym__logical__", "mpol", "ntor")}
        lasym = bool(v["lasym__logical__"])
        if lasym:
            v["bmns"] = np.array(nc.variables["bmns"][:])
            v["gmns"] = np.array(nc.variables["gmns"][:])
    ns, nfp = int(v["ns"]), int(v["nfp"])
    surfaces = half_grid_surfaces(ns)
    theta, phi = _grid(nfp)
    out: dict = {"ns": ns, "nfp": nfp, "mpol": int(v["mpol"]), "ntor": int(v["ntor"]),
                 "s": [s for s, _ in surfaces], "vmec": [], "bx": {}, "bx_modes": {}}
    for _, j in surfaces:
        b = _series(v["bmnc"][j], v["bmns"][j] if lasym else None, v["xm_nyq"], v["xn_nyq"],
                    theta, phi)
        g = _series(v["gmnc"][j], v["gmns"][j] if lasym else None, v["xm_nyq"], v["xn_nyq"],
                    theta, phi)
        out["vmec"].append(weighted_trapped_fraction(b, g))
    for factor in boz_factors:
        mboz = int(round(factor * int(v["mpol"])))
        nboz = max(int(round(factor * int(v["ntor"]))), 0 if int(v["ntor"]) == 0 else 1)
        bx = booz_xform.Booz_xform()
        bx.verbose = 0
        bx.read_wout(str(path))
        bx.mboz, bx.nboz = mboz, nboz
        bx.compute_surfs = [j - 1 for _, j in surfaces]
        t0 = time.perf_counter()
        bx.run()
        label = f"{mboz}x{nboz}"
        f_t, modes = [], []
        xm, xn = np.asarray(bx.xm_b), np.asarray(bx.xn_b)
        bmnc_b = np.asarray(bx.bmnc_b)
        bmns_b = np.asarray(bx.bmns_b) if lasym else None
        for k in range(len(surfaces)):
            b = _series(bmnc_b[:, k], None if bmns_b is None else bmns_b[:, k], xm, xn, theta, phi)
            f_t.append(weighted_trapped_fraction(b, 1.0 / b**2))
            order = np.argsort(-np.abs(bmnc_b[1:, k]))[:N_MODES] + 1
            modes.append([(int(xm[i]), int(xn[i]) // nfp, float(bmnc_b[i, k])) for i in order])
        out["bx"][label] = f_t
        out["bx_modes"][label] = modes
        print(f"  booz_xform {label}: {time.perf_counter() - t0:.1f} s", file=sys.stderr)
    return out


def quor_side(path: str, s_list: list[float], refinement: int) -> dict:
    """quor's Boozer field at each s: f_t of its grid and its Fourier amplitudes."""
    from quor import _choose, _engine
    from quor._sources import read_wout

    wout = read_wout(path)
    t0 = time.perf_counter()
    q = _engine._q()
    fld = _engine._load_wout(wout, refinement)
    t_load = time.perf_counter() - t0
    nfp = int(round(_engine._loaded["meta"]["nfp"]))
    f_t, modes = [], []
    for s in s_list:
        q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(fld, s)
        b = _engine.sample_b(fld, nfp, N_GRID, N_GRID)
        f_t.append(_choose.grid_trapped_fraction(b))
        modes.append({f"{m},{n}": a for (m, n), a in _choose.mode_amplitudes(b).items()})
    return {"f_t": f_t, "modes": modes, "load_s": t_load}


def equilibrium_side(path: pathlib.Path, s_list: list[float], factors: list[float],
                     compute: bool) -> dict:
    """f_t of quor's Boozer spectrum of VMEC's own |B| at each multiple of
    (mpol, ntor), and quor.compute's f_t on the default field."""
    from quor import _boozer_transform

    theta, phi = _grid(1)
    out: dict = {}
    for factor in factors:
        t0 = time.perf_counter()
        spectra = _boozer_transform.transform_wout(path, boz_factor=factor, min_mboz=0, min_nboz=0)
        f_t = []
        for s in s_list:
            surface, _ = spectra.surface(s)
            phi_p = phi / spectra.nfp
            b = _series(np.asarray(surface.b_mn), None if surface.b_mn_sin is None else
                        np.asarray(surface.b_mn_sin), spectra.m, spectra.n * spectra.nfp, theta, phi_p)
            f_t.append(weighted_trapped_fraction(b, 1.0 / b**2))
        out[f"eq {factor:g}x"] = f_t
        print(f"  equilibrium transform {factor:g}x ({spectra.mboz}x{spectra.nboz}): "
              f"{time.perf_counter() - t0:.1f} s", file=sys.stderr)
    if compute:
        import quor

        t0 = time.perf_counter()
        table = quor.scan(str(path), s_list, progress=False)
        out["quor eq"] = [r.trapped_fraction if r.error is None else float("nan") for r in table]
        print(f"  quor.compute on the equilibrium field: {time.perf_counter() - t0:.1f} s",
              file=sys.stderr)
    return out


def lambda_on_full_grid_copy(path: pathlib.Path, out_dir: pathlib.Path) -> pathlib.Path:
    """A copy of the wout whose half-grid lmns (and lmnc) are replaced so that
    the mean of neighbouring half-grid values, which quor takes as lambda on
    the full grid, equals a cubic spline in s of lambda_mn / rho^m through
    the file's half-grid values, times rho^m. Only lambda changes; the last
    full-grid value (an extrapolation in quor) is not controlled."""
    import shutil

    import netCDF4
    from scipy.interpolate import CubicSpline

    out = out_dir / ("lambda_rho_m_" + path.name)
    shutil.copyfile(path, out)
    out.chmod(0o644)
    with netCDF4.Dataset(out, "r+") as nc:
        ns = int(nc.variables["ns"][:])
        xm = np.array(nc.variables["xm"][:])
        s_half = (np.arange(1, ns) - 0.5) / (ns - 1)
        s_full = np.arange(1, ns - 1) / (ns - 1)
        names = ["lmns"] + (["lmnc"] if "lmnc" in nc.variables else [])
        for name in names:
            lam = np.array(nc.variables[name][:])
            for k, m in enumerate(xm):
                half = lam[1:, k]
                if not np.any(half):
                    continue
                power = 0.5 * m
                full = CubicSpline(s_half, half / s_half**power)(s_full) * s_full**power
                new = lam[:, k].copy()
                for i in range(1, ns - 1):  # mean of half points i and i+1 = full point i
                    new[i + 1] = 2.0 * full[i - 1] - new[i]
                lam[:, k] = new
            nc.variables[name][:] = lam
    return out


def _quor_job(args):
    path, s_list, refinement = args
    try:
        return quor_side(path, s_list, refinement)
    except Exception as exc:  # a refusal is a result of the study
        return {"error": f"{type(exc).__name__}: {exc}"}


def run_quor(path, s_list, refinement):
    ctx = mp.get_context("spawn")
    with ctx.Pool(1) as pool:
        return pool.map(_quor_job, [(str(path), s_list, refinement)])[0]


def _rel(a, b):
    return (a - b) / b


def report(results: dict, out=sys.stdout) -> None:
    for name, r in results.items():
        bx_labels = list(r["bx"])
        eq = r.get("eq", {})
        cols = [f"bx {l}" for l in bx_labels] + [f"quor r{k}" for k in r["quor"]] + list(eq)
        print(f"\n{name} (ns {r['ns']}, mpol {r['mpol']}, ntor {r['ntor']}): f_t of vmec, and "
              "relative difference from it", file=out)
        print("| s | f_t vmec | " + " | ".join(cols) + " |", file=out)
        print("|---" * (2 + len(cols)) + "|", file=out)
        for i, s in enumerate(r["s"]):
            ref = r["vmec"][i]
            cells = [f"{_rel(r['bx'][l][i], ref):+.1e}" for l in bx_labels]
            for k, qr in r["quor"].items():
                cells.append(qr.get("error", "")[:30] if "error" in qr else
                             f"{_rel(qr['f_t'][i], ref):+.1e}")
            cells += [f"{_rel(v[i], ref):+.1e}" for v in eq.values()]
            print(f"| {s:.3f} | {ref:.5f} | " + " | ".join(cells) + " |", file=out)


def summary(results: dict, limit: float = 5e-4, out=sys.stdout) -> None:
    """Per file and source: surfaces within `limit` of vmec, and the worst."""
    print(f"\n| file | source | surfaces within {limit:g} of vmec | worst, at s |", file=out)
    print("|---|---|---|---|", file=out)
    for name, r in results.items():
        sources = {f"bx {l}": v for l, v in r["bx"].items()}
        sources.update({f"quor r{k}": q["f_t"] for k, q in r["quor"].items() if "error" not in q})
        sources.update(r.get("eq", {}))
        for label, values in sources.items():
            rel = np.abs(_rel(np.asarray(values), np.asarray(r["vmec"])))
            i = int(np.argmax(rel))
            print(f"| {name} | {label} | {int(np.sum(rel <= limit))}/{len(rel)} | "
                  f"{rel[i]:.1e} at {r['s'][i]:.3f} |", file=out)


def _key(m: int, n: int) -> str:
    """Key of quor's amplitudes (``_choose.mode_amplitudes``: n >= 0 at m = 0)."""
    return f"{m},{abs(n) if m == 0 else n}"


def mode_report(results: dict, s_max: float = 0.16, out=sys.stdout) -> None:
    """Largest Boozer harmonics of booz_xform (finest run) and quor at each
    refinement, relative difference per mode, on the surfaces s <= s_max."""
    for name, r in results.items():
        label = list(r["bx"])[-1]
        for i, s in enumerate(r["s"]):
            if s > s_max:
                continue
            print(f"\n{name} s = {s:.4f}: |B_mn| (T) from booz_xform {label}, quor relative "
                  "difference", file=out)
            print("| m | n | bx | " + " | ".join(f"quor r{k}" for k in r["quor"]) + " |", file=out)
            print("|---" * (3 + len(r["quor"])) + "|", file=out)
            bx_modes = r["bx_modes"][label][i]
            for m, n, a in bx_modes:
                cells = []
                for qr in r["quor"].values():
                    if "error" in qr:
                        cells.append("-")
                        continue
                    modes = qr["modes"][i]
                    # quor's toroidal angle may run the other way: the sign of
                    # n that matches the listed modes best
                    sign = min((1, -1), key=lambda g: sum(
                        abs(modes.get(_key(mm, g * nn), 0.0) - abs(aa)) for mm, nn, aa in bx_modes))
                    amp = modes.get(_key(m, sign * n), 0.0)
                    cells.append(f"{_rel(amp, abs(a)):+.1e}")
                print(f"| {m} | {n} | {abs(a):.4e} | " + " | ".join(cells) + " |", file=out)


def main(argv=None) -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--files", nargs="+", default=list(FILES), choices=list(FILES))
    p.add_argument("--refinements", nargs="*", type=int, default=[5])
    p.add_argument("--boz", nargs="*", type=float, default=[2.0],
                   help="(mboz, nboz) as multiples of the file's (mpol, ntor) (default 2)")
    p.add_argument("--eq", nargs="+", type=float, default=[],
                   help="quor's transform of the equilibrium's |B| at these multiples of (mpol, ntor)")
    p.add_argument("--compute", action="store_true",
                   help="also quor.compute's f_t on the equilibrium field (the default)")
    p.add_argument("--json", type=pathlib.Path, help="write every number here")
    p.add_argument("--report", nargs="+", type=pathlib.Path, metavar="JSON",
                   help="only print the tables of earlier runs (quor columns merged; booz_xform "
                        "columns from the first file naming the equilibrium)")
    p.add_argument("--modes", action="store_true", help="also the mode-by-mode table near the axis")
    p.add_argument("--lambda-rho-m", type=pathlib.Path, metavar="DIR",
                   help="also quor (first refinement) on a copy of each file, written to DIR, "
                        "whose lambda on the full grid is splined as lambda_mn / rho^m")
    args = p.parse_args(argv)
    if args.report:
        results = {}
        for f in args.report:
            for name, r in json.loads(f.read_text()).items():
                results.setdefault(name, r)["quor"].update(r["quor"])
                results[name].setdefault("eq", {}).update(r.get("eq", {}))
        report(results)
        summary(results)
        if args.modes:
            mode_report(results)
        return
    results = {}
    for name in args.files:
        path = DATA / FILES[name]
        if not path.exists():
            print(f"{name}: {path} missing, skipped", file=sys.stderr)
            continue
        print(f"{name} ...", file=sys.stderr)
        r = vmec_side(path, args.boz)
        r["quor"] = {}
        r["eq"] = equilibrium_side(path, r["s"], args.eq, args.compute)
        for k in args.refinements:
            t0 = time.perf_counter()
            r["quor"][k] = run_quor(path, r["s"], k)
            print(f"  quor refinement {k}: {time.perf_counter() - t0:.1f} s", file=sys.stderr)
        if args.lambda_rho_m:
            copy = lambda_on_full_grid_copy(path, args.lambda_rho_m)
            r["quor"][f"{args.refinements[0]} lambda rho^m"] = run_quor(copy, r["s"],
                                                                      args.refinements[0])
        results[name] = r
        if args.json:
            args.json.write_text(json.dumps(results))
    report(results)
    summary(results)
    if args.modes:
        mode_report(results)


if __name__ == "__main__":
    main()
