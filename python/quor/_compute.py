"""Coefficients of one flux surface, or of several: `compute` and
`compute_surfaces`.

Both run on the caller's side: they check the input, then send the work to
a `Worker` (a child process), so a library stop never ends the caller's
interpreter. Results are plain, picklable `Result`s.
"""
from __future__ import annotations

import dataclasses
import math
import numbers
import os
import stat
import threading
from collections import OrderedDict
from typing import Any, Iterable, Optional, Sequence, Union

import numpy as np

from . import _boozer_transform, _engine, _inputs, _readers, _sources
from ._errors import NotOmnigenousError, StopError
from ._results import FourierSurface, Result
from ._worker import Worker

__all__ = ["compute", "compute_surfaces", "DEFAULT_MAX_N_FIELDLINES", "DEFAULT_N_ETA"]

Source = Union[str, "os.PathLike[str]", FourierSurface]

# Defaults that converge f_t to about 1e-4 on the equilibria of the README's
# table; the evidence is the study in benchmarks/convergence.py (figures in
# benchmarks/README.md, "Convergence of the defaults").
DEFAULT_MAX_N_FIELDLINES = _engine.Options.max_n_fieldlines
DEFAULT_N_ETA = _engine.Options.n_eta


def _integer(name: str, value: Any, low: int, high: Optional[int] = None) -> int:
    if isinstance(value, bool) or not isinstance(value, (numbers.Integral, np.integer)):
        if isinstance(value, (float, np.floating)) and float(value).is_integer():
            value = int(value)
        else:
            raise TypeError(f"{name} must be an integer, not {value!r}")
    value = int(value)
    if value < low or (high is not None and value > high):
        bound = f"at least {low}" if high is None else f"between {low} and {high}"
        raise ValueError(f"{name} must be {bound}, not {value}")
    return value


def _options(helicity: Any, max_n_fieldlines: Any, n_eta: Any, unsafe: Any,
             grid_refinement: Any, n_grid: Any, accuracy: Any, strict: Any = False) -> _engine.Options:
    if not (isinstance(helicity, str) or isinstance(helicity, (tuple, list))):
        raise ValueError(f"unknown helicity {helicity!r}: use 'auto' or a pair (M, N)")
    if isinstance(helicity, str) and helicity != "auto":
        raise ValueError(f"unknown helicity {helicity!r}: use 'auto' or a pair (M, N)")
    if isinstance(helicity, list):
        helicity = tuple(helicity)
    if not isinstance(accuracy, str) or accuracy not in _engine.ACCURACIES:
        raise ValueError(f"unknown accuracy {accuracy!r}: use one of "
                         f"{', '.join(repr(a) for a in _engine.ACCURACIES)}")
    return _engine.Options(
        helicity=helicity,
        max_n_fieldlines=_integer("max_n_fieldlines", max_n_fieldlines, 4, 100000),
        n_eta=_integer("n_eta", n_eta, 2, 1000000),
        unsafe=bool(unsafe),
        grid_refinement=None if grid_refinement is None else _integer("grid_refinement",
                                                                      grid_refinement, 1, 20),
        n_grid=_integer("n_grid", n_grid, 8, 100000),
        accuracy=accuracy,
        strict=bool(strict),
    )


