"""quor's bootstrap current as an objective of simsopt (the optional peer
simsopt; this module imports it, and the package imports this module only
when `quor.QuorBootstrapMismatch` is used).

`QuorBootstrapMismatch` has the form of simsopt's
`VmecRedlBootstrapMismatch`, with quor's <j.B> (`quor.bootstrap`) in place
of Redl's formula on VMEC's geometry:

    R_j = (<j.B>_vmec(s_j) - <j.B>_quor(s_j))
          / sqrt(sum_k (<j.B>_vmec(s_k) + <j.B>_quor(s_k))^2),     J = sum_j R_j^2,

so a script swaps the one class. Two differences, both stated:
- <j.B>_vmec is the equilibrium's own <j.B> from its I (buco) and G (bvco)
  through the identity mu0 <j.B> = (G dI/dpsi - I dG/dpsi) <B^2>/(G + iota I)
  (`quor._selfconsistent.equilibrium_currents`), the measure of the
  self-consistent loop; simsopt interpolates the file's jdotb. The two agree
  to about 1e-5 of the peak in 0.1 < s < 0.9; surfaces within half a
  radial step of the axis or the edge take the cubic spline's extrapolation.
- helicity_n is accepted for the swap and not used: quor reads the
  helicity off the spectrum (or takes ``helicity=(M, N)`` as a compute
  option).
"""
from __future__ import annotations

import math
import os
import tempfile
from typing import Any, Optional

import numpy as np
from simsopt._core.optimizable import Optimizable
from simsopt._core.util import ObjectiveFailure

from ._profiles import Profiles

__all__ = ["QuorBootstrapMismatch", "mismatch_residuals"]


def mismatch_residuals(jdotb_vmec: Any, jdotb_model: Any) -> np.ndarray:
    """R_j = (a_j - b_j) / sqrt(sum_k (a_k + b_k)^2): the residuals of
    simsopt's bootstrap mismatch form."""
    a, b = np.asarray(jdotb_vmec, dtype=float), np.asarray(jdotb_model, dtype=float)
    return (a - b) / math.sqrt(float(np.sum((a + b) ** 2)))


def _profile(name: str, value: Any) -> Any:
    """A simsopt profile (f(s) and f.dfds(s)) or a number, as quor takes it."""
    if value is None:
        raise TypeError(f"{name}: give a profile")
    if isinstance(value, (int, float)):
        return float(value)
    if not callable(value):
        raise TypeError(f"{name}: give a simsopt Profile, a callable of s or a number, not {type(value).__name__}")
    return lambda s: np.asarray(value(np.asarray(s, dtype=float)), dtype=float)


