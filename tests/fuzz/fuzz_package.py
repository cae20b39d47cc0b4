"""The quor package in the fuzz suite: its public functions (found through
`quor.__all__` and their signatures, so new entry points join) and its
command line, called with hostile arguments in forked children like the
_quor functions.

A package call must return, or raise an exception; a library stop reaches it
as `StopError`, which must carry the library's words. The command line must
return an exit status and never let an exception escape (a traceback)."""
from __future__ import annotations

import dataclasses
import inspect
import math
import os
from pathlib import Path
from typing import Any, Callable

CLI = "quor.cli.main"
SMALL = dict(max_n_fieldlines=10, n_eta=20, n_grid=50)


def targets(make_target, make_param) -> list:
    """Target records of the package's public functions and of the command
    line; parameter kinds come from the annotations."""
    try:
        import quor
    except ImportError:
        return []
    out = []
    for name in getattr(quor, "__all__", ()):
        fn = getattr(quor, name)
        if not inspect.isfunction(fn):
            continue
        params = []
        for p in inspect.signature(fn).parameters.values():
            if p.kind == p.VAR_KEYWORD:
                params.append(make_param(p.name, "Options", "", True))
            elif p.kind != p.VAR_POSITIONAL:
                params.append(make_param(p.name, _kind(p.name, str(p.annotation)), "",
                                         p.default is not p.empty))
        out.append(make_target("quor." + name, tuple(params)))
    out.append(make_target(CLI, (make_param("argv", "Argv", "", False),)))
    return out


def _kind(name: str, annotation: str) -> str:
    if name == "sources":
        return "Sources"
    if name == "s_values":
        return "SValues"
    if name == "table":
        return "Table"
    if name == "source":
        return "Source"
    if name == "output_dir":
        return "OutputDir"
    if name == "profiles":
        return "Profiles"
    if name == "results":
        return "Results"
    if name in ("helicity", "client", "ax", "worker"):
        return name.capitalize()
    if "Source" in annotation or "PathLike" in annotation or "FourierSurface" in annotation:
        return "Source"
    if "Sequence[str]" in annotation:
        return "Names"
    if "float" in annotation:
        return "Real"
    if "bool" in annotation:
        return "Logical"
    if "int" in annotation:
        return "Integer"
    return "Other"