def _check_surface(surface: FourierSurface) -> None:
    """Refuses a Fourier surface that the library cannot take, naming the
    field at fault."""
    def finite_array(name: str, values: Any, integer: bool = False) -> np.ndarray:
        try:
            arr = np.asarray(values, dtype=float).reshape(-1)
        except (TypeError, ValueError):
            raise ValueError(f"FourierSurface.{name} must be a sequence of numbers") from None
        if not np.all(np.isfinite(arr)):
            raise ValueError(f"FourierSurface.{name} contains NaN or infinite values")
        if integer and not np.all(arr == np.round(arr)):
            raise ValueError(f"FourierSurface.{name} must hold integers")
        if integer and np.any(np.abs(arr) > 10000):
            raise ValueError(f"FourierSurface.{name} holds mode numbers beyond 10000")
        return arr

    m = finite_array("m", surface.m, integer=True)
    n = finite_array("n", surface.n, integer=True)
    b = finite_array("b_mn", surface.b_mn)
    if not (len(m) == len(n) == len(b)) or len(b) == 0:
        raise ValueError(f"FourierSurface: m, n and b_mn must have the same non-zero length "
                         f"(got {len(m)}, {len(n)}, {len(b)})")
    for name in ("grad_s_mn", "b_mn_sin", "grad_s_mn_sin"):
        values = getattr(surface, name)
        if values is not None and len(finite_array(name, values)) != len(b):
            raise ValueError(f"FourierSurface.{name} must have the length of b_mn ({len(b)})")
    if np.any(m < 0):
        raise ValueError("FourierSurface.m must not be negative (write cos(-m theta + n nfp phi) "
                         "as the mode (m, -n))")
    for name in ("b_theta_covariant", "b_phi_covariant", "iota", "psi_tor_edge", "major_radius"):
        value = getattr(surface, name)
        if not isinstance(value, (numbers.Real, np.floating)) or not math.isfinite(value):
            raise ValueError(f"FourierSurface.{name} must be a finite number, not {value!r}")
    _integer("FourierSurface.nfp", surface.nfp, 1, 1000)
    if surface.major_radius <= 0:
        raise ValueError(f"FourierSurface.major_radius must be positive, not {surface.major_radius}")
    if surface.psi_tor_edge == 0:
        raise ValueError("FourierSurface.psi_tor_edge must not be zero")
    if surface.sign_sqrtg not in (1, -1):
        raise ValueError(f"FourierSurface.sign_sqrtg must be +1 or -1, not {surface.sign_sqrtg!r}")
    b00 = float(np.sum(b[(m == 0) & (n == 0)]))
    if b00 <= 0:
        raise ValueError("FourierSurface: the (0, 0) mode of B must be positive")


def _check_s(s: Any, name: str) -> float:
    if s is None:
        raise ValueError(f"{name}: s is required for a VMEC file (normalised toroidal flux in "
                         "(0, 1])")
    if isinstance(s, bool) or not isinstance(s, (numbers.Real, np.floating, np.integer)):
        raise TypeError(f"{name}: s must be a number, not {s!r}")
    s = float(s)
    if not (math.isfinite(s) and 0.0 < s <= 1.0):
        raise ValueError(f"{name}: s = {s!r} lies outside (0, 1]")
    return s


#: The fields a VMEC wout file is computed on (`compute`'s `field`).
FIELDS = ("equilibrium", "splines")
DEFAULT_FIELD = "equilibrium"


def _check_field(field: Any) -> str:
    if not isinstance(field, str) or field not in FIELDS:
        raise ValueError(f"unknown field {field!r}: use one of {', '.join(repr(f) for f in FIELDS)}")
    return field


def _resolve_source(source: Source, field: str = DEFAULT_FIELD
                    ) -> Union[_sources.WoutFile, FourierSurface, _readers.BoozerSpectra]:
    if isinstance(source, FourierSurface):
        _check_surface(source)
        return source
    if not isinstance(source, (str, os.PathLike)):
        raise TypeError(f"source must be a file path or a quor.FourierSurface, "
                        f"not {type(source).__name__}")
    src = _read_file(source)
    if field == "equilibrium" and isinstance(src, _sources.WoutFile):
        # the file as the reader named it (resolved): results name one path whichever field
        return _read_file(src.path, transform=True)
    return src


# Files read in this process, keyed by the file's identity and state (device,
# inode, size, modification and change times), so an edited or replaced file
# is read again. A scan resolves its input for every surface, and parsing a
# Boozer-coordinate file takes a noticeable time (0.3 s for W7-X's .bc) that
# the threads of a parallel scan would otherwise take in turns.
_READ_CACHE_SIZE = 4
_read_cache: "OrderedDict[tuple, Union[_sources.WoutFile, _readers.BoozerSpectra]]" = OrderedDict()
_read_lock = threading.Lock()
# The reads under way, by key: the threads of a parallel scan ask for the same
# file at once, and a wout file's Boozer transform (about a second) is done
# by one of them while the others wait for it.
_read_busy: dict[tuple, threading.Event] = {}


def _file_key(source: Union[str, "os.PathLike[str]"]) -> Optional[tuple]:
    try:
        info = os.stat(source)
        path = os.path.realpath(source)
    except (OSError, ValueError, TypeError):
        return None  # read uncached: the reader names the fault
    if not stat.S_ISREG(info.st_mode):
        return None
    return (path, info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns, info.st_ctime_ns)


