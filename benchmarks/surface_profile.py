"""Where the time of one surface goes, end to end, at the package's defaults.

Stages, each timed in this process by CPU time (all threads of the process,
the library's included) and wall time:
  - read: the input file parsed (`quor`'s reader) and, for a wout file on
    the default field, its Boozer transform (once per scan);
  - load: a VMEC file transformed to Boozer coordinates and splined (once
    per worker), or the Fourier field of a Boozer file's surface;
  - fix to s: the Boozer field fixed to the surface, |B| on it formed (VMEC
    files: one pass of the spline construction, which a scan shares among
    the surfaces it forms together) and iota from the one-dimensional
    splines;
  - views: B sampled on the 128 x 128 grid, the convention view, the
    helicity candidates from the spectrum, the grid average of f_t;
  - per helicity candidate: flock construction, dr/dA_theta, the bounce
    integrals over lines x pitch values (accuracy "reference": f_t in one
    pass, the non-omnigenous remainder in a second; "fast", the default:
    both from one pass of the fixed rule), lambda_LC from f_t, the offsets
    Lambda_A and Lambda_B, Lambda_S, nu*_crit, the deviation and the surface
    averages;
  - process hops: a worker started and its first reply, one further call
    and one forked copy inside the worker (each candidate runs in one);
  - the whole surface through a worker (`compute_result`), its CPU time read
    inside the worker, against the sum of the stages.

Usage (from benchmarks/, after bash scripts/setup.sh):
  python3 surface_profile.py [--file PATH] [--s 0.5] [--interpolate] [--field splines]

Prints a table; nothing is asserted. See benchmarks/README.md.
"""
import argparse
import os
import resource
import time

# One thread for NumPy's libraries, as in a worker process.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import numpy as np  # noqa: E402

import quor  # noqa: E402
from quor import _choose, _compute, _engine
from quor._worker import Worker, isolated_call


class Clock:
    """CPU and wall seconds, and calls, of named stages in the order first
    timed."""

    def __init__(self):
        self.rows = {}
        self.lines = []  # lines of each candidate's flock

    def time(self, name, func, *args, **kwargs):
        cpu, wall = time.process_time(), time.perf_counter()
        try:
            return func(*args, **kwargs)
        finally:
            cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
            old = self.rows.get(name, (0.0, 0.0, 0))
            self.rows[name] = (old[0] + cpu, old[1] + wall, old[2] + 1)

    def timed(self, name, func):
        return lambda *args, **kwargs: self.time(name, func, *args, **kwargs)


# The stage of each library call of a surface (others under their own names).
STAGES = {
    "f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t": "fix to s",
    "f90wrap_boozer_field__get_iota__binding__boozer_field_t": "iota of s (forms the surface's |B|)",
    "quor_boozer_field_surface_iota": "iota of s (one-dimensional splines)",
    "quor_field_compute_b_mod_at_points": "B on the 128 x 128 grid",
    "quor_field_compute_b_mod": "B at the symmetric points",
    "quor_convention_view_init": "view (a copy of the field)",
    "quor_boozer_form_surfaces": "the surface's |B| formed (spline construction passes)",
    "f90wrap_make_fieldline__make_flock_of_fieldlines": "flock construction",
    "quor_make_tiled_flock_of_fieldlines": "flock construction (tiled)",
    "quor_measure_sine_parts": "sine parts of the flock",
    "f90wrap_surface_average_mod__calc_surface_averages": "surface averages",
    "f90wrap_deviation__calc_deviation": "deviation d_A, d_B",
    "f90wrap_coefficients__calc_nu_star_crit": "nu*_crit",
    "f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5": "connection length (line by line)",
    "f90wrap_fieldline_mod__fieldline_t__array__phi_max": "connection length (line by line)",
    "quor_calc_trapped_fraction": "bounce integrals: f_t (pass 1)",
    "f90wrap_shaing_callen_mod__get_non_omnigenous_remainder": "bounce integrals: remainder (pass 2)",
    "quor_calc_trapped_fraction_and_remainder_fixed_rule": "bounce integrals: fixed rule, f_t and remainder",
    "f90wrap_coefficients__calc_offset_coefficients": "offsets Lambda_A, Lambda_B",
    "f90wrap_coefficients__calc_finite_boundary_layer_correction": "Lambda_S",
}


# The number of lines of a flock (asked once per candidate).
LINE_COUNT = "f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7"


class TimedModule:
    """The library module with every call timed by `clock` under its stage."""

    def __init__(self, module, clock):
        self._module, self._clock = module, clock

    def __getattr__(self, name):
        attr = getattr(self._module, name)
        if not callable(attr):
            return attr
        if name == LINE_COUNT:
            return lambda *args: self._clock.lines.append(attr(*args)) or self._clock.lines[-1]
        return self._clock.timed(STAGES.get(name, "other library calls"), attr)


def own_cpu():
    """CPU seconds of this process and of the children it has waited for."""
    me = resource.getrusage(resource.RUSAGE_SELF)
    kids = resource.getrusage(resource.RUSAGE_CHILDREN)
    return me.ru_utime + me.ru_stime + kids.ru_utime + kids.ru_stime


def noop():
    return None


def fork_probe():
    """Wall seconds of one forked copy that does nothing (run in a worker)."""
    wall = time.perf_counter()
    isolated_call(noop)
    return time.perf_counter() - wall


def surface_in_worker(src, s, options):
    """CPU seconds (the worker and its copies) and the result of one
    surface, measured inside the worker."""
    before = own_cpu()
    result = _engine.compute_result(src, s, options)
    return own_cpu() - before, result


