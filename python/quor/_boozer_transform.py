"""The equilibrium's own |B| in Boozer coordinates: a Boozer transform of a
VMEC wout file's half-grid spectra.

VMEC computes |B| with the equilibrium and writes its spectrum (bmnc, bmns)
on the half-grid surfaces s_j = (j - 1/2)/(ns - 1), j = 1..ns - 1, beside
the covariant components B_theta, B_zeta (bsubumnc, bsubvmnc) and the
stream function lambda (lmns) on the same surfaces. On each of them this
module finds the Boozer angles and takes the Fourier integrals of |B|, R, Z
and the toroidal shift in those angles:

- B = grad psi x grad theta_B + iota grad zeta_B x grad psi holds for the
  Boozer angles theta_B = theta + lambda + iota nu, zeta_B = zeta + nu,
  where the covariant components in VMEC angles are
  B_theta = I + dw/dtheta, B_zeta = G + dw/dzeta (I, G their surface
  means), so w follows mode by mode from bsubumnc and bsubvmnc, and
  nu = (w - I lambda) / (G + iota I);
- a Boozer harmonic X_mn = <X cos(m theta_B - n nfp zeta_B)> over the
  Boozer angles is an integral over the VMEC angles with the Jacobian
  d(theta_B, zeta_B)/d(theta, zeta) = (1 + lambda_theta + iota nu_theta)
  (1 + nu_zeta) - (lambda_zeta + iota nu_zeta) nu_theta, taken by the
  trapezoidal rule on a regular grid of VMEC angles (spectrally accurate:
  the integrand is smooth and periodic).

R and Z, which VMEC keeps on the full grid, are brought to the half grid as
mean of the two neighbouring full-grid surfaces (odd m as R_mn / rho, so that
the innermost half-grid surface is right near the axis); they enter only
|grad s|.

Across surfaces every harmonic is a cubic spline in s (not-a-knot) through
the half-grid surfaces: near the axis a harmonic of poloidal number m goes
as rho^m, so odd-m harmonics are splined as X_mn / rho (then smooth in s)
and even-m ones as X_mn. iota, I and G are splined as they are. Below the
first half-grid surface and above the last (half a radial step from the
axis and from the boundary) the end polynomials of the splines continue;
the results there carry a warning saying so.

The result is a `_readers.BoozerSpectra` (the kind the boozmn and .bc
readers give), so that the package turns a surface of it into a
`FourierSurface` as it does for those files.
"""
from __future__ import annotations

import math
import os
from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import _readers
from ._errors import FileFormatError
from ._readers import BoozerSpectra, _netcdf_variables, _Variables

__all__ = ["EquilibriumSpectra", "DEFAULT_BOZ_FACTOR", "transform_wout", "boozer_surfaces"]

#: (mboz, nboz) as multiples of the file's (mpol, ntor), and at least
#: MIN_MBOZ and (for a stellarator) MIN_NBOZ: the resolution study in
#: benchmarks/README.md ("field_check.py") finds f_t within 3e-4 of VMEC's
#: own grid average everywhere at twice the file's resolution and up to
#: 3e-3 at once; a low-resolution file (li383 at mpol 4, ntor 3) still moves
#: by 3e-3 from twice to four times its resolution, and not beyond.
DEFAULT_BOZ_FACTOR = 2
MIN_MBOZ = 16
MIN_NBOZ = 12

#: Points of the VMEC-angle grid per mode number that the integrand carries
#: (the largest Boozer mode plus the largest mode of the file's spectra).
#: At 2 the harmonics agree with booz_xform's to round-off inside and to
#: 1e-7 of B_00 on the outermost surfaces of W7-X (2e-8 on the other public
#: files), where lambda is largest; 3 closes that gap at twice the time.
GRID_FACTOR = 2


