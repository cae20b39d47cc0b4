"""quor.compute and compute_surfaces on Fourier surfaces and a VMEC file:
results, the choices reported, and clear errors for bad input."""
import math
import pickle

import numpy as np
import pytest

import quor
from quor import FourierSurface, NotOmnigenousError, Result, StopError
from quor import _trust
from quor._compute import compute_surfaces
from quor._sources import WoutFile
from quor._worker import Worker

QA = "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc"

# B = 1 - 0.1 cos(5 phi) - 0.01 cos(theta - 5 phi): poloidally closed contours
MIRROR = FourierSurface(m=[0, 0, 1], n=[0, 1, 1], b_mn=[1.0, -0.1, -0.01],
                        b_theta_covariant=0.05, b_phi_covariant=1.0, nfp=5, iota=0.42,
                        psi_tor_edge=0.25, major_radius=1.0)
FAST = dict(max_n_fieldlines=24, n_eta=40)


def shifted(surface, a, b):
    """The same surface with its origin moved by (a pi, b pi/nfp): the mode
    (m, n) picks up the sign (-1)^(m a + n b)."""
    b_mn = [x * (-1) ** (m * a + n * b) for m, n, x in zip(surface.m, surface.n, surface.b_mn)]
    return FourierSurface(**{**surface.__dict__, "b_mn": b_mn})


@pytest.fixture(scope="module")
def mirror_result():
    return quor.compute(MIRROR, **FAST)


def test_fourier_surface_gives_every_coefficient_and_reports_its_choices(mirror_result):
    r = mirror_result
    numbers = [r.trapped_fraction, r.lambda_lc, r.remainder, r.lambda_a, r.lambda_b, r.lambda_s,
               r.nu_star_crit, r.dr_datheta, r.d_a, r.d_b]
    assert all(isinstance(x, float) and math.isfinite(x) for x in numbers)
    assert r.helicity == (0, 5) and r.view == "none" and r.n_fieldlines == 24
    assert r.grad_s_assumed and any("grad s" in w for w in r.warnings)
    assert r.surface_averages.nabla_s == 1.0 and r.error is None
    assert r.dr_datheta == pytest.approx(1 / 0.25)  # sign_sqrtg / (<|grad s|> psi)
    # plain data: JSON-ready and picklable
    assert r.to_dict()["surface_averages"]["b_squared"] == r.surface_averages.b_squared
    assert pickle.loads(pickle.dumps(r)) == r


def test_a_surface_with_its_maximum_at_the_origin_is_moved_and_gives_the_same_numbers(mirror_result):
    # origin at phi = pi/5, where B is largest: the view moves it back
    r = quor.compute(shifted(MIRROR, 0, 1), **FAST)
    assert r.view == "origin moved to (theta, phi) = (0, pi/5)"
    for name in ("trapped_fraction", "lambda_lc", "lambda_s", "nu_star_crit", "dr_datheta"):
        assert getattr(r, name) == pytest.approx(getattr(mirror_result, name), rel=1e-8), name


def test_reversed_field_direction_flips_dr_and_the_deviations(mirror_result):
    reversed_surface = FourierSurface(**{**MIRROR.__dict__, "b_theta_covariant": -0.05,
                                         "b_phi_covariant": -1.0, "psi_tor_edge": -0.25})
    r = quor.compute(reversed_surface, **FAST)
    assert r.view == "field direction reversed"
    assert r.dr_datheta == pytest.approx(-mirror_result.dr_datheta, rel=1e-12)
    assert r.d_a == pytest.approx(-mirror_result.d_a, rel=1e-12)
    assert r.d_b == pytest.approx(-mirror_result.d_b, rel=1e-12)
    assert r.lambda_lc == pytest.approx(mirror_result.lambda_lc, rel=1e-12)


def bad_surface(**changes):
    return FourierSurface(**{**MIRROR.__dict__, **changes})


