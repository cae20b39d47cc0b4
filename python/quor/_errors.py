"""Exceptions raised by the quor package."""
from __future__ import annotations


class QuorError(Exception):
    """Base class of the errors the quor package raises itself."""


class StopError(QuorError):
    """The library stopped (a fatal condition) while computing.

    The library ends its process on a fatal condition; the package runs every
    library call in a worker process, so the stop reaches the caller as this
    exception instead of ending the interpreter.

    Attributes:
        message: what the library wrote (standard error, or the explanatory
            lines it printed on standard output), stripped of trailing blanks.
        exit_status: the worker's exit status (1 for the library's stops; a
            negative number is the signal that ended the worker).
    """

    def __init__(self, message: str, exit_status: int) -> None:
        super().__init__(message if message else f"library stopped with exit status {exit_status}")
        self.message = message
        self.exit_status = exit_status

    def __reduce__(self):
        # Rebuilt from both fields when it crosses a process boundary.
        return (type(self), (self.message, self.exit_status))


class NotOmnigenousError(QuorError):
    """No helicity candidate computed, or, with ``strict=True``, none passed
    the field's plausibility checks in safe mode.

    The message says which candidates were tried and what failed; without
    ``strict`` a surface computes on wells that tile its lines and its
    ``Result.trusted`` says which coefficients hold. With ``strict``, pass
    ``unsafe=True`` (``--unsafe`` on the command line) to compute anyway
    (the result then reports the number of failed checks, and its warnings
    name the outputs they put in doubt). ``quor.plot_surface`` draws such a
    surface for inspection.
    """


class FileFormatError(QuorError, ValueError):
    """An input file that cannot be read: of no kind the package reads,
    malformed, truncated, or missing a variable. The message names the file
    and the line or variable."""
