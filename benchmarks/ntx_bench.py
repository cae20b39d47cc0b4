"""The bootstrap coefficient against collisionality, lambda_bB(nu*), beside
the drift-kinetic monoenergetic coefficient D31 of ntx on the same Boozer
surface.

For each case (file, s): quor computes the surface's coefficients; |B| of
the same surface (the user's field, as quor loads it) is sampled on a
64 x 64 grid over one field period and turned into cosine amplitudes
B_mn cos(m theta + n nfp zeta) (ntx's phase; quor's cos(m theta - n nfp phi)
with n of opposite sign), with iota, I and G of the surface; ntx solves the
monoenergetic drift-kinetic equation (E_r = 0, psi_p = 1) for D31 at each
nu_hat = nu/v. In quor's units D31 reads

    lambda_ntx = (3/2) B_00 |dr/dA_theta| D31    at nu* = pi R nu_hat

(B_00 the (0, 0) amplitude of |B|, ntx's reference field; dr/dA_theta and R
quor's, |dr/dA_theta| = 1/(<|grad s|> |psi_a|) because ntx is given
psi_p = +1 and knows no sign of the flux), found on the quasi-symmetric
surfaces: there lambda_ntx and
quor's lambda_bB agree to 1-2 % from nu_hat = 1e-3 to 3e-6, limit and
sqrt(nu) slope (Lambda_S) alike. Printed: D31, lambda_ntx, lambda_bB and
their ratio; nothing is asserted.

Usage (ntx from benchmarks/requirements.txt; one to two minutes a solve on
a busy 2-core machine):
  python3 benchmarks/ntx_bench.py [--cases qa,qh,qi,w7x] [--nu 1e-3,1e-4,1e-5] [--n-xi 160] > run.txt
  python3 benchmarks/ntx_bench.py --figure FILE run.txt ...   # the picture from printed runs
"""
import argparse
import importlib
import math
import os
import sys
import time
from pathlib import Path

import numpy as np

import quor
from quor import _compute, _engine
from quor._worker import Worker

DATA = Path(__file__).resolve().parents[2] / "shared" / "data"
CASES = {
    "qa": ("wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc", 0.5),
    "qh": ("wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc", 0.5),
    "qi": ("wout_QI_nfp2_newNT_opt_hires.nc", 0.5),
    "w7x": ("wout_w7x_standardConfig.nc", 0.25),
}


def _sample(source, s, options, n_theta, n_phi):
    prep = _engine.prepare(source, s, options)
    b = _engine.sample_b(prep.field, prep.nfp, n_theta, n_phi)
    return b, prep.nfp, prep.iota, prep.covariant


