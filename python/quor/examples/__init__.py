"""Equilibria shipped with quor, for first steps and tests.

Each function returns the path of a file installed with the package; pass it
to `quor.compute`, `quor.scan` or the command line like any other file.
"""
from __future__ import annotations

from importlib import resources
from pathlib import Path

__all__ = ["precise_qa"]

_PRECISE_QA = "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc"


def _installed(name: str) -> Path:
    path = Path(str(resources.files(__name__).joinpath(name)))
    if not path.is_file():
        raise FileNotFoundError(f"bundled equilibrium {name} is missing from the installed package ({path})")
    return path


def precise_qa() -> Path:
    """The precise quasi-axisymmetric stellarator of Landreman & Paul (2021),
    scaled to reactor size, as a VMEC wout file.

    nfp = 2, major radius 10.2 m, minor radius 1.70 m, vacuum field, 50
    radial surfaces; |B| is quasi-axisymmetric (helicity M = 1, N = 0) to
    high precision, with iota about 0.42 at mid radius. MIT licence; the
    notice and the file's source are installed beside it.
    """
    return _installed(_PRECISE_QA)
