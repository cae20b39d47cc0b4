"""quor.compute on Boozer-coordinate files (boozmn, .bc): recognised by
content, one of the file's surfaces or a spline across them, f_t against an
independent grid average of the file's own spectrum, the same surface through
the VMEC route and through its boozmn file, and failed surfaces in a scan."""
import csv
import io
import shutil

import numpy as np
import pytest

import _quor
import quor
from quor import _readers
from quor._compute import compute_surfaces
from quor._worker import Worker
from test_cli import quor_command
from test_readers import bc_text, data_file, grid_trapped_fraction, synthesize


# A FourierSurface with |grad s| modes needs the library's Fourier field that
# carries them.
needs_surface_field = pytest.mark.skipif(
    not hasattr(_quor, "quor_fourier_surface_field_init"),
    reason="this _quor has no Fourier field with |grad s| modes (quor_fourier_surface_field_init)",
)


@pytest.fixture(scope="module")
def worker():
    with Worker() as w:
        yield w


def grid_average_grad_s(surface, n_grid=128):
    """<|grad s|> with the Boozer weight 1/B^2, from the surface's modes."""
    theta = np.linspace(0, 2 * np.pi, n_grid, endpoint=False)
    phi = np.linspace(0, 2 * np.pi / surface.nfp, n_grid, endpoint=False)
    B = synthesize(surface.m, surface.n, surface.nfp, surface.b_mn, surface.b_mn_sin, theta, phi)
    grad_s = synthesize(surface.m, surface.n, surface.nfp, surface.grad_s_mn,
                        surface.grad_s_mn_sin, theta, phi)
    return np.sum(grad_s / B**2) / np.sum(1 / B**2)


@needs_surface_field
@pytest.mark.parametrize("name, s", [
    ("boozmn_li383_1.4m.nc", 0.489583),
    ("boozmn_circular_tokamak.nc", 0.46875),
    ("w7x-sc1.bc", 0.25),
])
def test_trapped_fraction_matches_grid_average(worker, name, s):
    path = data_file(name)
    result = quor.compute(path, s, worker=worker)
    surface, where = _readers.read(path).surface(s)
    assert result.error is None and result.failed_checks == 0
    assert result.source == path and result.surface == where
    assert result.s == surface.s and result.iota == surface.iota
    assert result.grad_s_assumed is False
    assert result.trapped_fraction == pytest.approx(grid_trapped_fraction(surface), rel=5e-4)
    # The flock averages |grad s| from the file's geometry, not the placeholder 1.
    assert result.surface_averages.nabla_s == pytest.approx(grid_average_grad_s(surface), rel=2e-3)


@needs_surface_field
@pytest.mark.parametrize("wout, boozmn, s, asymmetric", [
    ("wout_li383_1.4m.nc", "boozmn_li383_1.4m.nc", 0.489583, False),
    # B is lowest away from the symmetric points: the origin moves to the
    # minimum of B; strict refuses (the symmetry check fails).
    ("wout_up_down_asymmetric_tokamak.nc", "boozmn_up_down_asymmetric_tokamak.nc", 0.46875, True),
])
@pytest.mark.parametrize("field, tolerance, grad_s_tolerance", [("splines", 0.02, 2e-3),
                                                               ("equilibrium", 1e-5, 1e-5)])
def test_same_surface_through_wout_and_boozmn(worker, wout, boozmn, s, asymmetric, field, tolerance,
                                              grad_s_tolerance):
    """The VMEC route with field="splines" splines and transforms the wout
    file in the library, the boozmn route reads the Fortran transform's
    spectra (with their sine parts for the asymmetric tokamak); they differ
    only in the resolution of the spectra. With the default field (the
    package's transform of VMEC's own |B|, the one booz_xform transforms)
    the two routes agree to 1e-5 (measured: 2e-7)."""
    wout, boozmn = data_file(wout), data_file(boozmn)
    if asymmetric:
        with pytest.raises(quor.NotOmnigenousError, match="stellarator symmetry"):
            quor.compute(boozmn, s, worker=worker, strict=True)
    from_boozmn = quor.compute(boozmn, s, worker=worker)
    with Worker() as vmec:
        from_wout = quor.compute(wout, from_boozmn.s, worker=vmec, field=field)
    for result in (from_boozmn, from_wout):
        assert ("origin moved to the minimum of B" in result.view) == asymmetric
        assert (result.omnigeneity.failed_checks == ("stellarator symmetry",)) == asymmetric
        assert result.trusted["trapped_fraction"].ok and result.trusted["lambda_lc"].ok
        assert ("stellarator symmetry" in result.trusted["d_b"].reason) == asymmetric
    assert from_boozmn.helicity == from_wout.helicity
    for name in ("dr_datheta", "lambda_lc"):
        assert getattr(from_boozmn, name) == pytest.approx(getattr(from_wout, name), rel=tolerance), name
    assert from_boozmn.surface_averages.nabla_s == pytest.approx(
        from_wout.surface_averages.nabla_s, rel=grad_s_tolerance)


