"""Plain-data inputs and results of the quor package."""
from __future__ import annotations

import dataclasses
import math
import warnings as _warnings
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

import numpy as np

from ._trust import Omnigeneity, Trust


@dataclass(frozen=True)
class FourierSurface:
    """|B| on one flux surface as Fourier modes in Boozer angles.

    B(theta, phi) = sum_k b_mn[k] * cos(m[k]*theta - n[k]*nfp*phi)
    (n counted per field period; phi is the toroidal Boozer angle over the
    whole torus).

    Attributes:
        m, n: integer mode numbers (n per field period).
        b_mn: cosine amplitudes of |B|, in T.
        b_theta_covariant: I, the covariant poloidal component of B in
            Boozer coordinates, in T m.
        b_phi_covariant: G, the covariant toroidal component, in T m.
        nfp: number of field periods.
        iota: rotational transform of the surface.
        psi_tor_edge: toroidal flux at the boundary divided by 2 pi, in Wb
            (signed).
        major_radius: major radius, in m.
        sign_sqrtg: sign of the Jacobian of the equilibrium's coordinates
            (+1 or -1).
        grad_s_mn: cosine amplitudes of |grad s| on the same (m, n), in 1/m,
            or None: then |grad s| = 1 is assumed and results that scale with
            it (dr/dA_theta and what depends on it) hold only up to that
            factor; the result says so.
        b_mn_sin: sine amplitudes of |B| for non-stellarator-symmetric
            surfaces, or None.
        s: normalised toroidal flux of the surface, if known.
        grad_s_mn_sin: sine amplitudes of |grad s| for non-stellarator-
            symmetric surfaces, in 1/m, or None.
    """

    m: Sequence[int]
    n: Sequence[int]
    b_mn: Sequence[float]
    b_theta_covariant: float
    b_phi_covariant: float
    nfp: int
    iota: float
    psi_tor_edge: float
    major_radius: float
    sign_sqrtg: int = 1
    grad_s_mn: Optional[Sequence[float]] = None
    b_mn_sin: Optional[Sequence[float]] = None
    s: Optional[float] = None
    grad_s_mn_sin: Optional[Sequence[float]] = None


@dataclass(frozen=True)
class SurfaceAverages:
    """Flux-surface averages over the flock's field lines, with the Boozer
    weight 1/B^2 (definitions: docs/coefficients.md).

    Attributes:
        normalization: the surface integral of 1/B^2, in 1/T^2.
        b_squared: <B^2>, in T^2.
        sqrt_one_minus_eta_b_b: <lambda_b> = <sqrt(1 - eta_b B)>,
            dimensionless (eta_b = 1/B_max, the trapped-passing boundary).
            Formerly ``lambda_b``, which still reads (deprecated: it is not
            Lambda_B, `Result.lambda_b`).
        nabla_s: <|grad s|>, in 1/m.
    """

    normalization: float
    b_squared: float
    sqrt_one_minus_eta_b_b: float
    nabla_s: float

    @property
    def lambda_b(self) -> float:
        """Deprecated name of `sqrt_one_minus_eta_b_b`."""
        _warnings.warn("SurfaceAverages.lambda_b is now sqrt_one_minus_eta_b_b (<sqrt(1 - eta_b B)>, "
                       "not Lambda_B)", DeprecationWarning, stacklevel=2)
        return self.sqrt_one_minus_eta_b_b

    @classmethod
    def from_dict(cls, data: dict[str, Any]) -> "SurfaceAverages":
        """From a dict of its fields, as `to_dict` writes them; the older
        key ``lambda_b`` is read as `sqrt_one_minus_eta_b_b`."""
        data = dict(data)
        if "lambda_b" in data and "sqrt_one_minus_eta_b_b" not in data:
            data["sqrt_one_minus_eta_b_b"] = data.pop("lambda_b")
        return cls(**data)


