"""Plain-data inputs and results of the quor package."""
from __future__ import annotations

import dataclasses
import math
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
    """Flux-surface averages over the flock's field lines.

    Attributes:
        normalization: the surface integral of 1/B^2 (Boozer weight).
        b_squared: <B^2>, in T^2.
        lambda_b: <sqrt(1 - eta_b B)>.
        nabla_s: <|grad s|>, in 1/m.
    """

    normalization: float
    b_squared: float
    lambda_b: float
    nabla_s: float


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

    Coefficients are in the user's convention (the view applied to reach the
    library's convention has been undone). A failed surface in a scan is a
    Result whose ``error`` is set and whose numbers are None.

    Attributes:
        trapped_fraction: f_t of the flock.
        lambda_lc: the Shaing-Callen coefficient lambda_LC.
        remainder: the non-omnigenous remainder.
        lambda_a, lambda_b: offset coefficients Lambda_A, Lambda_B.
        lambda_s: finite-boundary-layer correction Lambda_S.
        nu_star_crit: critical collisionality nu*_crit.
        dr_datheta: dr/dA_theta, in m/(T m) (sign follows the user's field
            direction).
        d_a, d_b: bootstrap deviation coefficients d_A, d_B.
        surface_averages: flux-surface averages of the flock.
        iota: the equilibrium's rotational transform on the surface.
        iota_rational: the rational approximation the flock used.
        helicity: (M, N) of the contours of B, as the user reads them off
            the spectrum.
        view: readable description of the convention view applied.
        n_fieldlines: number of field lines of the flock.
        split_maxima: whether the flock's maxima were split.
        failed_checks: number of failed plausibility checks (non-zero only in
            unsafe mode).
        warnings: lines the library printed, once each.
        grad_s_assumed: True when |grad s| = 1 was assumed.
        s: normalised toroidal flux of the surface.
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
    grad_s_assumed: bool = False
    s: Optional[float] = None
    source: str = ""
    surface: str = ""
    omnigeneity: Optional[Omnigeneity] = None
    trusted: dict[str, Trust] = field(default_factory=dict)
    untrusted: str = ""
    error: Optional[str] = None

    def to_dict(self) -> dict[str, Any]:
        """The result as plain data for JSON (nested dataclasses as dicts,
        non-finite numbers as None)."""
        return _plain(self)
