"""The bootstrap current from kinetic profiles: the drift-kinetic benchmark
on the precise QA, the textbook tokamak limit, the independence of the
convention, the coefficient against collisionality, and the outputs."""
import csv
import json
import math

import numpy as np
import pytest

import quor
from quor import FourierSurface
from conftest import TEST_DATA, data_file

QA_PROFILES = dict(ne=[4.13e20, 0, 0, 0, 0, -4.13e20], te=[12e3, -12e3], ti=[12e3, -12e3])


def sfincs_table():
    rows = [line for line in (TEST_DATA / "sfincs_jdotb_precise_qa.csv").read_text().splitlines()
            if not line.startswith("#")]
    data = np.array([[float(x) for x in line.split(",")] for line in rows[1:]])
    return data[:, 0], data[:, 1]


@pytest.fixture(scope="module")
def qa_table():
    path = data_file("wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc")
    return quor.bootstrap(path, quor.Profiles(**QA_PROFILES), "0.025:0.975:39", jobs=2, progress=False)


def test_precise_qa_agrees_with_sfincs(qa_table):
    s, sfincs = sfincs_table()
    assert np.allclose(qa_table.column("s"), s, rtol=0, atol=1e-12)
    jdotb = qa_table.column("jdotb")
    # the 37 interior points, sign included (SFINCS's <j.B> is negative here)
    relative = np.abs(jdotb / sfincs - 1)[1:-1]
    assert np.all(np.sign(jdotb) == np.sign(sfincs))
    assert np.median(relative) <= 0.035
    assert np.max(relative) <= 0.10


def test_precise_qa_current_profile(qa_table):
    current = qa_table.column("current")
    # the enclosed current grows monotonically from the axis; signed as
    # VMEC's ctor, opposite to <j.B> on this equilibrium (signgs = -1, G > 0)
    assert np.all(np.diff(np.abs(current)) > 0) and np.all(current < 0)
    assert qa_table.total_current == current[-1]
    vmec = qa_table.vmec_current()
    assert vmec["pcurr_type"] == "cubic_spline_i" and vmec["ac_aux_s"][0] == 0 and vmec["ac_aux_f"][0] == 0
    assert vmec["ac_aux_f"][1:] == list(current) and vmec["curtor"] == current[-1]
    assert "CURTOR = " in qa_table.vmec_namelist()


def test_offsets_hold_and_can_be_switched_off(qa_table):
    rows = list(qa_table)
    # nu*_th climbs above 1 at the edge: the offsets stop holding there
    assert all(r.offsets_valid for r in rows[:-2]) and not any(r.offsets_valid for r in rows[-2:])
    omnigenous = quor.BootstrapTable.from_results(qa_table.results, quor.Profiles(**QA_PROFILES), offsets=False)
    assert all(r.g_eff == r.g for r in omnigenous)
    # the offsets of this precise QA are tiny (Lambda_A, Lambda_B ~ 1e-6 m)
    np.testing.assert_allclose(omnigenous.column("jdotb"), qa_table.column("jdotb"), rtol=1e-4)
    assert all(r.g_eff == r.g for r in rows[-2:])


def test_coefficient_against_collisionality(qa_table):
    r = qa_table.results[20]
    nu = np.logspace(-9, -1, 9)
    value = r.bootstrap_coefficient(nu)
    assert value.shape == nu.shape
    assert np.all(np.isnan(value[nu < r.nu_star_crit])) and np.all(np.isfinite(value[nu >= r.nu_star_crit]))
    # the boundary layer lowers |lambda_bB| as sqrt(nu*) (Lambda_S against lambda_LC)
    assert r.lambda_s * r.lambda_lc < 0
    assert abs(r.bootstrap_coefficient(1e-2)) < abs(r.bootstrap_coefficient(1e-4)) < abs(r.lambda_lc)
    assert math.isnan(r.bootstrap_coefficient(r.nu_star_crit / 2))


def test_tables_are_written_whole(qa_table, tmp_path):
    text = qa_table.to_csv(tmp_path / "b.csv")
    rows = list(csv.DictReader(text.splitlines()))
    assert len(rows) == 39 and float(rows[5]["jdotb"]) == qa_table[5].jdotb
    data = json.loads(qa_table.to_json(tmp_path / "b.json"))
    assert data["total_current"] == qa_table.total_current and len(data["results"]) == 39
    assert sorted(p.name for p in tmp_path.iterdir()) == ["b.csv", "b.json"]


# A quasi-axisymmetric surface and two images of it: the origin moved to the
# maximum, and the field direction reversed (G, I and the flux change sign).
QS = FourierSurface(m=[0, 1, 1], n=[0, 0, 1], b_mn=[1.0, -0.1, -0.002], b_theta_covariant=0.02,
                    b_phi_covariant=1.0, nfp=3, iota=0.42, psi_tor_edge=0.05, major_radius=1.0,
                    grad_s_mn=[4.0, 0.2, 0.0], s=0.5)


def moved(surface):
    return FourierSurface(**{**surface.__dict__, "b_mn": [
        x * (-1) ** (m + n) for m, n, x in zip(surface.m, surface.n, surface.b_mn)]})


