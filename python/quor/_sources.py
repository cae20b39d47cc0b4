"""What kind of input a path holds, recognised by content, and what the
package reads from a VMEC file itself (the library reads the rest).

`detect(path)` returns "wout" for a VMEC equilibrium; other kinds join here
as their readers arrive. Everything in this module runs in the caller's
process and never touches the compiled library, so a corrupt file raises a
Python exception naming the file instead of ending a process.
"""
from __future__ import annotations

import math
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Union

import numpy as np

from . import _netcdf, _readers

__all__ = ["WoutFile", "detect", "read_wout"]

PathLike = Union[str, "os.PathLike[str]"]

_NETCDF_MAGICS = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF\r\n\x1a\n")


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


def _check_path(path: PathLike) -> Path:
    try:
        p = Path(os.fspath(path))
    except TypeError:
        raise TypeError(f"source must be a file path or a quor.FourierSurface, "
                        f"not {type(path).__name__}") from None
    if not p.exists():
        raise FileNotFoundError(f"{p}: no such file")
    if not p.is_file():
        raise ValueError(f"{p}: not a regular file")
    return p.resolve()


def detect(path: PathLike) -> str:
    """The kind of input in `path`, recognised by content: "wout" for a VMEC
    equilibrium in netCDF, "boozmn" for a Boozer transform's netCDF output,
    "bc" for an IPP Boozer-coordinate text file.

    Raises:
        FileNotFoundError: no such file.
        ValueError: the file is of no kind the package reads (the message
            names the file and what was found).
    """
    p = _check_path(path)
    with open(p, "rb") as f:
        head = f.read(8)
    netcdf = head.startswith(_NETCDF_MAGICS)
    if netcdf and {"rmnc", "xm", "xn", "iotaf", "phi"} <= _variable_names(p):
        return "wout"
    kind = _readers.sniff(p)
    if kind is not None:
        return kind
    if netcdf:
        raise ValueError(f"{p}: a netCDF file, but neither a VMEC wout file (no rmnc, xm, xn, "
                         "iotaf, phi) nor a boozmn file (no bmnc_b, ixm_b)")
    raise ValueError(f"{p}: not a netCDF file (VMEC wout or boozmn), nor a .bc Boozer-coordinate "
                     "text file")


def _open(p: Path):
    import netCDF4

    # The C library reads data beyond the end of a cut file as zeros.
    missing = _netcdf.missing_data(p)
    if missing is not None:
        name, end, size = missing
        raise ValueError(f"{p}: the netCDF file is truncated or corrupt: the data of variable "
                         f"{name!r} end at byte {end}, but the file has {size} bytes")
    try:
        return netCDF4.Dataset(str(p), "r")
    except OSError as exc:
        raise ValueError(f"{p}: cannot be read as netCDF ({exc})") from None


def _variable_names(p: Path) -> set[str]:
    with _netcdf.LOCK, _open(p) as ds:
        return set(ds.variables)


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
    p = _check_path(path)
    if detect(p) != "wout":  # pragma: no cover - detect raises for others
        raise ValueError(f"{p}: not a VMEC wout file")
    with _netcdf.LOCK, _open(p) as ds:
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