@needs_surface_field
@pytest.mark.parametrize("s", [0.4949, 0.75])
def test_w7x_outer_surfaces_are_not_omnigenous_enough_when_strict(worker, s):
    """Beyond s = 0.25 the library's W7-X flock fails the deviation's
    symmetry check (sine part of delta eta): strict mode refuses, strict
    unsafe mode computes with the failed checks counted, and f_t then departs
    from the grid average by about 1e-3 (2.6e-3 at s = 0.75), more field
    lines do not close the gap."""
    path = data_file("w7x-sc1.bc")
    with pytest.raises(quor.NotOmnigenousError, match="sine part of delta eta") as error:
        quor.compute(path, s, worker=worker, strict=True)
    assert str(error.value).startswith(f"{path} at s = {s}: no helicity candidate")
    result = quor.compute(path, s, unsafe=True, worker=worker, strict=True)
    surface, _ = _readers.read(path).surface(s)
    assert result.failed_checks > 0 and result.omnigeneity is None and result.trusted == {}
    assert result.trapped_fraction == pytest.approx(grid_trapped_fraction(surface), rel=5e-3)


@needs_surface_field
@pytest.mark.parametrize("s", [0.4949, 0.75])
def test_w7x_outer_surfaces_compute_with_flags(worker, s):
    """By default the wells tile the lines: f_t is the grid average's, and the
    flags say which coefficients the sub-wells of the coil ripple and the
    re-assigned stretches leave untrusted."""
    path = data_file("w7x-sc1.bc")
    result = quor.compute(path, s, worker=worker)
    surface, _ = _readers.read(path).surface(s)
    o = result.omnigeneity
    assert result.error is None and o.flock == "tiled" and o.moved_boundaries > 0
    assert o.coverage_library < 0.98 and o.coverage > 1 - 1e-6 and not o.failed_checks
    assert result.trapped_fraction == pytest.approx(grid_trapped_fraction(surface), rel=1e-4)
    for name in ("trapped_fraction", "lambda_lc", "lambda_s"):
        assert result.trusted[name].ok, result.trusted[name].reason
    for name in ("remainder", "lambda_a", "lambda_b", "nu_star_crit", "d_a", "d_b"):
        assert not result.trusted[name].ok and "sub-well" in result.trusted[name].reason
    assert result.untrusted == "remainder lambda_a lambda_b nu_star_crit d_a d_b"


@needs_surface_field
def test_scan_over_a_file_keeps_going(tmp_path, worker):
    path = tmp_path / "torus.bc"
    path.write_text(bc_text())
    listed = [f.s for f in quor.surfaces(path)]
    results = compute_surfaces(str(path), listed + [0.5], worker=worker)
    assert [r.s for r in results] == listed + [0.5]
    assert all(r.error is None for r in results[:-1])
    assert results[-1].error.startswith("ValueError: " + str(path) + ": no surface at s = 0.5")
    assert "pass interpolate=True" in results[-1].error
    # Between the surfaces with interpolate=True.
    between = compute_surfaces(str(path), [0.5], interpolate=True, worker=worker)[0]
    assert between.error is None and between.s == 0.5
    assert "cubic spline in s across the file's 4 surfaces" in between.surface
    nodes = [r.trapped_fraction for r in results[1:3]]
    assert min(nodes) < between.trapped_fraction < max(nodes)


def test_bad_files_raise_naming_the_file(tmp_path):
    bad = tmp_path / "cut.bc"
    bad.write_text("\n".join(bc_text().splitlines()[:30]) + "\n")
    with pytest.raises(ValueError, match=f"^{bad}: the file ends after 2 of its 4 surface blocks"):
        quor.compute(bad, 0.2)
    cut = tmp_path / "boozmn_cut.nc"
    source = data_file("boozmn_li383_low_res.nc")
    shutil.copy(source, cut)
    cut.write_bytes(cut.read_bytes()[:100000])
    with pytest.raises(ValueError, match="truncated or corrupt"):
        quor.compute(cut, 0.1)
    # a cut VMEC file (inside lmns), which the netCDF library read with zeros
    cut_wout = tmp_path / "wout_cut.nc"
    with open(data_file("wout_li383_low_res_reference.nc"), "rb") as f:
        cut_wout.write_bytes(f.read()[:28000])
    with pytest.raises(ValueError, match=f"^{cut_wout}: the netCDF file is truncated or corrupt: "
                                         "the data of variable 'lmns' end at byte 28760, but "
                                         "the file has 28000 bytes"):
        quor.compute(cut_wout, 0.5)
    other = tmp_path / "other.txt"
    other.write_text("1 2 3\n")
    with pytest.raises(ValueError, match="not a netCDF file .*, nor a .bc Boozer-coordinate"):
        quor.compute(other, 0.5)