@dataclass(frozen=True)
class VmecSurfaces:
    """What the transform reads of a wout file: the half-grid spectra (one
    row per half-grid surface, s_half[j] = (j + 1/2)/(ns - 1))."""

    path: str
    nfp: int
    ns: int
    mpol: int
    ntor: int
    lasym: bool
    xm: np.ndarray
    xn: np.ndarray  # n nfp
    xm_nyq: np.ndarray
    xn_nyq: np.ndarray
    s_half: np.ndarray
    iota: np.ndarray
    phi_edge: float
    major_radius: Optional[float]
    spectra: dict  # name -> (ns - 1, K) half-grid arrays; R, Z brought to the half grid


def _to_half_grid(full: np.ndarray, xm: np.ndarray, ns: int) -> np.ndarray:
    """Full-grid spectra (ns, K) on the half grid (ns - 1, K): the mean of
    the neighbouring full-grid surfaces, odd m taken as X_mn / rho."""
    s_full = np.arange(ns) / (ns - 1)
    s_half = (np.arange(1, ns) - 0.5) / (ns - 1)
    odd = (xm % 2) == 1
    scaled = full.copy()
    with np.errstate(divide="ignore", invalid="ignore"):
        scaled[1:, odd] = full[1:, odd] / np.sqrt(s_full[1:, None])
    scaled[0, odd] = scaled[1, odd]  # X / rho at the axis: its value at the first surface
    half = 0.5 * (scaled[1:] + scaled[:-1])
    half[:, odd] *= np.sqrt(s_half[:, None])
    return half


def read_vmec(path: str | os.PathLike) -> VmecSurfaces:
    """Reads what the Boozer transform needs from a VMEC wout file.

    Raises:
        FileFormatError: a variable missing or of the wrong shape (the
            message names the file and the variable, and that
            field="splines" does without the half-grid spectra).
    """
    path = os.fspath(path)
    try:
        return _read_vmec(path)
    except FileFormatError as exc:
        if "is missing" not in str(exc):
            raise
        raise FileFormatError(f"{exc}: the equilibrium's own |B| in Boozer angles needs VMEC's "
                              "half-grid spectra (bmnc, bsubumnc, bsubvmnc, lmns, iotas); "
                              "field='splines' (--field splines) computes on the library's "
                              "transform of R, Z and lambda instead") from None


def _read_vmec(path: str) -> VmecSurfaces:
    v = _Variables(path, _netcdf_variables(path))
    nfp = v.integer("nfp")
    ns = v.integer("ns")
    if ns < 3:
        raise FileFormatError(f"{path}: ns = {ns}: the Boozer transform of the equilibrium's |B| "
                              "needs at least two half-grid surfaces")
    lasym = "lasym__logical__" in v.variables and v.integer("lasym__logical__") == 1
    xm = v.get("xm").astype(np.int64)
    xn = v.get("xn", xm.shape).astype(np.int64)
    xm_nyq = v.get("xm_nyq").astype(np.int64) if "xm_nyq" in v.variables else xm
    xn_nyq = (v.get("xn_nyq", xm_nyq.shape).astype(np.int64) if "xn_nyq" in v.variables else xn)
    shape = (ns, len(xm))
    shape_nyq = (ns, len(xm_nyq))
    spectra = {}
    for key, name in (("r_cos", "rmnc"), ("z_sin", "zmns")):
        spectra[key] = _to_half_grid(v.get(name, shape).astype(float), xm, ns)
    spectra["lambda_sin"] = v.get("lmns", shape).astype(float)[1:]
    for key, name in (("b_cos", "bmnc"), ("bu_cos", "bsubumnc"), ("bv_cos", "bsubvmnc")):
        spectra[key] = v.get(name, shape_nyq).astype(float)[1:]
    if lasym:
        for key, name in (("r_sin", "rmns"), ("z_cos", "zmnc")):
            spectra[key] = _to_half_grid(v.get(name, shape).astype(float), xm, ns)
        spectra["lambda_cos"] = v.get("lmnc", shape).astype(float)[1:]
        for key, name in (("b_sin", "bmns"), ("bu_sin", "bsubumns"), ("bv_sin", "bsubvmns")):
            spectra[key] = v.get(name, shape_nyq).astype(float)[1:]
    phi = v.get("phi")
    mpol = v.integer("mpol") if "mpol" in v.variables else int(xm.max()) + 1
    ntor = int(round(np.abs(xn).max() / nfp))
    major = float(v.get("Rmajor_p", ())) if "Rmajor_p" in v.variables else None
    return VmecSurfaces(path=path, nfp=nfp, ns=ns, mpol=mpol, ntor=ntor, lasym=lasym, xm=xm,
                        xn=xn, xm_nyq=xm_nyq, xn_nyq=xn_nyq,
                        s_half=(np.arange(1, ns) - 0.5) / (ns - 1),
                        iota=v.get("iotas", (ns,)).astype(float)[1:], phi_edge=float(phi[-1]),
                        major_radius=major, spectra=spectra)


