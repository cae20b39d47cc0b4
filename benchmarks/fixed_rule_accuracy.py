"""The fixed-rule bounce integrals (accuracy="fast") against the adaptive
quadrature (accuracy="reference") on public equilibria, and their CPU times.

For each surface the package's reference computation runs first (its
helicity choice included); then, on the flock of the chosen helicity, f_t,
lambda_LC and the non-omnigenous remainder are computed again by the
reference path and by the fixed rule with several node counts per half
line. Prints, per surface, the relative differences of f_t and lambda_LC,
the relative difference of the remainder, and the CPU time of
the bounce integrals of each path.

Usage (from benchmarks/, after bash scripts/setup.sh):
  python3 fixed_rule_accuracy.py [--nodes 32,48,64] [--n-eta 400] [--tolerance 1e-5]

Nothing is asserted (tests/python/test_fixed_rule.py holds the fast path to
its bounds). See benchmarks/README.md.
"""
import argparse
import os
import time
from pathlib import Path

import quor
from quor import _compute, _engine
from quor._worker import Worker

DATA = Path(__file__).resolve().parents[1].parent / "shared" / "data"

# (label, file or None for the bundled precise QA, s, interpolate)
SURFACES = [
    ("precise QA", None, 0.1, False),
    ("precise QA", None, 0.5, False),
    ("precise QA", None, 0.9, False),
    ("QH", "wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc", 0.5, False),
    ("QI", "wout_QI_nfp2_newNT_opt_hires.nc", 0.5, False),
    ("li383", "wout_li383_1.4m.nc", 0.5, False),
    ("li383 boozmn", "boozmn_li383_1.4m.nc", 0.5, True),
    ("W7-X .bc", "w7x-sc1.bc", 0.2, True),
]


def compare(path, s, interpolate, nodes, n_eta, tolerance):
    """Runs in a worker: the reference result, then both paths on the chosen
    flock. Returns rows (nodes or 'reference', f_t, lambda_LC, remainder,
    CPU seconds)."""
    q = _engine._q()
    source = _compute._read_file(path)
    options = _engine.Options(n_eta=n_eta)
    if isinstance(source, _compute._readers.BoozerSpectra):
        source = source.surface(s, interpolate)[0]
        s = source.s
    prep = _engine.prepare(source, s, options)
    flock, _, _ = _engine.build_flock(prep, prep.helicity, options.max_n_fieldlines)
    _, _, sign_v, psi_v = prep.in_view(prep.helicity)
    dr = q.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, psi_v, sign_v)
    fld = prep.view_field
    rows = []
    cpu = time.process_time()
    f_t = q.quor_calc_trapped_fraction(flock, fld, n_eta)
    remainder = q.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, fld, n_eta, dr)
    rows.append(("reference", f_t, q.quor_lambda_lc_of_trapped_fraction(flock, fld, f_t, dr), remainder,
                 time.process_time() - cpu))
    for n in nodes:
        cpu = time.process_time()
        f_t, remainder = q.quor_calc_trapped_fraction_and_remainder_fixed_rule(flock, fld, n_eta, dr, n,
                                                                               tolerance)
        rows.append((n, f_t, q.quor_lambda_lc_of_trapped_fraction(flock, fld, f_t, dr), remainder,
                     time.process_time() - cpu))
    n_lines = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7(flock)
    q.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)
    return prep.helicity, n_lines, rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", default="32,48,64")
    parser.add_argument("--n-eta", type=int, default=_engine.Options.n_eta)
    parser.add_argument("--tolerance", type=float, default=_engine.FAST_TOLERANCE,
                        help="relative difference from the rule of half the nodes above which an "
                             "integral is taken adaptively")
    args = parser.parse_args()
    nodes = [int(n) for n in args.nodes.split(",")]
    import fixed_rule_accuracy as me  # the worker finds the function by this name

    worst = {n: [0.0, 0.0, 0.0] for n in nodes}
    print(f"n_eta {args.n_eta}, tolerance {args.tolerance:g}; relative differences from the reference path; "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'surface':22s} {'nodes':>9s} {'f_t':>20s} {'d f_t':>9s} {'d lambda_LC':>11s} {'d remainder':>11s} "
          f"{'CPU s':>7s}")
    for label, name, s, interpolate in SURFACES:
        path = quor.examples.precise_qa() if name is None else DATA / name
        if not Path(path).is_file():
            print(f"{label:22s} skipped: {path} is absent")
            continue
        with Worker() as w:
            helicity, n_lines, rows = w.call(me.compare, str(path), s, interpolate, nodes, args.n_eta,
                                                 args.tolerance)
        _, f_ref, l_ref, r_ref, _ = rows[0]
        for key, f_t, lambda_lc, remainder, cpu in rows:
            d = (abs(f_t / f_ref - 1), abs(lambda_lc / l_ref - 1), abs(remainder / r_ref - 1))
            if key != "reference":
                worst[key] = [max(a, b) for a, b in zip(worst[key], d)]
            print(f"{label + f' s={s}':22s} {key!s:>9s} {f_t:20.16f} {d[0]:9.1e} {d[1]:11.1e} {d[2]:11.1e} "
                  f"{cpu:7.3f}")
        print(f"{'':22s} helicity {helicity}, {n_lines} lines")
    print("largest differences over the surfaces:")
    for n, (df, dl, dr) in worst.items():
        print(f"  {n:3d} nodes per half: f_t {df:.1e}, lambda_LC {dl:.1e}, remainder {dr:.1e}")


if __name__ == "__main__":
    main()