class QuorBootstrapMismatch(Optimizable):
    """The normalised mismatch between a VMEC equilibrium's <j.B> and quor's
    bootstrap <j.B> on chosen surfaces (the module says how it compares
    with simsopt's `VmecRedlBootstrapMismatch`).

    Args:
        geom: what simsopt's class takes, a `RedlGeomVmec` or `RedlGeomBoozer`
            (its ``vmec`` and ``surfaces`` are used), or a simsopt `Vmec`
            (then give ``surfaces``): simsopt's (quor reads its wout file,
            ``output_file``) or vmecpp's `vmecpp.simsopt_compat.Vmec` (its
            wout in memory is written to a temporary folder for quor).
        ne, Te, Ti, Zeff: the profiles, simsopt `Profile` objects (or any
            callable of s) or numbers: n_e in m^-3, T in eV; or a
            `quor.Profiles` as ``ne`` with the others None.
        helicity_n: accepted for the swap, not used (see the module).
        logfile: if given, one line per evaluation: the surfaces, then quor's
            and VMEC's <j.B>.
        surfaces: the surfaces (normalised toroidal flux) when geom has none.
        offsets: quor's offsets in <j.B> (default True).
        jobs: quor's worker processes per evaluation (default 1).
        **compute_options: for `quor.bootstrap` (e.g. ``helicity=(1, 0)``).

    A surface quor cannot compute raises simsopt's `ObjectiveFailure`, which
    its solvers take as a failed step.
    """

    def __init__(self, geom: Any, ne: Any, Te: Any = None, Ti: Any = None, Zeff: Any = 1.0,
                 helicity_n: Optional[int] = None, logfile: Optional[str] = None, *, surfaces: Any = None,
                 offsets: bool = True, jobs: int = 1, **compute_options: Any) -> None:
        self.geom = geom
        self.vmec = getattr(geom, "vmec", geom)
        chosen = surfaces if surfaces is not None else getattr(geom, "surfaces", None)
        if chosen is None:
            raise ValueError("QuorBootstrapMismatch: give the surfaces (a geom with surfaces, or surfaces=)")
        self.surfaces = np.atleast_1d(np.asarray(chosen, dtype=float))
        if isinstance(ne, Profiles):
            if any(p is not None for p in (Te, Ti)):
                raise TypeError("QuorBootstrapMismatch: with quor.Profiles as ne, leave Te and Ti None")
            self.profiles: Optional[Profiles] = ne
            parts = []
        else:
            self.profiles = None
            parts = [ne, Te, Ti, Zeff]
            for name, value in zip(("ne", "Te", "Ti", "Zeff"), parts):
                _profile(name, value)
        self.ne, self.Te, self.Ti, self.Zeff = ne, Te, Ti, Zeff
        self.helicity_n = helicity_n
        self.logfile = logfile
        self.offsets = offsets
        self.jobs = jobs
        self.compute_options = compute_options
        self.iteration = 0
        self.bootstrap: Any = None
        self._folder: Optional[tempfile.TemporaryDirectory] = None
        parents = [x for x in [geom, *parts] if isinstance(x, Optimizable)]
        super().__init__(depends_on=parents)

    def _profiles(self) -> Profiles:
        if self.profiles is not None:
            return self.profiles
        return Profiles(_profile("ne", self.ne), _profile("Te", self.Te), _profile("Ti", self.Ti),
                        _profile("Zeff", self.Zeff))

    def jdotb(self) -> tuple[np.ndarray, np.ndarray]:
        """(<j.B>_vmec, <j.B>_quor) on the surfaces, in A T/m^2 (runs VMEC if
        its degrees of freedom changed)."""
        from ._bootstrap import bootstrap
        from ._selfconsistent import equilibrium_currents

        self.vmec.run()
        wout: Any = getattr(self.vmec, "wout", None)
        path: Optional[str]
        if hasattr(wout, "save"):
            # vmecpp's Vmec keeps its wout in memory (a file only with keep_all_files): quor reads a copy
            if self._folder is None:
                self._folder = tempfile.TemporaryDirectory(prefix="quor_objective_")
            path = os.path.join(self._folder.name, "wout_objective.nc")
            wout.save(path)
        else:
            path = getattr(self.vmec, "output_file", None)
        if not path:
            raise ValueError("QuorBootstrapMismatch: the Vmec object has no wout file (output_file) for quor")
        eq = equilibrium_currents(path)
        vmec_jdotb = eq.at("jdotb", self.surfaces, extrapolate=True)
        table = bootstrap(path, self._profiles(), list(self.surfaces), offsets=self.offsets, jobs=self.jobs,
                          progress=False, **self.compute_options)
        self.bootstrap = table
        failed = [r for r in table if r.jdotb is None]
        if failed:
            raise ObjectiveFailure(f"quor failed on s = {failed[0].s:g}: {failed[0].error}")
        return vmec_jdotb, table.column("jdotb")

    def residuals(self) -> np.ndarray:
        """R_j over the surfaces (the module gives the formula): the vector
        for simsopt's least-squares problems."""
        vmec_jdotb, quor_jdotb = self.jdotb()
        if self.logfile is not None:
            with open(self.logfile, "w" if self.iteration == 0 else "a", encoding="utf-8") as f:
                if self.iteration == 0:
                    f.write("s\n" + ", ".join(repr(float(x)) for x in self.surfaces) + "\n")
                    f.write("iteration, j dot B quor, j dot B vmec\n")
                f.write(", ".join([str(self.iteration)] + [repr(float(x)) for x in quor_jdotb]
                                  + [repr(float(x)) for x in vmec_jdotb]) + "\n")
        self.iteration += 1
        return mismatch_residuals(vmec_jdotb, quor_jdotb)

    def J(self) -> float:
        """The scalar objective: the sum of the squared residuals."""
        return float(np.sum(self.residuals() ** 2))