class PackageContext:
    """What the package cases start from: a Fourier surface, the VMEC file, a
    table written by a scan, and the broken files."""

    def __init__(self, wout: str | None, files: dict[str, str], scratch: Path):
        os.environ.setdefault("MPLBACKEND", "Agg")
        import numpy as np
        import quor

        self.np, self.quor = np, quor
        self.wout = wout
        self.files = files
        self.scratch = scratch
        self.surface = quor.FourierSurface(
            m=[0, 0, 1], n=[0, 1, 1], b_mn=[1.0, -0.1, 0.01], b_theta_covariant=0.3,
            b_phi_covariant=1.2, nfp=5, iota=0.5, psi_tor_edge=0.7, major_radius=3.0)
        self.table = scratch / "table.csv"
        quor.scan(self.surface, None, progress=False, **SMALL).to_csv(self.table)
        # the bootstrap current needs the surface's s and kinetic profiles
        self.bootstrap_surface = dataclasses.replace(self.surface, s=0.5)
        self.profiles = quor.Profiles(ne=[1e20, -1e20], te=[2e3, -2e3], ti=[2e3, -2e3])
        self.bootstrap_results = quor.bootstrap(self.bootstrap_surface, self.profiles, None,
                                                progress=False, **SMALL)
        self.bootstrap_table = scratch / "bootstrap.csv"
        self.bootstrap_results.to_csv(self.bootstrap_table)

    # -- valid arguments --

    def valid(self, target, p) -> Any:
        name = target.name
        if name == CLI:
            return ["--version"]
        if name == "quor.self_consistent":
            return self._valid_loop(p)
        small = {"helicity": "auto", "jobs": 1, "client": None, "progress": False, "ax": None,
                 "worker": None, "unsafe": False, "grid_refinement": None, "interpolate": False,
                 "n_theta": 21, "n_phi": 21, "max_lines": 2, **SMALL}
        if p.name in small:
            return small[p.name]
        if p.kind == "Options":
            return dict(SMALL)
        if p.kind == "Source":
            if name == "quor.bootstrap":
                return self.bootstrap_surface
            return self.wout if name == "quor.surfaces" else self.surface
        if p.kind == "Sources":
            return [self.surface]
        if p.kind == "SValues":
            return None
        if p.kind == "Table":
            return str(self.bootstrap_table if name == "quor.plot_bootstrap" else self.table)
        if p.kind == "Profiles":
            return self.profiles
        if p.kind == "Results":
            return self.bootstrap_results
        if p.kind == "Names":
            return ("lambda_lc",)
        return None

    def _valid_loop(self, p) -> Any:
        """One pass of the self-consistent loop at a low resolution (it raises
        ImportError without vmecpp: see test_fuzz.VALID_OUTCOME)."""
        loop = {"source": self.wout, "profiles": self.profiles, "s": [0.3, 0.5, 0.7],
                "output_dir": str(self.scratch / "loop"), "max_passes": 1, "mpol": 4, "ntor": 3, "ns": 9,
                "threads": 1, "jobs": 1, "progress": False}
        if p.name in loop:
            return loop[p.name]
        if p.kind == "Options":
            return {"max_n_fieldlines": 10, "n_eta": 20}
        return inspect.signature(self.quor.self_consistent).parameters[p.name].default

    # -- hostile arguments --

    def hostile(self, target, p) -> dict[str, Callable[[], Any]]:
        np, quor = self.np, self.quor
        nan = math.nan
        numbers = {
            "nan": lambda: nan, "inf": lambda: math.inf, "minus_one": lambda: -1,
            "zero": lambda: 0, "huge": lambda: 1e308, "int_2_31": lambda: 2**31,
            "int_10_30": lambda: 10**30, "fraction": lambda: 1.5, "string": lambda: "3",
            "none": lambda: None, "true": lambda: True, "array_two": lambda: np.array([1, 2]),
            "complex": lambda: 1j,
        }
        paths = {
            "missing": lambda: "/nonexistent/wout_missing.nc", "directory": lambda: "/",
            "empty_name": lambda: "", "nul_inside": lambda: "wout\0.nc",
            "dev_null": lambda: "/dev/null", "integer": lambda: 17, "none": lambda: None,
            "bytes_path": lambda: os.fsencode(self.wout or "/nonexistent"),
            "path_object": lambda: Path(self.wout or "/nonexistent"),
        }
        for label in ("truncated_1000", "text", "xm_huge", "xn_nan", "nfp_zero", "phi_zero",
                      "iotaf_nan", "one_mode", "flipped_0_0", "flipped_0_1", "rmnc_nan"):
            if label in self.files:
                paths["file:" + label] = (lambda path=self.files[label]: path)

        def surface(**change):
            fields = {f: getattr(self.surface, f) for f in self.surface.__dataclass_fields__}
            fields.update(change)
            return lambda: quor.FourierSurface(**fields)

        surfaces = {
            "surface:b_mn_nan": surface(b_mn=[1.0, nan, 0.01]),
            "surface:b_mn_huge": surface(b_mn=[1e308, -1e308, 1e308]),
            "surface:b_mn_short": surface(b_mn=[1.0]),
            "surface:b_mn_empty": surface(m=[], n=[], b_mn=[]),
            "surface:b_mn_negative": surface(b_mn=[-1.0, 0.1, 0.0]),
            "surface:b_mn_text": surface(b_mn=["a", "b", "c"]),
            "surface:m_huge": surface(m=[0, 0, 2**40]),
            "surface:m_fraction": surface(m=[0, 0, 1.5]),
            "surface:n_nan": surface(n=[0, nan, 1]),
            "surface:m_two_d": surface(m=[[0, 0, 1]]),
            "surface:nfp_zero": surface(nfp=0),
            "surface:nfp_huge": surface(nfp=2**40),
            "surface:iota_nan": surface(iota=nan),
            "surface:iota_resonant": surface(iota=0.0),
            "surface:major_radius_nan": surface(major_radius=nan),
            "surface:major_radius_zero": surface(major_radius=0.0),
            "surface:psi_zero": surface(psi_tor_edge=0.0),
            "surface:b_theta_inf": surface(b_theta_covariant=math.inf),
            "surface:sign_three": surface(sign_sqrtg=3),
            "surface:grad_s_nan": surface(grad_s_mn=[nan, 0.0, 0.0]),
            "surface:grad_s_short": surface(grad_s_mn=[1.0]),
            "surface:b_mn_sin_long": surface(b_mn_sin=[0.0] * 7),
            "surface:s_nan": surface(s=nan),
            "surface:none": lambda: None,
            "surface:object": lambda: object(),
        }
        kind = p.kind
        if kind == "Source":
            return {**paths, **surfaces} if target.name != "quor.surfaces" else paths
        if kind == "Sources":
            return {"empty": lambda: [], "missing": lambda: ["/nonexistent/w.nc"],
                    "none_inside": lambda: [None], "string": lambda: "abc",
                    "generator_raises": lambda: _raising_iterator(self.surface),
                    "nan_surface": lambda: [surfaces["surface:b_mn_nan"]()],
                    "mixed": lambda: [self.surface, "/nonexistent/w.nc", 17]}
        if kind == "SValues":
            return {"all": lambda: "all", "nonsense": lambda: "x:y", "nan_list": lambda: [nan],
                    "outside": lambda: [2.0, -1.0, 0.0], "empty": lambda: [],
                    "range_zero": lambda: "0.1:0.9:0", "range_negative": lambda: "0.1:0.9:-3",
                    "huge": lambda: 1e308, "nested": lambda: [[0.5]], "string_list": lambda: ["a"]}
        if kind in ("Real", "Integer", "Logical", "Other"):
            return numbers
        if kind == "Helicity":
            return {"word": lambda: "x", "one": lambda: (1,), "nan": lambda: (nan, 0),
                    "huge": lambda: (1e300, 0), "text": lambda: ("a", "b"), "none": lambda: None,
                    "number": lambda: 5, "three": lambda: (1, 0, 0), "fraction": lambda: (0.5, 0),
                    "resonant": lambda: (0, 0)}
        if kind == "Client":
            return {"object": lambda: object(), "string": lambda: "tcp://127.0.0.1:1"}
        if kind == "Ax":
            return {"object": lambda: object(), "string": lambda: "axes"}
        if kind == "Worker":
            return {"object": lambda: object(), "string": lambda: "worker",
                    "closed": lambda: _closed_worker()}
        if kind == "Table":
            return {k: v for k, v in paths.items() if not k.startswith("file:")} | {
                "empty_list": lambda: [], "none_inside": lambda: [None],
                "text_file": lambda: self.files.get("text", "/dev/null"),
                "results_with_nan": lambda: [quor.Result(lambda_lc=nan, s=nan)]}
        if kind == "Profiles":
            return {**numbers, "object": lambda: object(),
                    "kev_for_ev": lambda: quor.Profiles(ne=[1e20], te=[12.0], ti=[12.0]),
                    "negative_inside": lambda: quor.Profiles(ne=[1e20, -2e20], te=[2e3], ti=[2e3]),
                    "nan_callable": lambda: quor.Profiles(ne=lambda s: nan * s, te=[2e3], ti=[2e3])}
        if kind == "Results":
            return {"empty_list": lambda: [], "none_inside": lambda: [None], "string": lambda: "x",
                    "result_nan": lambda: [quor.Result(lambda_lc=nan, s=nan)],
                    "failed_result": lambda: [quor.Result(error="failed", s=0.5)]}
        if kind == "Names":
            return {"unknown": lambda: ["no_such_quantity"], "empty": lambda: [],
                    "string": lambda: "lambda_lc", "none_inside": lambda: [None],
                    "number": lambda: 5}
        if kind == "Options":
            return {"unknown_option": lambda: {**SMALL, "no_such_option": 1},
                    "n_eta_nan": lambda: {**SMALL, "n_eta": nan},
                    "n_eta_huge": lambda: {**SMALL, "n_eta": 2**31},
                    "lines_zero": lambda: {**SMALL, "max_n_fieldlines": 0},
                    "helicity_bad": lambda: {**SMALL, "helicity": (nan, 1)},
                    "worker_object": lambda: {**SMALL, "worker": object()}}
        if kind == "OutputDir":
            return {"a_file": lambda: "/dev/null", "no_parent": lambda: "/nonexistent/loop",
                    "empty_name": lambda: "", "nul_inside": lambda: "loop\0dir", "integer": lambda: 17,
                    "none": lambda: None, "surface": lambda: self.surface}
        if kind == "Argv":
            return self._argv()
        return {}

    def _argv(self) -> dict[str, Callable[[], Any]]:
        wout = self.wout or "/nonexistent/wout.nc"
        broken = self.files.get("xm_huge", "/nonexistent/x.nc")
        out = str(self.scratch / "out.png")
        loop = ["--ne", "1e20,-1e20", "--te", "2e3,-2e3", "--ti", "2e3,-2e3", "--mpol", "3", "--ntor", "2",
                "--max-passes", "1", "-q", "-o", str(self.scratch / "loop")]
        return {
            "empty": lambda: [], "bogus_option": lambda: ["--bogus"],
            "run_without_file": lambda: ["run"],
            "run_missing": lambda: ["run", "/nonexistent/wout.nc"],
            "run_s_nan": lambda: ["run", wout, "--s", "nan"],
            "run_s_two": lambda: ["run", wout, "--s", "2"],
            "run_s_text": lambda: ["run", wout, "--s", "x"],
            "run_broken": lambda: ["run", broken, "--s", "0.5"],
            "run_lines_negative": lambda: ["run", wout, "--max-n-fieldlines", "-5"],
            "run_n_eta_huge": lambda: ["run", wout, "--n-eta", "99999999999"],
            "scan_bad_range": lambda: ["scan", wout, "--s", "0.9:0.1:0"],
            "scan_jobs_zero": lambda: ["scan", wout, "--s", "0.5", "--jobs", "0"],
            "scan_output_unwritable": lambda: ["scan", wout, "--s", "0.5", "-o", "/proc/none/x.csv"],
            "batch_nothing": lambda: ["batch"],
            "plot_unwritable": lambda: ["plot", wout, "-o", "/nonexistent/dir/x.png"],
            "plot_scan_dev_null": lambda: ["plot-scan", "/dev/null", "-o", out],
            "plot_scan_text": lambda: ["plot-scan", self.files.get("text", "/dev/null"), "-o", out],
            "nul_argument": lambda: ["run", "wout\0.nc"],
            "self_consistent_broken": lambda: ["self-consistent", broken, *loop],
            "self_consistent_text": lambda: ["self-consistent", self.files.get("text", "/dev/null"), *loop],
            "self_consistent_into_a_file": lambda: ["self-consistent", wout, *loop[:-2], "/dev/null"],
            "self_consistent_ns_zero": lambda: ["self-consistent", wout, *loop, "--ns", "0"],
        }


def _raising_iterator(first):
    yield first
    raise RuntimeError("the sources' iterator failed")


def _closed_worker():
    from quor._worker import Worker

    w = Worker()
    w.close()
    return w


def execute(ctx: PackageContext, target, kwargs: dict) -> Any:
    if target.name == CLI:
        import quor.cli

        return quor.cli.main(kwargs["argv"])
    fn = getattr(ctx.quor, target.name.split(".", 1)[1])
    keywords: dict[str, Any] = {}
    for p in target.params:
        if p.name not in kwargs:
            continue
        if p.kind == "Options":
            keywords.update(kwargs[p.name] or {})
        else:
            keywords[p.name] = kwargs[p.name]
    result = fn(**keywords)
    try:
        import matplotlib.pyplot as plt

        plt.close("all")
    except ImportError:
        pass
    return result


def classify(target, case, result: dict) -> tuple[str, str] | None:
    """Package-specific verdicts on a call that returned or raised (None: the
    general rules apply)."""
    if result["status"] == "raised":
        if result["type"] == "StopError" and result["message"].startswith(
                "library stopped with exit status"):
            return "silent-stop", result["message"]
        if target.name == CLI:
            return "uncaught", f"{result['type']}: {result['message'][:160]}"
    return None
