"""Choices made for the user: the convention view and the helicity.

Everything here works on B sampled on a regular grid of one flux surface
(theta over [0, 2 pi), phi over one field period [0, 2 pi/nfp)), in plain
NumPy; the engine samples the grid from the field and runs the flocks.

- `grid_trapped_fraction`: f_t = 1 - 3/4 <B^2> int_0^{1/B_max} lambda
  dlambda / <sqrt(1 - lambda B)> from the grid alone (Boozer weight 1/B^2),
  the independent reference the flock's f_t is judged against.
- `choose_view`: which of the stellarator-symmetric points (0, 0), (pi, 0),
  (0, pi/nfp), (pi, pi/nfp) becomes the origin (the one with the lowest B),
  and whether the field direction is reversed (G + iota I < 0).
- `helicity_candidates`: the helicities (M, N) that the dominant modes of the
  spectrum suggest, as the user reads them (B ~ cos(M theta - N phi)), and
  `admissible` writes one as the pair the library accepts.
"""
from __future__ import annotations

import functools
import math
from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np

__all__ = [
    "ViewChoice",
    "admissible",
    "choose_view",
    "grid_trapped_fraction",
    "helicity_candidates",
    "mode_amplitudes",
    "parse_helicity",
]


@functools.lru_cache(maxsize=4)
def _gauss_legendre(n: int) -> tuple[np.ndarray, np.ndarray]:
    """NumPy's Gauss-Legendre nodes and weights on [-1, 1], computed once per
    n (an eigenvalue problem of order n: half the time of a grid f_t at 400)."""
    u, weights = np.polynomial.legendre.leggauss(n)
    u.flags.writeable = weights.flags.writeable = False
    return u, weights


def grid_trapped_fraction(b: np.ndarray, n_lambda: int = 400) -> float:
    """f_t from B sampled on a regular angular grid (any shape; every sample
    has the same area weight), with flux-surface averages in Boozer weight
    <Q> = sum(Q/B^2)/sum(1/B^2).

    The lambda integral runs over [0, 1/B_max] with lambda = (1 - u^2)/B_max
    and Gauss-Legendre nodes in u, which keeps the square-root behaviour at
    the upper end smooth.
    """
    b = np.asarray(b, dtype=float).reshape(-1)
    if b.size == 0 or not np.all(np.isfinite(b)) or np.any(b <= 0):
        raise ValueError("B on the grid must be finite and positive")
    w = 1.0 / b**2
    w /= w.sum()
    b2_avg = float(np.dot(w, b * b))
    b_max = float(b.max())
    u, weights = _gauss_legendre(n_lambda)
    u = 0.5 * (u + 1.0)  # [0, 1]
    weights = 0.5 * weights
    lam = (1.0 - u * u) / b_max
    # dlambda = 2u du / B_max
    integral = 0.0
    for lam_k, u_k, w_k in zip(lam, u, weights):
        avg = float(np.dot(w, np.sqrt(np.maximum(1.0 - lam_k * b, 0.0))))
        integral += w_k * lam_k / avg * 2.0 * u_k / b_max
    return 1.0 - 0.75 * b2_avg * integral