def boozer_spectrum(path, s, n_theta=64, n_phi=64, rel=1e-6):
    """Cosine amplitudes of |B| on surface s in ntx's phase m theta + n nfp
    zeta, with nfp, iota, I and G (T m)."""
    job = _compute.worker_input(path, s)
    # the worker imports the sampling function from this file as a module
    here = str(Path(__file__).resolve().parent)
    os.environ["PYTHONPATH"] = os.pathsep.join([here] + [p for p in [os.environ.get("PYTHONPATH")] if p])
    sample = importlib.import_module("ntx_bench")._sample
    with Worker() as worker:
        b, nfp, iota, (i_cov, g_cov) = worker.call(sample, job.source, job.s, job.options, n_theta, n_phi)
    f = np.fft.fft2(b) / b.size
    m_out, n_out, amp = [], [], []
    for m in range(n_theta // 2):
        for n in range(-n_phi // 2 + 1, n_phi // 2):
            if m == 0 and n < 0:
                continue
            value = f[m, n % n_phi].real * (1.0 if m == 0 and n == 0 else 2.0)
            if abs(value) > rel * abs(f[0, 0].real):
                m_out.append(m)
                n_out.append(n)
                amp.append(value)
    return np.array(m_out), np.array(n_out), np.array(amp), nfp, iota, i_cov, g_cov


def read_runs(paths):
    """{case: [(nu*, D31), ...]} from the printed tables of runs."""
    runs, case = {}, None
    for path in paths:
        for line in Path(path).read_text().splitlines():
            head = line.split(":", 1)[0]
            if head in CASES:
                case = head
                runs.setdefault(case, [])
            elif case and line.startswith("  ") and line.split()[0][0].isdigit():
                cells = line.split()
                runs[case].append((float(cells[1]), float(cells[2])))
    return runs


def figure(paths, target):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    runs = {case: points for case, points in read_runs(paths).items() if points}
    fig, axes = plt.subplots(1, len(runs), figsize=(3.2 * len(runs), 3.2), layout="constrained", squeeze=False)
    for ax, (case, points) in zip(axes[0], runs.items()):
        file, s = CASES[case]
        result = quor.compute(DATA / file, s)
        m, n, amp = boozer_spectrum(DATA / file, s)[:3]
        scale = 1.5 * float(amp[(m == 0) & (n == 0)][0]) * abs(result.dr_datheta)
        quor.plot_bootstrap_coefficient(result, ax=ax, nu_star=np.logspace(-5, 0, 200))
        nu, d31 = np.array(points).T
        lam = scale * d31
        ax.plot(nu, lam, linestyle="none", marker="s", color="tab:red", label="ntx D31 (converted)")
        ax.set_title(f"{case.upper()}, s = {s}", fontsize="small")
        ax.legend(fontsize="x-small")
    fig.savefig(target, dpi=80)
    print(f"wrote {target}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", default="qa,qh,qi,w7x")
    parser.add_argument("--nu", default="1e-3,1e-4,1e-5")
    parser.add_argument("--n-xi", type=int, default=160)
    parser.add_argument("--n-angle", type=int, default=31)
    parser.add_argument("--figure", metavar="FILE", help="draw the printed runs given as arguments into FILE")
    parser.add_argument("runs", nargs="*", help="printed runs of this script (with --figure)")
    args = parser.parse_args()
    if args.figure:
        return figure(args.runs, args.figure)
    import ntx

    if hasattr(ntx, "enable_x64"):
        ntx.enable_x64()
    nus = [float(x) for x in args.nu.split(",")]
    for name in args.cases.split(","):
        file, s = CASES[name]
        path = DATA / file
        result = quor.compute(path, s)
        m, n, amp, nfp, iota, i_cov, g_cov = boozer_spectrum(path, s)
        b00 = float(amp[(m == 0) & (n == 0)][0])
        scale = 1.5 * b00 * abs(result.dr_datheta)
        surface = ntx.BoozerSurface(m=m, n=n, b_cos=amp, nfp=int(nfp), iota=float(iota), psi_p=1.0,
                                    b_theta=float(i_cov), b_zeta=float(g_cov))
        grid = ntx.GridSpec(n_theta=args.n_angle, n_zeta=args.n_angle, n_xi=args.n_xi)
        print(f"{name}: {file} s = {s}: helicity {result.helicity}, lambda_LC = {result.lambda_lc:.5g} m, "
              f"Lambda_A = {result.lambda_a:.3g}, Lambda_B = {result.lambda_b:.3g}, Lambda_S = {result.lambda_s:.4g}, "
              f"nu*_crit = {result.nu_star_crit:.3g}, R = {result.major_radius:.4g} m, {len(m)} modes", flush=True)
        print(f"  {'nu_hat':>8} {'nu*':>10} {'D31 (ntx)':>11} {'lambda_ntx':>11} {'lambda_bB':>11} {'ratio':>7} {'solve':>7}")
        for nu in nus:
            start = time.perf_counter()
            solved = ntx.solve_monoenergetic(surface, grid, ntx.MonoenergeticCase(nu_hat=nu, er_hat=0.0))
            seconds = time.perf_counter() - start
            d31 = float(solved.D31)
            nu_star = math.pi * result.major_radius * nu
            lam = result.bootstrap_coefficient(nu_star)
            print(f"  {nu:8.1e} {nu_star:10.3e} {d31:11.5g} {scale * d31:11.5g} {lam:11.5g} {scale * d31 / lam:7.3f} "
                  f"{seconds:6.0f}s", flush=True)


if __name__ == "__main__":
    sys.exit(main())
