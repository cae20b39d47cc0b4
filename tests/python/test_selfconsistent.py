"""The bootstrap-consistent loop (vmecpp solves, quor's current fed back) and
quor's simsopt objective, on a small quasi-axisymmetric case: the bundled
precise QA's boundary at mpol = ntor = 4, ns = 12, about 1.3 % beta, four
surfaces. Skipped, with the reason, without vmecpp (the loop) or simsopt
(the objective)."""
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import quor
from quor._selfconsistent import equilibrium_currents, self_consistent

NE = [2e20, 0, 0, 0, 0, -2e20]  # m^-3
TE = [6e3, -6e3]  # eV
SURFACES = [0.1, 0.35, 0.6, 0.85]
SMALL = dict(mpol=4, ntor=4, ns=12)


def profiles():
    return quor.Profiles(NE, TE, TE)


def needs_vmecpp():
    return pytest.importorskip("vmecpp", reason="vmecpp (the optional extra quor[vmec]) is not installed")


@pytest.fixture(scope="module")
def half_relaxed(tmp_path_factory):
    """Two passes with relaxation 0.5: the second equilibrium carries half the
    current quor found on the first (currentless) one."""
    needs_vmecpp()
    out = tmp_path_factory.mktemp("loop")
    result = self_consistent(quor.examples.precise_qa(), profiles(), SURFACES, output_dir=out, max_passes=2,
                             relaxation=0.5, progress=False, **SMALL)
    return result, out


def test_two_passes_follow_the_current_fed_back(half_relaxed):
    result, out = half_relaxed
    first, second = result.passes
    assert not result.converged and "after 2 passes" in result.reason
    # no current in the first equilibrium: its own <j.B> vanishes
    assert first.total_current == 0 and first.residual == pytest.approx(1.0, abs=1e-3)
    # half the bootstrap current fed back leaves about half the mismatch
    assert 0.35 < second.residual < 0.65
    assert 0.01 < first.beta < 0.02 and second.error is None
    # the equilibrium carries the current prescribed (sign and size of curtor)
    eq = equilibrium_currents(second.wout)
    carried = eq.at("current", SURFACES)
    total = abs(second.total_current)
    np.testing.assert_allclose(carried, second.current_prescribed, rtol=0, atol=0.01 * total)
    # the precise QA's bootstrap <j.B> is negative, as SFINCS finds, and so is its current along phi
    assert np.all(np.array(second.jdotb_model) < 0) and second.total_current < 0
    # the current quor integrates with its own Boozer G, iota and <B^2> is the
    # one the loop integrates with VMEC's
    own = result.bootstrap.column("current")
    np.testing.assert_allclose(second.current_model, own, rtol=0, atol=0.01 * np.max(np.abs(own)))


def test_the_loop_writes_its_history_and_equilibria(half_relaxed):
    vmecpp = needs_vmecpp()
    result, out = half_relaxed
    history = json.loads((out / "history.json").read_text())
    assert [p["residual"] for p in history["passes"]] == pytest.approx(result.residuals)
    assert history["converged"] is False and history["s"] == SURFACES
    assert (out / "history.csv").read_text().count("\n") == 3
    current = (out / "current.csv").read_text().splitlines()
    assert current[0].startswith("s,current_prescribed") and len(current) == 1 + len(SURFACES)
    assert (out / "wout_final.nc").read_bytes() == (out / "wout_pass_02.nc").read_bytes()
    again = vmecpp.VmecInput.from_file(out / "input_final.json")
    assert again.ncurr == 1 and again.curtor == pytest.approx(result.total_current)
    assert json.loads((out / "bootstrap_final.json").read_text())["rows"][0]["s"] == SURFACES[0]


def _fail_second_solve(monkeypatch, error=None):
    import vmecpp

    calls = []
    real = vmecpp.run

    def run(*args, **kwargs):
        calls.append(1)
        if len(calls) == 2:
            raise error or RuntimeError("FATAL ERROR in thread=0. The solver failed during the first iterations.")
        return real(*args, **kwargs)

    monkeypatch.setattr(vmecpp, "run", run)


def _fail_second_model(error):
    def fail(monkeypatch):
        from quor import _selfconsistent

        calls = []
        real = _selfconsistent._model_quor

        def model(*args, **kwargs):
            calls.append(1)
            if len(calls) == 2:
                raise error
            return real(*args, **kwargs)

        monkeypatch.setattr(_selfconsistent, "_model_quor", model)
    return fail