@pytest.mark.parametrize("call, error, text", [
    (lambda: quor.compute("/nonexistent/wout.nc", 0.5), FileNotFoundError, "/nonexistent/wout.nc"),
    (lambda: quor.compute(bad_surface(b_mn=[1.0, float("nan"), 0.0])), ValueError, "b_mn"),
    (lambda: quor.compute(bad_surface(iota=float("nan"))), ValueError, "iota"),
    (lambda: quor.compute(MIRROR, helicity="qh"), ValueError, "unknown helicity 'qh'"),
    (lambda: quor.compute(MIRROR, helicity=(2, 0)), ValueError, "(M, N) = (2, 0)"),
    (lambda: quor.compute(MIRROR, n_eta=1), ValueError, "n_eta"),
    (lambda: quor.compute(MIRROR, max_n_fieldlines=2.5), TypeError, "max_n_fieldlines"),
    (lambda: quor.compute(MIRROR, colour="red"), TypeError, "colour"),
    (lambda: quor.compute(42), TypeError, "source"),
])
def test_bad_input_raises_naming_it(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert text in str(info.value)


def test_corrupt_and_foreign_files_are_refused(tmp_path):
    junk = tmp_path / "wout_junk.nc"
    junk.write_bytes(b"CDF\x01" + b"\x00\xff" * 50)
    with pytest.raises(ValueError, match="wout_junk.nc"):
        quor.compute(junk, 0.5)
    text = tmp_path / "notes.txt"
    text.write_text("not an equilibrium")
    with pytest.raises(ValueError, match="not a netCDF file"):
        quor.compute(text, 0.5)


@pytest.mark.parametrize("field", ["splines", "equilibrium"])
def test_a_file_is_read_once_until_it_changes(tmp_path, field):
    """A scan resolves its input for every surface: the file is parsed (and,
    for the equilibrium field, transformed) once, and again when it is
    touched or replaced."""
    import os
    import shutil

    from conftest import data_file
    from quor import _compute

    path = tmp_path / "wout_copy.nc"
    shutil.copy(data_file("wout_li383_low_res_reference.nc"), path)
    first = _compute._resolve_source(path, field)
    assert _compute._resolve_source(str(path), field) is first
    os.utime(path, ns=(10**18, 10**18))
    again = _compute._resolve_source(path, field)
    assert again is not first
    if field == "splines":
        assert again == first
    else:
        assert np.array_equal(again.b_cos, first.b_cos) and again.path == first.path
    path.write_bytes(b"CDF\x01" + b"\x00\xff" * 50)
    with pytest.raises(ValueError, match="wout_copy.nc"):
        _compute._resolve_source(path, field)


def test_no_plausible_helicity_raises_not_omnigenous_when_strict():
    # the maximum of B sits on the whole line phi = 0 ... and the wrong helicity
    with pytest.raises((NotOmnigenousError, StopError)):
        quor.compute(MIRROR, helicity=(1, 0), strict=True, **FAST)


def test_wrong_helicity_computes_with_every_helical_coefficient_untrusted():
    result = quor.compute(MIRROR, helicity=(1, 0), **FAST)
    o = result.omnigeneity
    assert o.coverage_library < 0.1  # the (1, 0) wells miss most of every line
    assert o.flock == "tiled" and o.coverage > 1 - 1e-6
    # f_t is a surface average: the tiled flock covers the lines whatever
    # the helicity; every coefficient that carries the helicity is flagged.
    assert result.trusted["trapped_fraction"].ok
    assert result.trapped_fraction == pytest.approx(o.trapped_fraction_grid, abs=1e-3)
    for name in ("lambda_lc", "lambda_s", "remainder", "lambda_a", "d_b"):
        assert not result.trusted[name].ok and "helicity" in result.trusted[name].reason
    assert set(result.untrusted.split()) == set(_trust.COEFFICIENTS) - {"trapped_fraction"}


def test_a_surface_without_plausible_helicity_fails_alike_when_asked_again():
    # the worker keeps its last surface; one that failed keeps its refusal
    with Worker() as w:
        for _ in range(2):
            with pytest.raises(NotOmnigenousError, match="no helicity candidate"):
                quor.compute(MIRROR, helicity=(1, 0), strict=True, worker=w, **FAST)


def test_file_surfaces_in_one_worker(shared_data):
    path = shared_data / QA
    with Worker() as w:
        results = compute_surfaces(path, [0.5, 1.5, None], worker=w, grid_refinement=2, **FAST)
        assert w.starts == 1  # one load for every surface
    good, outside, missing = results
    assert isinstance(good, Result) and good.error is None
    # the source is the resolved path (the shared folder may be reached through a link)
    assert good.helicity == (1, 0) and good.s == 0.5 and good.source == str(path.resolve())
    assert "origin moved" in good.view  # B is lowest at phi = pi/nfp on this surface
    assert good.dr_datheta < 0  # signgs = -1 in the file
    assert "1.5" in outside.error and outside.trapped_fraction is None and outside.s == 1.5
    assert "s is required" in missing.error


def test_large_aspect_ratio_tokamak_gives_the_trapped_fraction_of_the_limit(shared_data):
    # R = 200 m, a = 2 m: epsilon = a sqrt(s)/R, f_t ~ 1.46 sqrt(epsilon)
    r = quor.compute(shared_data / "wout_circular_tokamak_aspect_100_reference.nc", 0.5,
                     grid_refinement=2, max_n_fieldlines=24, n_eta=200)
    assert r.helicity == (1, 0) and r.view == "none" and r.failed_checks == 0
    epsilon = 2.0 * math.sqrt(0.5) / 200.0
    assert r.trapped_fraction == pytest.approx(1.46 * math.sqrt(epsilon), rel=1e-3)


def test_grad_s_modes_of_a_fourier_surface_enter_dr(mirror_result):
    # |grad s| = 2 - 0.1 cos(5 phi): <|grad s|> near 2, dr/dA_theta near 1/(2 psi)
    with_grad_s = FourierSurface(**{**MIRROR.__dict__, "grad_s_mn": [2.0, -0.1, 0.0]})
    r = quor.compute(with_grad_s, **FAST)
    assert not r.grad_s_assumed and not any("grad s" in w for w in r.warnings)
    assert r.surface_averages.nabla_s == pytest.approx(2.0, rel=0.05)
    assert r.dr_datheta == pytest.approx(1 / (r.surface_averages.nabla_s * 0.25), rel=1e-12)
    # B is the same field (to rounding: a surface with |grad s| modes is
    # sampled by the angle-sum formula), so the trapped fraction moves by no
    # more than the flock's searches and quadratures resolve
    assert r.trapped_fraction == pytest.approx(mirror_result.trapped_fraction, rel=1e-8)


def lambda_lc_of_the_library(key, helicity, options):
    """calc_lambda_lc and the trapped fraction on a flock made afresh with the
    package's inputs for the chosen helicity (runs in the worker)."""
    import _quor as q
    from quor import _engine

    prep = _engine._prepared[key]
    iota, (m_pol, n_tor), sign, psi = prep.in_view(helicity)
    flock, _ = q.f90wrap_make_fieldline__make_flock_of_fieldlines(
        max_n_fieldlines=options.max_n_fieldlines, iota=iota, field=prep.view_field,
        m_pol=float(m_pol), n_tor=float(n_tor), nfp=float(prep.nfp))
    dr = q.f90wrap_coefficients__calc_gradient_scaling_factor_r_eff(flock, psi, sign)
    return (q.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, prep.view_field, options.n_eta, dr),
            q.quor_calc_trapped_fraction(flock, prep.view_field, options.n_eta))