def _read_file(source: Union[str, "os.PathLike[str]"], transform: bool = False
               ) -> Union[_sources.WoutFile, _readers.BoozerSpectra]:
    """The input read (once per file state); with `transform`, a wout
    file's Boozer transform of its own |B| (`_boozer_transform`)."""
    def read() -> Union[_sources.WoutFile, _readers.BoozerSpectra]:
        return _boozer_transform.transform_wout(source) if transform else _read_uncached(source)

    key = _file_key(source)
    if key is not None and transform:
        key = key + ("boozer transform",)
    if key is None:
        return read()
    while True:
        with _read_lock:
            if key in _read_cache:
                _read_cache.move_to_end(key)
                return _read_cache[key]
            busy = _read_busy.get(key)
            if busy is None:  # this thread reads it; others asking meanwhile wait
                busy = _read_busy[key] = threading.Event()
                break
        busy.wait()  # then take it from the cache, or read it here if that read failed
    try:
        src = read()
        with _read_lock:
            _read_cache[key] = src
            while len(_read_cache) > _READ_CACHE_SIZE:
                _read_cache.popitem(last=False)
        return src
    finally:
        with _read_lock:
            del _read_busy[key]
        busy.set()


def _read_uncached(source: Union[str, "os.PathLike[str]"]) -> Union[_sources.WoutFile, _readers.BoozerSpectra]:
    return _inputs.read(source)


def _source_name(src: Union[_sources.WoutFile, FourierSurface, _readers.BoozerSpectra]) -> str:
    return "FourierSurface" if isinstance(src, FourierSurface) else src.path


def _file_surface(src: Any, s: Optional[float],
                  interpolate: bool) -> tuple[Any, Optional[float], Optional[str]]:
    """What the worker computes on for surface `s` of a resolved input, and
    which surface of the file that is: a Boozer-coordinate file gives the
    surface as a FourierSurface (read in this process); other inputs go as
    they are (no description)."""
    if isinstance(src, _readers.BoozerSpectra):
        surface, where = src.surface(s, interpolate)
        return surface, surface.s, where
    return src, s, None


@dataclasses.dataclass(frozen=True)
class WorkerInput:
    """One surface, checked and resolved as `compute` takes it, in the form
    a worker computes on (see `worker_input`)."""

    source: Any  # a WoutFile or a FourierSurface (a Boozer file's surface)
    s: Optional[float]
    options: _engine.Options
    name: str  # the input as the caller gave it: its path, or "FourierSurface"


def worker_input(source: Source, s: Optional[float] = None, **compute_options: Any) -> WorkerInput:
    """Checks and resolves one surface of `source` with the keyword options
    of `compute`, raising the errors `compute` raises for bad input; a
    Boozer-coordinate file becomes its surface `s`, read in this process.
    For package functions that send their own work to a worker."""
    interpolate = bool(compute_options.pop("interpolate", False))
    field = _check_field(compute_options.pop("field", DEFAULT_FIELD))
    options = _options(**{**_DEFAULTS, **_known(compute_options)})
    src = _resolve_source(source, field)
    name = _source_name(src)
    if not (isinstance(src, FourierSurface) and s is None):
        s = _check_s(s, name)
    src, s, _ = _file_surface(src, s, interpolate)
    return WorkerInput(source=src, s=s, options=options, name=name)


