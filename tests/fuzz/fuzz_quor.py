"""Hostile-input fuzzing of the _quor extension module.

Every function of the module's typed stub (python/_quor.pyi) is called once
with valid arguments and then with each argument in turn replaced by the
hostile values of its kind: NaN, infinities, huge and negative numbers, wrong
types, arrays of the wrong length, type, order or writability, finalised,
reused, forged and foreign handles, and truncated, byte-flipped or
semantically broken VMEC files. A new function of the module joins as soon as
the stub lists it: its parameters' types choose the hostile values.

Each call runs in a child forked from a server process that has imported the
module and built the valid records once (a fork server), so a library stop,
a crash or a hang ends only that child. The outcome of every case is
classified:

    returned   the call returned a value
    raised     the call raised a Python exception
    stopped    the library ended the process with its status (1, or 255 for
               an equilibrium without toroidal modes) and said why on
               standard output or standard error
and the faults the suite fails on:
    signal           the child died of a signal (a crash)
    sanitizer        AddressSanitizer or UndefinedBehaviorSanitizer reported
    timeout          the call did not end within the time limit
    bad-status       an exit status other than the library's
    silent-stop      a stop that said nothing (except the one stop the library
                     documents as silent, a NaN critical collisionality)
    stale-accepted   a finalised, reused, forged or foreign handle was accepted
    readonly-accepted  a read-only output array was accepted and left unwritten
    system-error     a SystemError (an exception state the module mismanaged)
    harness          the suite itself failed to build the case

Run the CI sweep with pytest (tests/fuzz/test_fuzz.py) or the full run from
the command line (python3 tests/fuzz/fuzz_quor.py --help).
"""
from __future__ import annotations

import argparse
import ast
import collections
import ctypes
import dataclasses
import hashlib
import json
import os
import queue
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Callable, Iterable, Optional

ROOT = Path(__file__).resolve().parents[2]
STUB = Path(os.environ.get("QUOR_FUZZ_STUB", ROOT / "python" / "_quor.pyi"))
# The VMEC file the cases start from: a small public equilibrium kept with
# the repository (tests/data), so a clone alone fuzzes the VMEC path.
BASE_WOUT = ROOT / "tests" / "data" / "wout_li383_low_res_reference.nc"

# Exit statuses of the library's own stops.
STOP_STATUSES = (1, 255)
# Exceptions a bad argument may raise.
ARGUMENT_ERRORS = ("TypeError", "ValueError", "OverflowError", "IndexError", "KeyError",
                   "RuntimeError", "MemoryError", "UnicodeEncodeError", "UnicodeDecodeError",
                   "FuzzProbeError")
FAULTS = ("signal", "sanitizer", "timeout", "bad-status", "silent-stop", "stale-accepted",
          "readonly-accepted", "system-error", "uncaught", "harness")
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
                   "UndefinedBehaviorSanitizer", "AddressSanitizer:DEADLYSIGNAL")
UNDER_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")


# --------------------------------------------------------------------------
# The stub: functions, parameters and their kinds


@dataclasses.dataclass(frozen=True)
class Param:
    name: str
    kind: str          # e.g. "Real", "Integer", "OutputArray", "Handle", "HandleSequence"
    record: str        # for handles: "field", "fourier_field", "flock_of_fieldlines", ...
    optional: bool


@dataclasses.dataclass(frozen=True)
class Target:
    name: str
    params: tuple[Param, ...]

    def param(self, name: str) -> Param:
        return next(p for p in self.params if p.name == name)


def _snake(camel: str) -> str:
    out = []
    for i, ch in enumerate(camel):
        if ch.isupper() and i > 0:
            out.append("_")
        out.append(ch.lower())
    return "".join(out)


def _kind(annotation: Optional[ast.expr]) -> tuple[str, str]:
    """Argument kind and handle record of one stub annotation."""
    if annotation is None:
        return "Any", ""
    text = ast.unparse(annotation).replace(" | None", "")
    if text.startswith("OutputArray"):
        return "OutputArray", ""
    for suffix in ("HandleSequence", "Handle"):
        if text.endswith(suffix) and text != suffix:
            return suffix, _snake(text[: -len(suffix)])
    return text, ""


def read_stub(path: Path = STUB) -> list[Target]:
    tree = ast.parse(path.read_text())
    targets = []
    for node in tree.body:
        if not isinstance(node, ast.FunctionDef):
            continue
        args = node.args.args
        defaults = [None] * (len(args) - len(node.args.defaults)) + list(node.args.defaults)
        params = []
        for arg, default in zip(args, defaults):
            kind, record = _kind(arg.annotation)
            optional = default is not None and not (
                isinstance(default, ast.Constant) and default.value is Ellipsis)
            params.append(Param(arg.arg, kind, record, optional))
        targets.append(Target(node.name, tuple(params)))
    return targets


def all_targets() -> list[Target]:
    """The module's functions (from the stub), then the package's entry
    points and its command line."""
    import fuzz_package

    return read_stub() + fuzz_package.targets(Target, Param)


def is_package(target: Target) -> bool:
    return target.name.startswith("quor.")


def context_of(target: Target) -> str:
    """Which prepared process a target runs in: 'package' for the quor
    package, 'vmec' (no equilibrium loaded yet) for the Boozer initialisers,
    'boozer' for every other Boozer-field function, 'fourier' for the rest."""
    if is_package(target):
        return "package"
    if any(p.kind == "FileName" for p in target.params):
        return "vmec"
    if "boozer" in target.name or any(p.record == "boozer_field" for p in target.params):
        return "boozer"
    if "sqrtg" in target.name and "fourier" not in target.name:
        return "boozer"  # only a Boozer field has a Jacobian
    return "fourier"


# --------------------------------------------------------------------------
# Valid records and arguments (built inside the server process)

F = "f90wrap_"