@pytest.mark.parametrize("surface", [
    MIRROR,
    shifted(MIRROR, 1, 1),  # origin moved
    FourierSurface(**{**MIRROR.__dict__, "b_theta_covariant": -0.05, "b_phi_covariant": -1.0,
                      "psi_tor_edge": -0.25, "grad_s_mn": [2.0, -0.1, 0.0]}),  # reversed
], ids=["identity", "shifted", "reversed"])
def test_lambda_lc_is_the_library_value_bit_for_bit(surface):
    # on the reference path; the fast one is held to it in test_fixed_rule.py
    from quor import _compute, _engine

    options = _compute._options(**{**_compute._DEFAULTS, **FAST, "accuracy": "reference"})
    with Worker() as w:
        prep = w.call(_engine.prepare, surface, None, options)
        lambda_lc, f_t = w.call(lambda_lc_of_the_library, prep.key, prep.helicity, options)
    assert prep.result.lambda_lc == lambda_lc and prep.result.trapped_fraction == f_t


W7X_SIZES = WoutFile(path="w7x", nfp=5, ns=99, mpol=12, ntor=12, lasym=False, signgs=-1,
                     phi_edge=-1.9)  # about 0.60, 0.41, 0.26, 0.15, 0.09 GB at refinements 5 to 1


