"""Bootstrap-consistent equilibria: quor's bootstrap current fed back into
VMEC (vmecpp) until the equilibrium carries the current its own geometry
drives.

Each pass
  1. solves the fixed-boundary equilibrium with vmecpp, the enclosed
     toroidal current prescribed (``ncurr = 1``, ``pcurr_type =
     'cubic_spline_i'``: a cubic spline of I_tor(s) through the surfaces,
     I_tor = 0 on the axis, scaled by vmecpp to ``curtor`` = I_tor(1)) and
     the pressure p = e (n_e T_e + n_i T_i) of the kinetic profiles
     (``pmass_type = 'cubic_spline'`` through 51 points in s, in Pa); from
     the second pass on it restarts from the previous pass's solution;
  2. computes <j.B> and the enclosed current on the new equilibrium with the
     bootstrap model (``"quor"``: `quor.bootstrap`; ``"redl"``: simsopt's
     Redl formula on VMEC's own geometry, for comparison);
  3. measures the residual: the equilibrium's own <j.B>, from its covariant
     components I (buco) and G (bvco) through the identity
     mu0 <j.B> = (G dI/dpsi - I dG/dpsi) <B^2> / (G + iota I)
     (`quor._current`), against the model's, on the surfaces inside VMEC's
     full-grid interior:  residual = ||<j.B>_eq - <j.B>_model||_2 /
     ||<j.B>_model||_2 over those surfaces;
  4. stops when the residual is below the tolerance, or under-relaxes the
     prescribed <j.B> toward the model's, <j.B> <- <j.B> + w (<j.B>_model -
     <j.B>), and integrates it into the next current profile with the
     equilibrium's G, iota and <B^2> (`current_profile`).

Choices made (and what they cost):
- <j.B> is known on the surfaces given. The current handed to vmecpp is
  its integral (`current_profile`) on 41 knots uniform in s, with rho <j.B>
  a cubic spline in rho = sqrt(s) through 0 on the axis, the surfaces and
  <j.B> = 0 at s = 1: the current beyond the outermost surface falls to
  zero at the edge (right for profiles that vanish there; surfaces up to s
  ~ 0.95 keep the cost small) and between the surfaces it is the spline's.
- The equilibrium's <j.B> is formed from differences of VMEC's half-grid I
  and G (on the full grid, between the axis and the edge), then a cubic
  spline to the surfaces: O(1/ns^2).
- The residual levels off at 2e-3 to 3e-3 (ns = 12 with 4 surfaces, ns = 25
  with 10; benchmarks/README.md), the accuracy of the equilibrium itself:
  a restarted and a cold vmecpp solve of the same input, both at ftol
  1e-11, agree in their own <j.B> to 3e-5 but in the non-axisymmetric
  modes of |B| only to 2e-3, which moves quor's f_t, eps and <j.B> by
  0.3 %. A tolerance below that needs a smaller ftol.
- The loop is an under-relaxed fixed-point iteration without line search:
  it converges when the bootstrap current depends weakly enough on the
  current it drives (through iota and the geometry), as at a few per cent
  beta; a current that changes iota strongly needs a smaller relaxation.

vmecpp (and, for ``model="redl"``, simsopt) are optional: imported here
only when the loop runs.
"""
from __future__ import annotations

import contextlib
import csv
import io
import json
import math
import os
import shutil
import sys
import time
from collections.abc import Iterator, Sequence
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any, Optional, Union

import numpy as np

from ._current import MU0, enclosed_current, jdotb_from_currents
from ._profiles import Profiles

__all__ = ["EquilibriumCurrents", "SelfConsistentPass", "SelfConsistentResult", "equilibrium_currents",
           "self_consistent", "vmec_input"]

PathLike = Union[str, "os.PathLike[str]"]

#: Knots of the pressure spline handed to vmecpp.
PRESSURE_KNOTS = 51
MODELS = ("quor", "redl")


def _cubic_spline(x: Any, y: Any, **options: Any) -> Any:
    """SciPy's not-a-knot cubic spline, imported where used (the package is
    imported by every worker process, which has no use for SciPy)."""
    from scipy.interpolate import CubicSpline

    return CubicSpline(x, y, **options)


def _vmecpp():
    try:
        import vmecpp
    except ImportError as err:
        raise ImportError("the self-consistent loop needs vmecpp (pip install 'quor[vmec]'): "
                          f"{err}") from None
    return vmecpp


# --- the equilibrium's own currents -------------------------------------------


