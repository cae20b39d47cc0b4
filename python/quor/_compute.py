"""Coefficients of one flux surface: `compute`."""
from __future__ import annotations

import os
from typing import Union

from ._results import FourierSurface, Result

Source = Union[str, os.PathLike, FourierSurface]


def compute(source: Source, s: float | None = None, **options) -> Result:
    """Bootstrap-current coefficients on one flux surface (work in progress)."""
    raise NotImplementedError("quor.compute is being built")
