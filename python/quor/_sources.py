"""The reader of VMEC wout files: what the package reads from a VMEC file
itself (the library reads the rest), and the surfaces of its radial grid.

Which kind of file a path holds is decided in `_inputs` (one detection for
every format); `detect` here is that detection. Everything in this module
runs in the caller's process and never touches the compiled library, so a
corrupt file raises a Python exception naming the file instead of ending a
process.
"""
from __future__ import annotations

import math
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Union

import numpy as np

from . import _netcdf
from ._errors import FileFormatError
from ._readers import FileSurface, _netcdf_variables, _Variables

__all__ = ["WoutFile", "detect", "read_wout", "wout_surfaces"]

PathLike = Union[str, "os.PathLike[str]"]

#: The variables by which a netCDF file is recognised as a VMEC wout file.
WOUT_VARIABLES = frozenset({"rmnc", "xm", "xn", "iotaf", "phi"})


@dataclass(frozen=True)
class WoutFile:
    """The facts about a VMEC equilibrium that the package needs before
    loading it.

    Attributes:
        path: absolute path of the file.
        nfp: number of field periods.
        ns: number of radial surfaces.
        mpol, ntor: mode limits (ntor = 0: axisymmetric).
        lasym: True for a non-stellarator-symmetric equilibrium.
        signgs: sign of the Jacobian of VMEC's coordinates (+1 or -1).
        phi_edge: toroidal flux through the boundary, in Wb (signed).
    """

    path: str
    nfp: int
    ns: int
    mpol: int
    ntor: int
    lasym: bool
    signgs: int
    phi_edge: float

    @property
    def axisymmetric(self) -> bool:
        return self.ntor == 0


def detect(path: PathLike) -> str:
    """The kind of input in `path` ("wout", "boozmn" or "bc"): `_inputs.detect`."""
    from ._inputs import detect as detect_input

    return detect_input(path)


def _scalar(ds, p: Path, name: str) -> float:
    if name not in ds.variables:
        raise ValueError(f"{p}: the VMEC file has no variable {name!r}")
    try:
        value = np.asarray(ds.variables[name][...], dtype=float).reshape(-1)
    except (OSError, ValueError, RuntimeError) as exc:
        raise ValueError(f"{p}: variable {name!r} cannot be read ({exc})") from None
    if value.size == 0 or not math.isfinite(value[0]):
        raise ValueError(f"{p}: variable {name!r} is empty or not finite")
    return float(value[0])


def read_wout(path: PathLike) -> WoutFile:
    """Reads the facts of `WoutFile` from a VMEC file and checks that they
    are usable.

    Raises:
        FileNotFoundError, ValueError: missing, unreadable or inconsistent
            file (the message names the file and the variable).
    """
    from ._inputs import checked_path

    p = checked_path(path)
    with _netcdf.LOCK, _netcdf.open_dataset(p) as ds:
        if not WOUT_VARIABLES <= set(ds.variables):
            raise FileFormatError(f"{p}: not a VMEC wout file (no {', '.join(sorted(WOUT_VARIABLES))})")
        ds.set_auto_mask(False)
        nfp = _scalar(ds, p, "nfp")
        ns = _scalar(ds, p, "ns") if "ns" in ds.variables else float(len(ds.variables["phi"][:]))
        mpol = _scalar(ds, p, "mpol") if "mpol" in ds.variables else float("nan")
        xn = np.asarray(ds.variables["xn"][:], dtype=float)
        lasym = bool(_scalar(ds, p, "lasym__logical__")) if "lasym__logical__" in ds.variables else False
        signgs = _scalar(ds, p, "signgs") if "signgs" in ds.variables else -1.0
        phi = np.asarray(ds.variables["phi"][:], dtype=float).reshape(-1)
    if nfp < 1 or nfp != int(nfp) or nfp > 1000:
        raise ValueError(f"{p}: nfp = {nfp} is not a positive integer")
    if ns < 2 or ns != int(ns):
        raise ValueError(f"{p}: ns = {ns} is not an integer of at least 2")
    if phi.size == 0 or not np.all(np.isfinite(phi)) or phi[-1] == 0.0:
        raise ValueError(f"{p}: the toroidal flux 'phi' is empty, not finite or zero at the boundary")
    if xn.size == 0 or not np.all(np.isfinite(xn)):
        raise ValueError(f"{p}: the mode numbers 'xn' are empty or not finite")
    if signgs not in (1.0, -1.0):
        raise ValueError(f"{p}: signgs = {signgs} is not +1 or -1")
    ntor = int(round(np.max(np.abs(xn)) / nfp))
    return WoutFile(path=str(p), nfp=int(nfp), ns=int(ns),
                    mpol=int(mpol) if math.isfinite(mpol) else 0, ntor=ntor, lasym=lasym,
                    signgs=int(signgs), phi_edge=float(phi[-1]))


def wout_surfaces(path: PathLike) -> list[FileSurface]:
    """The surfaces of a VMEC file's radial grid, s = j/(ns - 1) for
    j = 1..ns - 1, with iotaf (the axis, j = 0, is left out).

    Raises:
        FileFormatError: the file has no usable iotaf (the message names the
            file and the variable).
    """
    p = os.fspath(path)
    v = _Variables(p, _netcdf_variables(p))
    iotaf = v.get("iotaf")
    count = len(iotaf)
    if iotaf.ndim != 1 or count < 2:
        raise FileFormatError(f"{p}: variable 'iotaf' has fewer than two surfaces")
    return [
        FileSurface(j - 1, j / (count - 1), float(iotaf[j]), f"full-grid surface {j}")
        for j in range(1, count)
    ]