@dataclass
class EquilibriumCurrents:
    """What a VMEC file says about its current, on its full-grid interior.

    Attributes:
        s: the full-grid surfaces between the axis and the edge (excluded).
        jdotb: <j.B> from the identity with I (buco) and G (bvco), A T/m^2.
        current: the enclosed toroidal current 2 pi I / mu0 along phi,
            signed as ctor (signgs 2 pi I / mu0), A.
        b_phi: G, T m.  iota: rotational transform.  b_squared: <B^2>, T^2.
        psi_a: toroidal flux at the edge over 2 pi, signed (signgs
            phi(edge) / 2 pi), Wb.
        signgs: the sign of VMEC's Jacobian.
        beta: VMEC's volume-averaged beta (betatotal).
    """

    s: np.ndarray
    jdotb: np.ndarray
    current: np.ndarray
    b_phi: np.ndarray
    iota: np.ndarray
    b_squared: np.ndarray
    psi_a: float
    signgs: int
    beta: float

    def at(self, name: str, s: Any, extrapolate: bool = False) -> np.ndarray:
        """One of the profiles at the surfaces s: a cubic spline through the
        full-grid interior; outside it NaN, or with ``extrapolate`` the
        spline's extrapolation."""
        s = np.asarray(s, dtype=float)
        values = _cubic_spline(self.s, getattr(self, name))(s)
        if extrapolate:
            return values
        return np.where((s >= self.s[0] - 1e-12) & (s <= self.s[-1] + 1e-12), values, np.nan)


def _half_grid_b_squared(d: Any) -> np.ndarray:
    """<B^2> on VMEC's half grid: B^2 weighted by the Jacobian, averaged on an
    angular grid, from the Nyquist spectra bmnc and gmnc."""
    xm, xn = np.asarray(d["xm_nyq"][:], dtype=float), np.asarray(d["xn_nyq"][:], dtype=float)
    nfp = int(d["nfp"][()])
    theta = np.linspace(0, 2 * np.pi, 48, endpoint=False)
    zeta = np.linspace(0, 2 * np.pi / nfp, 48, endpoint=False)
    tt, zz = np.meshgrid(theta, zeta, indexing="ij")
    cos = np.cos(xm[:, None, None] * tt - xn[:, None, None] * zz)
    b = np.einsum("jk,kab->jab", np.asarray(d["bmnc"][:]), cos)
    g = np.einsum("jk,kab->jab", np.asarray(d["gmnc"][:]), cos)
    volume = np.sum(g, axis=(1, 2))
    return np.sum(b * b * g, axis=(1, 2)) / np.where(volume == 0, 1, volume)


@contextlib.contextmanager
def _symmetric_wout(path: PathLike) -> Iterator[Any]:
    """The wout file open (under the netCDF lock); ValueError naming the file
    if it is not stellarator-symmetric or lacks a variable the loop reads."""
    from ._netcdf import LOCK, open_dataset

    with LOCK:
        d = open_dataset(path)
        try:
            if "lasym__logical__" in d.variables and int(d["lasym__logical__"][()]) != 0:
                raise ValueError(f"{os.fspath(path)}: not stellarator-symmetric; the loop takes symmetric "
                                 "equilibria only")
            yield d
        except (KeyError, IndexError) as err:
            raise ValueError(f"{os.fspath(path)}: not a complete VMEC wout file ({err})") from None
        finally:
            d.close()


def equilibrium_currents(wout: PathLike) -> EquilibriumCurrents:
    """The <j.B> and enclosed current a VMEC wout file carries, from its own
    I (buco), G (bvco), iota and <B^2> through the identity of
    `quor._current` (differences between neighbouring half-grid surfaces,
    on the full grid's interior). Independent of quor's coefficients: it
    is what the equilibrium solver put in."""
    with _symmetric_wout(wout) as d:
        ns = int(d["ns"][()])
        buco, bvco = np.asarray(d["buco"][:], dtype=float), np.asarray(d["bvco"][:], dtype=float)
        iotas = np.asarray(d["iotas"][:], dtype=float)
        signgs = int(d["signgs"][()])
        psi_a = signgs * float(d["phi"][-1]) / (2 * math.pi)
        beta = float(d["betatotal"][()]) if "betatotal" in d.variables else math.nan
        b2 = _half_grid_b_squared(d)
    if ns < 4:
        raise ValueError(f"{os.fspath(wout)}: {ns} radial points are too few for <j.B> from I and G")
    ds = 1.0 / (ns - 1)
    mean = lambda a: 0.5 * (a[1:-1] + a[2:])  # noqa: E731 - half grid onto the full grid's interior
    jdotb = jdotb_from_currents(mean(buco), mean(bvco), np.diff(buco[1:]) / ds, np.diff(bvco[1:]) / ds,
                                mean(iotas), mean(b2), psi_a)
    s = np.linspace(0, 1, ns)[1:-1]
    return EquilibriumCurrents(s=s, jdotb=np.asarray(jdotb), current=signgs * 2 * math.pi * mean(buco) / MU0,
                               b_phi=mean(bvco), iota=mean(iotas), b_squared=mean(b2), psi_a=psi_a,
                               signgs=signgs, beta=beta)


# --- the VMEC input --------------------------------------------------------------


def _is_netcdf(path: PathLike) -> bool:
    try:
        with open(path, "rb") as f:
            head = f.read(4)
    except OSError:
        return False
    return head[:3] == b"CDF" or head == b"\x89HDF"


