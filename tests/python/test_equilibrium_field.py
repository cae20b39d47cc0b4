"""The default field of a VMEC file: the equilibrium's own |B| (VMEC's bmnc)
in Boozer angles.

- quor.compute's f_t on VMEC's half-grid surfaces agrees to 5e-4 with an
  independent grid average over VMEC's bmnc on VMEC's own angular grid
  (weight |sqrt g| from gmnc; no transform, no radial interpolation): a few
  representative radii per file here, the half-grid surfaces nearest
  s = 0.05, 0.10, ..., 0.95 on every public wout with QUOR_RUN_SLOW=1;
- the Boozer harmonics agree with booz_xform's transform of the same file;
- the radial representation (odd-m harmonics splined as B_mn / rho)
  predicts a left-out half-grid surface near the axis better than a spline
  of B_mn itself;
- s below the first and above the last half-grid surface computes, with a
  warning; field="splines" keeps the library's transform.
"""
import dataclasses
import os

import numpy as np
import pytest

import quor
from quor import _boozer_transform, _vmec_average

QA = "wout_LandremanPaul2021_QA_reactorScale_lowres_reference.nc"
QH = "wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc"
QI = "wout_QI_nfp2_newNT_opt_hires.nc"
LI383 = "wout_li383_1.4m.nc"
W7X = "wout_w7x_standardConfig.nc"
CIRC = "wout_circular_tokamak.nc"
UPDOWN = "wout_up_down_asymmetric_tokamak.nc"
LSP = "wout_LandremanSenguptaPlunk_section5p3.nc"
# Every public wout but wout_li383_low_res_reference.nc (mpol 4, ntor 3,
# ns 16): its own Jacobian gmnc and the Boozer Jacobian (G + iota I)/B^2 of
# its bmnc disagree by 5 % at s = 0.5 and 11 % at 0.9 (far from force
# balance), so the two flux-surface averages differ by up to 9e-4 in f_t
# whatever the transform (booz_xform: 1.2e-3 at 16 x 12 and beyond).
ALL_WOUT = [QA, QH, QI, LI383, W7X, CIRC, UPDOWN, LSP, "wout_ITERModel_reference.nc",
            "wout_circular_tokamak_aspect_100_reference.nc"]
# Surfaces where the field agrees (its own grid average within FIELD_TOLERANCE
# of VMEC's) but the flock at the default 300 lines does not reach 5e-4:
# (file, half-grid s) -> the flock's tolerance there, and why.
FLOCK_EXCEPTIONS = {
    (LI383, 0.4479): (1e-3, "iota 0.5435 taken as a rational of 300 lines: f_t 5.4e-4 off, "
                            "its grid average 4.6e-5; 600 lines give 1.8e-4"),
}

# Representative (file, target s): near the axis where quor's splines of R,
# Z and lambda differed most from VMEC's |B|, mid radius, near the edge,
# the coarse radial grids (li383, the ns = 17 tokamaks) and the files
# without stellarator symmetry.
FAST_CASES = [(QA, 0.05), (QA, 0.1), (LI383, 0.05), (LI383, 0.8), (QH, 0.05), (QI, 0.95),
              (W7X, 0.5), (CIRC, 0.05), (UPDOWN, 0.2), (LSP, 0.5)]

TOLERANCE = 5e-4
# The grid average of the package's field itself against VMEC's (booz_xform
# at twice the file's resolution: 2.8e-4 at worst).
FIELD_TOLERANCE = 3e-4


def _half_grid(path, target):
    import netCDF4

    with netCDF4.Dataset(path) as nc:
        ns = int(nc.variables["ns"][:])
    return _vmec_average.half_grid_surfaces(ns, [target])[0]


def _check_f_t(path, targets):
    import netCDF4

    with netCDF4.Dataset(path) as nc:
        ns = int(nc.variables["ns"][:])
    surfaces = sorted(set(_vmec_average.half_grid_surfaces(ns, targets)))
    reference = _vmec_average.vmec_trapped_fraction(path, [j for _, j in surfaces])
    table = quor.scan(path, [s for s, _ in surfaces], progress=False)
    assert not table.failed, [r.error for r in table.failed]
    off = []
    for (s, _), ref, r in zip(surfaces, reference, table):
        assert r.settings["field"] == "equilibrium"
        field = (r.omnigeneity.trapped_fraction_grid - ref) / ref
        if abs(field) > FIELD_TOLERANCE:
            off.append(f"s = {s:.4f}: the field's grid average {field:+.1e} off")
        rel = (r.trapped_fraction - ref) / ref
        limit = FLOCK_EXCEPTIONS.get((path.name, round(s, 4)), (TOLERANCE,))[0]
        if abs(rel) > limit:
            off.append(f"s = {s:.4f}: f_t {r.trapped_fraction:.6f}, grid average {ref:.6f} ({rel:+.1e})")
    assert not off, off