def _plain(value: Any) -> Any:
    """A JSON-ready copy: dataclasses to dicts, tuples to lists, NumPy scalars
    to Python numbers, non-finite floats to None."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return {f.name: _plain(getattr(value, f.name)) for f in dataclasses.fields(value)}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, dict):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


@dataclass
class Result:
    """The coefficients on one flux surface, and the choices made to get them.

    Definitions, units, signs and measured convergence of every coefficient:
    docs/coefficients.md (in the source tree and the project's repository).
    Coefficients are in the user's convention (the view applied to reach the
    library's convention has been undone). A failed surface in a scan is a
    Result whose ``error`` is set and whose numbers are None.

    The coefficients combine into the monoenergetic bootstrap coefficient at
    the collisionality nu* = pi R nu / v (nu the pitch-angle scattering
    frequency, v the particle's speed, R the major radius):

        lambda_bB(nu*) = lambda_LC + Lambda_A nu*^-1/2 + Lambda_B nu*^-1
                         + Lambda_S nu*^1/2,    for nu*_crit < nu* << 1.

    g = (M G + N I)/(M iota - N) below is in T m, with G and I the covariant
    Boozer components of B (T m) and (M, N) the helicity; the field
    direction flips g and dr/dA_theta, not their product.

    Attributes:
        trapped_fraction: f_t = 1 - 3/4 <B^2> int_0^eta_b eta d eta /
            <sqrt(1 - eta B)>, effective trapped fraction (dimensionless).
            Column ``f_t``.
        lambda_lc: lambda_LC = g (dr/dA_theta) f_t, the collisionless
            (Shaing-Callen) bootstrap coefficient, dimensionless; g = G/iota
            for quasi-axisymmetry, (G + N I)/(iota - N) quasi-helical, -I
            quasi-isodynamic (so ~0 when the toroidal current I is).
            Column ``lambda_LC``.
        remainder: proxy for the correction of lambda_LC by the departure of
            the maxima of B from omnigeneity, dimensionless (compare with
            lambda_LC).
        lambda_a, lambda_b: offset coefficients Lambda_A = d_A (dr/dA_theta)
            sqrt(pi R/2) and Lambda_B = (pi R/2) d_B (dr/dA_theta),
            dimensionless; zero for a perfectly omnigenous field.
            Columns ``Lambda_A``, ``Lambda_B``.
        lambda_s: Lambda_S, finite-boundary-layer correction, dimensionless,
            of the sign opposite to lambda_LC. Column ``Lambda_S``.
        nu_star_crit: nu*_crit, lowest nu* at which the expansion above
            holds, dimensionless.
        dr_datheta: dr/dA_theta = sign_sqrtg / (<|grad s|> psi_a), in
            1/(T m) (m/Wb); flips with the field direction.
            Column ``dr_dA_theta``.
        d_a, d_b: deviation coefficients d_A (T m^1/2) and d_B (T), from
            which Lambda_A, Lambda_B are formed; flip with the field.
            Columns ``d_A``, ``d_B``.
        surface_averages: flux-surface averages of the flock.
        iota: the equilibrium's rotational transform on the surface.
        iota_rational: the rational approximation the flock used.
        helicity: (M, N) of the contours of B, as the user reads them off
            the spectrum.
        view: readable description of the convention view applied.
        n_fieldlines: number of field lines of the flock.
        split_maxima: whether the flock's maxima were split (some line had
            more than two maxima per period): d_A, d_B, Lambda_A and Lambda_B
            cannot then be trusted.
        failed_checks: number of failed plausibility checks (non-zero only in
            unsafe mode).
        warnings: what the package and the library found, one line each,
            naming the outputs concerned (round-off noise left out).
        settings: the numerical settings used (max_n_fieldlines, n_eta,
            unsafe, the Boozer grid refinement or n_grid, interpolate, the
            helicity asked for).
        library_output: every line the library printed while computing
            the chosen result (the full log behind `warnings`).
        grad_s_assumed: True when |grad s| = 1 was assumed.
        s: normalised toroidal flux of the surface (``rho`` = sqrt(s)).
        source: the input (file path, or "FourierSurface").
        surface: which surface of the input was used (e.g. the file's surface
            index, or the interpolation across surfaces).
        omnigeneity: the measures behind ``trusted`` (`Omnigeneity`: split
            fraction, coverage of the library's flock, sine parts of delta
            eta and of the aspect-ratio deviation against their limit, the
            flock used, failed checks).
        trusted: per coefficient (``"trapped_fraction"``, ``"lambda_lc"``,
            ``"remainder"``, ``"lambda_a"``, ``"lambda_b"``, ``"lambda_s"``,
            ``"nu_star_crit"``, ``"d_a"``, ``"d_b"``) a `Trust` with ``ok``
            (bool) and ``reason`` (str); the thresholds and why are in the
            docstring of ``quor._trust``. Empty where not judged.
        untrusted: the names of the coefficients whose ``trusted[name].ok``
            is False, separated by blanks ("" when all are trusted).
        error: None, or why this surface failed (scans only).
        b_theta_covariant: I, the covariant poloidal Boozer component of B,
            in T m (the user's field).
        b_phi_covariant: G, the covariant toroidal Boozer component of B, in
            T m (the user's field).
        psi_tor_edge: the toroidal flux at the boundary over 2 pi, in Wb, as
            the library takes it (for a VMEC file the stored flux with the
            opposite sign).
        sign_sqrtg: sign of the Jacobian of the equilibrium's coordinates
            (+1 or -1); sign_sqrtg * psi_tor_edge is the flux that enters the
            bootstrap current and the enclosed-current identity.
        major_radius: the major radius R that measures the collisionality
            nu* = pi R nu / v, in m.
        b_min, b_max: the lowest and highest |B| on the surface, in T (on a
            128 x 128 grid over one field period).
        connection_length: q_eff R, the mean toroidal length between the two
            maxima that bound the flock's lines, R <phi_2 - phi_1>/(2 pi),
            in m: R/|iota - N| on a quasi-symmetric surface, about R/N_fp on
            a quasi-isodynamic one.

    The symbols of the columns are also read-only attributes: ``f_t``,
    ``lambda_LC``, ``Lambda_A``, ``Lambda_B``, ``Lambda_S``,
    ``dr_dA_theta``, ``d_A``, ``d_B``.
    """

    trapped_fraction: Optional[float] = None
    lambda_lc: Optional[float] = None
    remainder: Optional[float] = None
    lambda_a: Optional[float] = None
    lambda_b: Optional[float] = None
    lambda_s: Optional[float] = None
    nu_star_crit: Optional[float] = None
    dr_datheta: Optional[float] = None
    d_a: Optional[float] = None
    d_b: Optional[float] = None
    surface_averages: Optional[SurfaceAverages] = None
    iota: Optional[float] = None
    iota_rational: Optional[float] = None
    helicity: Optional[tuple[int, int]] = None
    view: str = ""
    n_fieldlines: Optional[int] = None
    split_maxima: Optional[bool] = None
    failed_checks: int = 0
    warnings: list[str] = field(default_factory=list)
    settings: dict[str, Any] = field(default_factory=dict)
    library_output: list[str] = field(default_factory=list)
    grad_s_assumed: bool = False
    s: Optional[float] = None
    source: str = ""
    surface: str = ""
    omnigeneity: Optional[Omnigeneity] = None
    trusted: dict[str, Trust] = field(default_factory=dict)
    untrusted: str = ""
    error: Optional[str] = None
    b_theta_covariant: Optional[float] = None
    b_phi_covariant: Optional[float] = None
    psi_tor_edge: Optional[float] = None
    sign_sqrtg: Optional[int] = None
    major_radius: Optional[float] = None
    b_min: Optional[float] = None
    b_max: Optional[float] = None
    connection_length: Optional[float] = None

    def bootstrap_coefficient(self, nu_star: Any) -> Any:
        """The monoenergetic bootstrap coefficient against collisionality,
        lambda_bB(nu*) = lambda_LC + Lambda_A nu*^-1/2 + Lambda_B nu*^-1 +
        Lambda_S nu*^1/2, in the units of lambda_LC (m).

        nu* = pi R nu / v (R: `major_radius`, nu: the particle's pitch-angle
        scattering frequency, v: its speed). Valid for nu*_crit < nu* << 1:
        below nu*_crit the expansion fails, and the value there is NaN (the
        flag: ``nu_star < nu_star_crit``); non-positive nu* give NaN too.
        Array in, array out (a float for a number).
        """
        from ._bootstrap import bootstrap_coefficient

        return bootstrap_coefficient(self, nu_star)

    def to_dict(self) -> dict[str, Any]:
        """The result as plain data for JSON: the fields under their column
        names (``f_t``, ``lambda_LC``, ...; docs/coefficients.md), ``rho``
        beside ``s``, nested records as dicts, non-finite numbers as None."""
        out: dict[str, Any] = {}
        for f in dataclasses.fields(self):
            out[COLUMN_NAMES.get(f.name, f.name)] = _plain(getattr(self, f.name))
            if f.name == "s":
                out["rho"] = _plain(self.rho)
        return out

    @property
    def rho(self) -> Optional[float]:
        """sqrt(s), the normalised minor radius of the surface (None when s
        is unknown)."""
        return None if self.s is None or self.s < 0 else math.sqrt(self.s)

    f_t = property(lambda self: self.trapped_fraction, doc="f_t, the trapped fraction (= trapped_fraction).")
    lambda_LC = property(lambda self: self.lambda_lc, doc="lambda_LC (= lambda_lc).")
    Lambda_A = property(lambda self: self.lambda_a, doc="Lambda_A (= lambda_a).")
    Lambda_B = property(lambda self: self.lambda_b, doc="Lambda_B (= lambda_b).")
    Lambda_S = property(lambda self: self.lambda_s, doc="Lambda_S (= lambda_s).")
    dr_dA_theta = property(lambda self: self.dr_datheta, doc="dr/dA_theta in 1/(T m) (= dr_datheta).")
    d_A = property(lambda self: self.d_a, doc="d_A (= d_a).")
    d_B = property(lambda self: self.d_b, doc="d_B (= d_b).")


#: Column name (CSV, JSON, the terminal tables) of each field of `Result`
#: whose column is its symbol rather than its attribute name; the other
#: fields keep their names. The attribute names are still read from files.
COLUMN_NAMES: dict[str, str] = {
    "trapped_fraction": "f_t",
    "lambda_lc": "lambda_LC",
    "lambda_a": "Lambda_A",
    "lambda_b": "Lambda_B",
    "lambda_s": "Lambda_S",
    "dr_datheta": "dr_dA_theta",
    "d_a": "d_A",
    "d_b": "d_B",
}
#: Field of `Result` of each column name (the inverse of COLUMN_NAMES).
FIELD_OF_COLUMN: dict[str, str] = {column: name for name, column in COLUMN_NAMES.items()}
