"""Broken copies of a VMEC wout file for the fuzz suite: truncated files,
byte-flipped files and files that are valid netCDF but say something
impossible (NaN or huge mode numbers, no field periods, a flux that is zero
everywhere, arrays of the wrong shape or type, ...)."""
from __future__ import annotations

from pathlib import Path
from typing import Callable

import numpy as np

# The variables the reader uses; the semantic variants are written with only
# these (and whatever a variant adds).
READ = ("nfp", "Rmajor_p", "lasym__logical__", "phi", "xm", "xn", "iotaf", "rmnc", "zmns",
        "lmns")


def _load(base: Path) -> dict:
    import netCDF4

    with netCDF4.Dataset(base) as d:
        variables = {}
        for name in READ:
            v = d[name]
            variables[name] = (np.array(v[:]), v.dimensions, v.dtype)
        dims = {name: len(dim) for name, dim in d.dimensions.items()}
    return {"dims": dims, "vars": variables}


def _write(path: Path, content: dict) -> None:
    import netCDF4

    with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as d:
        used = {dim for _, dims, _ in content["vars"].values() for dim in dims}
        for name in used:
            d.createDimension(name, content["dims"][name])
        for name, (data, dims, dtype) in content["vars"].items():
            var = d.createVariable(name, dtype, dims)
            var.set_auto_mask(False)
            var[...] = data


def _set(name: str, change: Callable[[np.ndarray], np.ndarray]):
    def apply(c: dict) -> None:
        data, dims, dtype = c["vars"][name]
        c["vars"][name] = (change(np.array(data, copy=True)), dims, dtype)
    return apply


def _entry(index: int, value: float):
    def change(a: np.ndarray) -> np.ndarray:
        a.flat[index] = value
        return a
    return change


def _fill(value: float):
    return lambda a: np.full_like(a, value)


def _radial_slice(n: int):
    """Keep the first n surfaces."""
    def apply(c: dict) -> None:
        radial = c["vars"]["phi"][1][0]
        c["dims"][radial] = n
        for name, (data, dims, dtype) in list(c["vars"].items()):
            if dims and dims[0] == radial:
                c["vars"][name] = (data[:n], dims, dtype)
    return apply


def _modes_slice(n: int):
    def apply(c: dict) -> None:
        modes = c["vars"]["xm"][1][0]
        c["dims"][modes] = n
        for name, (data, dims, dtype) in list(c["vars"].items()):
            if dims and dims[-1] == modes:
                c["vars"][name] = (data[..., :n], dims, dtype)
    return apply


def _own_dimension(name: str, length: int):
    """The variable on a dimension of its own, of another length."""
    def apply(c: dict) -> None:
        data, dims, dtype = c["vars"][name]
        c["dims"]["fuzz_" + name] = length
        c["vars"][name] = (np.resize(data, length), ("fuzz_" + name,), dtype)
    return apply


def _retype(name: str, dtype, value):
    def apply(c: dict) -> None:
        data, dims, _ = c["vars"][name]
        c["vars"][name] = (np.full(np.shape(data), value, dtype=dtype), dims, np.dtype(dtype))
    return apply


def _drop(name: str):
    return lambda c: c["vars"].pop(name)


def _rank_one(name: str):
    def apply(c: dict) -> None:
        data, dims, dtype = c["vars"][name]
        c["vars"][name] = (np.ravel(data)[: c["dims"][dims[-1]]], dims[-1:], dtype)
    return apply


def _scalar_as_array(name: str):
    def apply(c: dict) -> None:
        data, _, dtype = c["vars"][name]
        c["dims"]["fuzz_two"] = 2
        c["vars"][name] = (np.array([data, data], dtype=dtype).reshape(2), ("fuzz_two",), dtype)
    return apply