class Context:
    """The records a case starts from, built once per server process.

    Records of the three central types are made here (the field of the
    context, a flock over it, a field line of the flock); every other record
    type comes from the function the module's binding table names as its
    maker (result NewHandle[...]), called with valid arguments, and goes with
    the finaliser the stub lists for it, so new record types join without
    changes here."""

    def __init__(self, name: str, wout: Optional[str], targets: dict[str, Target],
                 files: Optional[dict] = None):
        import numpy as np
        import _quor

        self.name = name
        self.q = _quor
        self.np = np
        self.wout = wout
        self.targets = targets
        self.handles: dict[str, Any] = {}
        self.makers, self.finalisers = _record_functions(_quor, targets)
        q = _quor
        if name == "package":
            import fuzz_package

            self.nfp, self.iota, self.m_pol, self.n_tor = 3.0, 0.5, 1.0, 0.0
            self.psi_tor_edge, self.r = 1.0, 1.0
            self.pkg = fuzz_package.PackageContext(wout, files or {},
                                                   Path(tempfile.mkdtemp(prefix="quor_fuzz_pkg_")))
            return
        if name == "fourier":
            field = self.new_fourier_field()
            self.nfp, self.iota, self.m_pol, self.n_tor = 5.0, 0.5, 0.0, 5.0
            self.psi_tor_edge, self.r = 0.7, 3.0
            self.handles["fourier_field"] = field
        elif name == "boozer":
            field = q.f90wrap_boozer_field__boozer_field_t_initialise()
            q.f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826(field, wout, 3, 3, 2)
            q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(field, 0.5)
            self.nfp = q.f90wrap_boozer_field__boozer_field_t__get__nfp(field)
            self.iota = q.f90wrap_boozer_field__get_iota__binding__boozer_field_t(field, 0.5)
            self.m_pol, self.n_tor = 1.0, 0.0
            self.psi_tor_edge = q.f90wrap_boozer_field__boozer_field_t__get__psi_tor_edge(field)
            self.r = q.f90wrap_boozer_field__boozer_field_t__get__r(field)
            self.handles["boozer_field"] = field
        else:
            self.nfp, self.iota, self.m_pol, self.n_tor = 3.0, 0.5, 1.0, 0.0
            self.psi_tor_edge, self.r = 1.0, 1.0
            return
        self.handles["field"] = field
        flock = self.new_flock()
        self.handles["flock_of_fieldlines"] = flock
        self.handles["fieldline"] = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5(flock, 1)
        for record in self.makers:
            if record not in self.handles and record not in ("boozer_field", "fourier_field"):
                self.handles[record] = self.new_record(record)

    def new_fourier_field(self):
        np = self.np
        return self.q.f90wrap_fourier_field__fourier_field_init(
            m=np.array([0, 0], np.int32), n=np.array([0, 1], np.int32),
            b_mn=np.array([1.0, -0.1]), b_theta_covariant=0.3, b_phi_covariant=1.2, nfp=5,
            n_grid=40)

    def new_flock(self):
        flock, _ = self.q.f90wrap_make_fieldline__make_flock_of_fieldlines(
            8, self.iota, self.handles["field"], self.m_pol, self.n_tor, self.nfp)
        return flock

    def new_record(self, record: str):
        """A new record of the type (valid, usable where the context allows)."""
        if record in ("field", "fourier_field"):
            return self.new_fourier_field()
        if record == "flock_of_fieldlines" and "field" in self.handles:
            return self.new_flock()
        if record == "boozer_field":
            return self.q.f90wrap_boozer_field__boozer_field_t_initialise()
        if record not in self.makers:
            raise FuzzHarnessError(f"no maker for record {record}")
        maker = self.targets[self.makers[record]]
        kwargs = {}
        for p in maker.params:
            value = valid_value(self, maker, p)
            if value is not None or not p.optional:
                kwargs[p.name] = value
        made = getattr(self.q, maker.name)(**kwargs)
        return made[0] if isinstance(made, tuple) else made

    def finalise(self, record: str, handle) -> None:
        if record == "field":  # new_record makes Fourier fields; the context's own may be Boozer
            own = self.name == "boozer" and list(handle) == list(self.handles.get("field", []))
            record = "boozer_field" if own else "fourier_field"
        if record not in self.finalisers:
            raise FuzzHarnessError(f"no finaliser for record {record}")
        getattr(self.q, self.finalisers[record])(handle)

    def handle(self, record: str):
        if record in self.handles:
            return self.handles[record]
        if record == "boozer_field":  # the 'vmec' context: a fresh, empty record
            return self.q.f90wrap_boozer_field__boozer_field_t_initialise()
        raise FuzzHarnessError(f"no {record} record in the {self.name} context")


def _record_functions(module, targets: dict[str, Target]) -> tuple[dict[str, str], dict[str, str]]:
    """record -> maker and record -> finaliser. Makers from the binding table
    (a plain initialiser preferred last, as its record holds no values);
    finalisers from the stub (one parameter `this`, a handle of the record)."""
    makers: dict[str, str] = {}
    plain: dict[str, str] = {}
    for entry in getattr(module, "__binding_table__", ()):
        name, result = entry[0], entry[2]
        found = re.search(r"NewHandle\[(\w+?)_t\]", result)
        if found and name in targets:
            (plain if not targets[name].params else makers).setdefault(found.group(1), name)
    for record, name in plain.items():
        makers.setdefault(record, name)
    finalisers = {t.params[0].record: t.name for t in targets.values()
                  if t.name.endswith("finalise") and len(t.params) == 1
                  and t.params[0].name == "this" and t.params[0].kind == "Handle"}
    return makers, finalisers


class FuzzHarnessError(Exception):
    pass


class FuzzProbeError(Exception):
    """Raised by the probe objects (an __index__ or __float__ that fails)."""


