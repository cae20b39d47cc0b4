"""Input formats in one place: which kind of file a path holds, and the one
reader of each kind.

Every format is one line of `FORMATS`: its name, how it is recognised from
what `probe` saw of the file (its first bytes and, for netCDF, its variable
names: the file is opened once for this), how it is read into what
`quor.compute` takes, and how the surfaces it offers are listed. Adding a
format is one reader and one line here. `detect`, `read` and `surfaces` are
the only places that decide what a file is, and every message about a file
of no known kind comes from this module.

Everything here runs in the caller's process and never touches the compiled
library, so a corrupt file raises a Python exception naming the file
(`FileFormatError`, a ValueError) instead of ending a process.
"""
from __future__ import annotations

import os
from collections.abc import Callable, Collection
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Optional, Union

from . import _netcdf, _readers, _sources
from ._errors import FileFormatError
from ._readers import FileSurface

__all__ = ["FORMATS", "Format", "Probe", "detect", "kind_of", "probe", "read", "surfaces"]

PathLike = Union[str, "os.PathLike[str]"]

NETCDF_MAGICS = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF\r\n\x1a\n")
# The first bytes read to recognise a text format.
HEAD_BYTES = 4096


@dataclass(frozen=True)
class Probe:
    """What `probe` saw of a file: enough to tell its kind.

    Attributes:
        path: the file, resolved (absolute, links followed).
        head: its first HEAD_BYTES bytes.
        netcdf: whether it starts as a netCDF file does.
        names: the names of its netCDF variables (empty for other files).
    """

    path: Path
    head: bytes
    netcdf: bool
    names: frozenset[str]


@dataclass(frozen=True)
class Format:
    """One input format.

    Attributes:
        name: its kind, as `detect` returns it ("wout", "boozmn", "bc").
        what: how messages name it.
        recognise: whether a probed file is of this format.
        read: the file read into what `quor.compute` takes (a
            `_sources.WoutFile` or a `_readers.BoozerSpectra`).
        surfaces: the flux surfaces the file offers, innermost first.
    """

    name: str
    what: str
    recognise: Callable[[Probe], bool]
    read: Callable[[str], Any]
    surfaces: Callable[[str], list[FileSurface]]


def _is_bc(found: Probe) -> bool:
    """An IPP .bc text file: its first line after the leading "CC" comments
    is the header "m0b n0b nsurf nper ..."."""
    if found.netcdf:
        return False
    for line in found.head.decode("latin-1").splitlines():
        if line.startswith("CC") or not line.strip():
            continue
        return line.split()[:4] == ["m0b", "n0b", "nsurf", "nper"]
    return False


FORMATS: tuple[Format, ...] = (
    Format("wout", "a VMEC wout file (netCDF with rmnc, xm, xn, iotaf, phi)",
           lambda found: found.netcdf and _sources.WOUT_VARIABLES <= found.names,
           _sources.read_wout, _sources.wout_surfaces),
    Format("boozmn", "a boozmn file (netCDF with bmnc_b, ixm_b, ...)",
           lambda found: found.netcdf and bool(found.names & {"bmnc_b", "ixm_b"}),
           _readers.read_boozmn, lambda path: _readers.read_boozmn(path).listing()),
    Format("bc", "a .bc Boozer-coordinate text file (the header 'm0b n0b nsurf nper ...')",
           _is_bc, _readers.read_bc, lambda path: _readers.read_bc(path).listing()),
)
_BY_NAME = {f.name: f for f in FORMATS}


def checked_path(path: PathLike) -> Path:
    """The path of an input file, resolved, or the error that names why it
    is none: TypeError (not a path), FileNotFoundError, ValueError (not a
    regular file)."""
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


def probe(path: PathLike) -> Probe:
    """Opens the file once: its first bytes and, for netCDF, the names of its
    variables.

    Raises:
        FileNotFoundError, ValueError: as `checked_path`.
        FileFormatError: a netCDF file that is truncated or cannot be read.
    """
    p = checked_path(path)
    with open(p, "rb") as f:
        head = f.read(HEAD_BYTES)
    netcdf = head.startswith(NETCDF_MAGICS)
    names: frozenset[str] = frozenset()
    if netcdf:
        with _netcdf.LOCK, _netcdf.open_dataset(p) as ds:
            names = frozenset(ds.variables)
    return Probe(path=p, head=head, netcdf=netcdf, names=names)


def _unknown(found: Probe, kinds: Optional[Collection[str]]) -> FileFormatError:
    """The error for a file of no format in `kinds` (None: any)."""
    p = found.path
    if kinds is not None and set(kinds) == {"boozmn", "bc"}:
        return FileFormatError(
            f"{p}: not a Boozer-coordinate file (neither a boozmn netCDF file with "
            "bmnc_b, ixm_b, ... nor a .bc text file with the header 'm0b n0b nsurf nper ...')")
    if kinds is not None:
        return FileFormatError(f"{p}: not {' or '.join(_BY_NAME[k].what for k in kinds)}")
    if found.netcdf:
        return FileFormatError(f"{p}: a netCDF file, but neither a VMEC wout file (no rmnc, xm, xn, "
                               "iotaf, phi) nor a boozmn file (no bmnc_b, ixm_b)")
    return FileFormatError(f"{p}: not a netCDF file (VMEC wout or boozmn), nor a .bc "
                           "Boozer-coordinate text file")


def _format_of(found: Probe) -> Optional[Format]:
    return next((f for f in FORMATS if f.recognise(found)), None)


def detect(path: PathLike, kinds: Optional[Collection[str]] = None) -> str:
    """The kind of input in `path`, recognised by content: "wout" for a VMEC
    equilibrium in netCDF, "boozmn" for a Boozer transform's netCDF output,
    "bc" for an IPP Boozer-coordinate text file.

    Args:
        path: the file.
        kinds: the kinds acceptable here (default: any of FORMATS).

    Raises:
        FileNotFoundError: no such file.
        FileFormatError (a ValueError): the file is of no acceptable kind,
            or a netCDF file that cannot be read (the message names the file
            and what was found).
    """
    found = probe(path)
    fmt = _format_of(found)
    if fmt is None or (kinds is not None and fmt.name not in kinds):
        raise _unknown(found, kinds)
    return fmt.name


def kind_of(path: PathLike) -> Optional[str]:
    """The kind of input in `path`, or None for a file of no known kind and
    for one that cannot be read (no error)."""
    try:
        fmt = _format_of(probe(path))
    except (OSError, ValueError, TypeError):
        return None
    return None if fmt is None else fmt.name


def read(path: PathLike, kinds: Optional[Collection[str]] = None) -> Any:
    """The input in `path`, read by the reader of its format: a
    `_sources.WoutFile` for a VMEC file, a `_readers.BoozerSpectra` for a
    boozmn or .bc file.

    Raises:
        The errors of `detect`, and `FileFormatError` for a malformed file
        (the message names the file and the variable or line).
    """
    kind = detect(path, kinds)
    return _BY_NAME[kind].read(os.fspath(path))


def surfaces(path: PathLike) -> list[FileSurface]:
    """The flux surfaces a file offers, innermost first: for a boozmn or .bc
    file the surfaces it holds spectra on; for a VMEC wout file the surfaces
    of its radial grid (s = j/(ns - 1), j = 1..ns - 1, with iotaf).

    Raises:
        FileNotFoundError: no file at `path`.
        FileFormatError: a file of another kind, or a malformed or
            truncated one (the message names the file and the line or
            variable).
    """
    kind = detect(path)
    return _BY_NAME[kind].surfaces(os.fspath(path))