def _run(w: Worker, src: Any, s: Optional[float], options: _engine.Options,
         interpolate: bool) -> Result:
    """One surface in the worker. For a Boozer-coordinate file the result
    names the file and which of its surfaces (or which interpolation) was
    used."""
    if isinstance(src, _readers.BoozerSpectra):
        surface, _, where = _file_surface(src, s, interpolate)
        try:
            result = w.call(_engine.compute_result, surface, surface.s, options)
        except (NotOmnigenousError, ValueError) as exc:
            # The worker names its input "FourierSurface"; the caller gave a file.
            text = str(exc)
            if type(exc) in (NotOmnigenousError, ValueError) and text.startswith("FourierSurface"):
                renamed = type(exc)(src.path + text[len("FourierSurface"):])
                renamed.__notes__ = getattr(exc, "__notes__", [])
                raise renamed from exc
            raise
        settings = {**result.settings, "interpolate": interpolate}
        warnings = result.warnings
        if isinstance(src, _boozer_transform.EquilibriumSpectra):
            del settings["interpolate"]  # every s of a wout file is splined
            settings.update(field="equilibrium", mboz=src.mboz, nboz=src.nboz)
            outside = src.outside(s)
            warnings = warnings + ([outside] if outside else [])
            if options.grid_refinement is not None:
                warnings.append(f"grid_refinement = {options.grid_refinement} is not used: it sets "
                                "the library's transform (field='splines'), not the equilibrium's "
                                "|B| computed on here")
        return dataclasses.replace(result, source=src.path, surface=where, settings=settings,
                                   warnings=warnings)
    result = w.call(_engine.compute_result, src, s, options)
    if isinstance(src, _sources.WoutFile):
        result = dataclasses.replace(result, settings={**result.settings, "field": "splines"})
    return result


def _one_line(exc: BaseException) -> str:
    text = str(exc).strip().replace("\n", " | ")
    return f"{type(exc).__name__}: {text}" if text else type(exc).__name__


def expect_surfaces(worker: Worker, source: Source, s_values: Sequence[Any],
                    field: Any = DEFAULT_FIELD) -> None:
    """Tells `worker` the surfaces of `source` it will compute, in order, so
    that a VMEC equilibrium on the library's splines (`field="splines"`)
    forms |B| on several of them in one pass (the same numbers). Other
    inputs and fields, and input that is bad (the computation itself
    reports it), are left alone."""
    if isinstance(source, (str, os.PathLike)) and field != "splines":
        return  # the equilibrium's own |B| is formed per surface from its spectra
    try:
        src = source if isinstance(source, _sources.WoutFile) else _resolve_source(source, "splines")
    except (OSError, ValueError, TypeError):
        return
    if isinstance(src, _sources.WoutFile):
        wanted = [float(s) for s in s_values if _is_number(s) and math.isfinite(s) and 0.0 < s <= 1.0]
        if len(wanted) > 1:
            worker.call(_engine.expect_surfaces, wanted)


def compute_surfaces(source: Source, s_values: Iterable[Optional[float]], *,
                     worker: Optional[Worker] = None, **compute_options: Any) -> list[Result]:
    """The coefficients of several surfaces of one input, with one load
    (and, for a VMEC file, |B| formed on several surfaces per pass of the
    spline construction: the same numbers as one by one).

    Takes the keyword options of `compute`. A surface that fails (a library
    stop, no plausible helicity, an s outside (0, 1]) becomes a `Result`
    whose `error` holds one line saying why, while the others go on; input
    that is bad for every surface (a missing or corrupt file, a bad option)
    raises.

    Args:
        source: VMEC wout, boozmn or .bc path, or `FourierSurface`.
        s_values: normalised toroidal flux of each surface (None for a
            Fourier surface).
        worker: the `Worker` to run in (kept open, so further calls reuse its
            loaded equilibrium); by default a private one, closed at the end.
    """
    interpolate = bool(compute_options.pop("interpolate", False))
    field = _check_field(compute_options.pop("field", DEFAULT_FIELD))
    options = _options(**{**_DEFAULTS, **_known(compute_options)})
    src = _resolve_source(source, field)
    name = _source_name(src)
    own = worker is None
    w = Worker() if own else worker
    results: list[Result] = []
    s_values = list(s_values)
    try:
        expect_surfaces(w, src, s_values, field)
        for s in s_values:
            try:
                s_checked = s if isinstance(src, FourierSurface) and s is None else _check_s(s, name)
                results.append(_run(w, src, s_checked, options, interpolate))
            except (StopError, NotOmnigenousError, ValueError) as exc:
                results.append(Result(error=_one_line(exc), s=s if _is_number(s) else None,
                                      source=name))
    finally:
        if own:
            w.close()
    return results


def _is_number(s: Any) -> bool:
    return isinstance(s, (numbers.Real, np.floating)) and not isinstance(s, bool)


_DEFAULTS = dict(helicity="auto", max_n_fieldlines=DEFAULT_MAX_N_FIELDLINES, n_eta=DEFAULT_N_ETA,
                 unsafe=False, grid_refinement=None, n_grid=_engine.Options.n_grid,
                 accuracy=_engine.Options.accuracy, strict=False)