def boozer_modes(mboz: int, nboz: int) -> tuple[np.ndarray, np.ndarray]:
    """The Boozer modes kept: 0 <= m < mboz, |n| <= nboz (n per period),
    n >= 0 where m = 0."""
    m, n = np.meshgrid(np.arange(mboz), np.arange(-nboz, nboz + 1), indexing="ij")
    m, n = m.reshape(-1), n.reshape(-1)
    keep = (m > 0) | (n >= 0)
    return m[keep], n[keep]


class _Series:
    """Fourier series sum c cos(m u - n v) + s sin(m u - n v) (n including
    nfp) and their derivatives on a fixed grid of VMEC angles (the cosines
    and sines of each set of modes computed once)."""

    def __init__(self, u: np.ndarray, v: np.ndarray):
        self.u, self.v = u, v  # flattened grid points
        self._tables: dict = {}

    def _table(self, xm, xn):
        key = (xm.tobytes(), xn.tobytes())
        if key not in self._tables:
            phase = np.outer(self.u, xm) - np.outer(self.v, xn)
            self._tables[key] = (np.cos(phase), np.sin(phase))
        return self._tables[key]

    def __call__(self, xm, xn, cos=None, sin=None, derivative=None) -> np.ndarray:
        cos_table, sin_table = self._table(xm, xn)
        out = 0.0
        factor = 1.0 if derivative is None else (xm if derivative == "u" else -xn)[:, None]
        if cos is not None:
            c = cos * factor
            out += (-(sin_table @ c)) if derivative else (cos_table @ c)
        if sin is not None:
            c = sin * factor
            out += (cos_table @ c) if derivative else (sin_table @ c)
        return out


def _w_spectrum(xm, xn, bu, bv):
    """Amplitudes of w = sum w_mn sin(m u - n v) with dw/du = B_u - I and
    dw/dv = B_v - G (the cosine parts bu, bv of B_u, B_v; for the sine parts
    the signs flip, see `boozer_surfaces`)."""
    return np.where(xm != 0, bu / np.where(xm != 0, xm, 1),
                    np.where(xn != 0, -bv / np.where(xn != 0, xn, 1), 0.0))


def default_grid(v: VmecSurfaces, mboz: int, nboz: int) -> tuple[int, int]:
    """Points (theta, zeta) of the VMEC-angle grid of the integrals:
    GRID_FACTOR times the largest Boozer mode plus the largest mode of the
    file's spectra, in each direction, plus two."""
    mnyq = int(v.xm_nyq.max())
    nnyq = int(np.abs(v.xn_nyq).max()) // v.nfp
    return (GRID_FACTOR * (mboz + mnyq) + 2,
            1 if nboz + nnyq == 0 else GRID_FACTOR * (nboz + nnyq) + 2)