@pytest.mark.parametrize("available, refinement", [
    (None, 5), (2e9, 5), (700e6, 4), (400e6, 3), (250e6, 2), (150e6, 1), (0.0, 1),
])
def test_boozer_refinement_is_the_default_unless_memory_is_short(monkeypatch, available,
                                                                 refinement):
    from quor import _engine

    monkeypatch.setattr(_engine, "available_memory", lambda: available)
    chosen, note = _engine.automatic_grid_refinement(W7X_SIZES)
    assert chosen == refinement
    assert (note is None) == (refinement == 5)
    if note:
        assert f"lowered from 5 to {refinement}" in note and "0.6 GB" in note


def pretend_available_memory(n_bytes):
    from quor import _engine

    _engine.available_memory = lambda: n_bytes


def test_a_coarser_load_for_lack_of_memory_is_reported_in_the_result(shared_data):
    path = shared_data / "wout_circular_tokamak.nc"
    with Worker() as w:
        w.call(pretend_available_memory, 1e6)  # no refinement fits: the coarsest
        r = quor.compute(path, 0.5, worker=w, field="splines", **FAST)
    assert "Boozer grid refinement 1" in r.surface
    assert any("lowered from 5 to 1" in line for line in r.warnings)


def test_candidates_after_a_passing_one_are_checked_before_their_bounce_integrals(monkeypatch):
    """Once a helicity candidate has passed every check, one that fails a
    check can no longer be chosen: each further candidate is checked first
    without its bounce integrals and computed only when it passes. The
    choice is the one that computing every candidate gives. (The library is
    replaced by a stand-in: (1, 5) fails a check, (1, 0) passes and lies
    closest to the grid average.)"""
    from quor import _choose, _engine
    from quor._worker import CallOutput

    trapped = {(0, 5): 0.505, (1, 5): 0.5101, (1, 0): 0.5102}
    failing = {(1, 5): 1}

    def run(check_first):
        calls = []

        def isolated_call(func, key, helicity, options):
            calls.append((func.__name__, helicity))
            failed = failing.get(helicity, 0)
            output = CallOutput(stdout="non-vanishing sin part of delta eta" if failed else "")
            if func is _engine._check_only:
                return (failed if check_first else 0), output
            return Result(trapped_fraction=trapped[helicity], failed_checks=failed), output

        monkeypatch.setattr(_engine, "isolated_call", isolated_call)
        prep = _engine.Prepared(
            key=("stand-in",), field=None, view_field=None, nfp=5, iota=0.9, covariant=(0.0, 1.0),
            psi_tor_edge=1.0, major_radius=5.0, sign_sqrtg=-1, grad_s_assumed=False,
            view=_choose.ViewChoice(), b_grid=np.ones((4, 4)), trapped_fraction_grid=0.5103,
            candidates=[(0, 5), (1, 5), (1, 0)], surface="stand-in")
        _engine._choose_helicity(prep, MIRROR, 0.25, _engine.Options())
        return calls, prep

    calls, prep = run(check_first=True)
    assert calls == [("_attempt", (0, 5)), ("_check_only", (1, 5)), ("_check_only", (1, 0)),
                     ("_attempt", (1, 0))]
    assert prep.attempts == [((0, 5), "passed"), ((1, 5), "failed checks: sine part of delta eta"),
                             ((1, 0), "passed")]
    every, prep_every = run(check_first=False)
    assert ("_attempt", (1, 5)) in every
    assert prep.helicity == prep_every.helicity == (1, 0)
    assert prep.result.trapped_fraction == prep_every.result.trapped_fraction