# Valid values by parameter name; callables take the context.
def _valid_by_name(ctx: Context, target: Target, p: Param):
    np = ctx.np
    name = p.name
    table: dict[str, Any] = {
        "theta": 0.3, "phi": 0.2, "iota": ctx.iota, "m_pol": ctx.m_pol, "n_tor": ctx.n_tor,
        "r": ctx.r, "dr_datheta": 1.0, "psi_tor_edge": ctx.psi_tor_edge, "sign_sqrtg": 1,
        "n_eta": 10, "max_n_fieldlines": 8, "index": 1, "stor": 0.5,
        "b_theta_covariant": 0.3, "b_phi_covariant": 1.2, "n_grid": 40,
        "radial_spline_order": 3, "angular_spline_order": 3, "grid_refinement": 2,
        "shift_theta": 0, "shift_phi": 0, "reverse": False, "mirror": False, "value": False,
        "vmec_file": ctx.wout or "wout.nc",
    }
    arrays = {"m": np.array([0, 0], np.int32), "n": np.array([0, 1], np.int32),
              "b_mn": np.array([1.0, -0.1]), "x": np.array([0.5, 0.3, 0.2]),
              "theta": np.linspace(0.1, 0.7, 4), "phi": np.linspace(0.2, 0.9, 4)}
    if name == "nfp":
        return 5 if p.kind == "Integer" else ctx.nfp
    if p.kind == "OutputArray":
        if name == "b":
            return np.zeros(4)
        return np.zeros(3)
    if p.kind == "OptionalRealArray":
        return None
    if p.kind in ("RealArray", "IntegerArray", "BoozerPoint"):
        return arrays.get(name, np.linspace(0.1, 0.7, 4))
    if name in table:
        return table[name]
    if p.kind in ("RealValue", "Real", "RadialPosition", "SurfaceLabel"):
        return _current_value(ctx, target, p, 0.5)
    if p.kind in ("Integer", "IntegerValue"):
        return _current_value(ctx, target, p, 1)
    if p.kind in ("Truth", "Logical", "LogicalOutput"):
        return _current_value(ctx, target, p, False)
    return None


def _current_value(ctx: Context, target: Target, p: Param, fallback):
    """For a setter: the field's present value, so the valid call changes nothing."""
    if "__set__" in target.name:
        getter = getattr(ctx.q, target.name.replace("__set__", "__get__"), None)
        handle_param = target.params[0]
        if getter is not None:
            try:
                return getter(ctx.handle(handle_param.record))
            except Exception:
                pass
    return fallback


def valid_value(ctx: Context, target: Target, p: Param):
    if is_package(target):
        return ctx.pkg.valid(target, p)
    if p.kind in ("Handle", "HandleSequence"):
        if target.name.endswith("_finalise") and ctx.q is not None and p.record != "field":
            return ctx.new_record(p.record)  # a record of its own, not the context's
        return ctx.handle(p.record)
    return _valid_by_name(ctx, target, p)


# --------------------------------------------------------------------------
# Hostile values per kind. Each entry: label -> builder(ctx, target, param,
# rng) returning the value. Builders run in the child.


class _Liar(list):
    """A handle list that reports four items but holds two."""

    def __len__(self):
        return 4


class _RaisesOnConversion:
    def __index__(self):
        raise FuzzProbeError("__index__ refused")

    def __int__(self):
        raise FuzzProbeError("__int__ refused")

    def __float__(self):
        raise FuzzProbeError("__float__ refused")


class _Reentrant:
    """A number whose conversion calls back into the module: it finalises the
    context's records (which the call in progress has already resolved) or
    computes with them, then converts like `value`."""

    def __init__(self, ctx: "Context", value, finalise: bool):
        self.ctx, self.value, self.finalise = ctx, value, finalise

    def _act(self):
        ctx = self.ctx
        if self.finalise:
            for record in ("flock_of_fieldlines", "field", "surface_average"):
                if record in ctx.handles:
                    try:
                        ctx.finalise(record, ctx.handles[record])
                    except Exception:
                        pass
        elif "field" in ctx.handles:
            ctx.q.quor_field_compute_b_mod(ctx.handles["field"], 0.1, 0.2)

    def __float__(self):
        self._act()
        return float(self.value)

    def __index__(self):
        self._act()
        return int(self.value)

    __int__ = __index__


class _ArrayLike:
    """An object converted through __array__, which first acts like _Reentrant."""

    def __init__(self, probe: _Reentrant, array):
        self.probe, self.array = probe, array

    def __array__(self, dtype=None, copy=None):
        self.probe._act()
        return self.array if dtype is None else self.array.astype(dtype)


class _HandleHolder:
    def __init__(self, handle):
        self._handle = handle


class _RaisingHolder:
    @property
    def _handle(self):
        raise FuzzProbeError("_handle refused")


def _readonly(array):
    array.flags.writeable = False
    return array


def _unaligned(np, n, dtype="float64"):
    buffer = bytearray(np.dtype(dtype).itemsize * n + 1)
    return np.frombuffer(buffer, dtype=dtype, count=n, offset=1)


def _number_values(np) -> dict[str, Callable]:
    nan, inf = float("nan"), float("inf")
    return {
        "nan": lambda: nan, "inf": lambda: inf, "minus_inf": lambda: -inf,
        "huge": lambda: 1e308, "minus_huge": lambda: -1e308, "tiny": lambda: 5e-324,
        "zero": lambda: 0.0, "minus_zero": lambda: -0.0, "minus_one": lambda: -1.0,
        "big": lambda: 1e16, "int_2_70": lambda: 2**70, "int_10_400": lambda: 10**400,
        "string": lambda: "1.0", "none": lambda: None, "list": lambda: [1.0],
        "complex": lambda: 1 + 1j, "true": lambda: True,
        "array_nan": lambda: np.array([nan]), "array_two": lambda: np.array([1.0, 2.0]),
        "array_empty": lambda: np.array([]), "array_0d_int": lambda: np.array(7),
        "array_readonly": lambda: _readonly(np.array([0.5])),
        "array_float32": lambda: np.array([0.25], np.float32),
        "array_object": lambda: np.array([object()], dtype=object),
        "array_str": lambda: np.array(["x"]),
        "refuses_conversion": lambda: _RaisesOnConversion(),
    }