SEMANTIC: dict[str, Callable[[dict], None]] = {
    "xm_huge": _set("xm", _entry(3, 1e9)),
    "xm_nan": _set("xm", _entry(3, np.nan)),
    "xm_inf": _set("xm", _entry(2, np.inf)),
    "xm_negative": _set("xm", _entry(4, -5.0)),
    "xm_fraction": _set("xm", _entry(4, 1.5)),
    "xm_large": _set("xm", _entry(4, 20000.0)),
    "xn_huge": _set("xn", _entry(2, 1e12)),
    "xn_nan": _set("xn", _entry(3, np.nan)),
    "xn_all_zero": _set("xn", _fill(0.0)),
    "xn_negative_max": _set("xn", lambda a: -np.abs(a) - 3.0),
    "nfp_zero": _set("nfp", _fill(0)),
    "nfp_negative": _set("nfp", _fill(-3)),
    "nfp_huge": _set("nfp", _fill(2**31 - 1)),
    "nfp_double_huge": _retype("nfp", np.float64, 1e12),
    "nfp_two_values": _scalar_as_array("nfp"),
    "phi_zero": _set("phi", _fill(0.0)),
    "phi_nan": _set("phi", _entry(5, np.nan)),
    "phi_reversed": _set("phi", lambda a: a[::-1].copy()),
    "iotaf_nan": _set("iotaf", _entry(3, np.nan)),
    "iotaf_inf": _set("iotaf", _fill(np.inf)),
    "iotaf_zero": _set("iotaf", _fill(0.0)),
    "rmnc_zero": _set("rmnc", _fill(0.0)),
    "rmnc_nan": _set("rmnc", _entry(40, np.nan)),
    "rmnc_huge": _set("rmnc", _fill(1e300)),
    "zmns_nan": _set("zmns", _fill(np.nan)),
    "lmns_inf": _set("lmns", _entry(30, np.inf)),
    "rmajor_nan": _set("Rmajor_p", _fill(np.nan)),
    "rmajor_zero": _set("Rmajor_p", _fill(0.0)),
    "lasym_one_without_arrays": _set("lasym__logical__", _fill(1)),
    "lasym_seven": _set("lasym__logical__", _fill(7)),
    "three_surfaces": _radial_slice(3),
    "one_surface": _radial_slice(1),
    "one_mode": _modes_slice(1),
    "xm_other_length": _own_dimension("xm", 7),
    "phi_other_length": _own_dimension("phi", 40),
    "lmns_rank_one": _rank_one("lmns"),
    "rmnc_rank_one": _rank_one("rmnc"),
    "no_iotaf": _drop("iotaf"),
    "no_lmns": _drop("lmns"),
    "xm_as_text": _retype("xm", "S1", b"x"),
}


def write_variants(base: Path, directory: Path, *, seed: int = 0, n_flips: int = 24
                   ) -> dict[str, str]:
    """Writes the variants into directory; returns label -> path."""
    directory.mkdir(parents=True, exist_ok=True)
    raw = base.read_bytes()
    files: dict[str, str] = {}

    for size in (0, 4, 100, 1000, len(raw) // 2, len(raw) - 1):
        path = directory / f"truncated_{size}.nc"
        path.write_bytes(raw[:size])
        files[f"truncated_{size}"] = str(path)

    rng = np.random.default_rng(seed)
    for k in range(n_flips):
        data = bytearray(raw)
        # Half the copies are hit in the header, where sizes and offsets live.
        span = min(len(raw), 4096) if k % 2 == 0 else len(raw)
        for position in rng.integers(0, span, size=1 + k % 4):
            data[position] ^= int(rng.integers(1, 256))
        path = directory / f"flipped_{seed}_{k}.nc"
        path.write_bytes(bytes(data))
        files[f"flipped_{seed}_{k}"] = str(path)

    content = _load(base)
    for label, apply in SEMANTIC.items():
        variant = {"dims": dict(content["dims"]),
                   "vars": {k: (v[0].copy(), v[1], v[2]) for k, v in content["vars"].items()}}
        apply(variant)
        path = directory / f"{label}.nc"
        _write(path, variant)
        files[label] = str(path)
    text = directory / "text.nc"
    text.write_text("not a netCDF file\n")
    files["text"] = str(text)
    return files
