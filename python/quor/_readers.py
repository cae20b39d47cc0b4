"""Boozer spectra from files: `boozmn` netCDF files and IPP `.bc` text files.

A Boozer-coordinate file holds, on a set of flux surfaces, the Fourier
spectra of |B|, of the cylindrical coordinates R and Z and of the toroidal
shift between the Boozer angle and the geometric angle, plus the flux
functions iota, I and G. `read` turns a file into a `BoozerSpectra` (SI
units, one convention for both formats); `BoozerSpectra.surface` turns one of
its surfaces, or a cubic spline across them, into a `FourierSurface` with the
modes of |grad s| computed from the geometry.

Conventions shared by both formats, as read from the files (and checked on the
sample files against their VMEC equilibria):

- every quantity is sum_k c_k cos(m_k theta - n_k nfp phi) + s_k sin(...), with
  (theta, phi) the Boozer angles and n_k counted per field period;
- the geometric toroidal angle is phi_cyl = phi + p(theta, phi), p being the
  spectrum called "shift" below (boozmn files store it as pmns_b = -nu with
  nu = phi_B - phi_cyl; .bc files store (phi_B - phi_cyl) nper / 2 pi);
- I and G are the covariant Boozer components of B in T m, so that the
  Jacobian of (s, theta, phi) is sqrt(g) = psi'(G + iota I) / B^2 with
  psi' = sqrt(g) B^phi the toroidal flux per radian through the coordinates'
  own orientation.
"""
from __future__ import annotations

import math
import os
from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import _netcdf
from ._errors import FileFormatError
from ._results import FourierSurface

# mu_0 / (2 pi) in T m / A: turns a current in A into a covariant component in T m.
_MU0_OVER_2PI = 2.0e-7

# A requested s names a file's surface when it lies this close to it.
S_MATCH_TOLERANCE = 1e-4

# Fewest surfaces a cubic spline across the file's surfaces is built from.
MIN_SURFACES_TO_INTERPOLATE = 4

# Largest mode number read (Boozer spectra go to a few tens; the angular grids
# of |grad s| grow with the square of it).
MAX_MODE_NUMBER = 1000


@dataclass(frozen=True)
class FileSurface:
    """One flux surface a file offers.

    Attributes:
        index: position of the surface in the file (0-based).
        s: normalised toroidal flux of the surface.
        iota: rotational transform on it.
        label: how the file names the surface (e.g. "jlist 25").
    """

    index: int
    s: float
    iota: float
    label: str


