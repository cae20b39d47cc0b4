"""The child side of `quor.compute`: runs inside a worker process.

`prepare(source, s, **options)` loads the field (a VMEC equilibrium once per
process, fixed to the surface s; or a Fourier surface), samples B on a grid,
chooses the convention view and the helicity, and returns a `Prepared`
surface holding the field handles and every choice. It is cached per
process. The flocks of the helicity candidates are built in forked copies
of the worker (`_worker.isolated`), so a candidate that ends in a library
stop costs only that copy and never the loaded equilibrium.

`compute_result(source, s, **options)` returns the `Result` of the chosen
candidate, in the user's convention.
"""
from __future__ import annotations

import math
import os
import pickle
from dataclasses import dataclass, field, replace
from typing import Any, Optional, Union

import numpy as np

from . import _choose, _messages, _trust
from ._errors import NotOmnigenousError, QuorError, StopError
from ._results import FourierSurface, Result, SurfaceAverages
from ._sources import WoutFile
from ._worker import CallOutput, RestartWorker, isolated_call

__all__ = ["Options", "Prepared", "compute_result", "prepare"]

Source = Union[WoutFile, FourierSurface]

# Size of the angular grid that B is sampled on for the spectrum, the view
# choice and the grid average of f_t (theta x phi over one period).
GRID_THETA = 128
GRID_PHI = 128


# The ways of computing the bounce integrals behind f_t, lambda_LC and the
# remainder: "reference", the library's adaptive quadrature (to a relative
# 1e-6 per integral), two passes over lines x pitch values; "fast", one pass
# by a fixed Gauss-Legendre rule of FAST_NODES_PER_HALF nodes on each half
# of every line after the same end-point substitution, B evaluated once per
# node for every pitch value (benchmarks/README.md, "The fixed rule against
# the adaptive quadrature", gives its accuracy).
ACCURACIES = ("reference", "fast")
FAST_NODES_PER_HALF = 64
# An integral whose fixed-rule value differs from the rule of half as many
# nodes by more than this (relative) is taken by the adaptive quadrature.
FAST_TOLERANCE = 1e-4


@dataclass(frozen=True)
class Options:
    """Numerical settings of one computation (see `quor.compute`)."""

    helicity: Any = "auto"
    max_n_fieldlines: int = 300
    n_eta: int = 400
    unsafe: bool = False
    grid_refinement: Optional[int] = None
    n_grid: int = 200
    accuracy: str = "fast"
    strict: bool = False


@dataclass
class Prepared:
    """A surface ready for flocks, with everything chosen for it (child
    side; the handles belong to this process)."""

    key: tuple
    field: Any  # handle of the user's field
    view_field: Any  # handle of the field in the library's convention
    nfp: int
    iota: float
    covariant: tuple[float, float]  # (I, G) of the user's field
    psi_tor_edge: float
    major_radius: float
    sign_sqrtg: int
    grad_s_assumed: bool
    view: _choose.ViewChoice
    b_grid: np.ndarray
    trapped_fraction_grid: float
    candidates: list[tuple[int, int]]
    surface: str
    helicity: Optional[tuple[int, int]] = None
    result: Optional[Result] = None
    attempts: list[tuple[tuple[int, int], str]] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)  # the package's warnings about the load
    refinement: Optional[int] = None  # Boozer grid refinement of a VMEC file's load
    # Library records made for this surface alone (finaliser name, handle),
    # finalised when the surface is dropped from the process's cache.
    records: list[tuple[str, Any]] = field(default_factory=list)
    # Why no helicity was chosen (the surface is kept for its picture).
    failure: Optional[NotOmnigenousError] = None

    def in_view(self, helicity: tuple[int, int]) -> tuple[float, tuple[int, int], int, float]:
        """(iota, admissible (M, N), sign_sqrtg, psi_tor_edge) of the user's
        surface and helicity as the view needs them."""
        m, n = helicity
        if self.view.identity:
            iota, m_v, n_v, sign, psi = self.iota, m, n, self.sign_sqrtg, self.psi_tor_edge
        else:
            iota, m_v, n_v, sign, psi = _q().quor_convention_view_to_view(
                self.view_field, self.iota, float(m), float(n), self.sign_sqrtg, self.psi_tor_edge)
        return iota, _choose.admissible((int(m_v), int(n_v)), self.nfp), int(sign), psi

    def result_signs(self) -> tuple[float, float, float]:
        """Factors taking dr/dA_theta, d_A and d_B from the view to the user."""
        if self.view.identity:
            return (1.0, 1.0, 1.0)
        return tuple(_q().quor_convention_view_result_signs(self.view_field))