@pytest.mark.parametrize("name, target", FAST_CASES)
def test_f_t_agrees_with_the_grid_average_over_vmecs_own_field(shared_data, name, target):
    pytest.importorskip("netCDF4")
    _check_f_t(shared_data / name, [target])


@pytest.mark.skipif(not os.environ.get("QUOR_RUN_SLOW"), reason="slow: set QUOR_RUN_SLOW=1")
@pytest.mark.parametrize("name", ALL_WOUT)
def test_f_t_agrees_on_every_half_grid_surface_from_005_to_095(shared_data, name):
    pytest.importorskip("netCDF4")
    if not (shared_data / name).exists():
        pytest.skip(f"{name} absent from the shared data")
    _check_f_t(shared_data / name, _vmec_average.TARGETS)


@pytest.mark.parametrize("name", [QA, UPDOWN, LSP])
def test_harmonics_agree_with_booz_xform(shared_data, name):
    """Every Boozer harmonic of |B|, R, Z and nu on the innermost, a middle
    and the outermost half-grid surface, at the same (mboz, nboz): to 1e-7
    of B_00 (R, Z: 1e-7 m, except the innermost surface, where R and Z are
    brought from the full grid to the half grid as X_mn / rho for odd m).
    Inside they agree to round-off; on the outermost surfaces, where lambda
    is largest, the default grid of the integrals leaves up to 1e-7 of B_00
    in the highest harmonics (a grid three times finer agrees with
    booz_xform to round-off there too)."""
    booz_xform = pytest.importorskip("booz_xform", reason="booz_xform is not installed")
    path = str(shared_data / name)
    ours = _boozer_transform.transform_wout(path)
    rows = [0, len(ours.s) // 2, len(ours.s) - 1]
    bx = booz_xform.Booz_xform()
    bx.verbose = 0
    bx.read_wout(path)
    bx.mboz, bx.nboz = ours.mboz, ours.nboz
    bx.compute_surfs = rows
    bx.run()
    index = {(m, n): k for k, (m, n) in enumerate(zip(ours.m.tolist(), ours.n.tolist()))}
    modes = [index[(int(m), int(n) // ours.nfp)] for m, n in zip(bx.xm_b, bx.xn_b)]
    assert len(modes) == len(ours.m)
    pairs = [("b_cos", "bmnc_b", 1.0), ("shift_sin", "numns_b", -1.0)]
    if ours.lasym:
        pairs += [("b_sin", "bmns_b", 1.0), ("shift_cos", "numnc_b", -1.0)]
    for k, j in enumerate(rows):
        b00 = ours.b_cos[j, index[(0, 0)]]
        for mine, theirs, sign in pairs:
            expected = sign * np.asarray(getattr(bx, theirs))[:, k]
            assert np.max(np.abs(getattr(ours, mine)[j, modes] - expected)) < 1e-7 * b00, (mine, j)
        assert ours.iota[j] == pytest.approx(bx.iota[j], abs=1e-14)
        if j > 0:
            for mine, theirs in (("r_cos", "rmnc_b"), ("z_sin", "zmns_b")):
                expected = np.asarray(getattr(bx, theirs))[:, k]
                assert np.max(np.abs(getattr(ours, mine)[j, modes] - expected)) < 1e-7, (mine, j)


@pytest.mark.parametrize("name", [QA, LI383, CIRC])
def test_odd_m_splined_over_rho_predicts_a_left_out_surface_near_the_axis(shared_data, name):
    """Leave out the second or third half-grid surface: the spline of
    B_mn / rho^(m mod 2) through the others predicts it to 1e-4 of B_00 and
    better than a spline of B_mn itself, which misses the rho^m of the odd
    harmonics."""
    from scipy.interpolate import CubicSpline

    spectra = _boozer_transform.transform_wout(shared_data / name)
    s, b = spectra.s, spectra.b_cos
    for left_out in (1, 2):
        keep = np.arange(len(s)) != left_out
        errors = {}
        for label, power in (("parity", np.where(spectra.m % 2 == 1, 0.5, 0.0)),
                             ("plain", np.zeros(len(spectra.m)))):
            scaled = b / s[:, None] ** power
            guess = CubicSpline(s[keep], scaled[keep], axis=0)(s[left_out]) * s[left_out] ** power
            errors[label] = np.max(np.abs(guess - b[left_out])) / b[left_out, 0]
        assert errors["parity"] < 1e-4 and errors["parity"] < errors["plain"], errors


def test_the_splines_pass_through_the_half_grid_surfaces(shared_data):
    spectra = _boozer_transform.transform_wout(shared_data / LI383)
    j = 7
    surface, where = spectra.surface(float(spectra.s[j]))
    assert np.allclose(surface.b_mn, spectra.b_cos[j], rtol=0, atol=1e-12)
    assert surface.iota == pytest.approx(spectra.iota[j], abs=1e-13)
    assert "on VMEC's half-grid surface 9 of 49" in where


@pytest.mark.parametrize("s, phrase", [(0.005, "below VMEC's first half-grid surface"),
                                       (1.0, "above VMEC's last half-grid surface")])
def test_beyond_the_half_grid_computes_with_a_warning(shared_data, s, phrase):
    r = quor.compute(shared_data / QA, s)
    assert r.error is None and 0.0 < r.trapped_fraction < 1.0
    assert any(phrase in w for w in r.warnings), r.warnings
    assert phrase in r.surface


def test_the_field_option(shared_data):
    with pytest.raises(ValueError, match="unknown field 'vmec'"):
        quor.compute(shared_data / QA, 0.5, field="vmec")
    r = quor.compute(shared_data / CIRC, 0.5, field="splines", grid_refinement=3)
    assert r.settings["field"] == "splines" and r.settings["grid_refinement"] == 3
    assert "splined across the file's 17 surfaces" in r.surface
    r = quor.compute(shared_data / CIRC, 0.5, grid_refinement=3)
    assert r.settings["field"] == "equilibrium" and r.settings["mboz"] == 16
    assert any("grid_refinement = 3 is not used" in w for w in r.warnings)


def test_a_file_without_the_half_grid_spectra_names_what_is_missing(tmp_path):
    """A wout without bsubumnc cannot give the equilibrium field: the error
    names the variable and the field that does without it."""
    netCDF4 = pytest.importorskip("netCDF4")
    from conftest import data_file

    path = tmp_path / "wout_no_bsubumnc.nc"
    with netCDF4.Dataset(data_file("wout_li383_low_res_reference.nc")) as src, \
            netCDF4.Dataset(path, "w") as dst:
        for name, dim in src.dimensions.items():
            dst.createDimension(name, len(dim))
        for name, var in src.variables.items():
            if name != "bsubumnc":
                dst.createVariable(name, var.datatype, var.dimensions)[:] = var[:]
    with pytest.raises(quor.FileFormatError, match="'bsubumnc' is missing: .*field='splines'"):
        quor.compute(path, 0.5)


def test_a_boundary_that_symmetry_maps_onto_itself_is_not_decided_by_rounding(shared_data):
    """The precise QA at s = 0.3: one boundary between consecutive wells lies
    between two maxima of B that are mirror images of each other, equal to
    the last bit. Whichever the library's wells pick there, and however the
    last bits of B fall (each amplitude moved by a few ulps), the tiled
    construction recognises the tie, leaves the short stretch between the
    two out of both wells, and the flock stays the library's and symmetric:
    the same flock, coverage and trust on every perturbation."""
    spectra = _boozer_transform.transform_wout(shared_data / QA)
    surface, _ = spectra.surface(0.3)
    rng = np.random.default_rng(3)
    seen = []
    for scale in (0.0, 4e-16, 1e-15, 3e-15):
        b = np.asarray(surface.b_mn) * (1.0 + scale * rng.standard_normal(len(surface.b_mn)))
        r = quor.compute(dataclasses.replace(surface, b_mn=b.tolist()))
        om = r.omnigeneity
        seen.append((om.flock, om.moved_boundaries, r.trusted["lambda_a"].ok,
                     r.trusted["d_a"].ok))
        assert om.sine_part_aspect_ratio < 0.01 * om.sine_part_limit, (scale, om)
    assert seen == [("library", 0, True, True)] * 4