def _integer_values(np) -> dict[str, Callable]:
    return {
        "zero": lambda: 0, "minus_one": lambda: -1, "int32_max": lambda: 2**31 - 1,
        "int32_min": lambda: -2**31, "int32_max_plus_1": lambda: 2**31,
        "two_32_plus_1": lambda: 2**32 + 1, "int64_max": lambda: 2**63 - 1,
        "below_int64": lambda: -2**63 - 1, "int_10_30": lambda: 10**30,
        "fraction": lambda: 1.5, "nan": lambda: float("nan"), "inf": lambda: float("inf"),
        "string": lambda: "3", "none": lambda: None, "true": lambda: True,
        "np_int64_big": lambda: np.int64(2**40), "np_uint64_max": lambda: np.uint64(2**64 - 1),
        "array_one": lambda: np.array([3]), "array_two": lambda: np.array([1, 2]),
        "array_fraction": lambda: np.array(3.7), "array_readonly": lambda: _readonly(np.array([2])),
        "refuses_conversion": lambda: _RaisesOnConversion(),
    }


def _logical_values(np) -> dict[str, Callable]:
    return {
        "nan": lambda: float("nan"), "inf": lambda: float("inf"), "two": lambda: 2,
        "minus_one": lambda: -1, "two_40": lambda: 2**40, "half": lambda: 0.5,
        "string": lambda: "yes", "none": lambda: None, "array_two": lambda: np.array([1, 0]),
        "refuses_conversion": lambda: _RaisesOnConversion(),
    }


def _radial_values(np) -> dict[str, Callable]:
    values = dict(_number_values(np))
    values.update({
        "one": lambda: 1.0, "above_one": lambda: float(np.nextafter(1.0, 2.0)),
        "minus_tiny": lambda: -5e-324, "two_31": lambda: float(2**31), "million": lambda: 1e6,
    })
    return values


def _array_values(np, integer: bool, length: int) -> dict[str, Callable]:
    dtype = np.int32 if integer else np.float64
    base = (lambda: np.arange(length, dtype=dtype)) if integer else (
        lambda: np.linspace(0.1, 0.7, length))
    values = {
        "empty": lambda: np.array([], dtype=dtype),
        "two_d": lambda: np.ones((2, length), dtype=dtype),
        "fortran_two_d": lambda: np.asfortranarray(np.ones((length, 2), dtype=dtype)),
        "complex": lambda: base().astype(complex) + 1j,
        "object": lambda: np.array([object()] * length, dtype=object),
        "strings": lambda: np.array(["a"] * length),
        "bool": lambda: np.ones(length, dtype=bool),
        "non_contiguous": lambda: np.repeat(base(), 2)[::2],
        "broadcast": lambda: np.broadcast_to(base()[:1], (length,)),
        "readonly": lambda: _readonly(base()),
        "unaligned": lambda: _unaligned(np, length, np.dtype(dtype).name),
        "long": lambda: np.resize(base(), 100000),
        "list": lambda: list(base()),
        "none": lambda: None,
        "zero_d": lambda: np.array(1, dtype=dtype),
        "shorter": lambda: base()[:1],
    }
    if integer:
        values.update({
            "int64_big": lambda: np.full(length, 2**40, np.int64),
            "negative_big": lambda: np.full(length, -2**31, np.int64),
            "float_fraction": lambda: np.full(length, 1.5),
            "float_nan": lambda: np.full(length, np.nan),
        })
    else:
        values.update({
            "nan": lambda: np.full(length, np.nan),
            "inf": lambda: np.full(length, np.inf),
            "huge": lambda: np.full(length, 1e308),
            "int_array": lambda: np.arange(length),
        })
    return values


def _output_values(np, length: int) -> dict[str, Callable]:
    return {
        "readonly": lambda: _readonly(np.zeros(length)),
        "broadcast": lambda: np.broadcast_to(np.zeros(1), (length,)),
        "short": lambda: np.zeros(max(length - 1, 0)),
        "long": lambda: np.zeros(length + 7),
        "empty": lambda: np.zeros(0),
        "int32": lambda: np.zeros(length, np.int32),
        "float32": lambda: np.zeros(length, np.float32),
        "complex": lambda: np.zeros(length, complex),
        "non_contiguous": lambda: np.zeros(2 * length)[::2],
        "two_d": lambda: np.zeros((length, 2)),
        "zero_d": lambda: np.zeros(()),
        "unaligned": lambda: _unaligned(np, length),
        "list": lambda: [0.0] * length,
        "none": lambda: None,
    }


def _handle_values(ctx: Context, p: Param) -> dict[str, Callable]:
    """Hostile handles. Those marked in STALE_LABELS designate no live record of
    the right type and must be refused."""
    def finalised():
        h = ctx.new_record(p.record)
        ctx.finalise(p.record, h)
        return h

    def reused():
        h = ctx.new_record(p.record)
        ctx.finalise(p.record, h)
        fresh = ctx.new_record(p.record)  # very likely at the same address
        return h if list(h) != list(fresh) else list(h[:2]) + [7, 7]

    def junk_tail():
        return list(ctx.handle(p.record))[:2] + [123456, -1]

    def foreign():
        if p.record == "maxima":
            return ctx.q.f90wrap_surface_average_mod__surface_average_t_initialise()
        return ctx.q.f90wrap_make_fieldline__maxima_t_initialise()

    def view_of_finalised_flock():
        flock = ctx.new_flock()
        view = ctx.q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5(flock, 1)
        ctx.finalise("flock_of_fieldlines", flock)
        return view

    values = {
        "finalised": finalised, "reused": reused, "junk_tail": junk_tail, "foreign": foreign,
        "forged": lambda: [int(x) for x in ctx.rng.integers(-2**31, 2**31, 4)],
        "zeros": lambda: [0, 0, 0, 0], "three": lambda: [1, 2, 3], "five": lambda: [1, 2, 3, 4, 5],
        "none": lambda: None, "string": lambda: "abcd", "floats": lambda: [1.5, 0.0, 0.0, 0.0],
        "huge_ints": lambda: [2**64, 2**64, 0, 0], "minus_ones": lambda: [-1, -1, 0, 0],
        "liar": lambda: _Liar([1, 2]), "holder_forged": lambda: _HandleHolder([1, 2, 0, 0]),
        "holder_raises": lambda: _RaisingHolder(),
        "numpy_handle": lambda: ctx.np.array(list(ctx.handle(p.record)) if p.record in ctx.handles else [0, 0, 0, 0]),
    }
    if p.record == "fieldline" and "flock_of_fieldlines" in ctx.handles:
        values["view_of_finalised_flock"] = view_of_finalised_flock
    if p.kind == "HandleSequence":
        values["holder_valid"] = lambda: _HandleHolder(ctx.handle(p.record))
    return values