def vmec_input(source: Any, *, mpol: Optional[int] = None, ntor: Optional[int] = None,
               ns: Optional[int] = None) -> Any:
    """The `vmecpp.VmecInput` of the loop.

    Args:
        source: a vmecpp JSON input or a classic ``input.*`` file (read by
            vmecpp's own reader), a VMEC wout netCDF file (its boundary
            rmnc/zmns on the last surface, nfp, phiedge and magnetic axis
            are taken; its profiles are replaced by the loop's), or a
            `vmecpp.VmecInput` (copied). The loop solves fixed-boundary
            equilibria: a free-boundary input's lfreeb and mgrid_file are
            set to F and NONE.
        mpol, ntor: the Fourier resolution (default: the source's); the
            boundary is cut or padded with zeros.
        ns: the radial points of one multigrid step (default: the source's
            ns_array; a wout's ns).

    Raises:
        ValueError: a wout that is not stellarator-symmetric, or resolutions
            below 1.
    """
    _check_resolution(mpol, ntor, ns)
    vmecpp = _vmecpp()
    if isinstance(source, vmecpp.VmecInput):
        inp = source.model_copy(deep=True)
        where = "the VmecInput"
    else:
        if not isinstance(source, (str, os.PathLike)) or isinstance(source, bytes):
            raise TypeError(f"source: give a VMEC input file, a wout file or a vmecpp.VmecInput, not "
                            f"{type(source).__name__}")
        where = os.fspath(source)
        if not Path(source).is_file():
            raise FileNotFoundError(2, "No such file", where)
        if _is_netcdf(source):
            inp = _input_from_wout(vmecpp, source, mpol, ntor)
        else:
            try:
                inp = vmecpp.VmecInput.from_file(source)
            except Exception as err:  # vmecpp's reader: RuntimeError, pydantic's ValidationError, ...
                raise ValueError(f"{where}: not a VMEC input vmecpp can read (a JSON input, an input.* "
                                 f"namelist or a wout): {_first_line(err)}") from None
    _check_input(inp, where)
    if (mpol is not None and mpol != inp.mpol_max) or (ntor is not None and ntor != inp.ntor_max):
        inp.resize(int(mpol if mpol is not None else inp.mpol_max), int(ntor if ntor is not None else inp.ntor_max))
    if ns is not None:
        inp.ns_array = np.array([int(ns)])
        inp.ftol_array = np.array([float(np.asarray(inp.ftol_array)[-1])])
        inp.niter_array = np.array([int(np.asarray(inp.niter_array)[-1])])
    return inp


#: Largest resolutions the loop takes (a larger one is a slip, not a plan).
MAX_MODES = 64
MAX_NS = 2001


def _whole(name: str, value: Any, low: int, high: float) -> int:
    """A whole number in [low, high], or ValueError naming it."""
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not low <= value <= high:
        bound = f"from {low} to {high}" if math.isfinite(high) else f"of {low} or more"
        raise ValueError(f"{name} = {value!r}: give a whole number {bound}")
    return int(value)


def _check_resolution(mpol: Any, ntor: Any, ns: Any) -> None:
    for name, value, low, high in (("mpol", mpol, 1, MAX_MODES), ("ntor", ntor, 0, MAX_MODES),
                                   ("ns", ns, 5, MAX_NS)):
        if value is not None:
            _whole(name, value, low, high)


