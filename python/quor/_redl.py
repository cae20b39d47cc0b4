"""The tokamak bootstrap coefficients of Redl et al., Phys. Plasmas 28,
022502 (2021), with the collisionalities of Sauter et al., Phys. Plasmas 6,
2834 (1999), as published (equation numbers in the docstrings).

All functions take NumPy arrays (or numbers) and work element-wise.
Temperatures are in eV, densities in m^-3.
"""
from __future__ import annotations

from typing import Any

import numpy as np

__all__ = ["coulomb_log_e", "coulomb_log_ii", "nu_star_e", "nu_star_i", "l31", "l32", "l34", "alpha"]


def coulomb_log_e(ne: Any, te: Any) -> Any:
    """ln Lambda_e = 31.3 - ln(sqrt(n_e) / T_e) (Sauter 18d)."""
    return 31.3 - np.log(np.sqrt(ne) / te)


def coulomb_log_ii(ni: Any, ti: Any, z: Any) -> Any:
    """ln Lambda_ii = 30 - ln(Z^3 sqrt(n_i) / T_i^1.5) (Sauter 18e)."""
    return 30.0 - np.log(z ** 3 * np.sqrt(ni) / ti ** 1.5)


def nu_star_e(ne: Any, te: Any, z: Any, q_r: Any, epsilon: Any) -> Any:
    """Electron collisionality nu_e* = 6.921e-18 qR n_e Z ln Lambda_e /
    (T_e^2 eps^1.5) (Sauter 18b); qR in m."""
    return 6.921e-18 * q_r * ne * z * coulomb_log_e(ne, te) / (te ** 2 * epsilon ** 1.5)


def nu_star_i(ni: Any, ti: Any, z: Any, q_r: Any, epsilon: Any) -> Any:
    """Ion collisionality nu_i* = 4.90e-18 qR n_i Z^4 ln Lambda_ii /
    (T_i^2 eps^1.5) (Sauter 18c); qR in m."""
    return 4.90e-18 * q_r * ni * z ** 4 * coulomb_log_ii(ni, ti, z) / (ti ** 2 * epsilon ** 1.5)


def l31(f_t: Any, nu_e: Any, z: Any) -> Any:
    """L31 (Redl 10, with X31 of Redl 11)."""
    sq = np.sqrt(nu_e)
    x = f_t / (1 + 0.67 * (1 - 0.7 * f_t) * sq / (0.56 + 0.44 * z)
               + (0.52 + 0.086 * sq) * (1 + 0.87 * f_t) * nu_e / (1 + 1.13 * np.sqrt(z - 1)))
    zp = z ** 1.2 - 0.71
    return (1 + 0.15 / zp) * x - 0.22 / zp * x ** 2 + 0.01 / zp * x ** 3 + 0.06 / zp * x ** 4


def l32(f_t: Any, nu_e: Any, z: Any) -> Any:
    """L32 = F32ee + F32ei (Redl 12 to 16)."""
    x = f_t / (1 + 0.23 * (1 - 0.96 * f_t) * np.sqrt(nu_e / z)
               + 0.13 * (1 - 0.38 * f_t) * nu_e / z ** 2
               * (np.sqrt(1 + 2 * np.sqrt(z - 1)) + f_t ** 2 * np.sqrt((0.075 + 0.25 * (z - 1) ** 2) * nu_e)))
    f_ee = ((0.1 + 0.6 * z) / (z * (0.77 + 0.63 * (1 + (z - 1) ** 1.1))) * (x - x ** 4)
            + 0.7 / (1 + 0.2 * z) * (x ** 2 - x ** 4 - 1.2 * (x ** 3 - x ** 4))
            + 1.3 / (1 + 0.5 * z) * x ** 4)
    y = f_t / (1 + 0.87 * (1 + 0.39 * f_t) * np.sqrt(nu_e) / (1 + 2.95 * (z - 1) ** 2)
               + 1.53 * (1 - 0.37 * f_t) * nu_e * (2 + 0.375 * (z - 1)))
    f_ei = (-(0.4 + 1.93 * z) / (z * (0.8 + 0.6 * z)) * (y - y ** 4)
            + 5.5 / (1.5 + 2 * z) * (y ** 2 - y ** 4 - 0.8 * (y ** 3 - y ** 4))
            - 1.3 / (1 + 0.5 * z) * y ** 4)
    return f_ee + f_ei


def l34(f_t: Any, nu_e: Any, z: Any) -> Any:
    """L34 = L31 (Redl 19)."""
    return l31(f_t, nu_e, z)


def alpha(f_t: Any, nu_i: Any, z: Any) -> Any:
    """The ion flow coefficient alpha (Redl 20 and 21)."""
    a0 = (-(0.62 + 0.055 * (z - 1)) * (1 - f_t)
          / ((0.53 + 0.17 * (z - 1)) * (1 - (0.31 - 0.065 * (z - 1)) * f_t - 0.25 * f_t ** 2)))
    f6 = nu_i ** 2 * f_t ** 6
    return ((a0 + 0.7 * z * np.sqrt(f_t * nu_i)) / (1 + 0.18 * np.sqrt(nu_i)) - 0.002 * f6) / (1 + 0.004 * f6)