# Values drawn from the case's random generator: further seeds repeat them.
SEEDED_LABELS = {"forged"}

# Handle values that designate no live record of the parameter's type.
STALE_LABELS = {"finalised", "reused", "junk_tail", "foreign", "forged", "zeros", "minus_ones",
                "huge_ints", "holder_forged", "view_of_finalised_flock"}


def _file_values(ctx: Context) -> dict[str, Callable]:
    files = ctx.broken_files if hasattr(ctx, "broken_files") else {}
    values = {
        "missing": lambda: "/nonexistent/wout_missing.nc",
        "directory": lambda: "/",
        "empty_name": lambda: "",
        "nul_inside": lambda: (ctx.wout or "wout.nc") + "\0tail",
        "very_long": lambda: "w" * 5000,
        "non_utf8_bytes": lambda: b"\xff\xfe wout.nc",
        "surrogate": lambda: "wout_\udcff.nc",
        "dev_null": lambda: "/dev/null",
        "numpy_bytes": lambda: ctx.np.array([(ctx.wout or "x").encode()]),
        "integer": lambda: 17,
        "none": lambda: None,
    }
    for label, path in files.items():
        values["file:" + label] = (lambda path=path: path)
    return values


def hostile_values(ctx: Context, target: Target, p: Param) -> dict[str, Callable]:
    if is_package(target):
        return ctx.pkg.hostile(target, p)
    values = _hostile_values(ctx, target, p)
    if p.kind not in ("Handle", "HandleSequence", "FileName", "Ignored", "OutputArray") and values:
        valid = valid_value(ctx, target, p)
        if p.kind in ("RealArray", "IntegerArray", "BoozerPoint", "OptionalRealArray"):
            values["array_like_finalises"] = lambda: _ArrayLike(_Reentrant(ctx, 0, True), valid)
            values["array_like_reenters"] = lambda: _ArrayLike(_Reentrant(ctx, 0, False), valid)
        elif isinstance(valid, (int, float)) and not isinstance(valid, bool):
            values["finalises_records"] = lambda: _Reentrant(ctx, valid, True)
            values["reenters"] = lambda: _Reentrant(ctx, valid, False)
    return values


def _hostile_values(ctx: Context, target: Target, p: Param) -> dict[str, Callable]:
    np = ctx.np
    kind = p.kind
    if kind in ("Handle", "HandleSequence"):
        return _handle_values(ctx, p)
    if kind in ("Real", "RealValue"):
        return _number_values(np)
    if kind in ("RadialPosition", "SurfaceLabel"):
        return _radial_values(np)
    if kind in ("Integer", "IntegerValue"):
        return _integer_values(np)
    if kind in ("Logical", "LogicalOutput", "Truth"):
        return _logical_values(np)
    if kind in ("RealArray", "IntegerArray", "BoozerPoint", "OptionalRealArray"):
        valid = valid_value(ctx, target, p)
        length = len(valid) if valid is not None else 2
        return _array_values(np, kind == "IntegerArray", length)
    if kind == "OutputArray":
        valid = valid_value(ctx, target, p)
        return _output_values(np, len(valid) if valid is not None else 3)
    if kind == "FileName":
        return _file_values(ctx)
    if kind == "Ignored":
        return {"string": lambda: "x", "nan": lambda: float("nan"), "huge": lambda: 10**400}
    return {}


# --------------------------------------------------------------------------
# What runs after a call returned: records a setter changed and fields a
# broken file produced are used, so damage shows where it would hurt.


def _use_flock(ctx: Context, kwargs: dict):
    q = ctx.q
    flock, field = ctx.handles["flock_of_fieldlines"], ctx.handles["field"]
    q.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 10, 1.0)
    q.f90wrap_shaing_callen_mod__get_non_omnigenous_remainder(flock, field, 10, 1.0)
    q.f90wrap_coefficients__calc_nu_star_crit(flock, ctx.r)
    q.f90wrap_coefficients__calc_offset_coefficients(flock, ctx.r, 1.0)
    q.f90wrap_coefficients__calc_finite_boundary_layer_correction(flock, field, ctx.r, 1.0)
    return {"deviation": q.f90wrap_deviation__calc_deviation(flock)}


def _use_field(ctx: Context, kwargs: dict):
    q = ctx.q
    field = ctx.handles["field"]
    q.quor_field_compute_b_mod(field, 0.3, 0.2)
    q.quor_field_compute_b_and_db_dx(field, 0.3, 0.2, ctx.np.zeros(3))
    flock, _ = q.f90wrap_make_fieldline__make_flock_of_fieldlines(
        8, ctx.iota, field, ctx.m_pol, ctx.n_tor, ctx.nfp)
    q.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 10, 1.0)


def _use_maxima(ctx: Context, kwargs: dict):
    q = ctx.q
    m = ctx.handles["maxima"]
    for name in ("b", "b_error", "phi", "phi_error"):
        getattr(q, F + "make_fieldline__maxima_t__array__" + name)(m)


def _use_surface(ctx: Context, kwargs: dict):
    """A Boozer field initialised from a file (perhaps a broken one): fix it to
    a surface and compute through it."""
    q = ctx.q
    field = kwargs["self"]
    q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(field, 0.5)
    iota = q.f90wrap_boozer_field__get_iota__binding__boozer_field_t(field, 0.5)
    nfp = q.f90wrap_boozer_field__boozer_field_t__get__nfp(field)
    q.quor_field_compute_b_mod(field, 0.3, 0.2)
    flock, _ = q.f90wrap_make_fieldline__make_flock_of_fieldlines(8, iota, field, 1.0, 0.0, nfp)
    return {"iota": iota, "lambda_lc": q.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 10, 1.0)}