def _known(options: dict) -> dict:
    unknown = set(options) - set(_DEFAULTS)
    if unknown:
        raise TypeError(f"unknown option(s): {', '.join(sorted(unknown))}")
    return options


def compute(source: Source, s: Optional[float] = None, *, helicity: Any = "auto",
            max_n_fieldlines: int = DEFAULT_MAX_N_FIELDLINES, n_eta: int = DEFAULT_N_ETA,
            unsafe: bool = False, grid_refinement: Optional[int] = None, n_grid: int = 200,
            interpolate: bool = False, accuracy: str = _engine.Options.accuracy,
            worker: Optional[Worker] = None, strict: bool = False,
            field: str = DEFAULT_FIELD) -> Result:
    """Bootstrap-current coefficients on one flux surface.

    The package chooses, and reports in the result: the convention view
    (origin moved to the stellarator-symmetric point of lowest B, field
    direction reversed when G + iota I < 0), the helicity (candidates from
    the dominant modes of the spectrum; those that pass the library's
    plausibility checks first, else every candidate that computes; among
    several, the one whose flock f_t agrees best with a grid average of f_t
    over the surface), and,
    for a VMEC file, sign_sqrtg and psi_tor_edge from the file (signgs, phi)
    and |grad s| from the equilibrium. A field without stellarator symmetry
    whose minimum of B lies at none of the symmetric points has its origin
    moved to the minimum of B (the checks that assume the symmetry then
    fail, and `Result.trusted` says what that costs each coefficient). The
    library runs in a worker process.

    Args:
        source: path of a VMEC wout file (netCDF), of a Boozer transform's
            output (boozmn netCDF), of an IPP Boozer-coordinate text file
            (.bc), or a `FourierSurface`; files are recognised by content.
        s: normalised toroidal flux of the surface, in (0, 1]; required for a
            file, optional (a label only) for a `FourierSurface`.
        helicity: "auto", or (M, N) with B ~ cos(M theta - N phi): (1, 0)
            quasi-axisymmetric, (0, nfp) quasi-isodynamic/poloidally closed,
            (M, +-nfp) quasi-helical.
        max_n_fieldlines: largest number of field lines of the flock
            (default 300; the flock takes the largest multiple of the
            denominator of a rational approximation of iota not above it,
            so 150 to 300 lines).
        n_eta: points of the pitch grid of the Shaing-Callen integrals
            (default 400).
        unsafe: with strict, compute even when the plausibility checks
            fail (the result then reports `failed_checks` > 0); without
            strict, surfaces compute anyway and this changes nothing.
        strict: refuse a surface on which no helicity candidate passes every
            plausibility check of the library (`NotOmnigenousError`), and
            use the library's flock as it is. Default False: the flock is
            tiled (where consecutive wells of a field line picked different
            maxima of B for their common boundary, both end at the higher
            one, so the wells cover every line; elsewhere it is the
            library's flock, bit for bit), a surface that computes is
            returned, and `Result.trusted` says per coefficient whether it
            can be trusted and why (`Result.omnigeneity` holds the measures).
        field: which |B| of a VMEC wout file (other inputs ignore it).
            "equilibrium" (default): the equilibrium's own |B|, VMEC's
            bmnc on its half-grid surfaces, taken to Boozer angles (at
            (mboz, nboz) twice the file's (mpol, ntor), at least (16, 12);
            Result.settings names them) with VMEC's B_theta,
            B_zeta and lambda, and splined in s across those surfaces (odd-m
            harmonics as B_mn / rho); the Fourier surface is then computed
            as a boozmn file's (n_grid applies, grid_refinement does not).
            It agrees with booz_xform's transform of the same file to
            round-off, and its f_t with a grid average over VMEC's own |B|
            to 5e-4 on the half-grid surfaces from s = 0.05 to 0.95 of the
            public equilibria (not on a file far from force balance, whose
            Jacobian gmnc and Boozer Jacobian disagree). Below
            the first and above the last half-grid surface (half a radial
            step from the axis and from the boundary) the splines' end
            polynomials continue, with a warning in the result. "splines":
            the library's own transform, which rebuilds |B| from its
            splines of R, Z and lambda (grid_refinement applies); near the
            axis and on coarse radial grids it differs from VMEC's |B| by
            up to a few 1e-2 in f_t (benchmarks/README.md, field_check.py).
        grid_refinement: angular refinement of the Boozer splines of a VMEC
            file with field="splines" (1..20; the spline grid has refinement x mpol and refinement
            x ntor x nfp intervals). Default 5, the library's default;
            lowered, with a warning in the result, when the load is estimated
            to need more than 3/4 of the memory available.
        n_grid: angular grid of a Fourier surface's spline (default 200).
        interpolate: for a boozmn or .bc file, spline every quantity in s
            (cubic) across the file's surfaces instead of requiring `s` to be
            one of them (within 1e-4); the file needs at least four surfaces.
            VMEC files are always splined in s.
        accuracy: how the bounce integrals behind f_t, lambda_LC and the
            remainder are computed. "fast" (default): the Gauss-Legendre rule
            of 64 nodes on each half of every line after the end-point
            substitution, B evaluated once per node for every pitch value,
            f_t and the remainder from one pass; an integral that differs
            from the 32-node rule by more than 1e-4 (relative), near an inner
            maximum of B almost as high as the bounding ones, is taken by the
            adaptive quadrature. "reference": the library's adaptive
            quadrature (relative 1e-6 per integral) for every integral, two
            passes, 2 to 27 times slower in the bounce integrals. On the
            public equilibria of benchmarks/fixed_rule_accuracy.py "fast"
            gives f_t and lambda_LC within 1.3e-6 (relative) of "reference"
            and the remainder within 2e-4 of itself; the other coefficients
            do not depend on it.
        worker: a `Worker` to run in (its loaded equilibrium is reused for
            further surfaces of the same file); by default a private one.

    Accuracy of the defaults (benchmarks/convergence.py, measured on the
    library's transform of wout files, field="splines"; figures in
    benchmarks/README.md): on the precise QA, li383, QI, QH, W7-X (s = 0.25)
    and aspect-100 tokamak files and on Fourier surfaces of W7-X and li383
    read from Boozer files, f_t at the defaults lies within 1.4e-4 of an
    independent grid average over the same surface, and changes by 1e-4 or
    less up to 1200 lines, 1600 pitch points and refinement 7 (2e-4 on the
    boozmn surface of li383). lambda_LC converges more slowly with the lines
    (3e-4 on li383), because the flock's rational iota enters it. The error
    in n_eta falls as n_eta^-2 (1e-5 at 400, 5e-5 for the tokamak); the one in
    the lines follows the rational approximation of iota and is irregular.
    dr/dA_theta and Lambda_S are good to about 1e-4, nu*_crit to about 5e-3,
    the remainder to about 1e-2 of lambda_LC. Lambda_A and Lambda_B, small
    differences of large terms, still move by 1e-3 to 1e-2 with the lines
    and by 2 to 20 % from refinement 5 to 7: read them as estimates (a
    larger grid_refinement sharpens them). Lower Boozer refinements cost
    accuracy fast: f_t moves by up to 1e-4 at refinement 4, 5e-4 at 3, 1e-2
    at 2 and 0.4 at 1.

    Returns:
        `Result` with every coefficient in the user's convention (units:
        B in T, lengths in m, fluxes in Wb), the choices made and the
        settings used. What each coefficient is (formula, unit, sign,
        convergence): ``help(quor.Result)`` and docs/coefficients.md.

    Raises:
        FileNotFoundError, ValueError, TypeError: bad input (the message names
            it): a missing or corrupt file, s outside (0, 1], an unknown
            helicity, NaN in a spectrum.
        NotOmnigenousError: no helicity candidate computed (with strict:
            none passed every check).
        StopError: the library stopped (its message and exit status).
    """
    options = _options(helicity, max_n_fieldlines, n_eta, unsafe, grid_refinement, n_grid, accuracy,
                       strict)
    src = _resolve_source(source, _check_field(field))
    s_checked = s if (isinstance(src, FourierSurface) and s is None) else _check_s(
        s, _source_name(src))
    own = worker is None
    w = Worker() if own else worker
    try:
        return _run(w, src, s_checked, options, interpolate)
    finally:
        if own:
            w.close()