def _q():
    import _quor

    return _quor


# --- loading -----------------------------------------------------------------

_loaded: dict[str, Any] = {"key": None, "field": None, "meta": None}
# The surface last prepared in this process. Only one is kept: each holds
# library records that live until finalised (a Fourier field of a Boozer
# file's surface with its splines, some tens of MB at the default n_grid,
# and its view, a copy of it), so keeping every surface made a scan's
# memory grow with its number of surfaces. A VMEC field is shared by all
# surfaces and fixed to the latest one, which also makes only the latest
# Prepared valid.
_prepared: dict[tuple, Prepared] = {}


# The surfaces this process is expected to compute next, in order
# (`expect_surfaces`): a new surface of a VMEC file forms |B| on the ones
# after it together with its own, in one pass of the spline construction.
_upcoming: list[float] = []


def expect_surfaces(s_values: list[float]) -> None:
    """Tells this process which surfaces of its VMEC file it will compute,
    in order: each new surface is then formed together with the next ones
    (the same numbers, one pass of the spline construction for several)."""
    _upcoming[:] = [float(s) for s in s_values]


def _form_surfaces(s: float) -> None:
    """Forms |B| on surface s of the loaded equilibrium, and on the
    surfaces expected after it as far as the library's budget allows, unless
    s is formed already."""
    ahead = [s]
    if s in _upcoming:
        ahead += _upcoming[_upcoming.index(s) + 1:]
    _q().quor_boozer_form_surfaces(np.asarray(ahead, dtype=float))


# The Boozer grid refinement of a VMEC file: the library's default. In the
# convergence study (benchmarks/convergence.py) f_t at refinement 5 lies
# within 4e-5 of refinement 7 (precise QA, li383, W7-X); it moves by up to
# 1e-4 at 4, 5e-4 at 3, 1e-2 at 2 and 0.4 at 1.
GRID_REFINEMENT = 5
# Share of the memory available that a load may be estimated to take before
# the refinement is lowered.
MEMORY_SHARE = 0.75


def estimated_load_bytes(wout: WoutFile, refinement: int) -> float:
    """Peak memory of a worker that loads `wout` at `refinement`: about 64 MB
    for the interpreter and the library, and 320 bytes per node of the
    Boozer grid (ns x (refinement mpol + 1) x (refinement ntor nfp + 1)),
    where the splines keep their node values. Measured peaks lie 5 to 15 %
    below (W7-X: 507 MB at refinement 5, 943 MB at 7)."""
    m_max = max(wout.mpol - 1, 1)
    n_max = max(wout.ntor * wout.nfp, 1)
    n_theta = refinement * m_max + 1
    n_phi = refinement * n_max + 1
    return 64.0e6 + 320.0 * wout.ns * n_theta * n_phi