def follow_up(ctx: Context, target: Target, case: Case) -> Optional[Callable[[Context, dict], None]]:
    name = target.name
    if case.param and target.param(case.param).kind == "FileName":
        return _use_surface
    if "__set__" in name or "array_setitem" in name:
        if "flock_of_fieldlines" in name or "fieldline_t" in name:
            return _use_flock
        if "fourier_field_t" in name or "boozer_field_t" in name:
            return _use_field
        if "maxima_t" in name:
            return _use_maxima
    return None


# --------------------------------------------------------------------------
# Cases


@dataclasses.dataclass(frozen=True)
class Case:
    target: str
    param: str      # "" for the valid baseline call
    label: str      # hostile value label, "valid" for the baseline
    seed: int = 0

    @property
    def key(self) -> str:
        return f"{self.target}({self.param}={self.label})" if self.param else f"{self.target}()"


# Calls of the wrong shape, whatever the parameters: the pseudo-parameter
# CALL carries them.
CALL = "(call)"
CALL_SHAPES = ("no_arguments", "unknown_keyword", "extra_positional", "positional",
               "positional_and_keyword")


def case_labels(ctx: Context, target: Target) -> dict[str, list[str]]:
    labels = {p.name: sorted(hostile_values(ctx, target, p)) for p in target.params}
    if not is_package(target):
        labels[CALL] = list(CALL_SHAPES)
    return labels


def _call_with_shape(fn, target: Target, kwargs: dict, shape: str):
    positional = [kwargs.get(p.name) for p in target.params]
    while positional and positional[-1] is None:
        positional.pop()
    if shape == "no_arguments":
        return fn()
    if shape == "unknown_keyword":
        return fn(**kwargs, fuzz_unknown=1)
    if shape == "extra_positional":
        return fn(*positional, *([0] * (len(target.params) - len(positional) + 1)))
    if shape == "positional":
        return fn(*positional)
    if shape == "positional_and_keyword" and target.params:
        first = target.params[0].name
        return fn(*positional[:1], **kwargs) if first in kwargs else fn(**kwargs)
    return fn(**kwargs)


def _rng_for(case: Case):
    import numpy as np
    digest = hashlib.sha256(f"{case.seed}|{case.key}".encode()).digest()
    return np.random.default_rng(int.from_bytes(digest[:8], "little"))


def execute(ctx: Context, target: Target, case: Case) -> Any:
    """Builds the arguments of one case and calls the function (in the child)."""
    ctx.rng = _rng_for(case)
    fn = None if is_package(target) else getattr(ctx.q, target.name)
    kwargs = {}
    for p in target.params:
        value = valid_value(ctx, target, p)
        if value is None and p.optional:
            continue
        kwargs[p.name] = value
    if case.param == CALL:
        return _call_with_shape(fn, target, kwargs, case.label)
    if case.param:
        p = target.param(case.param)
        builders = hostile_values(ctx, target, p)
        try:
            kwargs[case.param] = builders[case.label]()
        except Exception as exc:  # the suite cannot build its own value
            raise FuzzHarnessError(f"building {case.label}: {exc!r}") from exc
    if is_package(target):
        import fuzz_package

        return fuzz_package.execute(ctx.pkg, target, kwargs)
    result = fn(**kwargs)
    then = follow_up(ctx, target, case)
    if then is not None:
        used = then(ctx, kwargs)
        return result if used is None else {"result": result, "then": used}
    return result


def _summary(value: Any) -> str:
    text = repr(value)
    return text if len(text) <= 160 else text[:157] + "..."


# --------------------------------------------------------------------------
# The fork server


def _flush_c_stdio():
    try:
        ctypes.CDLL(None).fflush(None)
    except Exception:
        pass


def serve(context: str, wout: Optional[str], files_json: Optional[str], timeout: float,
          memory_mb: int) -> None:
    """Reads one case per line on standard input, runs it in a forked child and
    writes one result per line. Standard output of the server itself is
    moved away so the library's lines cannot mix with the protocol."""
    protocol = os.fdopen(os.dup(1), "w", buffering=1)
    scratch = Path(tempfile.mkdtemp(prefix=f"quor_fuzz_{context}_"))
    log = os.open(scratch / "server.log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    os.dup2(log, 1)
    targets = {t.name: t for t in all_targets()}
    files = json.loads(files_json) if files_json else {}
    ctx = Context(context, wout, targets, files)
    ctx.broken_files = files
    _rng_for(Case("", "", ""))  # the first generator costs an import: pay it here once
    _flush_c_stdio()
    sys.stdout.flush()
    protocol.write(json.dumps({"ready": True}) + "\n")
    try:
        for line in sys.stdin:
            request = json.loads(line)
            if "labels" in request:
                protocol.write(json.dumps(case_labels(ctx, targets[request["labels"]])) + "\n")
                continue
            case = Case(**request)
            protocol.write(json.dumps(_run_forked(ctx, targets[case.target], case, scratch,
                                                  timeout, memory_mb)) + "\n")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def _run_forked(ctx: Context, target: Target, case: Case, scratch: Path, timeout: float,
                memory_mb: int) -> dict:
    out_path, err_path, res_path = (scratch / "out", scratch / "err", scratch / "result")
    for path in (out_path, err_path, res_path):
        path.unlink(missing_ok=True)
    _flush_c_stdio()
    sys.stdout.flush()
    sys.stderr.flush()
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            signal.signal(signal.SIGALRM, signal.SIG_DFL)
            signal.alarm(max(1, int(timeout)))
            if memory_mb and not UNDER_SANITIZER:
                limit = memory_mb * 1024 * 1024
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            for path, fd in ((out_path, 1), (err_path, 2)):
                handle = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
                os.dup2(handle, fd)
                os.close(handle)
            try:
                value = execute(ctx, target, case)
                result = {"status": "returned", "value": _summary(value)}
            except FuzzHarnessError as exc:
                result = {"status": "harness", "message": str(exc)}
            except BaseException as exc:  # noqa: BLE001 - every exception is an outcome
                result = {"status": "raised", "type": type(exc).__name__,
                          "message": str(exc)[:300]}
            sys.stdout.flush()
            _flush_c_stdio()
            res_path.write_text(json.dumps(result))
        finally:
            os._exit(0)
    _, status = os.waitpid(pid, 0)
    seconds = time.monotonic() - start
    read = lambda path: path.read_text(errors="replace") if path.exists() else ""
    return {
        "exit": os.WEXITSTATUS(status) if os.WIFEXITED(status) else None,
        "signal": os.WTERMSIG(status) if os.WIFSIGNALED(status) else None,
        "out": read(out_path)[-4000:], "err": read(err_path)[-4000:],
        "result": json.loads(read(res_path)) if res_path.exists() else None,
        "seconds": round(seconds, 3),
    }


class Server:
    """A running fork server of one context, driven through its pipes."""

    def __init__(self, context: str, wout: Optional[str], files: dict, timeout: float,
                 memory_mb: int):
        command = [sys.executable, str(Path(__file__).resolve()), "--serve", context,
                   "--timeout", str(timeout), "--memory-mb", str(memory_mb)]
        if wout:
            command += ["--wout", wout]
        if files:
            command += ["--files-json", json.dumps(files)]
        env = {**os.environ, "PYTHONUNBUFFERED": "1", "PYTHONFAULTHANDLER": "0"}
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env)
        ready = self.process.stdout.readline()
        if not ready:
            error = self.process.stderr.read()
            raise RuntimeError(f"fuzz server '{context}' did not start:\n{error[-3000:]}")

    def run(self, case: Case) -> dict:
        return self._ask(dataclasses.asdict(case))

    def labels(self, target: str) -> dict[str, list[str]]:
        return self._ask({"labels": target})

    def _ask(self, request: dict):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("fuzz server ended:\n" + self.process.stderr.read()[-3000:])
        return json.loads(line)

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# --------------------------------------------------------------------------
# Classification