@needs_surface_field
def test_every_surface_of_a_file(tmp_path):
    """'all' scans the surfaces the file lists; in a batch, a file whose
    surfaces cannot be listed is an entry carrying the reason."""
    path = tmp_path / "torus.bc"
    path.write_text(bc_text())
    listed = [f.s for f in quor.surfaces(path)]
    table = quor.scan(path, "all", progress=False)
    assert [r.s for r in table] == listed and all(r.error is None for r in table)
    assert [r.surface for r in table][1].startswith("surface 2 of 4 of the file")
    missing = tmp_path / "missing.bc"
    table = quor.batch([missing, path], "all", progress=False)
    assert [r.s for r in table] == [None] + listed
    assert table[0].error.startswith("FileNotFoundError") and str(missing) in table[0].error

    out = quor_command("scan", str(path), "--s", "all", "--csv", "-", "--no-progress")
    assert out.returncode == 0, out.stderr
    rows = list(csv.DictReader(line for line in io.StringIO(out.stdout) if not line.startswith("#")))
    assert [float(row["s"]) for row in rows] == listed
    assert [float(row["f_t"]) for row in rows] == [r.trapped_fraction for r in table[1:]]
    off_grid = quor_command("run", str(path), "--s", "0.5", "--json")
    # the command line names its own flag
    assert off_grid.returncode != 0 and "pass --interpolate" in off_grid.stderr and "=True" not in off_grid.stderr
    between = quor_command("run", str(path), "--s", "0.5", "--json", "--interpolate")
    assert between.returncode == 0, between.stderr
    assert "cubic spline in s" in between.stdout


@needs_surface_field
def test_surface_plot_of_a_file(tmp_path, worker):
    path = tmp_path / "torus.bc"
    path.write_text(bc_text())
    fig, ax = quor.plot_surface(path, 0.4, n_theta=16, n_phi=9, max_lines=2, worker=worker)
    assert ax.get_title().startswith("|B| on s = 0.4 of torus.bc")
    with pytest.raises(ValueError, match="no surface at s = 0.5"):
        quor.plot_surface(path, 0.5, worker=worker)
    fig.clf()


@needs_surface_field
def test_w7x_profile_keeps_one_helicity():
    """Alone, the outer surfaces would take (1, 5), whose wells leave less of
    the lines uncovered; the inner surface, where (0, 5) is unambiguous,
    sets the profile's helicity, and the outer ones are computed on it."""
    path = data_file("w7x-sc1.bc")
    table = quor.scan(path, "0.25,0.4949,0.75", progress=False)
    assert table.column("helicity") == [(0, 5)] * 3
    assert [r.warnings[0] for r in table[1:]] == [
        "helicity (0, 5) of the profile kept; this surface alone would take (1, 5)"] * 2
    alone = quor.compute(path, 0.75)
    assert alone.helicity == (1, 5)
    # The helicity's geometric factor: lambda_LC jumps by orders of magnitude.
    assert abs(alone.lambda_lc) > 1e5 * abs(table[2].lambda_lc)
    fixed = quor.scan(path, "0.25,0.75", helicity=(1, 5), progress=False)
    assert fixed.column("helicity") == [(1, 5)] * 2


@pytest.mark.parametrize("name", ["wout_up_down_asymmetric_tokamak.nc",
                                  "wout_LandremanSenguptaPlunk_section5p3.nc"])
def test_equilibria_without_stellarator_symmetry_compute_with_flags(name):
    """B is lowest at none of the symmetric points: the origin moves to the
    minimum of B and the surface computes (before: refused as bad input; on
    the second file a well then held a maximum higher than its ends and the
    library stopped on 1 - eta B < 0). The symmetry check fails, and the
    coefficients built on it are flagged; f_t is the grid average's."""
    result = quor.compute(data_file(name), 0.5)
    o = result.omnigeneity
    assert "origin moved to the minimum of B" in result.view
    assert o.failed_checks == ("stellarator symmetry",)
    assert result.trapped_fraction == pytest.approx(o.trapped_fraction_grid, rel=5e-4)
    assert result.trusted["trapped_fraction"].ok and result.trusted["lambda_lc"].ok
    for n in ("remainder", "lambda_a", "lambda_b", "nu_star_crit", "d_a", "d_b"):
        assert "stellarator symmetry" in result.trusted[n].reason
    with pytest.raises(quor.NotOmnigenousError, match="stellarator symmetry"):
        quor.compute(data_file(name), 0.5, strict=True)