def _surface_failed():
    from quor._selfconsistent import _ModelFailed

    return _ModelFailed("quor failed on s = 0.6: the flock has no trapped particles")


@pytest.mark.parametrize("fail, reason, final_pass", [
    (_fail_second_solve, "pass 2: vmecpp failed: RuntimeError: FATAL ERROR", 1),
    (_fail_second_model(_surface_failed()), "pass 2: quor failed on s = 0.6", 2),
    (_fail_second_model(quor.FileFormatError("wout_pass_02.nc: cannot be read as netCDF")),
     "pass 2: the quor model failed: FileFormatError: wout_pass_02.nc", 2),
])
def test_a_failure_stops_the_loop_and_keeps_the_last_good_equilibrium(tmp_path, monkeypatch, fail, reason,
                                                                         final_pass):
    needs_vmecpp()
    fail(monkeypatch)
    result = self_consistent(quor.examples.precise_qa(), profiles(), SURFACES, output_dir=tmp_path,
                             max_passes=4, progress=False, **SMALL)
    assert not result.converged and result.reason.startswith(reason)
    assert len(result.passes) == 2 and result.passes[-1].error
    assert (tmp_path / "wout_final.nc").read_bytes() == (tmp_path / f"wout_pass_{final_pass:02d}.nc").read_bytes()
    assert json.loads((tmp_path / "history.json").read_text())["reason"] == result.reason