def available_memory() -> Optional[float]:
    """Bytes of memory available to a new allocation (Linux MemAvailable, or
    the free physical pages), None when the system does not say."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return float(line.split()[1]) * 1024.0
    except (OSError, ValueError, IndexError):
        pass
    try:
        return float(os.sysconf("SC_AVPHYS_PAGES")) * float(os.sysconf("SC_PAGE_SIZE"))
    except (AttributeError, ValueError, OSError):
        return None


def automatic_grid_refinement(wout: WoutFile,
                              available: Optional[float] = None) -> tuple[int, Optional[str]]:
    """The Boozer grid refinement for a file, and a warning when it had to be
    lowered: GRID_REFINEMENT, unless its load is estimated above
    MEMORY_SHARE of the memory available; then the largest lower one that
    fits (at least 1)."""
    if available is None:
        available = available_memory()
    if available is None:
        return GRID_REFINEMENT, None
    budget = MEMORY_SHARE * available
    for refinement in range(GRID_REFINEMENT, 0, -1):
        if estimated_load_bytes(wout, refinement) <= budget or refinement == 1:
            break
    if refinement == GRID_REFINEMENT:
        return refinement, None
    return refinement, (
        f"Boozer grid refinement lowered from {GRID_REFINEMENT} to {refinement}: the load would "
        f"take about {estimated_load_bytes(wout, GRID_REFINEMENT) / 1e9:.1f} GB of the "
        f"{available / 1e9:.1f} GB available; at refinement {refinement} f_t differed from "
        f"refinement 5 by up to {_TRAPPED_FRACTION_SHIFT[refinement]} on the equilibria of the "
        "convergence study, the offset coefficients by far more (pass grid_refinement to choose)")


# Largest relative change of f_t from the finest refinement run in the
# convergence study (precise QA, li383, QI, QH, W7-X).
_TRAPPED_FRACTION_SHIFT = {4: "1e-4", 3: "5e-4", 2: "1e-2", 1: "0.4"}


def _load_wout(wout: WoutFile, refinement: int) -> Any:
    q = _q()
    key = (wout.path, refinement)
    if _loaded["key"] == key:
        return _loaded["field"]
    if _loaded["key"] is not None:
        # One Boozer field per process: a different file needs a new one.
        raise RestartWorker(f"{wout.path} needs a fresh process")
    field = q.f90wrap_boozer_field__boozer_field_t_initialise()
    if wout.axisymmetric:
        q.quor_boozer_field_init_axisymmetric(field, wout.path, 5, 5, refinement)
    else:
        q.f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826(
            field, wout.path, 5, 5, refinement)
    get = lambda name: getattr(q, "f90wrap_boozer_field__boozer_field_t__get__" + name)(field)
    _loaded.update(key=key, field=field,
                   meta=dict(nfp=get("nfp"), psi_tor_edge=get("psi_tor_edge"), r=get("r")))
    return field


def _fourier_field(surface: FourierSurface, n_grid: int) -> tuple[Any, str, bool]:
    """A new Fourier field of a surface: its handle, the name of its
    finaliser, and whether |grad s| = 1 is assumed."""
    q = _q()
    m = np.asarray(surface.m, dtype=np.int32)
    n = np.asarray(surface.n, dtype=np.int32)
    b = np.asarray(surface.b_mn, dtype=float)
    def spectrum(values):
        return np.zeros(0) if values is None else np.asarray(values, dtype=float)

    if surface.grad_s_mn is not None or surface.b_mn_sin is not None:
        handle = q.quor_fourier_surface_field_init(
            m=m, n=n, b_mn=b, b_mn_sin=spectrum(surface.b_mn_sin),
            grad_s_mn=spectrum(surface.grad_s_mn),
            grad_s_mn_sin=spectrum(getattr(surface, "grad_s_mn_sin", None)),
            b_theta_covariant=float(surface.b_theta_covariant),
            b_phi_covariant=float(surface.b_phi_covariant), nfp=int(surface.nfp), n_grid=n_grid)
        finaliser = "quor_fourier_surface_field_finalise"
    else:
        handle = q.f90wrap_fourier_field__fourier_field_init(
            m=m, n=n, b_mn=b, b_theta_covariant=float(surface.b_theta_covariant),
            b_phi_covariant=float(surface.b_phi_covariant), nfp=int(surface.nfp), n_grid=n_grid)
        finaliser = "f90wrap_fourier_field__fourier_field_t_finalise"
    return handle, finaliser, surface.grad_s_mn is None


def _release(records: list[tuple[str, Any]]) -> None:
    """Finalises library records, the last made first."""
    q = _q()
    while records:
        finaliser, handle = records.pop()
        getattr(q, finaliser)(handle)


def _drop_prepared() -> None:
    """Empties the cache of prepared surfaces, finalising their records."""
    while _prepared:
        _, prep = _prepared.popitem()
        _release(prep.records)


def sample_b(field: Any, nfp: int, n_theta: int = GRID_THETA, n_phi: int = GRID_PHI) -> np.ndarray:
    """B on the grid theta_j = 2 pi j/n_theta, phi_k = (2 pi/nfp) k/n_phi, as
    b[j, k]."""
    q = _q()
    theta = 2 * np.pi * np.arange(n_theta) / n_theta
    phi = 2 * np.pi / nfp * np.arange(n_phi) / n_phi
    tt, pp = np.meshgrid(theta, phi, indexing="ij")
    out = np.empty(tt.size)
    q.quor_field_compute_b_mod_at_points(field, np.ascontiguousarray(tt.reshape(-1)),
                                          np.ascontiguousarray(pp.reshape(-1)), out)
    return out.reshape(n_theta, n_phi)


def _make_view(field: Any, view: _choose.ViewChoice, nfp: int) -> Any:
    if view.identity:
        return field
    if view.origin_theta or view.origin_phi:
        return _q().quor_convention_view_init_at(field, float(nfp), view.origin_theta,
                                                 view.origin_phi, view.reverse, view.mirror)
    return _q().quor_convention_view_init(field, float(nfp), view.shift_theta, view.shift_phi,
                                          view.reverse, view.mirror)


# --- preparing a surface -------------------------------------------------------


def prepare(source: Source, s: Optional[float], options: Options = Options()) -> Prepared:
    """The surface `s` of `source`, loaded, viewed and with its helicity
    chosen (cached per process)."""
    key = (_source_key(source), s, options)
    if key in _prepared:
        prep = _prepared[key]
        if prep.failure is not None:  # asked again, it fails again
            raise prep.failure.with_traceback(None)
        return prep
    _drop_prepared()
    records: list[tuple[str, Any]] = []
    try:
        prep = _prepare_new(key, source, s, options, records)
        _prepared[key] = prep
        _choose_helicity(prep, source, s, options)
    except NotOmnigenousError as exc:
        # the loaded surface stays (a picture of it shows what failed) and
        # keeps its refusal
        if key in _prepared:
            _prepared[key].failure = exc
        else:
            _release(records)
        raise
    except BaseException:
        # any other failure keeps nothing
        _prepared.pop(key, None)
        _release(records)
        raise
    return prep


def _prepare_new(key: tuple, source: Source, s: Optional[float], options: Options,
                 records: list[tuple[str, Any]]) -> Prepared:
    """The loading, view and candidates of `prepare`; the records it makes
    for this surface alone go to `records`."""
    q = _q()
    notes: list[str] = []
    if isinstance(source, FourierSurface):
        fld, finaliser, grad_s_assumed = _fourier_field(source, options.n_grid)
        records.append((finaliser, fld))
        nfp = int(source.nfp)
        iota = float(source.iota)
        psi = float(source.psi_tor_edge)
        r = float(source.major_radius)
        sign = int(source.sign_sqrtg)
        surface = "FourierSurface"
        refinement = None
    else:
        if options.grid_refinement is None:
            refinement, note = automatic_grid_refinement(source)
            if note:
                notes.append(note)
        else:
            refinement = options.grid_refinement
        fld = _load_wout(source, refinement)
        q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(fld, s)
        _form_surfaces(s)
        meta = _loaded["meta"]
        nfp = int(round(meta["nfp"]))
        # get_iota's bits without its evaluation of |B| at (s, 0, 0), which
        # would form the spline cells around s (nothing else needs them)
        iota = q.quor_boozer_field_surface_iota(fld, s)
        psi = meta["psi_tor_edge"]
        r = meta["r"]
        sign = source.signgs
        grad_s_assumed = False
        surface = (f"s = {s:g}, splined across the file's {source.ns} surfaces "
                   f"(Boozer grid refinement {refinement})")
    covariant = tuple(q.quor_field_get_covariant_components(fld))
    b_grid = sample_b(fld, nfp)
    b_sym = [q.quor_field_compute_b_mod(fld, t, p)
             for t, p in ((0.0, 0.0), (math.pi, 0.0), (0.0, math.pi / nfp),
                          (math.pi, math.pi / nfp))]
    # Only a field without stellarator symmetry can have its minimum away
    # from the symmetric points in a way the view cannot fix.
    symmetric = (not source.lasym if isinstance(source, WoutFile) else
                 source.b_mn_sin is None or not np.any(np.asarray(source.b_mn_sin) != 0))
    view = _choose.choose_view(b_sym, covariant, iota, None if symmetric else b_grid, nfp)
    view_field = _make_view(fld, view, nfp)
    if view_field is not fld:
        records.append(("quor_convention_view_finalise", view_field))
    wanted = _choose.parse_helicity(options.helicity, nfp)
    candidates = [wanted] if wanted is not None else _choose.helicity_candidates(b_grid, nfp)
    return Prepared(key=key, field=fld, view_field=view_field, nfp=nfp, iota=float(iota),
                    covariant=(float(covariant[0]), float(covariant[1])), psi_tor_edge=float(psi),
                    major_radius=float(r), sign_sqrtg=int(sign), grad_s_assumed=grad_s_assumed,
                    view=view, b_grid=b_grid,
                    trapped_fraction_grid=_choose.grid_trapped_fraction(b_grid),
                    candidates=candidates, surface=surface, notes=notes, refinement=refinement,
                    records=records)


def _source_key(source: Source) -> Any:
    if isinstance(source, FourierSurface):
        return ("fourier", pickle.dumps(source))
    return ("wout", source.path)


def _source_name(source: Source) -> str:
    return "FourierSurface" if isinstance(source, FourierSurface) else source.path


_CHECK_PHRASES = (
    ("violates stellarator symmetry", "stellarator symmetry"),
    ("must be a global and local minimum", "origin not the minimum of B"),
    ("non-vanishing sin part of delta aspect ratio", "sine part of the aspect-ratio deviation"),
    ("non-vanishing sin part of delta eta", "sine part of delta eta"),
)
# The checks of the field itself; the sine parts are measures of the flock,
# judged on their own (Result.omnigeneity).
_FIELD_CHECKS = ("stellarator symmetry", "origin not the minimum of B")


def _failed_checks_text(output: CallOutput) -> list[str]:
    lines = "\n".join(output.lines())
    return [label for phrase, label in _CHECK_PHRASES if phrase in lines]


def _choose_helicity(prep: Prepared, source: Source, s: Optional[float], options: Options) -> None:
    """Runs every candidate in a forked copy and keeps the best: among those
    without failed checks, the one whose f_t is closest to the grid average;
    in unsafe mode, among all that computed.

    Once a candidate has passed every check, a candidate that fails one can
    no longer be chosen, so each further candidate is first checked without
    its bounce integrals (`_check_only`, in a forked copy of its own) and
    computed only when it passes (on W7-X, (1, 0)'s bounce integrals took
    0.86 s of a surface's 1.07 s). The choice and its result are the same
    as computing every candidate."""
    done: list[tuple[tuple[int, int], Result, int]] = []
    reasons: list[str] = []
    for helicity in prep.candidates:
        if any(d[2] == 0 for d in done):
            try:
                failed, output = isolated_call(_check_only, prep.key, helicity, options)
            except StopError:
                failed = 0  # computed in full below, which says how it stops
            if failed:
                what = ", ".join(_failed_checks_text(output)) or f"{failed} check(s)"
                reasons.append(f"helicity {helicity}: failed plausibility checks: {what}")
                prep.attempts.append((helicity, f"failed checks: {what}"))
                continue
        try:
            result, output = isolated_call(_attempt, prep.key, helicity, options)
        except StopError as exc:
            text = exc.message.splitlines()[-1] if exc.message else f"exit status {exc.exit_status}"
            reasons.append(f"helicity {helicity}: the library stopped: {text}")
            prep.attempts.append((helicity, f"stopped: {text}"))
            continue
        result.library_output = output.lines()
        result.warnings = _package_warnings(prep) + _messages.classify(output.lines())
        result.source = _source_name(source)
        result.s = s if s is not None else getattr(source, "s", None)
        failed = result.failed_checks
        if failed:
            what = ", ".join(_failed_checks_text(output)) or f"{failed} check(s)"
            reasons.append(f"helicity {helicity}: failed plausibility checks: {what}")
            prep.attempts.append((helicity, f"failed checks: {what}"))
        else:
            prep.attempts.append((helicity, "passed"))
        done.append((helicity, result, failed))
        _judge(result, prep, _failed_checks_text(output))
    passing = [d for d in done if d[2] == 0]
    # Strict: a candidate counts only when it passes every check. Otherwise
    # every candidate that computed counts, and its flags say what failed.
    pool = passing if passing else (done if options.unsafe or not options.strict else [])
    if not pool:
        tried = "; ".join(reasons) or "no candidate"
        what = "computed" if not options.strict else "passed the plausibility checks"
        hint = ("" if not options.strict else
                "; unsafe=True computes anyway (the library's flock, failed checks counted); "
                "strict=False computes on wells that tile the lines, with flags")
        raise NotOmnigenousError(f"{_source_name(source)}"
                                 f"{'' if s is None else f' at s = {s:g}'}: no helicity candidate "
                                 f"{what} ({tried}){hint}")
    helicity, result, _ = min(pool, key=lambda d: _rank(d[1], prep.trapped_fraction_grid))
    prep.helicity = helicity
    prep.result = result


def _rank(result: Result, grid: float) -> tuple:
    """Order of preference among the candidates that count: on the library's
    flock (strict), f_t closest to the grid average; on a tiled flock, whose
    f_t no longer tells the helicities apart (every one that covers the
    lines gives the surface average), first those passing the checks of the
    field, then every check, then the least line length the library's flock
    left uncovered (the helicity whose wells are the field's own), then f_t."""
    closeness = abs(result.trapped_fraction - grid)
    o = result.omnigeneity
    if o is None:
        return (closeness,)
    uncovered = 1.0 - o.coverage_library
    return (bool(o.failed_checks), result.failed_checks > 0,
            uncovered if math.isfinite(uncovered) else math.inf, closeness)


def _judge(result: Result, prep: Prepared, failed: list[str]) -> None:
    """Fills in the field checks that failed and the trust of every
    coefficient (parent side, from the library's output)."""
    if result.omnigeneity is None:
        return
    result.omnigeneity = replace(result.omnigeneity,
                                 failed_checks=tuple(c for c in failed if c in _FIELD_CHECKS))
    result.trusted = _trust.judge(result.omnigeneity, result.trapped_fraction)
    result.untrusted = _trust.untrusted_names(result.trusted)
    # the library's split warning, graded like the coefficients it concerns
    result.warnings = _messages.grade_split_warning(result.warnings, result.trusted)


def _attempt(key: tuple, helicity: tuple[int, int], options: Options) -> Result:
    """Every coefficient for one helicity (runs in a forked copy; unsafe mode
    on, failed checks counted)."""
    q = _q()
    prep = _prepared[key]
    q.f90wrap_error_handling__set_unsafe_mode(True)
    q.f90wrap_error_handling__reset_failed_check_counter()
    flock, split, shape = build_flock(prep, helicity, options.max_n_fieldlines,
                                      tiled=not options.strict)
    return coefficients(prep, flock, split, helicity, options.n_eta, shape, options.accuracy)


def _check_only(key: tuple, helicity: tuple[int, int], options: Options) -> int:
    """The failed checks of one helicity without the bounce integrals: the
    flock and every coefficient that does not need f_t, as `_attempt`
    computes them (runs in a forked copy). The library's counter only grows,
    so a candidate that fails here fails in `_attempt` too."""
    q = _q()
    prep = _prepared[key]
    q.f90wrap_error_handling__set_unsafe_mode(True)
    q.f90wrap_error_handling__reset_failed_check_counter()
    flock, _, _ = build_flock(prep, helicity, options.max_n_fieldlines, tiled=not options.strict)
    _, _, sign_v, psi_v = prep.in_view(helicity)
    r = prep.major_radius
    dr = q.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, psi_v, sign_v)
    q.f90wrap_coefficients__calc_offset_coefficients(flock, r, dr)
    q.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, prep.view_field, r, dr)
    q.f90wrap_coefficients__calc_nu_star_crit(flock, r)
    q.f90wrap_deviation__calc_deviation(flock)
    q.f90wrap_surface_average_mod__calc_surface_averages(flock)
    return int(q.quor_failed_check_count())