def _grid_series(v: VmecSurfaces, grid: tuple[int, int]) -> _Series:
    n_u, n_v = grid
    u1 = 2.0 * math.pi * np.arange(n_u) / n_u
    v1 = 2.0 * math.pi / v.nfp * np.arange(n_v) / n_v
    uu, vv = np.meshgrid(u1, v1, indexing="ij")
    return _Series(uu.reshape(-1), vv.reshape(-1))


def boozer_surfaces(v: VmecSurfaces, rows: np.ndarray, mboz: int, nboz: int,
                    grid: Optional[tuple[int, int]] = None,
                    series: Optional[_Series] = None) -> dict:
    """The Boozer spectra on the half-grid surfaces `rows` (0-based rows of
    the half grid): amplitudes (len(rows), K) on `boozer_modes(mboz, nboz)`
    of |B| (b_cos, b_sin), R (r_cos, r_sin), Z (z_cos, z_sin) and the
    toroidal shift phi_cyl - zeta_B = -nu (shift_cos, shift_sin), and I, G,
    iota (len(rows),). The sine parts (cosine parts of Z and the shift) only
    for lasym files.

    grid: points (theta, zeta) of the VMEC-angle grid over one field
    period (default `default_grid`); series: its tables, shared by the
    surfaces of one file.
    """
    rows = np.atleast_1d(np.asarray(rows))
    sp = {k: a[rows].T for k, a in v.spectra.items()}  # (K, S)
    if series is None:
        series = _grid_series(v, grid if grid is not None else default_grid(v, mboz, nboz))
    xm_n, xn_n = v.xm_nyq, v.xn_nyq
    mean = (xm_n == 0) & (xn_n == 0)
    I = np.sum(sp["bu_cos"][mean], axis=0)
    G = np.sum(sp["bv_cos"][mean], axis=0)
    iota = v.iota[rows]
    keep = ~mean[:, None]
    w_sin = _w_spectrum(xm_n[:, None], xn_n[:, None], sp["bu_cos"] * keep, sp["bv_cos"] * keep)
    w_cos = (-_w_spectrum(xm_n[:, None], xn_n[:, None], sp["bu_sin"], sp["bv_sin"]) * keep
             if v.lasym else None)
    lam = (v.xm, v.xn, sp.get("lambda_cos"), sp["lambda_sin"])
    w = (xm_n, xn_n, w_cos, w_sin)
    denominator = G + iota * I
    if np.any(denominator == 0.0):
        j = int(rows[np.argmax(denominator == 0.0)])
        raise FileFormatError(f"{v.path}: G + iota I = 0 on half-grid surface {j + 2}")
    # every quantity below is (grid points, surfaces)
    lam_0 = series(*lam)
    nu = (series(*w) - I * lam_0) / denominator
    lam_u = series(*lam, derivative="u")
    lam_v = series(*lam, derivative="v")
    nu_u = (series(*w, derivative="u") - I * lam_u) / denominator
    nu_v = (series(*w, derivative="v") - I * lam_v) / denominator
    theta_b = series.u[:, None] + lam_0 + iota * nu
    zeta_b = series.v[:, None] + nu
    jacobian = (1.0 + lam_u + iota * nu_u) * (1.0 + nu_v) - (lam_v + iota * nu_v) * nu_u
    values = np.stack([
        series(xm_n, xn_n, sp["b_cos"], sp.get("b_sin")),
        series(v.xm, v.xn, sp["r_cos"], sp.get("r_sin")),
        series(v.xm, v.xn, sp.get("z_cos"), sp["z_sin"]),
        -nu,
    ]) * (jacobian / len(series.u))  # (4, N, S)
    m, n = boozer_modes(mboz, nboz)
    norm = np.where((m == 0) & (n == 0), 1.0, 2.0)
    cos = np.empty((4, len(rows), len(m)))
    sin = np.empty((4, len(rows), len(m)))
    m_range = np.arange(mboz)
    n_half = np.arange(nboz + 1)
    for k in range(len(rows)):
        e_theta = np.exp(-1j * np.outer(m_range, theta_b[:, k]))            # (mboz, N)
        # n = -nboz ... nboz: the columns of -n are the conjugates of those of
        # n (the phase of -n is that of n negated exactly, and cos and sin
        # are even and odd to the bit), so half the exponentials are taken.
        e_half = np.exp(1j * v.nfp * np.outer(zeta_b[:, k], n_half))       # (N, nboz + 1)
        e_zeta = np.concatenate([np.conj(e_half[:, :0:-1]), e_half], axis=1)  # (N, 2 nboz + 1)
        # C[q, m, n] = mean(X_q J exp(-i (m theta_B - n nfp zeta_B)))
        weighted = (values[:, None, :, k] * e_theta[None]).reshape(4 * mboz, -1)
        amplitude = (weighted @ e_zeta).reshape(4, mboz, -1)[:, m, n + nboz]
        cos[:, k] = norm * amplitude.real
        sin[:, k] = -norm * amplitude.imag
    out = {"iota": iota, "I": I, "G": G, "b_cos": cos[0], "r_cos": cos[1], "z_sin": sin[2],
           "shift_sin": sin[3]}
    if v.lasym:
        out.update(b_sin=sin[0], r_sin=sin[1], z_cos=cos[2], shift_cos=cos[3])
    return out