def test_an_interrupted_loop_writes_the_passes_done(tmp_path, monkeypatch):
    needs_vmecpp()
    _fail_second_solve(monkeypatch, KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        self_consistent(quor.examples.precise_qa(), profiles(), SURFACES, output_dir=tmp_path, progress=False,
                        **SMALL)
    history = json.loads((tmp_path / "history.json").read_text())
    assert history["reason"] == "pass 2: interrupted" and history["passes"][0]["residual"] == pytest.approx(1.0)
    assert (tmp_path / "wout_final.nc").read_bytes() == (tmp_path / "wout_pass_01.nc").read_bytes()


@pytest.mark.parametrize("options, message", [
    (dict(relaxation=0.0), "relaxation = 0.0: give a number in (0, 1]"),
    (dict(relaxation=1.5), "relaxation = 1.5"),
    (dict(tolerance=-1.0), "tolerance = -1.0"),
    (dict(max_passes=0), "max_passes = 0"),
    (dict(model="sfincs"), "model 'sfincs': choose one of quor, redl"),
    (dict(s=[0.2, 0.5]), "at least 3 surfaces"),
    (dict(s=[0.5, 0.2, 0.8]), "increasing"),
    (dict(s="all"), "s = 'all' stands for a file's own surfaces"),
    (dict(threads=0), "threads = 0"),
    (dict(threads=float("inf")), "threads = inf"),
    (dict(mpol=2**31), "mpol = 2147483648: give a whole number from 1 to 64"),
    (dict(ns=2.5), "ns = 2.5"),
    (dict(output_dir=""), "output_dir = '': give the name of a folder"),
])
def test_bad_settings_are_refused_before_any_solve(tmp_path, options, message):
    kwargs = dict(s=SURFACES, output_dir=tmp_path / "out")
    kwargs.update(options)
    with pytest.raises(ValueError) as raised:
        self_consistent(quor.examples.precise_qa(), profiles(), **kwargs)
    assert message in str(raised.value)
    assert not (tmp_path / "out").exists()


def test_equilibrium_currents_reproduce_the_files_own_current(shared_data):
    """The file's jdotb and ctor, from its I and G (li383 carries current)."""
    pytest.importorskip("netCDF4")
    path = shared_data / "wout_li383_1.4m.nc"
    if not path.exists():
        pytest.skip("wout_li383_1.4m.nc is absent from the shared data")
    import netCDF4

    eq = equilibrium_currents(path)
    with netCDF4.Dataset(path) as d:
        jdotb, ctor = d["jdotb"][1:-1].data, float(d["ctor"][()])
    kept = (eq.s > 0.1) & (eq.s < 0.9)
    np.testing.assert_allclose(eq.jdotb[kept], jdotb[kept], rtol=0, atol=5e-5 * np.max(np.abs(jdotb)))
    assert eq.current[-1] == pytest.approx(ctor, rel=2e-2)


def test_command_runs_a_pass_and_reports_it(tmp_path):
    needs_vmecpp()
    done = subprocess.run(
        [sys.executable, "-m", "quor", "self-consistent", "--example", "-o", str(tmp_path / "out"),
         "--s", "0.1:0.85:4", "--ne", ",".join(map(str, NE)), "--te", "6e3,-6e3", "--ti", "6e3,-6e3",
         "--mpol", "4", "--ntor", "4", "--ns", "12", "--max-passes", "1"],
        capture_output=True, text=True, timeout=600, env={**os.environ, "PYTHONUNBUFFERED": "1"})
    # one pass cannot converge from no current: exit status 1 with the reason
    assert done.returncode == 1, done.stderr
    assert "pass 1: I_tor = 0 A" in done.stderr
    assert "quor self-consistent: the residual stayed above 0.01 after 1 passes" in done.stderr
    assert "not converged" in done.stdout and (tmp_path / "out" / "wout_final.nc").exists()


@pytest.mark.parametrize("args, message", [
    ([], "no input: give a FILE, or --example"),
    (["--example"], "missing profile(s): --ne, --te, --ti"),
    (["--example", "--ne", "1e20", "--te", "1e3", "--ti", "1e3", "--relaxation", "2"],
     "argument --relaxation: 2: give a number in (0, 1]"),
    (["--example", "--ne", "1e20", "--te", "1e3", "--ti", "1e3", "--interpolate"],
     "--interpolate is for the surfaces of a boozmn or .bc file"),
    (["--example", "--ne", "1e20", "--te", "1e3", "--ti", "1e3", "--mboz", "20"],
     "unrecognized arguments: --mboz"),
])
def test_command_refuses_bad_arguments(tmp_path, args, message):
    done = subprocess.run([sys.executable, "-m", "quor", "self-consistent", "-o", str(tmp_path / "o"), *args],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 2 and message in done.stderr


# --- the simsopt objective ------------------------------------------------------------


def test_objective_against_simsopts_redl_objective(half_relaxed):
    """On an equilibrium carrying half its bootstrap current both objectives
    see the same mismatch: VMEC's <j.B> above the model's (less negative) on
    every surface, of similar size."""
    pytest.importorskip("simsopt", reason="simsopt (the optional extra quor[simsopt]) is not installed")
    from simsopt.mhd.bootstrap import RedlGeomVmec, VmecRedlBootstrapMismatch
    from simsopt.mhd.profiles import ProfilePolynomial
    from simsopt.mhd.vmec import Vmec

    result, out = half_relaxed
    second = result.passes[1]
    vmec = Vmec(str(out / "wout_pass_02.nc"))
    geom = RedlGeomVmec(vmec, np.array(SURFACES))
    ne, te = ProfilePolynomial(np.array(NE)), ProfilePolynomial(np.array(TE))
    redl = VmecRedlBootstrapMismatch(geom, ne, te, te, 1.0, helicity_n=0)
    ours = quor.QuorBootstrapMismatch(geom, ne, te, te, 1.0, helicity_n=0)
    r_redl, r_quor = redl.residuals(), ours.residuals()
    assert np.all(r_redl > 0) and np.all(r_quor > 0)
    assert 0.5 < ours.J() / redl.J() < 2
    # the objective measures what the loop measures
    from quor._objectives import mismatch_residuals

    expected = mismatch_residuals(second.jdotb_equilibrium, second.jdotb_model)
    np.testing.assert_allclose(r_quor, expected, rtol=1e-6, atol=1e-9)


def test_objective_refuses_missing_surfaces():
    pytest.importorskip("simsopt", reason="simsopt (the optional extra quor[simsopt]) is not installed")

    class NoSurfaces:
        vmec = object()
        surfaces = None

    with pytest.raises(ValueError, match="give the surfaces"):
        quor.QuorBootstrapMismatch(NoSurfaces(), quor.Profiles(NE, TE, TE))


def test_redl_loop_sees_the_current_quor_sees(half_relaxed, tmp_path):
    """On the same currentless first equilibrium Redl's formula on VMEC's
    geometry and quor's <j.B> agree as on the precise QA's benchmark (a few
    per cent, the same sign)."""
    pytest.importorskip("simsopt", reason="simsopt (the optional extra quor[simsopt]) is not installed")
    result, _ = half_relaxed
    redl = self_consistent(quor.examples.precise_qa(), profiles(), SURFACES, output_dir=tmp_path, max_passes=1,
                           model="redl", progress=False, **SMALL)
    ours, theirs = np.array(result.passes[0].jdotb_model), np.array(redl.passes[0].jdotb_model)
    assert redl.passes[0].offsets_valid is None and not (tmp_path / "bootstrap_final.json").exists()
    np.testing.assert_allclose(ours, theirs, rtol=0.15)


@pytest.mark.parametrize("blocked, model, message", [
    ("vmecpp", "quor", "the self-consistent loop needs vmecpp (pip install 'quor[vmec]')"),
    ("simsopt", "redl", "model 'redl' needs simsopt (pip install 'quor[simsopt]')"),
])
def test_command_without_the_optional_extra_says_what_to_install(tmp_path, blocked, model, message):
    code = f"""
import sys
sys.modules[{blocked!r}] = None
sys.modules[{blocked + '.mhd.bootstrap'!r}] = None
from quor.cli import main
sys.exit(main(["self-consistent", "--example", "-o", {str(tmp_path / 'o')!r}, "--ne", "1e20", "--te", "1e3",
               "--ti", "1e3", "--model", {model!r}]))
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 1 and "quor self-consistent: error:" in done.stderr and message in done.stderr
    assert "Traceback" not in done.stderr


def test_loop_starts_from_a_vmecpp_json_input_with_its_boundary_fixed(half_relaxed, tmp_path):
    """A vmecpp JSON input (the loop's own, made free-boundary): the same
    boundary and pressure give the same first equilibrium, whatever current
    the input prescribed (the loop starts from none), and the mgrid file it
    names is never opened (the boundary stays fixed)."""
    import vmecpp

    result, out = half_relaxed
    inp = vmecpp.VmecInput.from_file(out / "input_final.json")
    inp.lfreeb, inp.mgrid_file = True, str(tmp_path / "mgrid_never_read.nc")
    inp.save(tmp_path / "input_free.json")
    again = self_consistent(tmp_path / "input_free.json", profiles(), SURFACES, output_dir=tmp_path / "o",
                            max_passes=1, progress=False)
    first = again.passes[0]
    assert first.error is None and first.total_current == 0
    assert first.beta == pytest.approx(result.passes[0].beta, rel=1e-6)
    np.testing.assert_allclose(first.jdotb_model, result.passes[0].jdotb_model, rtol=1e-6)
    written = vmecpp.VmecInput.from_file(tmp_path / "o" / "input_final.json")
    assert not written.lfreeb and written.mgrid_file == "NONE"


def test_an_unreadable_input_is_named(tmp_path):
    needs_vmecpp()
    text = tmp_path / "input.txt"
    text.write_text("hello\n")
    with pytest.raises(ValueError, match="input.txt: not a VMEC input vmecpp can read"):
        self_consistent(text, profiles(), SURFACES, output_dir=tmp_path / "o", progress=False)
    with pytest.raises(TypeError, match="source: give a VMEC input file, a wout file or a vmecpp.VmecInput"):
        self_consistent(quor.FourierSurface(m=[0], n=[0], b_mn=[1.0], b_theta_covariant=0.0, b_phi_covariant=1.0,
                                            nfp=1, iota=0.5, psi_tor_edge=1.0, major_radius=3.0),
                        profiles(), SURFACES, output_dir=tmp_path / "o", progress=False)


def test_objective_on_vmecpps_simsopt_vmec(half_relaxed):
    """vmecpp's simsopt Vmec keeps its wout in memory: the objective solves
    the loop's second input again and measures the loop's mismatch."""
    pytest.importorskip("simsopt", reason="simsopt (the optional extra quor[simsopt]) is not installed")
    from vmecpp.simsopt_compat import Vmec

    from quor._objectives import mismatch_residuals

    result, out = half_relaxed
    second = result.passes[1]
    vmec = Vmec(str(out / "input_final.json"), verbose=False)  # run() takes one thread by default
    objective = quor.QuorBootstrapMismatch(vmec, quor.Profiles(NE, TE, TE), surfaces=SURFACES)
    expected = np.sum(mismatch_residuals(second.jdotb_equilibrium, second.jdotb_model) ** 2)
    # the same input solved cold: VMEC's own <j.B> agrees with the restarted solve's to 1e-5, but
    # quor's f_t and epsilon (from |B|) move by 0.3 % at this resolution, its <j.B> by 0.4 %, J by 1 %
    assert objective.J() == pytest.approx(expected, rel=0.03)
