"""quor: neoclassical coefficients of the bootstrap current on one flux
surface of a nearly omnigenous stellarator.

Every call into the compiled library runs in a worker process, so a fatal
stop of the library reaches the caller as `StopError` instead of ending the
interpreter.
"""
from __future__ import annotations

from importlib.metadata import PackageNotFoundError, version

from ._compute import compute
from ._errors import NotOmnigenousError, QuorError, StopError
from ._readers import surfaces
from ._results import FourierSurface, Result, SurfaceAverages
from . import examples
from ._scan import batch, scan
from ._table import ResultTable
from ._trust import Omnigeneity, Trust
from .plotting import plot_profile, plot_surface

try:
    __version__ = version("quor")
except PackageNotFoundError:  # running from a source tree
    __version__ = "0+unknown"

__all__ = [
    "FourierSurface",
    "NotOmnigenousError",
    "Omnigeneity",
    "QuorError",
    "Result",
    "ResultTable",
    "StopError",
    "SurfaceAverages",
    "Trust",
    "batch",
    "compute",
    "examples",
    "plot_profile",
    "plot_surface",
    "scan",
    "surfaces",
]
