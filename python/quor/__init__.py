"""quor: neoclassical coefficients of the bootstrap current on one flux
surface of a nearly omnigenous stellarator.

Every call into the compiled library runs in a worker process, so a fatal
stop of the library reaches the caller as `StopError` instead of ending the
interpreter.

What each coefficient is (formula, units, signs, convergence):
``help(quor.Result)`` and docs/coefficients.md.
"""
from __future__ import annotations

from ._bootstrap import BootstrapRow, BootstrapTable, bootstrap
from ._bootstrap_plot import plot_bootstrap, plot_bootstrap_coefficient
from ._compute import compute
from ._errors import FileFormatError, NotOmnigenousError, QuorError, StopError
from ._inputs import surfaces
from ._profiles import Profiles
from ._results import FourierSurface, Result, SurfaceAverages
from . import examples
from ._scan import batch, scan
from ._selfconsistent import SelfConsistentPass, SelfConsistentResult, self_consistent
from ._table import ResultTable
from ._trust import Omnigeneity, Trust
from .plotting import plot_profile, plot_surface

__all__ = [
    "BootstrapRow",
    "BootstrapTable",
    "FileFormatError",
    "FourierSurface",
    "NotOmnigenousError",
    "Omnigeneity",
    "Profiles",
    "QuorError",
    "Result",
    "ResultTable",
    "SelfConsistentPass",
    "SelfConsistentResult",
    "StopError",
    "SurfaceAverages",
    "Trust",
    "batch",
    "bootstrap",
    "compute",
    "examples",
    "plot_bootstrap",
    "plot_bootstrap_coefficient",
    "plot_profile",
    "plot_surface",
    "scan",
    "self_consistent",
    "surfaces",
]


def __getattr__(name: str):
    # The version is looked up when asked for: importlib.metadata is a
    # noticeable share of the package's import, which every worker pays.
    if name == "__version__":
        from importlib.metadata import PackageNotFoundError, version

        try:
            found = version("quor")
        except PackageNotFoundError:  # running from a source tree
            found = "0+unknown"
        globals()["__version__"] = found
        return found
    # the simsopt objective imports simsopt: only when asked for
    if name == "QuorBootstrapMismatch":
        try:
            from ._objectives import QuorBootstrapMismatch
        except ImportError as err:
            raise ImportError(f"quor.QuorBootstrapMismatch needs simsopt (pip install 'quor[simsopt]'): {err}") \
                from None
        return QuorBootstrapMismatch
    raise AttributeError(f"module 'quor' has no attribute {name!r}")