@dataclass(frozen=True, eq=False)
class BoozerSpectra:
    """Spectra of a Boozer-coordinate file on its surfaces, in SI units.

    Arrays over surfaces have the surface as their first axis (S surfaces,
    K modes). Sine parts (``*_sin``) are None for stellarator-symmetric files.

    Attributes:
        path: the file read.
        kind: "boozmn" or "bc".
        nfp: number of field periods.
        m, n: mode numbers (K,), n per field period; m >= 0, and n >= 0 where
            m = 0.
        s: normalised toroidal flux of each surface (S,), increasing.
        labels: how the file names each surface.
        iota: rotational transform (S,).
        b_theta_covariant: I (S,), in T m.
        b_phi_covariant: G (S,), in T m.
        psi_tor_edge: toroidal flux at the boundary over 2 pi, in Wb, as the
            file states it. A surface's `FourierSurface.psi_tor_edge` has
            its magnitude and the sign of G + iota I there (the flux through
            the cross-section counted along phi), so that
            sign_sqrtg * psi_tor_edge = sqrt(g) B^phi, as the coefficients
            assume; for the sample files that is the file's own sign.
        major_radius: in m (the .bc header's R; for boozmn files the
            volume over 2 pi times the mean cross-section of the file's
            outermost surface, which is how VMEC defines its major radius at
            the boundary: within 0.15 % of VMEC's for the sample files, whose
            outermost surface lies near the boundary; a file that holds only
            inner surfaces gives the value of its outermost one).
        sign_sqrtg: sign of the Jacobian of (s, theta, phi), from the
            geometry: +1 when e_theta x e_phi points out of the surface.
        b_cos, b_sin: |B| in T (S, K).
        r_cos, r_sin, z_cos, z_sin: R and Z in m (S, K).
        shift_cos, shift_sin: phi_cyl - phi_Boozer in radians (S, K).
    """

    path: str
    kind: str
    nfp: int
    m: np.ndarray
    n: np.ndarray
    s: np.ndarray
    labels: tuple[str, ...]
    iota: np.ndarray
    b_theta_covariant: np.ndarray
    b_phi_covariant: np.ndarray
    psi_tor_edge: float
    major_radius: float
    sign_sqrtg: int
    b_cos: np.ndarray
    r_cos: np.ndarray
    z_sin: np.ndarray
    shift_sin: np.ndarray
    b_sin: Optional[np.ndarray] = None
    r_sin: Optional[np.ndarray] = None
    z_cos: Optional[np.ndarray] = None
    shift_cos: Optional[np.ndarray] = None

    @property
    def lasym(self) -> bool:
        """True when the file carries the non-stellarator-symmetric parts."""
        return self.b_sin is not None

    def listing(self) -> list[FileSurface]:
        """The file's surfaces, innermost first."""
        return [
            FileSurface(i, float(self.s[i]), float(self.iota[i]), self.labels[i])
            for i in range(len(self.s))
        ]

    def find(self, s: float) -> int:
        """Index of the file's surface within `S_MATCH_TOLERANCE` of `s`.

        Raises:
            ValueError: no surface of the file is that close; the message
                lists the surfaces available.
        """
        distance = np.abs(self.s - s)
        i = int(np.argmin(distance))
        if not distance[i] <= S_MATCH_TOLERANCE:
            raise ValueError(
                f"{self.path}: no surface at s = {s:g} (within {S_MATCH_TOLERANCE:g}); "
                f"the file has {_describe_s(self.s)}; pass interpolate=True to spline "
                "across them"
            )
        return i

    def surface(self, s: float, interpolate: bool = False) -> tuple[FourierSurface, str]:
        """The surface at `s` as a `FourierSurface`, and a description of
        which surface of the file (or which interpolation) it is.

        With ``interpolate=False`` (default) `s` must be one of the file's
        surfaces to within 1e-4. With ``interpolate=True`` every quantity (the
        spectra of |B|, R, Z and the shift, iota, I, G) is a cubic spline in s
        across the file's surfaces (not-a-knot ends; at least four surfaces;
        no extrapolation beyond the first and last surface), and |grad s|
        follows from the interpolated geometry.

        Raises:
            ValueError: `s` not in the file, outside its range, or too few
                surfaces to interpolate.
        """
        if not isinstance(s, (int, float, np.floating, np.integer)) or not math.isfinite(s):
            raise ValueError(f"{self.path}: s must be a finite number, got {s!r}")
        s = float(s)
        if not interpolate:
            i = self.find(s)
            return self._surface_at(i), (
                f"surface {i + 1} of {len(self.s)} of the file ({self.labels[i]}, s = {self.s[i]:.6g})"
            )
        return self._interpolated(s)

    def _surface_at(self, i: int) -> FourierSurface:
        return self._make_surface(
            float(self.s[i]),
            {name: None if values is None else values[i] for name, values in self._spectra()},
            float(self.iota[i]),
            float(self.b_theta_covariant[i]),
            float(self.b_phi_covariant[i]),
            where=self.labels[i],
        )

    def _interpolated(self, s: float) -> tuple[FourierSurface, str]:
        from scipy.interpolate import CubicSpline

        count = len(self.s)
        if count < MIN_SURFACES_TO_INTERPOLATE:
            raise ValueError(
                f"{self.path}: interpolation across surfaces needs at least "
                f"{MIN_SURFACES_TO_INTERPOLATE} surfaces for a cubic spline; the file has "
                f"{count} ({_describe_s(self.s)})"
            )
        if not self.s[0] <= s <= self.s[-1]:
            raise ValueError(
                f"{self.path}: s = {s:g} is outside the file's surfaces "
                f"[{self.s[0]:.6g}, {self.s[-1]:.6g}]; interpolation does not extrapolate"
            )

        def at(values: np.ndarray) -> np.ndarray:
            return CubicSpline(self.s, values, axis=0)(s)

        spectra = {name: None if v is None else at(v) for name, v in self._spectra()}
        upper = int(np.searchsorted(self.s, s))
        lower = max(upper - 1, 0)
        surface = self._make_surface(
            s,
            spectra,
            float(at(self.iota)),
            float(at(self.b_theta_covariant)),
            float(at(self.b_phi_covariant)),
            where=f"s = {s:g} (interpolated)",
        )
        return surface, (
            f"cubic spline in s across the file's {count} surfaces "
            f"(s = {s:g}, between {self.s[lower]:.6g} and {self.s[min(upper, count - 1)]:.6g})"
        )

    def _spectra(self):
        return [
            ("b_cos", self.b_cos),
            ("b_sin", self.b_sin),
            ("r_cos", self.r_cos),
            ("r_sin", self.r_sin),
            ("z_cos", self.z_cos),
            ("z_sin", self.z_sin),
            ("shift_cos", self.shift_cos),
            ("shift_sin", self.shift_sin),
        ]

    def _make_surface(self, s, spectra, iota, b_theta, b_phi, where) -> FourierSurface:
        geometry = SurfaceGeometry(self.m, self.n, self.nfp, **spectra)
        grad_s, sign = _checked_grad_s(geometry, self.path, where, abs(self.psi_tor_edge), iota,
                                       b_theta, b_phi)
        if sign != self.sign_sqrtg:
            raise FileFormatError(
                f"{self.path}: at {where} the Jacobian of the file's coordinates has sign "
                f"{sign:+d}, while on the outermost surface it has {self.sign_sqrtg:+d}; "
                "the file's spectra are inconsistent"
            )
        grad_s_cos, grad_s_sin = geometry.project(grad_s)
        return FourierSurface(
            m=self.m.tolist(),
            n=self.n.tolist(),
            b_mn=spectra["b_cos"].tolist(),
            b_theta_covariant=b_theta,
            b_phi_covariant=b_phi,
            nfp=self.nfp,
            iota=iota,
            psi_tor_edge=math.copysign(abs(self.psi_tor_edge), b_phi + iota * b_theta),
            major_radius=self.major_radius,
            sign_sqrtg=self.sign_sqrtg,
            grad_s_mn=grad_s_cos.tolist(),
            b_mn_sin=None if spectra["b_sin"] is None else spectra["b_sin"].tolist(),
            s=s,
            grad_s_mn_sin=grad_s_sin.tolist() if self.lasym else None,
        )