@dataclass(frozen=True)
class FlockShape:
    """What the tiled construction measured of a flock (see
    quor_make_tiled_flock_of_fieldlines)."""

    n_split_lines: int
    n_moved: int
    n_ties: int
    coverage_library: float
    worst_line_library: float
    coverage: float
    n_sub_well_lines: int
    sub_well_depth: float
    sub_well_weight: float


def build_flock(prep: Prepared, helicity: tuple[int, int], max_n_fieldlines: int,
                tiled: bool = True) -> tuple[Any, bool, Optional[FlockShape]]:
    """The flock of at most `max_n_fieldlines` lines on the viewed field,
    whether some line had more than two maxima, and the measures of the
    tiled construction. With `tiled`, consecutive wells of a line that
    picked different maxima end at the higher one (the library's flock
    where the wells already tile the lines); without, the library's flock
    as it is, and no measures."""
    iota_v, (m_pol, n_tor), _, _ = prep.in_view(helicity)
    q = _q()
    if not tiled:
        flock, split = q.f90wrap_make_fieldline__make_flock_of_fieldlines(
            max_n_fieldlines=max_n_fieldlines, iota=iota_v, field=prep.view_field,
            m_pol=float(m_pol), n_tor=float(n_tor), nfp=float(prep.nfp))
        return flock, bool(split), None
    (flock, split, n_split, n_moved, n_ties, coverage_library, worst_library, _,
     coverage, _, _, n_sub, sub_depth, sub_weight) = q.quor_make_tiled_flock_of_fieldlines(
        max_n_fieldlines, iota_v, prep.view_field, float(m_pol), float(n_tor), float(prep.nfp))
    return flock, bool(split), FlockShape(int(n_split), int(n_moved), int(n_ties),
                                          float(coverage_library), float(worst_library),
                                          float(coverage), int(n_sub), float(sub_depth),
                                          float(sub_weight))