REVERSED = FourierSurface(**{**QS.__dict__, "b_theta_covariant": -0.02, "b_phi_covariant": -1.0,
                             "psi_tor_edge": -0.05})


def test_convention_images_give_the_same_current():
    profiles = quor.Profiles([1e20, 0, -1e20], [3e3, -3e3], [3e3, -3e3])
    tables = [quor.bootstrap(surface, profiles, 0.5, max_n_fieldlines=24, n_eta=100, progress=False)
              for surface in (QS, moved(QS), REVERSED)]
    jdotb = [t[0].jdotb for t in tables]
    assert jdotb[1] == pytest.approx(jdotb[0], rel=1e-8) and jdotb[2] == pytest.approx(jdotb[0], rel=1e-8)
    # g = G/iota follows the user's field direction; <j.B> does not
    assert tables[0][0].g == pytest.approx(1.0 / 0.42, rel=1e-10)
    assert tables[2][0].g == pytest.approx(-1.0 / 0.42, rel=1e-10)
    # one surface: no current profile, and the table says so
    assert tables[0].total_current is None and tables[0].notes


def test_large_aspect_ratio_tokamak_gives_the_textbook_collisionless_limit():
    """R = 200 m, a = 2 m: f_t = 1.46 sqrt(eps), g = G/iota, nu* -> 0."""
    netCDF4 = pytest.importorskip("netCDF4")
    from quor import _redl

    path = data_file("wout_circular_tokamak_aspect_100_reference.nc")
    s = 0.5
    # a hot, thin plasma: nu_e* ~ 6e-5
    profiles = quor.Profiles([2e16, -1e16], [2e5, -1e5], [2e5, -1e5])
    row = quor.bootstrap(path, profiles, [s], grid_refinement=2, max_n_fieldlines=24, n_eta=200,
                         progress=False)[0]
    with netCDF4.Dataset(path) as d:
        ns = int(d["ns"][()])
        s_half = (np.arange(1, ns) - 0.5) / (ns - 1)
        g_file = np.interp(s, s_half, d["bvco"][1:])
        iota = np.interp(s, np.linspace(0, 1, ns), d["iotaf"][:])
        psi_a = int(d["signgs"][()]) * float(d["phi"][-1]) / (2 * math.pi)
    f_t = 1.46 * math.sqrt(2.0 * math.sqrt(s) / 200.0)
    e = 1.602176634e-19
    ne, te, dne, dte = 1.5e16, 1.5e5, -1e16, -1e5
    textbook = -(g_file / iota / psi_a) * (
        _redl.l31(f_t, 0, 1) * e * 2 * (dne * te + ne * dte)
        + _redl.l32(f_t, 0, 1) * e * ne * dte + _redl.l34(f_t, 0, 1) * _redl.alpha(f_t, 0, 1) * e * ne * dte)
    # g holds the flock's rational approximation of iota (24 lines here)
    assert row.nu_star_e < 1e-4 and row.g == pytest.approx(g_file / iota, rel=3e-3)
    # collisions lower |<j.B>| by about 0.7 sqrt(nu_e*) = 0.5 %
    assert row.jdotb == pytest.approx(textbook, rel=1e-2)


@pytest.mark.parametrize("profiles, message", [
    (dict(ne=[4.13, 0, -4.13], te=[1e3], ti=[1e3]), "profile ne"),
    (dict(ne=[4e20], te=[1e3], ti=np.c_[np.linspace(0, 0.5, 6), np.full(6, 1e3)]), "profile ti: the table covers"),
])
def test_bad_profiles_refused_before_any_computation(monkeypatch, profiles, message):
    from quor import _scan

    monkeypatch.setattr(_scan, "scan", lambda *a, **k: pytest.fail("computed with bad profiles"))
    with pytest.raises(ValueError, match=message):
        quor.bootstrap(QS, quor.Profiles(**profiles), 0.7)


def test_pictures(qa_table):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    surfaces = qa_table.results[::10]
    fig, ax = quor.plot_bootstrap_coefficient(surfaces)
    # per surface: the curve, the lambda_LC line and the nu*_crit dot
    assert len(ax.get_lines()) == 3 * len(surfaces) and ax.get_xscale() == "log"
    plt.close(fig)
    s, sfincs = sfincs_table()
    fig, axes = quor.plot_bootstrap(qa_table, reference=(s, sfincs, "SFINCS"))
    labels = [line.get_label() for line in axes[0].get_lines()]
    assert "SFINCS" in labels and "offsets do not hold (omnigenous value)" in labels
    plt.close(fig)


def test_connection_length_between_the_bounding_maxima(qa_table):
    # nearly quasi-symmetric: about R/|iota - N| (the maxima of this precise QA
    # sit within 4e-4 of one poloidal turn apart)
    for r in qa_table.results[::9]:
        assert r.connection_length == pytest.approx(r.major_radius / abs(r.iota), rel=1e-3)
    # quasi-isodynamic: one field period between the maxima, R/N_fp
    qi = quor.compute(data_file("wout_QI_nfp2_newNT_opt_hires.nc"), 0.5, max_n_fieldlines=48)
    assert qi.helicity == (0, 2) and qi.connection_length == pytest.approx(qi.major_radius / 2, rel=1e-6)