def _checked_grad_s(geometry, path, where, psi_edge_abs, iota, b_theta, b_phi):
    """`SurfaceGeometry.grad_s`, refusing spectra that give no field or no
    surface there: |B| not positive, G + iota I = 0, or a degenerate
    geometry (|grad s| not positive and finite)."""
    with np.errstate(all="ignore"):
        B = geometry.B()
        if not (np.all(np.isfinite(B)) and np.min(B) > 0.0):
            raise FileFormatError(f"{path}: |B| from the spectrum is not positive on {where}")
        if not math.isfinite(b_phi + iota * b_theta) or b_phi + iota * b_theta == 0.0:
            raise FileFormatError(f"{path}: G + iota I = {b_phi + iota * b_theta} on {where}")
        grad_s, sign = geometry.grad_s(psi_edge_abs, iota, b_theta, b_phi)
    if not (np.all(np.isfinite(grad_s)) and np.min(grad_s) > 0.0):
        raise FileFormatError(
            f"{path}: |grad s| from the R and Z spectra is not positive and finite on {where}: "
            "the surface's geometry is degenerate"
        )
    return grad_s, sign


def _describe_s(s: np.ndarray) -> str:
    if len(s) <= 12:
        return f"{len(s)} surfaces at s = " + ", ".join(f"{v:.6g}" for v in s)
    shown = ", ".join(f"{v:.6g}" for v in s[:4])
    return f"{len(s)} surfaces at s = {shown}, ..., {s[-1]:.6g}"