# The one stop the library documents as silent: a NaN critical
# collisionality (for example after a setter made eta_b or i_ref NaN).
SILENT_STOPS_ALLOWED = {"f90wrap_coefficients__calc_nu_star_crit"}


def classify(target: Target, case: Case, run: dict) -> tuple[str, str]:
    """(outcome, detail) of one case."""
    err, out = run["err"], run["out"]
    if any(mark in err for mark in SANITIZER_MARKS):
        lines = [l for l in err.splitlines() if any(m in l for m in SANITIZER_MARKS)]
        return "sanitizer", lines[0][:200] if lines else err[-200:]
    if run["signal"] is not None:
        if run["signal"] == signal.SIGALRM:
            return "timeout", f"no end within the time limit ({run['seconds']} s)"
        return "signal", f"{signal.Signals(run['signal']).name}; {_last_line(err or out)}"
    status = run["exit"]
    result = run["result"]
    if status == 0:
        if result is None:
            return "bad-status", "exit status 0 without a result (the process ended early)"
        if result["status"] == "harness":
            return "harness", result["message"]
        param = target.param(case.param) if case.param and case.param != CALL else None
        if is_package(target):
            import fuzz_package

            verdict = fuzz_package.classify(target, case, result)
            if verdict is not None:
                return verdict
        if result["status"] == "raised":
            if result["type"] == "SystemError":
                return "system-error", result["message"]
            return "raised", f"{result['type']}: {result['message'][:160]}"
        if param is not None and param.kind in ("Handle", "HandleSequence") \
                and case.label in STALE_LABELS:
            return "stale-accepted", f"returned {result['value']}"
        if param is not None and param.kind == "OutputArray" and case.label in ("readonly", "broadcast"):
            return "readonly-accepted", f"returned {result['value']}"
        return "returned", result["value"]
    if status in STOP_STATUSES:
        said = (out + err).strip()
        if not said:
            if any(name in (case.target, ) for name in SILENT_STOPS_ALLOWED) or \
                    _silent_stop_in_follow_up(target, case):
                return "stopped", "the documented silent stop (NaN critical collisionality)"
            return "silent-stop", f"exit status {status} and no message"
        return "stopped", f"status {status}: {_last_line(said)}"
    return "bad-status", f"exit status {status}; {_last_line(err or out)}"


def _silent_stop_in_follow_up(target: Target, case: Case) -> bool:
    if case.param == CALL:
        return False
    # The follow-up of a flock setter ends in calc_nu_star_crit, whose NaN
    # result stops without text.
    return "__set__" in target.name and ("flock_of_fieldlines" in target.name
                                         or "fieldline_t" in target.name)


def _last_line(text: str) -> str:
    lines = [l.strip() for l in text.strip().splitlines() if l.strip()]
    return lines[-1][:200] if lines else ""


# --------------------------------------------------------------------------
# Broken VMEC files


def make_broken_files(base: Path, directory: Path, seed: int, n_flips: int) -> dict[str, str]:
    """Truncated, byte-flipped and semantically broken copies of a wout file."""
    from broken_wout import write_variants
    return write_variants(base, directory, seed=seed, n_flips=n_flips)


# --------------------------------------------------------------------------
# Driving a sweep


@dataclasses.dataclass
class Outcome:
    case: Case
    context: str
    outcome: str
    detail: str
    seconds: float