def _check_input(inp: Any, where: str) -> None:
    """Refuses what vmecpp should not be handed: asymmetric or malformed
    boundaries, no field periods, no flux."""
    if inp.lasym:
        raise ValueError(f"{where}: the loop takes stellarator-symmetric inputs only (lasym = F)")
    if not 1 <= int(inp.nfp) <= 1000:
        raise ValueError(f"{where}: nfp = {inp.nfp} is not a number of field periods")
    if not (math.isfinite(inp.phiedge) and inp.phiedge != 0):
        raise ValueError(f"{where}: the toroidal flux at the edge is {inp.phiedge!r}")
    for name in ("rbc", "zbs", "raxis_c", "zaxis_s"):
        values = np.asarray(getattr(inp, name), dtype=float)
        if not np.all(np.isfinite(values)):
            raise ValueError(f"{where}: the boundary or axis ({name}) holds NaN or infinite values")
    rbc = np.asarray(inp.rbc, dtype=float)
    if rbc.ndim != 2 or not rbc[0, rbc.shape[1] // 2] > 0:
        raise ValueError(f"{where}: the boundary has no positive major radius (rbc(0, 0))")
    if inp.mpol_max > MAX_MODES or inp.ntor_max > MAX_MODES:
        raise ValueError(f"{where}: mpol = {inp.mpol_max}, ntor = {inp.ntor_max}: at most {MAX_MODES} each")


def _input_from_wout(vmecpp: Any, path: PathLike, mpol_new: Optional[int], ntor_new: Optional[int]) -> Any:
    with _symmetric_wout(path) as d:
        nfp, mpol, ntor, ns = (int(d[k][()]) for k in ("nfp", "mpol", "ntor", "ns"))
        xm, xn = np.asarray(d["xm"][:], dtype=float), np.asarray(d["xn"][:], dtype=float)
        rmnc, zmns = np.asarray(d["rmnc"][-1, :], dtype=float), np.asarray(d["zmns"][-1, :], dtype=float)
        phiedge = float(d["phi"][-1])
        raxis = np.asarray(d["raxis_cc"][:], dtype=float) if "raxis_cc" in d.variables else None
        zaxis = np.asarray(d["zaxis_cs"][:], dtype=float) if "zaxis_cs" in d.variables else None
    where = os.fspath(path)
    if not 1 <= nfp <= 1000:
        raise ValueError(f"{where}: nfp = {nfp} is not a number of field periods")
    if not (np.all(np.isfinite(xm)) and np.all(np.isfinite(xn)) and xm.shape == rmnc.shape == zmns.shape
            == xn.shape):
        raise ValueError(f"{where}: the mode numbers xm, xn do not match the boundary's rmnc, zmns")
    # cut to (or padded for) the resolution asked for
    mpol = _whole("mpol", mpol_new if mpol_new is not None else mpol, 1, MAX_MODES)
    ntor = _whole("ntor", ntor_new if ntor_new is not None else ntor, 0, MAX_MODES)
    rbc, zbs = np.zeros((mpol, 2 * ntor + 1)), np.zeros((mpol, 2 * ntor + 1))
    for m, n, r, z in zip(xm, xn / nfp, rmnc, zmns):
        if m == int(m) and n == int(n) and 0 <= m < mpol and abs(n) <= ntor:
            rbc[int(m), int(n) + ntor], zbs[int(m), int(n) + ntor] = r, z
    axis = lambda a: np.zeros(ntor + 1) if a is None else np.r_[a, np.zeros(ntor + 1)][:ntor + 1]  # noqa: E731
    return vmecpp.VmecInput(nfp=nfp, mpol=mpol, ntor=ntor, ns_array=np.array([ns]), ftol_array=np.array([1e-11]),
                            niter_array=np.array([10000]), phiedge=phiedge, rbc=rbc, zbs=zbs,
                            raxis_c=axis(raxis), zaxis_s=axis(zaxis), am=np.zeros(1), ac=np.zeros(1),
                            ai=np.zeros(1))


def _pressure(profiles: Profiles) -> tuple[np.ndarray, np.ndarray]:
    """p(s) = e (n_e T_e + n_i T_i) in Pa on the pressure knots (n_i = n_e /
    Z_eff)."""
    profiles.evaluate(np.linspace(0, 1, PRESSURE_KNOTS)[1:])  # refuses bad profiles, naming them
    s = np.linspace(0, 1, PRESSURE_KNOTS)
    ne, te, ti, z = (np.maximum(np.asarray(p(s), dtype=float), 0.0)
                     for p in (profiles.ne, profiles.te, profiles.ti, profiles.zeff))
    from scipy import constants  # where used: worker processes start without SciPy

    return s, constants.e * (ne * te + ne / z * ti)


def _with_profiles(inp: Any, pressure: tuple[np.ndarray, np.ndarray], knots: np.ndarray,
                   current: np.ndarray) -> Any:
    out = inp.model_copy(deep=True)
    out.pmass_type, out.am_aux_s, out.am_aux_f = "cubic_spline", pressure[0], pressure[1]
    out.pres_scale, out.gamma, out.spres_ped = 1.0, 0.0, 1.0
    out.ncurr, out.pcurr_type = 1, "cubic_spline_i"
    # fixed boundary: an mgrid file named inside the input is never opened
    out.lfreeb, out.mgrid_file = False, "NONE"
    out.ac_aux_s, out.ac_aux_f, out.curtor = knots.copy(), current.copy(), float(current[-1])
    return out


#: Knots of the current spline handed to vmecpp (uniform in s, axis and edge included).
CURRENT_KNOTS = 41


def current_profile(s: np.ndarray, jdotb: np.ndarray, eq: EquilibriumCurrents,
                    knots: Optional[np.ndarray] = None) -> tuple[np.ndarray, np.ndarray]:
    """The enclosed toroidal current I_tor (A, signed as VMEC's ctor) that a
    <j.B> profile on the surfaces s drives in the equilibrium eq, on the
    knots (default: 41 points uniform in s from the axis to the edge).

    rho <j.B> is a cubic spline in rho = sqrt(s) through 0 on the axis, the
    surfaces and, when the outermost surface lies inside, the point <j.B> =
    0 at s = 1 (the current beyond the surfaces falls to zero at the edge);
    the identity is integrated with the equilibrium's G, iota and <B^2>
    (`enclosed_current`).
    """
    knots = np.linspace(0.0, 1.0, CURRENT_KNOTS) if knots is None else knots
    rho, j = np.sqrt(s), np.asarray(jdotb, dtype=float)
    if s[-1] < 1.0:
        rho, j = np.r_[rho, 1.0], np.r_[j, 0.0]
    inner = knots[knots > 0]
    spline = lambda name: _cubic_spline(eq.s, getattr(eq, name))(inner)  # noqa: E731 - extrapolated at the ends
    # rho <j.B> through 0 on the axis, as `enclosed_current` splines its integrand
    # (no extrapolation of <j.B> itself toward the axis)
    rho_j = _cubic_spline(np.r_[0.0, rho], np.r_[0.0, rho * j])(np.sqrt(inner))
    cov = enclosed_current(inner, rho_j / np.sqrt(inner), spline("b_phi"), spline("iota"),
                           spline("b_squared"), eq.psi_a)
    current = eq.signgs * 2 * math.pi * cov / MU0
    return knots, np.r_[np.zeros(knots.size - inner.size), current]


# --- results ---------------------------------------------------------------------


@dataclass
class SelfConsistentPass:
    """One pass of the loop.

    Attributes:
        index: the pass, from 1.
        residual: ||<j.B>_eq - <j.B>_model|| / ||<j.B>_model|| over the
            interior surfaces (None when the pass stopped before it).
        max_difference: the largest |<j.B>_eq - <j.B>_model| / max|<j.B>_model|.
        total_current: the toroidal current prescribed to VMEC (curtor), A.
        model_current: the model's enclosed current at the outermost
            surface, A.
        beta: VMEC's volume-averaged beta.
        jdotb_equilibrium, jdotb_model: <j.B> on the surfaces, A T/m^2 (NaN
            outside VMEC's full-grid interior).
        current_prescribed, current_model: I_tor on the surfaces, A.
        offsets_valid: per surface, whether quor's offsets held (None for
            the Redl model).
        vmec_iterations: force iterations of the solve.
        vmec_seconds, model_seconds: wall time of the solve and of the model.
        wout: the pass's wout file.
        error: None, or why the pass stopped the loop.
    """

    index: int
    total_current: float
    residual: Optional[float] = None
    max_difference: Optional[float] = None
    model_current: Optional[float] = None
    beta: Optional[float] = None
    jdotb_equilibrium: list[float] = field(default_factory=list)
    jdotb_model: list[float] = field(default_factory=list)
    current_prescribed: list[float] = field(default_factory=list)
    current_model: list[float] = field(default_factory=list)
    offsets_valid: Optional[list[bool]] = None
    vmec_iterations: Optional[int] = None
    vmec_seconds: Optional[float] = None
    model_seconds: Optional[float] = None
    wout: Optional[str] = None
    error: Optional[str] = None


_HISTORY_COLUMNS = ("index", "residual", "max_difference", "total_current", "model_current", "beta",
                    "vmec_iterations", "vmec_seconds", "model_seconds", "wout", "error")


@dataclass
class SelfConsistentResult:
    """The outcome of `self_consistent`.

    Attributes:
        converged: whether the residual fell below the tolerance.
        reason: why the loop ended (converged, the pass limit, or the
            failure that stopped it).
        s: the surfaces (normalised toroidal flux).
        passes: every pass, in order.
        current_s, current: the final prescribed current profile as VMEC
            takes it (knots from the axis to s = 1; I_tor in A).
        wout: the final (or last good) equilibrium on disk, or None.
        model: "quor" or "redl".
        tolerance, relaxation: the settings.
        seconds: wall time of the loop.
        output_dir: where the files were written.
        bootstrap: the last `quor.BootstrapTable` (model "quor"), or None.
    """

    converged: bool
    reason: str
    s: list[float]
    passes: list[SelfConsistentPass]
    current_s: list[float]
    current: list[float]
    wout: Optional[str]
    model: str
    tolerance: float
    relaxation: float
    seconds: float
    output_dir: str
    bootstrap: Any = None

    @property
    def residuals(self) -> list[Optional[float]]:
        """The residual of every pass."""
        return [p.residual for p in self.passes]

    @property
    def total_current(self) -> Optional[float]:
        """The toroidal current of the final equilibrium (curtor), A."""
        return self.current[-1] if self.current else None

    def to_dict(self) -> dict[str, Any]:
        """Plain data (the bootstrap table left out: it is written beside)."""
        out = {k: v for k, v in asdict(self).items() if k != "bootstrap"}
        return _finite(out)

    def to_json(self, path: Optional[PathLike] = None) -> str:
        """The result as JSON (NaN as null); with ``path``, written there too."""
        from ._bootstrap import _write

        return _write(json.dumps(self.to_dict(), indent=1) + "\n", path)

    def history_csv(self, path: Optional[PathLike] = None) -> str:
        """One CSV row per pass (residual, currents in A, beta, times in s)."""
        from ._bootstrap import _write

        buffer = io.StringIO()
        writer = csv.writer(buffer, lineterminator="\n")
        writer.writerow(_HISTORY_COLUMNS)
        for p in self.passes:
            writer.writerow(["" if getattr(p, c) is None else repr(getattr(p, c)) if isinstance(getattr(p, c), float)
                             else str(getattr(p, c)) for c in _HISTORY_COLUMNS])
        return _write(buffer.getvalue(), path)

    def current_csv(self, path: Optional[PathLike] = None) -> str:
        """The final surfaces: s, the prescribed and the model's I_tor (A),
        the equilibrium's and the model's <j.B> (A T/m^2), and whether the
        offsets held."""
        from ._bootstrap import _write

        buffer = io.StringIO()
        writer = csv.writer(buffer, lineterminator="\n")
        writer.writerow(["s", "current_prescribed", "current_model", "jdotb_equilibrium", "jdotb_model",
                         "offsets_valid"])
        last = next((p for p in reversed(self.passes) if p.jdotb_model), None)
        if last is not None:
            for i, s in enumerate(self.s):
                valid = "" if last.offsets_valid is None else str(last.offsets_valid[i])
                writer.writerow([repr(s), repr(last.current_prescribed[i]), repr(last.current_model[i]),
                                 repr(last.jdotb_equilibrium[i]), repr(last.jdotb_model[i]), valid])
        return _write(buffer.getvalue(), path)

    def format(self) -> str:
        """A short summary for the terminal."""
        lines = [f"{'pass':>4}  {'residual':>10}  {'I_tor [A]':>13}  {'beta':>9}  {'vmec [s]':>8}  "
                 f"{'model [s]':>9}"]
        for p in self.passes:
            lines.append(f"{p.index:>4}  {_num(p.residual):>10}  {p.total_current:>13.6g}  {_num(p.beta):>9}  "
                         f"{_num(p.vmec_seconds, 3):>8}  {_num(p.model_seconds, 3):>9}"
                         + (f"  {p.error}" if p.error else ""))
        lines.append(f"{'converged' if self.converged else 'not converged'}: {self.reason}")
        if self.wout:
            lines.append(f"equilibrium: {self.wout}")
        return "\n".join(lines)

    __str__ = format


def _num(value: Optional[float], digits: int = 4) -> str:
    return "" if value is None or not math.isfinite(value) else f"{value:.{digits}g}"


def _finite(value: Any) -> Any:
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(v) for v in value]
    return value