def mode_amplitudes(b: np.ndarray) -> dict[tuple[int, int], float]:
    """Cosine-series amplitudes of B on the grid b[theta, phi]:
    B = sum a(m, n) cos(m theta - n nfp phi + phase), n per field period,
    m >= 0 (and n >= 0 when m = 0). Modes below 1e-12 of B00 are left out."""
    b = np.asarray(b, dtype=float)
    n_theta, n_phi = b.shape
    c = np.fft.fft2(b) / b.size
    out: dict[tuple[int, int], float] = {}
    b00 = abs(c[0, 0].real)
    for m in range(0, n_theta // 2):
        for k in range(-(n_phi // 2) + 1, n_phi // 2):
            if m == 0 and k < 0:
                continue
            # exp(i (m theta + k nfp phi)) = cos(m theta - n nfp phi) with n = -k
            amp = abs(c[m, k]) * (1.0 if (m == 0 and k == 0) else 2.0)
            if amp > 1e-12 * b00:
                out[(m, -k if m > 0 else abs(k))] = float(amp)
    return out


def _helicity_of_mode(m: int, n: int, nfp: int) -> Optional[tuple[int, int]]:
    """The helicity (M, N) of the contours of one mode cos(m theta - n nfp
    phi), or None when no admissible helicity has these contours."""
    if m == 0 and n == 0:
        return None
    if n == 0:
        return (1, 0)
    if m == 0:
        return (0, nfp)
    g = math.gcd(m, abs(n))
    m_r, n_r = m // g, n // g
    if abs(n_r) != 1:
        return None
    return (m_r, n_r * nfp)


def helicity_candidates(b: np.ndarray, nfp: int, max_candidates: int = 3,
                        relative_threshold: float = 0.2) -> list[tuple[int, int]]:
    """Helicities (M, N), as read off the spectrum, of the dominant modes of
    B (amplitude at least `relative_threshold` of the largest non-constant
    mode), strongest first, without repeats."""
    amps = mode_amplitudes(b)
    modes = sorted(((a, mn) for mn, a in amps.items() if mn != (0, 0)), reverse=True)
    if not modes:
        return [(1, 0)]
    largest = modes[0][0]
    out: list[tuple[int, int]] = []
    for a, (m, n) in modes:
        if a < relative_threshold * largest:
            break
        h = _helicity_of_mode(m, n, nfp)
        if h is not None and h not in out:
            out.append(h)
        if len(out) >= max_candidates:
            break
    return out or [(1, 0)]


def admissible(helicity: tuple[int, int], nfp: int) -> tuple[int, int]:
    """The pair the library accepts for the contours of `helicity`: N = 0
    with M = 1, or N = nfp. (M, N) and (-M, -N) describe the same contours.

    Raises:
        ValueError: no admissible pair has these contours.
    """
    m, n = helicity
    if n == 0 and abs(m) == 1:
        return (1, 0)
    if n == nfp:
        return (m, n)
    if n == -nfp:
        return (-m, nfp)
    raise ValueError(f"helicity (M, N) = ({m}, {n}) is not one the library computes: "
                     f"N must be 0 with M = +-1, or N = +-nfp = +-{nfp}")


def parse_helicity(helicity, nfp: int) -> Optional[tuple[int, int]]:
    """None for "auto", else the (M, N) pair checked for admissibility.

    Raises:
        ValueError: neither "auto" nor an admissible pair of integers.
    """
    if isinstance(helicity, str):
        if helicity == "auto":
            return None
        raise ValueError(f"unknown helicity {helicity!r}: use 'auto' or a pair (M, N)")
    try:
        m, n = helicity
        if float(m) != int(m) or float(n) != int(n):
            raise ValueError
        pair = (int(m), int(n))
    except (TypeError, ValueError):
        raise ValueError(f"unknown helicity {helicity!r}: use 'auto' or a pair of integers "
                         "(M, N)") from None
    admissible(pair, nfp)
    return pair


@dataclass(frozen=True)
class ViewChoice:
    """The convention view chosen for a surface.

    Attributes:
        shift_theta, shift_phi: a, b of the origin shift to (a pi, b pi/nfp).
        reverse: the field direction is reversed (G + iota I < 0 before).
        mirror: the toroidal angle is mirrored.
        b_origin: B at the new origin.
        minimum_elsewhere: the grid minimum of B lies away from every
            stellarator-symmetric point (only possible without stellarator
            symmetry); the origin is then moved to it.
        origin_theta, origin_phi: for such a field, the minimum of B (radians,
            refined between the grid points), which becomes the origin.
    """

    shift_theta: int = 0
    shift_phi: int = 0
    reverse: bool = False
    mirror: bool = False
    b_origin: float = float("nan")
    minimum_elsewhere: bool = False
    origin_theta: float = 0.0
    origin_phi: float = 0.0

    @property
    def identity(self) -> bool:
        return not (self.shift_theta or self.shift_phi or self.reverse or self.mirror
                    or self.origin_theta or self.origin_phi)

    def describe(self, nfp: int) -> str:
        """Readable summary, e.g. "origin moved to (theta, phi) = (pi, pi/5);
        field direction reversed"."""
        parts = []
        if self.origin_theta or self.origin_phi:
            parts.append(f"origin moved to the minimum of B at (theta, phi) = "
                         f"({self.origin_theta:.4f}, {self.origin_phi:.4f})")
        if self.shift_theta or self.shift_phi:
            theta = "pi" if self.shift_theta else "0"
            phi = f"pi/{nfp}" if self.shift_phi else "0"
            if self.shift_phi and nfp == 1:
                phi = "pi"
            parts.append(f"origin moved to (theta, phi) = ({theta}, {phi})")
        if self.reverse:
            parts.append("field direction reversed")
        if self.mirror:
            parts.append("toroidal angle mirrored")
        return "; ".join(parts) if parts else "none"


def choose_view(b_symmetric: Sequence[float], covariant: tuple[float, float], iota: float,
                b_grid: Optional[np.ndarray] = None, nfp: int = 1) -> ViewChoice:
    """The view for a surface.

    Args:
        b_symmetric: B at (0, 0), (pi, 0), (0, pi/nfp), (pi, pi/nfp), in
            this order.
        covariant: (I, G), the covariant components B_theta, B_phi.
        iota: rotational transform.
        b_grid: B on the regular grid b[theta, phi] (phi over one period),
            used to tell whether the minimum lies elsewhere, and then to find
            it.
        nfp: number of field periods (the grid's phi spans 2 pi / nfp).
    """
    points = [(0, 0), (1, 0), (0, 1), (1, 1)]
    values = [float(x) for x in b_symmetric]
    k = int(np.argmin(values))  # the first of equal values: (0, 0) wins ties
    a, bb = points[k]
    i_cov, g_cov = covariant
    reverse = g_cov + iota * i_cov < 0.0
    elsewhere = False
    if b_grid is not None:
        n_theta, n_phi = b_grid.shape
        j, l = np.unravel_index(int(np.argmin(b_grid)), b_grid.shape)
        # grid indices of the chosen point
        j0 = (a * n_theta) // 2
        l0 = (bb * n_phi) // 2
        dj = min((j - j0) % n_theta, (j0 - j) % n_theta)
        dl = min((l - l0) % n_phi, (l0 - l) % n_phi)
        elsewhere = bool(dj > 2 or dl > 2) and float(b_grid.min()) < values[k] * (1 - 1e-9)
        if elsewhere:
            theta_0, phi_0, b_0 = grid_minimum(b_grid, nfp)
            return ViewChoice(reverse=bool(reverse), b_origin=b_0, minimum_elsewhere=True,
                              origin_theta=theta_0, origin_phi=phi_0)
    return ViewChoice(shift_theta=a, shift_phi=bb, reverse=bool(reverse), mirror=False,
                      b_origin=values[k], minimum_elsewhere=elsewhere)


def grid_minimum(b_grid: np.ndarray, nfp: int) -> tuple[float, float, float]:
    """(theta, phi, B) of the minimum of B on the grid b[theta_j, phi_k] =
    B(2 pi j / n_theta, (2 pi / nfp) k / n_phi), refined by a parabola
    through the three grid points around it in each direction (angles in
    radians)."""
    n_theta, n_phi = b_grid.shape
    j, k = np.unravel_index(int(np.argmin(b_grid)), b_grid.shape)

    def vertex(minus: float, centre: float, plus: float) -> tuple[float, float]:
        curvature = minus - 2 * centre + plus
        if not curvature > 0:
            return 0.0, centre
        step = 0.5 * (minus - plus) / curvature
        return step, centre - 0.25 * (minus - plus) * step

    dj, b_j = vertex(b_grid[(j - 1) % n_theta, k], b_grid[j, k], b_grid[(j + 1) % n_theta, k])
    dk, b_k = vertex(b_grid[j, (k - 1) % n_phi], b_grid[j, k], b_grid[j, (k + 1) % n_phi])
    return (2 * np.pi * (j + dj) / n_theta, 2 * np.pi / nfp * (k + dk) / n_phi,
            float(min(b_j, b_k)))