class Sweep:
    """Servers for each context and worker, and the cases to run."""

    def __init__(self, *, workers: int = 2, timeout: float = 20.0, memory_mb: int = 3072,
                 seed: int = 0, n_flips: int = 24, scratch: Optional[Path] = None):
        self.targets = {t.name: t for t in all_targets()}
        self.workers = workers
        self.timeout = timeout
        self.memory_mb = memory_mb
        self.seed = seed
        self.scratch = scratch or Path(tempfile.mkdtemp(prefix="quor_fuzz_files_"))
        base = BASE_WOUT
        self.wout = str(base) if base.is_file() else None
        self.files = make_broken_files(base, self.scratch, seed, n_flips) if self.wout else {}
        self._servers: dict[tuple[int, str], Server] = {}
        self._lock = threading.Lock()
        self._labels: dict[str, dict[str, list[str]]] = {}

    def contexts(self) -> list[str]:
        return ["fourier", "boozer", "vmec", "package"] if self.wout else ["fourier", "package"]

    def server(self, worker: int, context: str) -> Server:
        key = (worker, context)
        if key not in self._servers:
            self._servers[key] = Server(context, self.wout,
                                        self.files if context in ("vmec", "package") else {},
                                        self.timeout, self.memory_mb)
        return self._servers[key]

    def labels(self, target: Target) -> dict[str, list[str]]:
        """The hostile labels of every parameter, as the server's context sees them."""
        if target.name not in self._labels:
            with self._lock:
                server = self.server(0, context_of(target))
                self._labels[target.name] = server.labels(target.name)
        return self._labels[target.name]

    def cases(self, target: Target, seeds: Iterable[int] = (0,),
              per_param: Optional[int] = None) -> list[Case]:
        """The valid call, then each hostile label of each parameter (at most
        per_param of them, drawn with the seed, when given)."""
        import numpy as np

        out = [Case(target.name, "", "valid", self.seed)]
        for param, labels in self.labels(target).items():
            for seed in seeds:
                chosen = labels if seed == self.seed else [l for l in labels if l in SEEDED_LABELS]
                if per_param is not None and len(labels) > per_param:
                    rng = _rng_for(Case(target.name, param, "sample", seed))
                    chosen = sorted(rng.choice(labels, per_param, replace=False).tolist())
                for label in chosen:
                    out.append(Case(target.name, param, label, seed))
        return out

    def run(self, cases: list[Case], progress: Optional[Callable[[Outcome], None]] = None
            ) -> list[Outcome]:
        todo: "queue.Queue[tuple[int, Case]]" = queue.Queue()
        for i, case in enumerate(cases):
            todo.put((i, case))
        results: list[Optional[Outcome]] = [None] * len(cases)
        errors: list[BaseException] = []

        def worker(w: int) -> None:
            while True:
                try:
                    i, case = todo.get_nowait()
                except queue.Empty:
                    return
                target = self.targets[case.target]
                context = context_of(target)
                try:
                    run = self.server(w, context).run(case)
                except BaseException as exc:  # noqa: BLE001
                    errors.append(exc)
                    return
                outcome, detail = classify(target, case, run)
                results[i] = Outcome(case, context, outcome, detail, run["seconds"])
                if progress:
                    progress(results[i])

        threads = [threading.Thread(target=worker, args=(w,)) for w in range(self.workers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise errors[0]
        return [r for r in results if r is not None]

    def close(self) -> None:
        for server in self._servers.values():
            server.close()
        shutil.rmtree(self.scratch, ignore_errors=True)


def summarise(outcomes: list[Outcome]) -> dict:
    counts = collections.Counter(o.outcome for o in outcomes)
    faults = [o for o in outcomes if o.outcome in FAULTS]
    slowest = sorted(outcomes, key=lambda o: -o.seconds)[:5]
    return {
        "cases": len(outcomes),
        "functions": len({o.case.target for o in outcomes}),
        "outcomes": dict(sorted(counts.items())),
        "faults": [dataclasses.asdict(o.case) | {"outcome": o.outcome, "detail": o.detail}
                   for o in faults],
        "slowest": [(o.case.key, o.seconds) for o in slowest],
    }


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--serve", help=argparse.SUPPRESS)
    parser.add_argument("--wout", help=argparse.SUPPRESS)
    parser.add_argument("--files-json", help=argparse.SUPPRESS)
    parser.add_argument("--seeds", type=int, default=1,
                        help="random forged handles per handle parameter (default 1)")
    parser.add_argument("--flips", type=int, default=24,
                        help="byte-flipped copies of the VMEC file (default 24)")
    parser.add_argument("--workers", type=int, default=2, help="parallel servers (default 2)")
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds per case (default 20)")
    parser.add_argument("--memory-mb", type=int, default=3072,
                        help="address-space limit per case in MiB (default 3072; none under ASan)")
    parser.add_argument("--only", default="", help="run only functions whose name contains this")
    parser.add_argument("--report", type=Path, help="write every outcome to this JSON file")
    parser.add_argument("--package-per-param", type=int, default=None,
                        help="hostile values per parameter of the package's functions "
                             "(default: all)")
    args = parser.parse_args(argv)
    if args.serve:
        serve(args.serve, args.wout, args.files_json, args.timeout, args.memory_mb)
        return 0

    sweep = Sweep(workers=args.workers, timeout=args.timeout, memory_mb=args.memory_mb,
                  n_flips=args.flips)
    try:
        cases = []
        for target in sweep.targets.values():
            if args.only in target.name and context_of(target) in sweep.contexts():
                cases += sweep.cases(target, seeds=range(args.seeds),
                                     per_param=args.package_per_param if is_package(target) else None)
        start = time.monotonic()
        done = 0

        def progress(outcome: Outcome) -> None:
            nonlocal done
            done += 1
            if outcome.outcome in FAULTS:
                print(f"FAULT {outcome.outcome}: {outcome.case.key}: {outcome.detail}", flush=True)
            if done % 500 == 0:
                print(f"{done}/{len(cases)} cases, {time.monotonic() - start:.0f} s", flush=True)

        outcomes = sweep.run(cases, progress)
        summary = summarise(outcomes)
        summary["seconds"] = round(time.monotonic() - start, 1)
        if args.report:
            args.report.write_text(json.dumps(
                {"summary": summary,
                 "outcomes": [dataclasses.asdict(o.case) | {"context": o.context,
                                                            "outcome": o.outcome,
                                                            "detail": o.detail,
                                                            "seconds": o.seconds}
                              for o in outcomes]}, indent=1))
        print(json.dumps({k: v for k, v in summary.items() if k != "faults"}, indent=1))
        return 1 if summary["faults"] else 0
    finally:
        sweep.close()


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    sys.exit(main())