# --- the models --------------------------------------------------------------------


def _model_quor(wout: str, profiles: Profiles, s: np.ndarray, offsets: bool, jobs: int,
                compute_options: dict[str, Any]) -> tuple[np.ndarray, Optional[list[bool]], Any]:
    from ._bootstrap import bootstrap

    table = bootstrap(wout, profiles, list(s), offsets=offsets, jobs=jobs, progress=False, **compute_options)
    failed = [r for r in table if r.error is not None or r.jdotb is None]
    if failed:
        raise _ModelFailed(f"quor failed on s = {failed[0].s:g}: {failed[0].error}", table)
    return table.column("jdotb"), [bool(r.offsets_valid) for r in table], table


def _model_redl(wout: str, profiles: Profiles, s: np.ndarray, helicity_n: int) -> tuple[np.ndarray, None, None]:
    from simsopt.mhd.bootstrap import RedlGeomVmec, j_dot_B_Redl
    from simsopt.mhd.vmec import Vmec

    geom = RedlGeomVmec(Vmec(wout), np.asarray(s))
    jdotb, _ = j_dot_B_Redl(*(_simsopt_profile(p) for p in (profiles.ne, profiles.te, profiles.ti,
                                                             profiles.zeff)), helicity_n=helicity_n, geom=geom)
    return np.asarray(jdotb, dtype=float), None, None