@pytest.mark.parametrize("field, told", [("splines", True), ("equilibrium", False)])
def test_a_scan_tells_its_worker_the_surfaces_to_form_together_only_on_the_library_splines(
        monkeypatch, field, told):
    """Forming several surfaces in one pass is a property of the library's
    splines: a scan on them tells the worker what comes next; on the
    equilibrium's own |B| it tells nothing and transforms nothing on the way."""
    from quor import _compute, _engine, examples

    calls = []

    class Recorder:
        def call(self, fn, *args):
            calls.append((fn, args))

    transformed = []
    real_read = _compute._read_file
    monkeypatch.setattr(_compute, "_read_file",
                        lambda source, transform=False: transformed.append(transform)
                        or real_read(source, transform=transform))
    _compute.expect_surfaces(Recorder(), examples.precise_qa(), [0.2, 0.5, 0.8], field)
    assert calls == ([(_engine.expect_surfaces, ([0.2, 0.5, 0.8],))] if told else [])
    assert True not in transformed


def test_threads_asking_for_one_file_at_once_share_one_read(monkeypatch, tmp_path):
    """The threads of a parallel scan ask for the file together: one reads
    (a wout file's Boozer transform takes about a second) while the others
    wait and take its result; a read that fails is not kept, and every
    thread that asked sees the failure instead of waiting for ever."""
    import threading
    import time

    from quor import _boozer_transform, _compute

    path = tmp_path / "wout_test.nc"
    path.write_bytes(b"stand-in")  # the file's identity keys the cache; the read is faked
    reads = []
    fail = [False]

    def slow_transform(source, *args, **kwargs):
        reads.append(source)
        time.sleep(0.3)
        if fail[0]:
            raise ValueError(f"{source}: not a wout file")
        return object()

    monkeypatch.setattr(_boozer_transform, "transform_wout", slow_transform)
    monkeypatch.setattr(_compute, "_read_cache", type(_compute._read_cache)())

    def ask_together(count=3):
        got = [None] * count

        def ask(k):
            try:
                got[k] = _compute._read_file(path, transform=True)
            except ValueError as exc:
                got[k] = exc

        threads = [threading.Thread(target=ask, args=(k,)) for k in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=30)
        assert not any(thread.is_alive() for thread in threads)
        return got

    got = ask_together()
    assert len(reads) == 1 and got[0] is got[1] is got[2] is not None
    assert not _compute._read_busy

    reads.clear()
    monkeypatch.setattr(_compute, "_read_cache", type(_compute._read_cache)())
    fail[0] = True
    got = ask_together()
    assert all(isinstance(g, ValueError) and "not a wout file" in str(g) for g in got)
    assert len(reads) >= 1 and not _compute._read_cache and not _compute._read_busy


def test_a_file_reached_through_a_link_is_named_by_its_resolved_path_on_either_field(tmp_path):
    """Results name the file itself, not the link it was reached through,
    on the equilibrium's own |B| as on the library's splines."""
    from conftest import data_file
    from quor import _compute

    target = data_file("wout_circular_tokamak.nc")
    link = tmp_path / "linked"
    link.symlink_to(target.parent, target_is_directory=True)
    via_link = link / target.name
    for field in ("splines", "equilibrium"):
        assert _compute._resolve_source(via_link, field).path == str(target.resolve())