def profile(path, s, interpolate, field=_compute.DEFAULT_FIELD):
    """Times one surface as the package computes it, in this process (the
    helicity candidates, run in forked copies in a worker, run here in
    turn). On the default field a wout file is read with its Boozer
    transform (once per scan, in the calling process), and its surface is a
    Fourier surface like a Boozer file's; field="splines" takes the
    library's transform of R, Z and lambda."""
    clock = Clock()
    options = _engine.Options()
    if path is None:
        path = quor.examples.precise_qa()
    src = clock.time("read the file (and its Boozer transform, once a scan)", _compute._resolve_source,
                     path, field)
    if isinstance(src, _compute._readers.BoozerSpectra):
        source, s_used = src.surface(s, interpolate)[0], None
        s_used = source.s
        # the Fourier field of the surface is made in prepare
        STAGES["quor_fourier_surface_field_init"] = "load: Fourier field of the surface"
        STAGES["f90wrap_fourier_field__fourier_field_init"] = "load: Fourier field of the surface"
    else:
        source, s_used = src, s
        refinement, _ = _engine.automatic_grid_refinement(src)
        clock.time("load: Boozer transform and splines (once per worker)", _engine._load_wout, src, refinement)
    library = _engine._q()
    saved = (_engine._q, _choose.grid_trapped_fraction, _choose.helicity_candidates, _choose.choose_view)
    _engine._q = lambda: TimedModule(library, clock)
    _choose.grid_trapped_fraction = clock.timed("grid f_t (NumPy)", saved[1])
    _choose.helicity_candidates = clock.timed("candidates from the spectrum (NumPy)", saved[2])
    _choose.choose_view = clock.timed("view choice (NumPy)", saved[3])
    try:
        prep = clock.time("whole surface", _engine.prepare, source, s_used, options)
    finally:
        _engine._q, _choose.grid_trapped_fraction, _choose.helicity_candidates, _choose.choose_view = saved
    n_lines = clock.lines
    result = prep.result
    _engine._drop_prepared()

    # process hops and the whole surface through a worker (the worker
    # finds the functions it is sent by this module's name)
    import surface_profile as me

    hops = {}
    wall = time.perf_counter()
    with Worker() as w:
        w.call(me.noop)
        hops["worker start and first reply"] = time.perf_counter() - wall
        wall = time.perf_counter()
        w.call(me.noop)
        hops["one further call"] = time.perf_counter() - wall
        hops["one forked copy (wall)"] = w.call(me.fork_probe)
        wall = time.perf_counter()
        if isinstance(src, _compute._readers.BoozerSpectra):
            worker_cpu, result = w.call(me.surface_in_worker, source, s_used, options)
        else:
            w.call(_engine._load_wout, src, refinement)  # the load, as in a scan: once per worker
            wall = time.perf_counter()
            worker_cpu, result = w.call(me.surface_in_worker, src, s, options)
        worker_wall = time.perf_counter() - wall
    return clock, n_lines, prep, hops, worker_cpu, worker_wall, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", default=None, help="equilibrium (default: the bundled precise QA)")
    parser.add_argument("--s", type=float, default=0.5)
    parser.add_argument("--interpolate", action="store_true")
    parser.add_argument("--field", default=_compute.DEFAULT_FIELD, choices=("equilibrium", "splines"),
                        help="which |B| of a wout file (default: the package's, the equilibrium's own)")
    args = parser.parse_args()
    clock, n_lines, prep, hops, worker_cpu, worker_wall, result = profile(args.file, args.s, args.interpolate,
                                                                          args.field)
    name = os.path.basename(args.file) if args.file else "precise QA (bundled)"
    print(f"{name}, s = {args.s}: candidates {prep.candidates} (chosen {result.helicity}), "
          f"lines {n_lines}, n_eta {_engine.Options.n_eta}, load average {os.getloadavg()[0]:.1f}")
    print(f"{'stage':52s} {'calls':>6s} {'CPU s':>8s} {'wall s':>8s}")
    for stage, (cpu, wall, calls) in clock.rows.items():
        if stage != "whole surface":
            print(f"{stage:52s} {calls:6d} {cpu:8.3f} {wall:8.3f}")
    inner = sum(cpu for stage, (cpu, _, _) in clock.rows.items()
                if stage != "whole surface" and not stage.startswith(("read the file", "load: Boozer")))
    whole = clock.rows["whole surface"]
    print(f"{'rest of the surface (Python)':52s} {'':6s} {whole[0] - inner:8.3f}")
    print(f"{'whole surface in this process':52s} {'':6s} {whole[0]:8.3f} {whole[1]:8.3f}")
    integrals = sum(n_lines) * _engine.Options.n_eta
    bounce = sum(cpu for stage, (cpu, _, _) in clock.rows.items() if stage.startswith("bounce"))
    passes = 1 if any(stage.startswith("bounce integrals: fixed") for stage in clock.rows) else 2
    print(f"bounce integrals: {passes} pass(es) of {integrals} (lines x n_eta), "
          f"{bounce / (passes * integrals) * 1e6:.2f} us CPU each")
    for what, seconds in hops.items():
        print(f"{what:52s} {'':6s} {'':8s} {seconds:8.3f}")
    print(f"{'whole surface in a worker, load excluded':52s} {'':6s} {worker_cpu:8.3f} {worker_wall:8.3f}")
    print(f"f_t {result.trapped_fraction!r}, lambda_LC {result.lambda_lc!r}")


if __name__ == "__main__":
    main()