def _simsopt_profile(profile: Any) -> Any:
    """A quor profile as simsopt's Redl functions take it: a simsopt
    `Profile` with f(s) and dfds(s) (a polynomial stays exact)."""
    from simsopt.mhd.profiles import Profile, ProfilePolynomial

    if profile.kind == "polynomial":
        return ProfilePolynomial(np.array(profile.coefficients, dtype=float))

    class _Wrapped(Profile):
        def __init__(self) -> None:
            super().__init__(x0=np.array([]))

        def f(self, s: Any) -> np.ndarray:
            return np.asarray(profile(s), dtype=float)

        def dfds(self, s: Any) -> np.ndarray:
            return np.asarray(profile.derivative(s), dtype=float)

    return _Wrapped()


class _ModelFailed(Exception):
    def __init__(self, message: str, table: Any = None) -> None:
        super().__init__(message)
        self.table = table


# --- the loop ------------------------------------------------------------------------


def self_consistent(source: Any, profiles: Profiles, s: Any = "0.05:0.95:10", *, output_dir: PathLike,
                    tolerance: float = 0.01, max_passes: int = 8, relaxation: float = 0.7,
                    model: str = "quor", offsets: bool = True, helicity_n: int = 0,
                    mpol: Optional[int] = None, ntor: Optional[int] = None, ns: Optional[int] = None,
                    threads: int = 1, jobs: int = 1, progress: bool = True,
                    **compute_options: Any) -> SelfConsistentResult:
    """A fixed-boundary equilibrium whose toroidal current is the bootstrap
    current of its own geometry and kinetic profiles (the loop and its
    choices: `quor._selfconsistent`).

    Args:
        source: the VMEC input: a vmecpp JSON or classic ``input.*`` file, a
            wout (boundary and axis taken), or a `vmecpp.VmecInput`.
        profiles: `quor.Profiles` (n in m^-3, T in eV); they give the
            pressure p = e (n_e T_e + n_i T_i) and the bootstrap current.
        s: the surfaces the current is evaluated on and prescribed through
            (as for `quor.scan`; default ``"0.05:0.95:10"``), at least 3.
        output_dir: the folder the files go to (created if absent): a wout
            per pass (``wout_pass_NN.nc``), the final one as
            ``wout_final.nc`` with its input ``input_final.json``,
            ``history.json``, ``history.csv`` and ``current.csv``, and for
            model "quor" ``bootstrap_final.json``.
        tolerance: the residual at which the loop stops (default 0.01).
        max_passes: the largest number of passes (default 8).
        relaxation: w of <j.B> <- <j.B> + w (<j.B>_model - <j.B>) on the
            surfaces, in (0, 1] (default 0.7: on the precise QA at 2.8 %
            beta the current fed back whole overshoots by about 40 %, and
            w = 0.7 converges in 5 passes instead of 7).
        model: "quor" (default: `quor.bootstrap`, with ``offsets``) or
            "redl" (simsopt's Redl formula on VMEC's geometry, with
            ``helicity_n`` 0 for quasi-axisymmetry, +-1 quasi-helical).
        mpol, ntor, ns: resolution of the solve (default: the source's).
        threads: vmecpp's threads (default 1).
        jobs, **compute_options: for `quor.bootstrap`.
        progress: one line per pass on standard error.

    Returns:
        `SelfConsistentResult`, also written to ``output_dir``. A failed
        vmecpp solve or a surface quor cannot compute ends the loop
        (``converged`` False, the reason and the pass in ``reason``) with
        the last good equilibrium kept as ``wout_final.nc``.

    Raises:
        ValueError: bad settings or profiles, before any solve.
        ImportError: vmecpp (or for "redl" simsopt) is not installed.
    """
    from ._scan import surfaces_of

    if isinstance(output_dir, bytes) or not isinstance(output_dir, (str, os.PathLike)) or not os.fspath(output_dir):
        raise ValueError(f"output_dir = {output_dir!r}: give the name of a folder")
    if model not in MODELS:
        raise ValueError(f"model {model!r}: choose one of {', '.join(MODELS)}")
    if not isinstance(profiles, Profiles):
        raise TypeError(f"profiles must be quor.Profiles, not {type(profiles).__name__}")
    if not (0 < relaxation <= 1):
        raise ValueError(f"relaxation = {relaxation!r}: give a number in (0, 1]")
    if not (tolerance > 0):
        raise ValueError(f"tolerance = {tolerance!r}: give a positive number")
    _whole("max_passes", max_passes, 1, math.inf)
    _whole("threads", threads, 1, 1024)
    if isinstance(helicity_n, bool) or not isinstance(helicity_n, (int, np.integer)):
        raise ValueError(f"helicity_n = {helicity_n!r}: give 0 (quasi-axisymmetric) or +-1 (quasi-helical)")
    if isinstance(s, str) and s.strip().lower() == "all":
        raise ValueError("s = 'all' stands for a file's own surfaces; give the loop's, e.g. '0.05:0.95:10'")
    surfaces = np.array([p[1] for p in surfaces_of("", s)], dtype=float)
    if surfaces.size < 3 or np.any(np.diff(surfaces) <= 0) or surfaces[0] <= 0 or surfaces[-1] > 1:
        raise ValueError("the loop needs at least 3 surfaces, increasing, in (0, 1]")
    profiles.evaluate(surfaces)
    pressure = _pressure(profiles)
    _check_resolution(mpol, ntor, ns)
    vmecpp = _vmecpp()
    if model == "redl":
        try:
            import simsopt.mhd.bootstrap  # noqa: F401 - refuse early when absent
        except ImportError as err:
            raise ImportError(f"model 'redl' needs simsopt (pip install 'quor[simsopt]'): {err}") from None
    base = vmec_input(source, mpol=mpol, ntor=ntor, ns=ns)
    out = Path(output_dir)
    out.mkdir(parents=True, exist_ok=True)

    # the state: the <j.B> prescribed on the surfaces, integrated into I_tor on the
    # knots with the latest equilibrium's G, iota and <B^2>
    jdotb_prescribed = np.zeros(surfaces.size)
    knots_s, knots = np.linspace(0.0, 1.0, CURRENT_KNOTS), np.zeros(CURRENT_KNOTS)
    start = time.perf_counter()
    passes: list[SelfConsistentPass] = []
    previous = None
    good_wout: Optional[Path] = None
    good_input: Any = None
    table: Any = None
    converged, reason = False, ""
    interrupted = False
    try:
        for index in range(1, int(max_passes) + 1):
            inp = _with_profiles(base, pressure, knots_s, knots)
            record = SelfConsistentPass(index=index, total_current=float(knots[-1]),
                                        current_prescribed=[float(x) for x in _cubic_spline(knots_s, knots)(surfaces)])
            passes.append(record)
            t0 = time.perf_counter()
            try:
                output = vmecpp.run(inp, max_threads=int(threads), verbose=False, restart_from=previous)
            except Exception as err:  # vmecpp reports a failed solve as an exception
                record.error = f"vmecpp failed: {type(err).__name__}: {_first_line(err)}"
            else:
                if int(output.wout.ier_flag) != 0:
                    record.error = f"vmecpp did not converge (ier_flag {int(output.wout.ier_flag)})"
            record.vmec_seconds = time.perf_counter() - t0
            if record.error:
                reason = f"pass {index}: {record.error}"
                _report(progress, record)
                break
            record.vmec_iterations = _iterations(output.wout)
            wout = out / f"wout_pass_{index:02d}.nc"
            output.wout.save(wout)
            record.wout = str(wout)
            good_wout, good_input, previous = wout, inp, output
            eq = equilibrium_currents(wout)
            record.beta = eq.beta
            t0 = time.perf_counter()
            try:
                if model == "quor":
                    jdotb, valid, table = _model_quor(str(wout), profiles, surfaces, offsets, jobs, compute_options)
                else:
                    jdotb, valid, table = _model_redl(str(wout), profiles, surfaces, helicity_n)
            except _ModelFailed as err:
                record.error = str(err)
            except (KeyboardInterrupt, SystemExit):
                raise
            except Exception as err:  # an input quor or simsopt refuses: the loop stops, the files stay
                record.error = f"the {model} model failed: {type(err).__name__}: {_first_line(err)}"
            if record.error:
                record.model_seconds = time.perf_counter() - t0
                reason = f"pass {index}: {record.error}"
                _report(progress, record)
                break
            record.model_seconds = time.perf_counter() - t0
            eq_jdotb = eq.at("jdotb", surfaces)
            inside = np.isfinite(eq_jdotb)
            record.jdotb_equilibrium = [float(x) for x in eq_jdotb]
            record.jdotb_model = [float(x) for x in jdotb]
            model_knots = current_profile(surfaces, jdotb, eq, knots_s)[1]
            record.current_model = [float(x) for x in _cubic_spline(knots_s, model_knots)(surfaces)]
            record.model_current = float(model_knots[-1])
            record.offsets_valid = valid
            if not np.any(inside):
                record.error = "no surface lies inside VMEC's full-grid interior: raise ns"
                reason = f"pass {index}: {record.error}"
                _report(progress, record)
                break
            scale = np.linalg.norm(jdotb[inside])
            diff = eq_jdotb[inside] - jdotb[inside]
            record.residual = float(np.linalg.norm(diff) / scale) if scale > 0 else 0.0
            record.max_difference = float(np.max(np.abs(diff)) / np.max(np.abs(jdotb[inside]))) if scale > 0 else 0.0
            _report(progress, record)
            if record.residual < tolerance:
                converged, reason = True, f"residual {record.residual:.3g} < {tolerance:g} after {index} passes"
                break
            jdotb_prescribed = jdotb_prescribed + relaxation * (jdotb - jdotb_prescribed)
            knots = current_profile(surfaces, jdotb_prescribed, eq, knots_s)[1]
        else:
            reason = f"the residual stayed above {tolerance:g} after {max_passes} passes"
    except KeyboardInterrupt:  # the files of the passes done are still written
        interrupted = True
        reason = f"pass {len(passes)}: interrupted"

    result = SelfConsistentResult(
        converged=converged, reason=reason, s=[float(x) for x in surfaces], passes=passes,
        current_s=[float(x) for x in knots_s],
        current=[float(x) for x in (good_input.ac_aux_f if good_input is not None else knots)],
        wout=None, model=model, tolerance=float(tolerance), relaxation=float(relaxation),
        seconds=time.perf_counter() - start, output_dir=str(out), bootstrap=table)
    if good_wout is not None:
        final = out / "wout_final.nc"
        shutil.copyfile(good_wout, final)
        result.wout = str(final)
        from ._bootstrap import _write

        _write(good_input.to_json(indent=1) + "\n", out / "input_final.json")
    if table is not None and model == "quor":
        table.to_json(out / "bootstrap_final.json")
    result.to_json(out / "history.json")
    result.history_csv(out / "history.csv")
    result.current_csv(out / "current.csv")
    if interrupted:
        raise KeyboardInterrupt
    return result


def _iterations(wout: Any) -> Optional[int]:
    value = getattr(wout, "itfsq", None)
    try:
        return None if value is None else int(value)
    except (TypeError, ValueError):
        return None


def _first_line(err: BaseException) -> str:
    lines = str(err).strip().splitlines()
    return lines[0] if lines else ""


def _report(progress: bool, p: SelfConsistentPass) -> None:
    if not progress:
        return
    text = (f"pass {p.index}: I_tor = {p.total_current:.6g} A, beta = {_num(p.beta)}, residual = "
            f"{_num(p.residual)} (vmecpp {_num(p.vmec_seconds, 3)} s, model {_num(p.model_seconds, 3)} s)")
    if p.error:
        text += f": {p.error}"
    print(text, file=sys.stderr, flush=True)