def _omnigeneity(prep: Prepared, flock: Any, n_lines: int,
                 shape: Optional[FlockShape]) -> Optional[_trust.Omnigeneity]:
    """The measures of a flock (field checks filled in by the parent)."""
    if shape is None:
        return None
    eta, aspect, limit = _q().quor_measure_sine_parts(flock)
    return _trust.Omnigeneity(
        flock="tiled" if shape.n_moved else "library", n_fieldlines=n_lines,
        split_fraction=shape.n_sub_well_lines / n_lines if n_lines else math.nan,
        split_lines_library=shape.n_split_lines, sub_well_depth=shape.sub_well_depth,
        sub_well_weight=shape.sub_well_weight,
        coverage_library=shape.coverage_library,
        worst_line_library=shape.worst_line_library, coverage=shape.coverage,
        moved_boundaries=shape.n_moved, tied_boundaries=shape.n_ties,
        sine_part_delta_eta=float(eta), sine_part_aspect_ratio=float(aspect),
        sine_part_limit=float(limit), trapped_fraction_grid=prep.trapped_fraction_grid)


def coefficients(prep: Prepared, flock: Any, split: bool, helicity: tuple[int, int],
                 n_eta: int, shape: Optional[FlockShape] = None,
                 accuracy: str = Options.accuracy) -> Result:
    """Every coefficient of a flock of `build_flock`, in the user's
    convention, the bounce integrals computed as `accuracy` says (one of
    ACCURACIES); `failed_checks` counts the failed checks since the caller's
    last reset of the library's counter."""
    q = _q()
    fld = prep.view_field
    _, _, sign_v, psi_v = prep.in_view(helicity)
    r = prep.major_radius
    dr = q.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, psi_v, sign_v)
    if accuracy == "fast":
        f_t, remainder = q.quor_calc_trapped_fraction_and_remainder_fixed_rule(
            flock, fld, n_eta, dr, FAST_NODES_PER_HALF, FAST_TOLERANCE)
    else:
        f_t = q.quor_calc_trapped_fraction(flock, fld, n_eta)
        remainder = q.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, fld, n_eta, dr)
    # calc_lambda_lc's formula on this f_t: no further pass of bounce integrals
    lambda_lc = q.quor_lambda_lc_of_trapped_fraction(flock, fld, f_t, dr)
    lambda_a, lambda_b = q.f90wrap_coefficients__calc_offset_coefficients(flock, r, dr)
    lambda_s = q.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, fld, r, dr)
    nu_star = q.f90wrap_coefficients__calc_nu_star_crit(flock, r)
    d_a, d_b = q.f90wrap_deviation__calc_deviation(flock)
    averages = q.f90wrap_surface_average_mod__calc_surface_averages(flock)
    get = lambda name: getattr(q, f"f90wrap_surface_average_mod__surface_average_t__get__{name}")(averages)
    surface_averages = SurfaceAverages(
        normalization=q.f90wrap_surface_average_mod__surface_average_t__get__normalb3be(averages),
        b_squared=get("b_squared"), sqrt_one_minus_eta_b_b=get("lambda_b"), nabla_s=get("nabla_s"))
    n_lines = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7(flock)
    iota_flock = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__get__iota(flock)
    failed = q.quor_failed_check_count()
    connection = r * _mean_maxima_distance(flock, n_lines) / (2 * math.pi)
    # Back to the user's convention (the view's table of signs).
    sign_dr, sign_da, sign_db = prep.result_signs()
    return Result(
        trapped_fraction=f_t, lambda_lc=lambda_lc, remainder=remainder, lambda_a=lambda_a,
        lambda_b=lambda_b, lambda_s=lambda_s, nu_star_crit=nu_star, dr_datheta=sign_dr * dr,
        d_a=sign_da * d_a, d_b=sign_db * d_b, surface_averages=surface_averages, iota=prep.iota,
        iota_rational=-iota_flock if prep.view.mirror else iota_flock,
        helicity=(int(helicity[0]), int(helicity[1])), view=prep.view.describe(prep.nfp),
        n_fieldlines=int(n_lines), split_maxima=bool(split), failed_checks=int(failed),
        grad_s_assumed=prep.grad_s_assumed, surface=prep.surface,
        b_theta_covariant=prep.covariant[0], b_phi_covariant=prep.covariant[1],
        psi_tor_edge=prep.psi_tor_edge, sign_sqrtg=prep.sign_sqrtg, major_radius=r, b_min=float(np.min(prep.b_grid)),
        b_max=float(np.max(prep.b_grid)), connection_length=connection,
        omnigeneity=_omnigeneity(prep, flock, int(n_lines), shape))