@dataclass(frozen=True, eq=False)
class EquilibriumSpectra(BoozerSpectra):
    """A `BoozerSpectra` of the Boozer transform of a VMEC file's own |B|
    on its half-grid surfaces, read at any s in (0, 1] through cubic
    splines across them (see the module's docstring).

    Attributes (beside those of `BoozerSpectra`, whose `kind` is "wout"):
        mboz, nboz: the Boozer resolution (0 <= m < mboz, |n| <= nboz).
        ns: the file's number of full-grid surfaces.
    """

    mboz: int = 0
    nboz: int = 0
    ns: int = 0

    def find(self, s: float) -> int:  # every s is read through the splines
        raise NotImplementedError

    def surface(self, s: float, interpolate: bool = True) -> tuple["_readers.FourierSurface", str]:
        """The surface at s in (0, 1] (`interpolate` is ignored: every s is
        read from the splines, which pass through the half-grid surfaces)."""
        if not isinstance(s, (int, float, np.floating, np.integer)) or not math.isfinite(s):
            raise ValueError(f"{self.path}: s must be a finite number, got {s!r}")
        s = float(s)
        if not 0.0 < s <= 1.0:
            raise ValueError(f"{self.path}: s = {s!r} lies outside (0, 1]")
        splines = self._splines()
        rho_scale = np.where(self.m % 2 == 1, math.sqrt(s), 1.0)
        spectra = {name: None if name not in splines else splines[name](s) * rho_scale
                   for name, _ in self._spectra()}
        surface = self._make_surface(s, spectra, float(splines["iota"](s)),
                                     float(splines["I"](s)), float(splines["G"](s)),
                                     where=f"s = {s:g}")
        first, last = self.s[0], self.s[-1]
        j = int(np.argmin(np.abs(self.s - s)))
        if abs(self.s[j] - s) <= 1e-12:
            place = f"on VMEC's half-grid surface {j + 2} of {self.ns} (s = {self.s[j]:.6g})"
        elif s < first:
            place = (f"below VMEC's first half-grid surface (s = {first:.6g}): the splines' "
                     "innermost polynomials continued towards the axis")
        elif s > last:
            place = (f"above VMEC's last half-grid surface (s = {last:.6g}): the splines' "
                     "outermost polynomials continued to the boundary")
        else:
            place = f"cubic spline in s across VMEC's {len(self.s)} half-grid surfaces"
        return surface, (f"s = {s:g}, the equilibrium's |B| (VMEC's bmnc) in Boozer angles, "
                         f"mboz {self.mboz}, nboz {self.nboz}; {place}")

    def _splines(self) -> dict:
        cached = self.__dict__.get("_spline_cache")
        if cached is not None:
            return cached
        from scipy.interpolate import CubicSpline

        odd = (self.m % 2) == 1
        root = np.sqrt(self.s)[:, None]
        splines = {}
        for name, values in self._spectra():
            if values is None:
                continue
            scaled = np.where(odd[None, :], values / root, values)
            splines[name] = CubicSpline(self.s, scaled, axis=0, extrapolate=True)
        for name, values in (("iota", self.iota), ("I", self.b_theta_covariant),
                             ("G", self.b_phi_covariant)):
            splines[name] = CubicSpline(self.s, values, extrapolate=True)
        object.__setattr__(self, "_spline_cache", splines)
        return splines

    def outside(self, s: float) -> Optional[str]:
        """A warning for s below the first or above the last half-grid
        surface (None between them)."""
        if s < self.s[0]:
            return (f"s = {s:g} lies below VMEC's first half-grid surface (s = {self.s[0]:.4g}): "
                    "the equilibrium's |B| there is the splines' innermost polynomials continued "
                    "towards the axis (odd-m harmonics as rho times a polynomial in s)")
        if s > self.s[-1]:
            return (f"s = {s:g} lies above VMEC's last half-grid surface (s = {self.s[-1]:.4g}): "
                    "the equilibrium's |B| there is the splines' outermost polynomials continued "
                    "to the boundary")
        return None