class SurfaceGeometry:
    """One surface's spectra, sampled on an angular grid through FFTs.

    The grid has `n_theta` points in theta over 2 pi and `n_phi` in phi over
    one field period, four times the largest mode numbers, so that products
    of two spectra are resolved and the projection back onto the modes is
    free of aliasing to the accuracy of the spectra.
    """

    def __init__(self, m, n, nfp, b_cos, r_cos, z_sin, shift_sin,
                 b_sin=None, r_sin=None, z_cos=None, shift_cos=None):
        self.m = np.asarray(m, dtype=np.int64)
        self.n = np.asarray(n, dtype=np.int64)
        self.nfp = int(nfp)
        self.n_theta = 4 * (int(self.m.max()) + 1)
        self.n_phi = 4 * (int(np.abs(self.n).max()) + 1)
        self._b = (b_cos, b_sin)
        self._r = (r_cos, r_sin)
        self._z = (z_cos, z_sin)
        self._shift = (shift_cos, shift_sin)

    def _synthesize(self, cos, sin, derivative=None) -> np.ndarray:
        """sum_k cos_k cos(a_k) + sin_k sin(a_k), a_k = m_k theta - n_k nfp phi,
        or its derivative along "theta" or "phi", on the grid (either set of
        amplitudes may be None)."""
        coefficient = np.zeros(len(self.m), dtype=complex)
        if cos is not None:
            coefficient += np.asarray(cos, dtype=float)
        if sin is not None:
            coefficient -= 1j * np.asarray(sin, dtype=float)
        if derivative == "theta":
            coefficient *= 1j * self.m
        elif derivative == "phi":
            coefficient *= -1j * self.n * self.nfp
        table = np.zeros((self.n_theta, self.n_phi), dtype=complex)
        np.add.at(table, (self.m % self.n_theta, (-self.n) % self.n_phi), coefficient)
        return np.fft.ifft2(table).real * (self.n_theta * self.n_phi)

    def B(self) -> np.ndarray:
        """|B| on the grid."""
        return self._synthesize(*self._b)

    def _surface_vectors(self):
        """R, Z, the cylindrical components (R, phi, Z) of e_theta x e_phi,
        and d(phi_cyl)/d(theta), d(phi_cyl)/d(phi) on the grid."""
        R = self._synthesize(*self._r)
        R_t = self._synthesize(*self._r, "theta")
        R_p = self._synthesize(*self._r, "phi")
        Z = self._synthesize(*self._z)
        Z_t = self._synthesize(*self._z, "theta")
        Z_p = self._synthesize(*self._z, "phi")
        cyl_t = self._synthesize(*self._shift, "theta")
        cyl_p = 1.0 + self._synthesize(*self._shift, "phi")
        # e_theta = (R_t, R cyl_t, Z_t), e_phi = (R_p, R cyl_p, Z_p).
        cross = (
            R * (cyl_t * Z_p - Z_t * cyl_p),
            Z_t * R_p - R_t * Z_p,
            R * (R_t * cyl_p - cyl_t * R_p),
        )
        return R, Z, cross, Z_t, Z_p, cyl_t, cyl_p

    def grad_s(self, psi_edge_abs: float, iota: float, b_theta: float, b_phi: float):
        """|grad s| on the grid, in 1/m, and the sign of the Jacobian.

        grad s = (e_theta x e_phi) / sqrt(g) with the Boozer Jacobian
        |sqrt(g)| = |psi'| |G + iota I| / B^2 (psi' = psi_edge for the
        normalised flux s; G, I in T m, B in T, psi in Wb) and e_theta, e_phi
        the tangent vectors of the surface from the R, Z and shift spectra.
        The Jacobian's sign is that of e_s . (e_theta x e_phi) with e_s
        outward, i.e. the sign of (1/3) integral of x . (e_theta x e_phi),
        the volume the surface encloses.
        """
        R, Z, cross, *_ = self._surface_vectors()
        area = np.sqrt(cross[0] ** 2 + cross[1] ** 2 + cross[2] ** 2)
        sqrtg_abs = psi_edge_abs * abs(b_phi + iota * b_theta) / self.B() ** 2
        volume = np.sum(R * cross[0] + Z * cross[2])
        return area / sqrtg_abs, (1 if volume > 0 else -1)

    def volume_and_mean_section(self) -> tuple[float, float]:
        """Volume enclosed by the surface, in m^3, and its cross-section at
        fixed geometric toroidal angle averaged over that angle, in m^2."""
        R, Z, cross, Z_t, Z_p, cyl_t, cyl_p = self._surface_vectors()
        cell = (2.0 * math.pi) ** 2 / (self.n_theta * self.n_phi)  # the whole torus
        volume = abs(np.sum(R * cross[0] + Z * cross[2])) * cell / 3.0
        # The section is the integral of R dZ along theta at fixed phi_cyl;
        # over phi_cyl, d(theta) d(phi_cyl) = cyl_p d(theta) d(phi) and
        # dZ/d(theta) at fixed phi_cyl = Z_t - Z_p cyl_t / cyl_p.
        section = abs(np.sum(R * (Z_t * cyl_p - Z_p * cyl_t))) * cell / (2.0 * math.pi)
        return volume, section

    def project(self, values: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Cosine and sine amplitudes of grid values on the modes (m, n)."""
        spectrum = np.fft.fft2(values) / (self.n_theta * self.n_phi)
        at = spectrum[self.m % self.n_theta, (-self.n) % self.n_phi]
        mean = (self.m == 0) & (self.n == 0)
        cos = np.where(mean, at.real, 2.0 * at.real)
        sin = np.where(mean, 0.0, -2.0 * at.imag)
        return cos, sin


# --- reading files ------------------------------------------------------------


def sniff(path: str | os.PathLike) -> Optional[str]:
    """The kind of Boozer-coordinate file at `path` by its content (see
    `_inputs.FORMATS`): "boozmn", "bc", or None for anything else
    (including files that cannot be read)."""
    from ._inputs import kind_of

    kind = kind_of(path)
    return kind if kind in ("boozmn", "bc") else None


def read(path: str | os.PathLike, kind: Optional[str] = None) -> BoozerSpectra:
    """Reads a `boozmn` netCDF file or an IPP `.bc` text file.

    Args:
        path: the file.
        kind: "boozmn" or "bc"; None recognises the file by its content
            (`_inputs.detect`).

    Raises:
        FileNotFoundError: no file at `path`.
        FileFormatError: the file is neither kind, or is malformed or
            truncated (the message names the file and the line or variable).
    """
    from ._inputs import checked_path, read as read_input

    checked_path(path)
    if kind == "boozmn":
        return read_boozmn(path)
    if kind == "bc":
        return read_bc(path)
    return read_input(path, ("boozmn", "bc"))


def _netcdf_variables(path: str) -> dict[str, np.ndarray]:
    """Every variable of a netCDF file, read whole.

    Classic and 64-bit-offset files (the format booz_xform writes) are read
    with SciPy's reader, which refuses a file shorter than its header
    declares; the netCDF C library (through netCDF4) would return fill
    values for the missing part. Other formats (CDF-5, HDF5-based netCDF-4)
    go through netCDF4, after the check that a CDF-5 file is complete.
    """
    _netcdf.check_complete(path)
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic[:3] == b"CDF" and magic[3:] in (b"\x01", b"\x02"):
        from scipy.io import netcdf_file

        try:
            with netcdf_file(path, "r", mmap=False, maskandscale=False) as nc:
                return {name: np.array(var.data) for name, var in nc.variables.items()}
        except Exception as exc:  # the reader's many ways of meeting a short or bad file
            raise FileFormatError(
                f"{path}: the netCDF file is truncated or corrupt ({type(exc).__name__}: {exc})"
            ) from exc
    import netCDF4

    try:
        with _netcdf.LOCK, netCDF4.Dataset(path, "r") as nc:
            nc.set_auto_mask(False)
            return {name: np.array(var[...]) for name, var in nc.variables.items()}
    except (OSError, RuntimeError, ValueError) as exc:
        raise FileFormatError(f"{path}: cannot be read as netCDF ({exc})") from exc


class _Variables:
    """Checked access to the variables of a netCDF file."""

    def __init__(self, path: str, variables: dict[str, np.ndarray]):
        self.path = path
        self.variables = variables

    def get(self, name: str, shape: Optional[tuple] = None) -> np.ndarray:
        if name not in self.variables:
            raise FileFormatError(f"{self.path}: variable '{name}' is missing")
        value = np.asarray(self.variables[name])
        if shape is not None and value.shape != shape:
            raise FileFormatError(
                f"{self.path}: variable '{name}' has shape {value.shape}, expected {shape}"
            )
        if value.dtype.kind not in "iuf":
            raise FileFormatError(f"{self.path}: variable '{name}' is not numeric")
        if not np.all(np.isfinite(value)):
            raise FileFormatError(f"{self.path}: variable '{name}' holds NaN or infinite values")
        return value

    def integer(self, name: str) -> int:
        value = self.get(name, ())
        if value != np.round(value):
            raise FileFormatError(f"{self.path}: variable '{name}' = {value} is not an integer")
        return int(value)


def read_boozmn(path: str | os.PathLike) -> BoozerSpectra:
    """Reads a boozmn netCDF file (the Boozer transform's output, as written by
    the Fortran BOOZ_XFORM or by booz_xform).

    What is taken from the file: nfp_b; ns_b; jlist (1-based indices of the
    surfaces transformed on VMEC's full grid, so s = (jlist - 1.5)/(ns_b - 1)
    on the half grid); ixm_b, ixn_b (ixn_b includes the factor nfp); on the
    half grid indexed by jlist - 1: iota_b, buco_b (I), bvco_b (G), both in
    T m; phi_b (toroidal flux in Wb, full grid, the last entry at the
    boundary); per surface the spectra bmnc_b (T), rmnc_b, zmns_b (m) and
    pmns_b (= phi_cyl - phi_Boozer, rad), and with lasym__logical__ = 1 also
    bmns_b, rmns_b, zmnc_b, pmnc_b. The file's Jacobian gmn_b is not needed.
    """
    path = os.fspath(path)
    v = _Variables(path, _netcdf_variables(path))
    nfp = v.integer("nfp_b")
    ns = v.integer("ns_b")
    if nfp < 1 or ns < 2:
        raise FileFormatError(f"{path}: nfp_b = {nfp} and ns_b = {ns} must be at least 1 and 2")
    jlist = v.get("jlist")
    if jlist.ndim != 1 or len(jlist) == 0:
        raise FileFormatError(f"{path}: variable 'jlist' lists no surface")
    if np.any(jlist != np.round(jlist)) or np.any(jlist < 2) or np.any(jlist > ns):
        raise FileFormatError(
            f"{path}: variable 'jlist' must hold surface indices 2..ns_b = {ns}, got {jlist.tolist()}"
        )
    jlist = jlist.astype(np.int64)
    if len(set(jlist.tolist())) != len(jlist):
        raise FileFormatError(f"{path}: variable 'jlist' repeats a surface: {jlist.tolist()}")
    m = v.get("ixm_b")
    if m.ndim != 1 or len(m) == 0:
        raise FileFormatError(f"{path}: variable 'ixm_b' lists no mode")
    n_total = v.get("ixn_b", m.shape)
    if np.any(n_total % nfp != 0):
        raise FileFormatError(f"{path}: variable 'ixn_b' holds toroidal mode numbers that are not multiples of nfp_b = {nfp}")
    m, n = _check_modes(path, "ixm_b, ixn_b", m, n_total // nfp)
    lasym = "lasym__logical__" in v.variables and v.integer("lasym__logical__") == 1
    radial = {name: v.get(name, (ns,)) for name in ("iota_b", "buco_b", "bvco_b", "phi_b")}
    spectra_shape = (len(jlist), len(m))
    names = {"b_cos": "bmnc_b", "r_cos": "rmnc_b", "z_sin": "zmns_b", "shift_sin": "pmns_b"}
    if lasym:
        names.update(b_sin="bmns_b", r_sin="rmns_b", z_cos="zmnc_b", shift_cos="pmnc_b")
    spectra = {key: v.get(name, spectra_shape).astype(float) for key, name in names.items()}
    flux = float(radial["phi_b"][-1])
    if flux == 0.0:
        raise FileFormatError(
            f"{path}: variable 'phi_b' gives zero toroidal flux at the boundary (booz_xform "
            "writes the flux only when it read the wout file with flux=True)"
        )
    order = np.argsort(jlist)
    index = jlist[order] - 1
    return _finish(
        path=path,
        kind="boozmn",
        nfp=nfp,
        m=m,
        n=n,
        s=(jlist[order] - 1.5) / (ns - 1),
        labels=tuple(f"jlist {j}" for j in jlist[order]),
        iota=radial["iota_b"][index].astype(float),
        b_theta_covariant=radial["buco_b"][index].astype(float),
        b_phi_covariant=radial["bvco_b"][index].astype(float),
        psi_tor_edge=flux / (2.0 * math.pi),
        major_radius=None,
        spectra={key: values[order] for key, values in spectra.items()},
    )


def _check_modes(path: str, what: str, m: np.ndarray, n: np.ndarray, lines=None):
    """Mode numbers as integers: m >= 0, n >= 0 where m = 0, no pair twice."""
    if np.any(m != np.round(m)) or np.any(n != np.round(n)):
        raise FileFormatError(f"{path}: {what}: mode numbers must be integers")
    if np.any(np.abs(m) > MAX_MODE_NUMBER) or np.any(np.abs(n) > MAX_MODE_NUMBER):
        raise FileFormatError(
            f"{path}: {what}: mode numbers beyond {MAX_MODE_NUMBER} (largest |m| = "
            f"{np.abs(m).max():g}, |n| = {np.abs(n).max():g}) are not read"
        )
    m = m.astype(np.int64)
    n = n.astype(np.int64)
    seen: dict[tuple[int, int], int] = {}
    for k, pair in enumerate(zip(m.tolist(), n.tolist())):
        where = f"line {lines[k]}" if lines is not None else f"{what} entry {k}"
        if pair[0] < 0 or (pair[0] == 0 and pair[1] < 0):
            raise FileFormatError(
                f"{path}: {where}: mode (m, n) = {pair} is outside m > 0, or m = 0 with n >= 0"
            )
        if pair in seen:
            raise FileFormatError(f"{path}: {where}: mode (m, n) = {pair} appears twice")
        seen[pair] = k
    return m, n


def _finish(path, kind, nfp, m, n, s, labels, iota, b_theta_covariant, b_phi_covariant,
            psi_tor_edge, major_radius, spectra) -> BoozerSpectra:
    """Completes a file's spectra with what follows from its geometry: the
    sign of the Jacobian and (when the file does not state it) the major
    radius, both from the outermost surface."""
    if not np.any((m == 0) & (n == 0)):
        raise FileFormatError(f"{path}: the spectra have no (m, n) = (0, 0) mode")
    outer = SurfaceGeometry(m, n, nfp, **{key: values[-1] for key, values in spectra.items()})
    _, sign_sqrtg = _checked_grad_s(outer, path, f"the outermost surface ({labels[-1]})",
                                    abs(psi_tor_edge), float(iota[-1]),
                                    float(b_theta_covariant[-1]), float(b_phi_covariant[-1]))
    if major_radius is None:
        with np.errstate(all="ignore"):
            volume, section = outer.volume_and_mean_section()
            major_radius = volume / (2.0 * math.pi * section)
        if not (math.isfinite(major_radius) and major_radius > 0.0):
            raise FileFormatError(
                f"{path}: the outermost surface ({labels[-1]}) encloses no volume: its R and Z "
                "spectra are degenerate"
            )
    return BoozerSpectra(
        path=path,
        kind=kind,
        nfp=nfp,
        m=m,
        n=n,
        s=np.asarray(s, dtype=float),
        labels=tuple(labels),
        iota=np.asarray(iota, dtype=float),
        b_theta_covariant=np.asarray(b_theta_covariant, dtype=float),
        b_phi_covariant=np.asarray(b_phi_covariant, dtype=float),
        psi_tor_edge=float(psi_tor_edge),
        major_radius=float(major_radius),
        sign_sqrtg=sign_sqrtg,
        **spectra,
    )


# The .bc layout: the header's field names, the surface values, the mode rows.
_BC_HEADER = ["m0b", "n0b", "nsurf", "nper"]
_BC_SURFACE_VALUES = "s, iota, curr_pol/nper, curr_tor, pprime, sqrt g(0,0)"
_BC_ROW = "m, n, r, z, (phib-phi)*nper/twopi, bmn"


def read_bc(path: str | os.PathLike) -> BoozerSpectra:
    """Reads an IPP `.bc` Boozer-coordinate text file (J. Geiger's format).

    Layout: comment lines starting with "CC"; the header names
    "m0b n0b nsurf nper flux/[Tm^2] a/[m] R/[m]" and a line of those values
    (largest m and |n|, number of surfaces, field periods, toroidal flux at
    the boundary in T m^2, minor and major radius in m); then one block per
    surface: the names "s iota curr_pol/nper curr_tor pprime sqrt g(0,0)", a
    line of units, the six values (curr_pol/nper the poloidal current over
    nper and curr_tor the toroidal current, both in A), the names
    "m n r/[m] z/[m] (phib-phi)*nper/twopi bmn/[T]", and one row of those six
    numbers per mode (n per field period; a mode absent from a block is zero
    there).

    Taken as: I = mu_0 curr_tor / 2 pi and G = mu_0 nper curr_pol/nper / 2 pi
    in T m; R = sum r cos, Z = sum z sin, phi_cyl = phi_Boozer - 2 pi/nper *
    sum (phib-phi)*nper/twopi sin, B = sum bmn cos, all of
    m theta - n nper phi. Only the stellarator-symmetric layout (six numbers
    per row) is read.
    """
    path = os.fspath(path)
    with open(path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError as exc:
        raise FileFormatError(f"{path}: not a .bc text file (byte {exc.start} is not ASCII)") from exc
    lines = text.splitlines()
    if text and not text.endswith(("\n", "\r")) and lines[-1].strip():
        # Writers end every line; a last line without its end may have lost
        # digits of its last number and still parse.
        raise FileFormatError(
            f"{path}: line {len(lines)} has no line end: the file looks cut off there "
            f"({lines[-1].strip()!r})"
        )
    cursor = _Lines(path, lines)
    while cursor.peek() is not None and (cursor.peek().startswith("CC") or not cursor.peek().strip()):
        cursor.next()
    names = cursor.next("the header names 'm0b n0b nsurf nper flux/[Tm^2] a/[m] R/[m]'")
    if names.split()[:4] != _BC_HEADER:
        cursor.fail("expected the header names 'm0b n0b nsurf nper flux/[Tm^2] a/[m] R/[m]'")
    header = cursor.numbers("the header values m0b, n0b, nsurf, nper, flux, a, R", 7)
    m0b, n0b, nsurf, nper = (_as_int(cursor, value, name) for value, name in zip(header[:4], _BC_HEADER))
    flux, _, major_radius = header[4:]
    if nsurf < 1 or nper < 1 or m0b < 0 or n0b < 0:
        cursor.fail(f"m0b = {m0b}, n0b = {n0b}, nsurf = {nsurf} and nper = {nper} are not a valid header")
    if flux == 0.0 or not major_radius > 0.0:
        cursor.fail(f"flux = {flux} must be non-zero and R = {major_radius} positive")

    blocks = []
    while len(blocks) < nsurf:
        if cursor.peek() is None:
            raise FileFormatError(
                f"{path}: the file ends after {len(blocks)} of its {nsurf} surface blocks "
                f"(line {cursor.number}): truncated"
            )
        blocks.append(_read_bc_block(cursor, m0b, n0b))
    while cursor.peek() is not None:
        if cursor.peek().strip():
            cursor.next()
            cursor.fail(f"unexpected text after the {nsurf} surface blocks the header announces")
        cursor.next()

    s = np.array([values[0] for values, _, _ in blocks])
    if np.any(np.diff(s) <= 0.0) or s[0] <= 0.0 or s[-1] > 1.0:
        raise FileFormatError(f"{path}: the surfaces' s must increase within (0, 1], got {_describe_s(s)}")
    modes = sorted({(row[0], row[1]) for _, rows, _ in blocks for row in rows})
    position = {mode: k for k, mode in enumerate(modes)}
    m = np.array([mode[0] for mode in modes], dtype=np.int64)
    n = np.array([mode[1] for mode in modes], dtype=np.int64)
    table = np.zeros((4, len(blocks), len(modes)))
    for i, (_, rows, _) in enumerate(blocks):
        for row in rows:
            table[:, i, position[(row[0], row[1])]] = row[2:]
    return _finish(
        path=path,
        kind="bc",
        nfp=nper,
        m=m,
        n=n,
        s=s,
        labels=tuple(f"block at line {line}" for _, _, line in blocks),
        iota=np.array([values[1] for values, _, _ in blocks]),
        b_theta_covariant=_MU0_OVER_2PI * np.array([values[3] for values, _, _ in blocks]),
        b_phi_covariant=_MU0_OVER_2PI * nper * np.array([values[2] for values, _, _ in blocks]),
        psi_tor_edge=flux / (2.0 * math.pi),
        major_radius=major_radius,
        spectra={
            "r_cos": table[0],
            "z_sin": table[1],
            "shift_sin": -(2.0 * math.pi / nper) * table[2],
            "b_cos": table[3],
        },
    )


def _read_bc_block(cursor: "_Lines", m0b: int, n0b: int):
    """One surface block: its six values, its mode rows, its first line."""
    first = cursor.number + 1
    names = cursor.next(f"the surface names '{_BC_SURFACE_VALUES}'")
    if names.split()[:2] != ["s", "iota"]:
        cursor.fail(f"expected a surface block starting with the names '{_BC_SURFACE_VALUES}'")
    if cursor.peek() is not None and not _is_number_line(cursor.peek()):
        cursor.next()  # the units
    values = cursor.numbers(f"the surface values {_BC_SURFACE_VALUES}", 6)
    row_names = cursor.next(f"the mode names '{_BC_ROW}'")
    if row_names.split()[:2] != ["m", "n"]:
        cursor.fail(f"expected the mode names '{_BC_ROW}'")
    rows, lines = [], []
    while cursor.peek() is not None and (_is_number_line(cursor.peek()) or not cursor.peek().strip()):
        if not cursor.peek().strip():
            cursor.next()
            continue
        row = cursor.numbers(f"a mode row ({_BC_ROW})", 6)
        m, n = _as_int(cursor, row[0], "m"), _as_int(cursor, row[1], "n")
        if m > m0b or abs(n) > n0b:
            cursor.fail(f"mode (m, n) = ({m}, {n}) exceeds the header's m0b = {m0b}, n0b = {n0b}")
        rows.append((m, n, *row[2:]))
        lines.append(cursor.number)
    if not rows:
        raise FileFormatError(f"{cursor.path}: the surface block at line {first} has no mode rows")
    _check_modes(cursor.path, f"block at line {first}", np.array([r[0] for r in rows]),
                 np.array([r[1] for r in rows]), lines)
    return values, rows, first


def _is_number_line(line: str) -> bool:
    fields = line.split()
    if not fields:
        return False
    try:
        float(fields[0])
    except ValueError:
        return False
    return True


def _as_int(cursor: "_Lines", value: float, name: str) -> int:
    if value != round(value):
        cursor.fail(f"{name} = {value} is not an integer")
    return int(value)


class _Lines:
    """A cursor over the lines of a text file that names the line in errors."""

    def __init__(self, path: str, lines: list[str]):
        self.path = path
        self.lines = lines
        self.number = 0  # 1-based number of the line last read

    def peek(self) -> Optional[str]:
        return self.lines[self.number] if self.number < len(self.lines) else None

    def next(self, expected: str = "") -> str:
        if self.number >= len(self.lines):
            raise FileFormatError(
                f"{self.path}: the file ends at line {self.number}, where {expected} should follow: truncated"
            )
        self.number += 1
        return self.lines[self.number - 1]

    def fail(self, message: str):
        raise FileFormatError(
            f"{self.path}: line {self.number}: {message}: {self.lines[self.number - 1].strip()!r}"
        )

    def numbers(self, expected: str, count: int) -> list[float]:
        line = self.next(expected)
        fields = line.split()
        if len(fields) != count:
            self.fail(f"expected {count} numbers ({expected}), found {len(fields)} fields")
        try:
            values = [float(field) for field in fields]
        except ValueError:
            self.fail(f"expected {count} numbers ({expected})")
        if not all(math.isfinite(value) for value in values):
            self.fail(f"{expected}: NaN or infinite value")
        return values