def _mean_maxima_distance(flock: Any, n_lines: int) -> float:
    """The mean over the flock's lines of the toroidal Boozer angle between
    the two maxima that bound each line, in rad."""
    from ._plotdata import _doubles

    q = _q()
    total = 0.0
    for i in range(1, n_lines + 1):
        line = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5(flock, i)
        phi_max = _doubles(q.f90wrap_fieldline_mod__fieldline_t__array__phi_max(line))
        total += abs(float(phi_max[1]) - float(phi_max[0]))
    return total / max(n_lines, 1)


def compute_result(source: Source, s: Optional[float], options: Options = Options()) -> Result:
    """The coefficients of surface `s` of `source` (runs in a worker)."""
    prep = prepare(source, s, options)
    assert prep.result is not None
    settings: dict[str, Any] = {"helicity": "auto" if options.helicity == "auto" else list(options.helicity),
                                "max_n_fieldlines": options.max_n_fieldlines, "n_eta": options.n_eta,
                                "unsafe": options.unsafe, "strict": options.strict,
                                "accuracy": options.accuracy}
    if prep.refinement is not None:
        settings["grid_refinement"] = prep.refinement
    else:
        settings["n_grid"] = options.n_grid
    return replace(prep.result, warnings=list(prep.result.warnings), settings=settings,
                   library_output=list(prep.result.library_output))


def _package_warnings(prep: Prepared) -> list[str]:
    """What the package itself has to say about a result."""
    out = list(prep.notes)
    if prep.grad_s_assumed:
        out.append("|grad s| = 1 assumed (no grad_s_mn given): dr/dA_theta and what scales with "
                   "it hold only up to that factor")
    if prep.view.minimum_elsewhere:
        out.append("no stellarator symmetry: B is lowest away from every symmetric point, the "
                   "origin is moved to the minimum of B; the checks and coefficients that assume "
                   "the symmetry are flagged in Result.trusted")
    return out