def transform_wout(path: str | os.PathLike, boz_factor: float = DEFAULT_BOZ_FACTOR,
                   mboz: Optional[int] = None, nboz: Optional[int] = None,
                   min_mboz: int = MIN_MBOZ, min_nboz: int = MIN_NBOZ) -> EquilibriumSpectra:
    """The Boozer transform of a VMEC file's own |B| on every half-grid
    surface.

    Args:
        path: the wout file.
        boz_factor: (mboz, nboz) as this multiple of the file's
            (mpol, ntor) (default 2), at least (min_mboz, min_nboz)
            (default MIN_MBOZ, MIN_NBOZ; nboz is 0 for an axisymmetric
            file).
        mboz, nboz: instead, the resolution itself (0 <= m < mboz,
            |n| <= nboz).

    Raises:
        FileFormatError: a variable missing or malformed, or a surface on
            which the spectra give no field.
    """
    v = read_vmec(path)
    if mboz is None:
        mboz = max(int(round(boz_factor * v.mpol)), min_mboz, 2)
    if nboz is None:
        nboz = 0 if v.ntor == 0 else max(int(round(boz_factor * v.ntor)), min_nboz, 1)
    m, n = boozer_modes(mboz, nboz)
    series = _grid_series(v, default_grid(v, mboz, nboz))
    chunk = max(1, int(4e6 // len(series.u)))  # surfaces at a time: some 100 MB of grids
    parts = [boozer_surfaces(v, np.arange(j, min(j + chunk, v.ns - 1)), mboz, nboz, series=series)
             for j in range(0, v.ns - 1, chunk)]
    rows = {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}
    names = ["b_cos", "r_cos", "z_sin", "shift_sin"]
    if v.lasym:
        names += ["b_sin", "r_sin", "z_cos", "shift_cos"]
    spectra = {k: rows[k] for k in names}
    base = _readers._finish(
        path=v.path, kind="wout", nfp=v.nfp, m=m, n=n, s=v.s_half,
        labels=tuple(f"half-grid surface {j + 2}" for j in range(v.ns - 1)),
        iota=rows["iota"], b_theta_covariant=rows["I"], b_phi_covariant=rows["G"],
        psi_tor_edge=v.phi_edge / (2.0 * math.pi), major_radius=v.major_radius, spectra=spectra)
    fields = {f: getattr(base, f) for f in base.__dataclass_fields__}
    return EquilibriumSpectra(**fields, mboz=mboz, nboz=nboz, ns=v.ns)
