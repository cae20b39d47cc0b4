"""Boozer-coordinate files as input: boozmn netCDF files and IPP .bc text
files read into FourierSurfaces (modes of |B| and |grad s|, I, G, iota, flux,
major radius, Jacobian sign), the surfaces a file offers, interpolation across
them, and the errors for files that are malformed, truncated or of another
kind."""
import json
import math
from pathlib import Path

import netCDF4
import numpy as np
import pytest
from scipy.io import netcdf_file

import conftest
import quor
from quor import _readers
from quor._readers import FileFormatError


def data_file(name):
    """A sample file (tests/data first, then the shared data folder) as a
    string; skips the test when it is in neither."""
    return str(conftest.data_file(name))


# --- an independent look at the spectra ------------------------------------------


def synthesize(m, n, nfp, cos, sin, theta, phi, d_theta=0, d_phi=0):
    """sum cos_k cos(a) + sin_k sin(a), a = m theta - n nfp phi, or its
    derivative, on the tensor grid theta x phi (direct sums, as products of
    the exponentials in each angle)."""
    m = np.asarray(m, float)
    k = -np.asarray(n, float) * nfp
    amplitude = np.asarray(cos, float) - 1j * (0 if sin is None else np.asarray(sin, float))
    amplitude = amplitude * (1j * m) ** d_theta * (1j * k) ** d_phi
    return ((np.exp(1j * np.outer(theta, m)) * amplitude) @ np.exp(1j * np.outer(k, phi))).real


def grid_trapped_fraction(surface, n_theta=128, n_phi=128, n_lambda=400):
    """f_t = 1 - 3/4 <B^2> int_0^{1/B_max} lambda d(lambda) / <sqrt(1 - lambda B)>
    with the Boozer weight <X> = sum X/B^2 / sum 1/B^2 on a uniform grid."""
    theta = np.linspace(0, 2 * np.pi, n_theta, endpoint=False)
    phi = np.linspace(0, 2 * np.pi / surface.nfp, n_phi, endpoint=False)
    B = synthesize(surface.m, surface.n, surface.nfp, surface.b_mn, surface.b_mn_sin, theta, phi)
    weight = 1.0 / B**2

    def average(x):
        return np.sum(x * weight) / np.sum(weight)

    b_max = B.max()
    # lambda = (1 - t^2)/B_max makes the end point lambda = 1/B_max smooth.
    t, w = np.polynomial.legendre.leggauss(n_lambda)
    t, w = 0.5 * (t + 1), 0.5 * w
    lam = (1 - t**2) / b_max
    integrand = [l / average(np.sqrt(np.maximum(1 - l * B, 0.0))) for l in lam]
    integral = np.sum(w * np.array(integrand) * 2 * t / b_max)
    return 1 - 0.75 * average(B**2) * integral


# --- a synthetic .bc file written by the tests ------------------------------------

R0, A_MINOR, B0, NPER = 5.0, 0.5, 2.0, 5


def bc_text(s_values=(0.2, 0.4, 0.6, 0.8), m_max=12):
    """A circular torus in the .bc layout: R = R0 + r cos(theta),
    Z = r sin(theta), r = a sqrt(s), phi_cyl = phi_Boozer, and the |B| that
    makes these Boozer coordinates, B = B0 sqrt(R0/R) (Jacobian
    -a^2 R/2 = psi' G/B^2 with psi' = -B0 a^2/2, G = B0 R0, I = 0), so that
    |grad s| = 2 sqrt(s)/a exactly."""
    flux = math.pi * A_MINOR**2 * B0
    curr_pol = B0 * R0 / (2e-7 * NPER)
    lines = [
        "CC Boozer-coordinate data file",
        "CC synthetic circular torus",
        " m0b  n0b nsurf nper flux/[Tm^2]     a/[m]     R/[m]",
        f"   {m_max}    0   {len(s_values)}    {NPER}  {flux:.9E}   {A_MINOR}   {R0}",
    ]
    theta = np.linspace(0, 2 * np.pi, 256, endpoint=False)
    for s in s_values:
        r = A_MINOR * math.sqrt(s)
        b = np.fft.rfft(B0 * np.sqrt(R0 / (R0 + r * np.cos(theta)))).real / len(theta)
        b[1:] *= 2
        lines += [
            "       s         iota  curr_pol/nper    curr_tor    pprime   sqrt g(0,0)",
            "                            [A]            [A]   dp/ds,[Pa] (dV/ds)/nper",
            f"  {s:.4E}  {0.4 + 0.2 * s:.4E}  {curr_pol:.9E}  0.0000E+00  0.0000E+00 -1.0000E+00",
            "    m    n        r/[m]           z/[m] (phib-phi)*nper/twopi     bmn/[T]",
        ]
        for m in range(m_max + 1):
            rm = {0: R0, 1: r}.get(m, 0.0)
            zm = r if m == 1 else 0.0
            lines.append(f"  {m:3d}    0  {rm: .14E}  {zm: .14E}  0.00000000E+00  {b[m]: .14E}")
    return "\n".join(lines) + "\n"


@pytest.fixture
def torus_bc(tmp_path):
    path = tmp_path / "torus.bc"
    path.write_text(bc_text())
    return str(path)


def test_synthetic_bc_surface(torus_bc):
    assert _readers.sniff(torus_bc) == "bc"
    listed = quor.surfaces(torus_bc)
    assert [(f.index, f.s) for f in listed] == [(0, 0.2), (1, 0.4), (2, 0.6), (3, 0.8)]
    assert [f.iota for f in listed] == pytest.approx([0.44, 0.48, 0.52, 0.56], abs=1e-12)

    surface, where = _readers.read(torus_bc).surface(0.4 + 5e-5)
    assert "surface 2 of 4" in where and "s = 0.4" in where
    assert surface.s == 0.4 and surface.nfp == NPER and surface.iota == pytest.approx(0.48)
    assert surface.b_theta_covariant == 0.0
    assert surface.b_phi_covariant == pytest.approx(B0 * R0, rel=1e-9)
    assert surface.psi_tor_edge == pytest.approx(B0 * A_MINOR**2 / 2, rel=1e-9)
    assert surface.sign_sqrtg == -1
    assert surface.major_radius == R0
    assert surface.b_mn_sin is None
    modes = list(zip(surface.m, surface.n))
    assert modes == [(m, 0) for m in range(13)]
    # |grad s| = 2 sqrt(s)/a, constant on the surface.
    expected = np.zeros(13)
    expected[0] = 2 * math.sqrt(0.4) / A_MINOR
    np.testing.assert_allclose(surface.grad_s_mn, expected, atol=1e-9)


def test_interpolation_across_surfaces(torus_bc):
    spectra = _readers.read(torus_bc)
    # On a surface of the file the spline passes through its values.
    at_node, where = spectra.surface(0.6, interpolate=True)
    on_file, _ = spectra.surface(0.6)
    assert "cubic spline in s across the file's 4 surfaces" in where
    np.testing.assert_allclose(at_node.b_mn, on_file.b_mn, rtol=0, atol=1e-14)
    np.testing.assert_allclose(at_node.grad_s_mn, on_file.grad_s_mn, rtol=0, atol=1e-12)
    # Between surfaces: iota is linear in s, |grad s| = 2 sqrt(s)/a from the
    # interpolated geometry (r ~ sqrt(s) is not a cubic, hence the tolerance).
    between, where = spectra.surface(0.5, interpolate=True)
    assert between.s == 0.5 and "between 0.4 and 0.6" in where
    assert between.iota == pytest.approx(0.5, abs=1e-12)
    assert between.grad_s_mn[0] == pytest.approx(2 * math.sqrt(0.5) / A_MINOR, rel=2e-3)
    assert between.b_mn[1] == pytest.approx(0.5 * (on_file.b_mn[1] + spectra.surface(0.4)[0].b_mn[1]),
                                            rel=2e-2)


@pytest.mark.parametrize(
    "s, interpolate, message",
    [
        (0.5, False, "no surface at s = 0.5 (within 0.0001); the file has 4 surfaces at "
                     "s = 0.2, 0.4, 0.6, 0.8; pass interpolate=True"),
        (0.4002, False, "no surface at s = 0.4002"),
        (0.9, True, "s = 0.9 is outside the file's surfaces [0.2, 0.8]; interpolation does not"),
        (0.1, True, "s = 0.1 is outside the file's surfaces"),
        (float("nan"), False, "s must be a finite number, got nan"),
    ],
)
def test_surface_not_in_file(torus_bc, s, interpolate, message):
    with pytest.raises(ValueError, match="^" + torus_bc) as error:
        _readers.read(torus_bc).surface(s, interpolate=interpolate)
    assert message in str(error.value)


def test_too_few_surfaces_to_interpolate(tmp_path):
    path = tmp_path / "three.bc"
    path.write_text(bc_text(s_values=(0.2, 0.4, 0.6)))
    with pytest.raises(ValueError, match="needs at least 4 surfaces for a cubic spline; "
                                         r"the file has 3 \(3 surfaces at s = 0.2, 0.4, 0.6\)"):
        _readers.read(path).surface(0.3, interpolate=True)


def _replace_line(text, number, new):
    lines = text.splitlines()
    if new is None:
        del lines[number - 1]
    else:
        lines[number - 1] = new
    return "\n".join(lines) + "\n"


# Line numbers in bc_text(): header names 3, values 4; first block: names 5,
# units 6, values 7, row names 8, rows 9..21 (m = 0..12); next block at 22.
BC_DEFECTS = [
    ("values row missing", lambda t: _replace_line(t, 7, None),
     "line 7: expected 6 numbers (the surface values s, iota, curr_pol/nper, curr_tor, pprime, "
     "sqrt g(0,0)): 'm    n"),
    ("row with a number missing", lambda t: _replace_line(t, 12, "    3    0  0.0  0.0  0.0"),
     "line 12: expected 6 numbers (a mode row (m, n, r, z, (phib-phi)*nper/twopi, bmn)), found 5"),
    ("row names missing", lambda t: _replace_line(t, 8, None), "line 8: expected the mode names"),
    ("garbled number", lambda t: _replace_line(t, 10, "    1    0  0.1E+0x  0.0  0.0  0.0"),
     "line 10: expected 6 numbers (a mode row"),
    ("NaN amplitude", lambda t: _replace_line(t, 10, "    1    0  nan  0.0  0.0  0.0"),
     "line 10: a mode row (m, n, r, z, (phib-phi)*nper/twopi, bmn): NaN or infinite value"),
    ("mode beyond m0b", lambda t: _replace_line(t, 10, "   13    0  0.0  0.0  0.0  0.0"),
     "line 10: mode (m, n) = (13, 0) exceeds the header's m0b = 12, n0b = 0"),
    ("mode twice", lambda t: _replace_line(t, 10, "    0    0  0.0  0.0  0.0  0.0"),
     "line 10: mode (m, n) = (0, 0) appears twice"),
    ("fractional mode number", lambda t: _replace_line(t, 10, "    1.5    0  0.0  0.0  0.0  0.0"),
     "line 10: m = 1.5 is not an integer"),
    ("one block short", lambda t: "\n".join(t.splitlines()[:-17]) + "\n",
     "the file ends after 3 of its 4 surface blocks"),
    ("cut inside a row", lambda t: t[: t.rindex("E+00") - 3] + "\n",
     "expected 6 numbers (a mode row"),
    ("cut inside the last number", lambda t: t[:-7], "line 72 has no line end: the file looks cut"),
    ("cut in the header", lambda t: "\n".join(t.splitlines()[:3]) + "\n",
     "the file ends at line 3, where the header values"),
    ("header of another layout", lambda t: _replace_line(t, 3, " m0b n0b nsurf"),
     "line 3: expected the header names"),
    ("text after the blocks", lambda t: t + "  garbage\n", "unexpected text after the 4 surface blocks"),
    ("surfaces out of order", lambda t: t.replace("2.0000E-01", "9.0000E-01", 1),
     "the surfaces' s must increase within (0, 1]"),
    ("B not positive", lambda t: _replace_line(t, 60, "    0    0  5.0  0.0  0.0  -2.0"),
     "|B| from the spectrum is not positive on the outermost surface (block at line 56)"),
    ("flat surface", lambda t: _replace_line(t, 61, "    1    0  0.0  0.0  0.0  0.0"),
     "|grad s| from the R and Z spectra is not positive and finite on the outermost surface"),
    ("zero flux", lambda t: _replace_line(t, 4, "   12    0   4    5  0.0   0.5   5.0"),
     "line 4: flux = 0.0 must be non-zero"),
]


@pytest.mark.parametrize("defect, change, message", BC_DEFECTS, ids=[d[0] for d in BC_DEFECTS])
def test_malformed_bc_names_file_and_line(tmp_path, defect, change, message):
    path = tmp_path / "bad.bc"
    path.write_text(change(bc_text()))
    with pytest.raises(FileFormatError) as error:
        _readers.read(path, kind="bc")
    assert str(error.value).startswith(str(path) + ": ")
    assert message in str(error.value)


# --- boozmn files: damaged, of another kind ---------------------------------------


def _copy_boozmn(source, path, drop=(), change=None):
    """A copy of a boozmn file with variables left out or altered."""
    with netcdf_file(source, "r", mmap=False) as old, netcdf_file(str(path), "w") as new:
        for name, size in old.dimensions.items():
            new.createDimension(name, size)
        for name, var in old.variables.items():
            if name in drop:
                continue
            data = var.data.copy()
            if change and name in change:
                data = change[name](data)
            dims = var.dimensions
            if data.shape != var.data.shape:
                dims = tuple(f"{name}_dim{i}" for i in range(data.ndim))
                for dim, size in zip(dims, data.shape):
                    new.createDimension(dim, size)
            new.createVariable(name, var.typecode(), dims)[...] = data
    return str(path)


def _nan_first(data):
    data = data.astype(float)
    data.flat[0] = np.nan
    return data


BOOZMN_DEFECTS = [
    ("variable missing", dict(drop=("bmnc_b",)), "variable 'bmnc_b' is missing"),
    ("wrong shape", dict(change={"rmnc_b": lambda d: d[:, :-1]}),
     "variable 'rmnc_b' has shape (4, 1039), expected (4, 1040)"),
    ("NaN", dict(change={"bvco_b": _nan_first}), "variable 'bvco_b' holds NaN or infinite values"),
    ("jlist out of range", dict(change={"jlist": lambda d: d + 1}),
     "variable 'jlist' must hold surface indices 2..ns_b = 16, got [3, 4, 5, 17]"),
    ("n not a multiple of nfp", dict(change={"ixn_b": lambda d: d + 1}),
     "variable 'ixn_b' holds toroidal mode numbers that are not multiples of nfp_b = 3"),
    ("mode number too large", dict(change={"ixm_b": lambda d: d * 1000}),
     "ixm_b, ixn_b: mode numbers beyond 1000 (largest |m| = 31000, |n| = 16) are not read"),
    ("mode twice", dict(change={"ixm_b": lambda d: np.where(np.arange(len(d)) == 1, d[0], d),
                                "ixn_b": lambda d: np.where(np.arange(len(d)) == 1, d[0], d)}),
     "ixm_b, ixn_b entry 1: mode (m, n) = (0, 0) appears twice"),
]


@pytest.mark.parametrize("defect, edit, message", BOOZMN_DEFECTS, ids=[d[0] for d in BOOZMN_DEFECTS])
def test_malformed_boozmn_names_file_and_variable(tmp_path, defect, edit, message):
    path = _copy_boozmn(data_file("boozmn_li383_low_res.nc"), tmp_path / "boozmn_bad.nc", **edit)
    with pytest.raises(FileFormatError) as error:
        _readers.read(path)
    assert str(error.value).startswith(path + ": ")
    assert message in str(error.value)


@pytest.mark.parametrize("fraction", [0.002, 0.05, 0.5, 0.999])
def test_truncated_boozmn_is_refused(tmp_path, fraction):
    """libnetcdf reads the missing part of a short classic file as zeros;
    the reader must refuse it instead."""
    source = Path(data_file("boozmn_li383_low_res.nc")).read_bytes()
    path = tmp_path / "boozmn_cut.nc"
    path.write_bytes(source[: int(len(source) * fraction)])
    with pytest.raises(FileFormatError, match="truncated or corrupt"):
        _readers.read(path, kind="boozmn")


def _copy_as(source, path, fmt):
    """source rewritten by the netCDF library in another format."""
    with netCDF4.Dataset(source) as src, netCDF4.Dataset(path, "w", format=fmt) as dst:
        for name, dim in src.dimensions.items():
            dst.createDimension(name, len(dim))
        for name, var in src.variables.items():
            dst.createVariable(name, var.dtype, var.dimensions)[...] = var[...]
    return path


def test_truncated_cdf5_boozmn_is_refused(tmp_path):
    """SciPy does not read CDF-5; through the netCDF library a cut CDF-5
    file loaded with zeros in place of the missing spectra."""
    path = _copy_as(data_file("boozmn_li383_low_res.nc"), tmp_path / "boozmn5.nc",
                    "NETCDF3_64BIT_DATA")
    whole = _readers.read(path)
    assert np.array_equal(whole.b_cos, _readers.read(data_file("boozmn_li383_low_res.nc")).b_cos)
    raw = path.read_bytes()
    for size in (len(raw) - 1, len(raw) // 2):
        path.write_bytes(raw[:size])
        with pytest.raises(FileFormatError, match=r"truncated or corrupt: the data of variable "
                                                  rf"'\w+' end at byte \d+, but the file has {size}"):
            _readers.read(path)


@pytest.mark.parametrize("fmt", ["NETCDF3_CLASSIC", "NETCDF3_64BIT_OFFSET", "NETCDF3_64BIT_DATA"])
@pytest.mark.parametrize("n_record", [0, 1, 3])
def test_cut_classic_file_is_found_exactly_when_data_are_lost(tmp_path, fmt, n_record):
    """The check against the netCDF library itself: a cut file is reported
    exactly when some variable reads differently, whatever the format and
    the number of record variables (one is stored unpadded)."""
    from quor import _netcdf

    path = tmp_path / "records.nc"
    with netCDF4.Dataset(path, "w", format=fmt) as ds:
        ds.createDimension("time", None)
        ds.createDimension("x", 3)
        ds.title = "abc"
        ds.createVariable("first", "f8", ("x",))[:] = 1 / 3 + 0.1 * np.arange(1, 4)
        # slabs of 6, 3 and 24 bytes; values with no zero byte
        values = {"i2": 0x0101 * np.arange(1, 16).reshape(5, 3),
                  "S1": np.array(list(b"abcdefghijklmno"), "u1").view("S1").reshape(5, 3),
                  "f8": 1 / 3 + 0.1 * np.arange(1, 16).reshape(5, 3)}
        for k, dtype in enumerate(list(values)[:n_record]):
            ds.createVariable(f"r{k}", dtype, ("time", "x"))[0:5] = values[dtype]
        ds.createVariable("last", "i2", ("x",))[:] = [0x0101, 0x0202, 0x0303]

    def read_all(p):
        with netCDF4.Dataset(p) as ds:
            ds.set_auto_mask(False)
            return {name: var[...].tobytes() for name, var in ds.variables.items()}

    assert _netcdf.missing_data(path) is None
    whole, raw = read_all(path), path.read_bytes()
    cut = tmp_path / "cut.nc"
    for n_cut in range(1, 41):
        cut.write_bytes(raw[:-n_cut])
        try:
            lost = read_all(cut) != whole
        except OSError:
            continue  # the header itself is cut: the library refuses the file
        missing = _netcdf.missing_data(cut)
        assert (missing is not None) == lost, n_cut
        if missing:
            assert missing[1] > missing[2] == len(raw) - n_cut


def test_files_of_other_kinds(tmp_path):
    wout = data_file("wout_li383_low_res_reference.nc")
    text = tmp_path / "notes.txt"
    text.write_text("CC a comment\njust text\n")
    other_nc = tmp_path / "other.nc"
    with netcdf_file(str(other_nc), "w") as f:
        f.createDimension("x", 2)
        f.createVariable("foo", "d", ("x",))[:] = [1.0, 2.0]
    for path in (wout, text, other_nc):
        assert _readers.sniff(path) is None
        with pytest.raises(FileFormatError, match="not a Boozer-coordinate file"):
            _readers.read(path)
    with pytest.raises(FileNotFoundError, match="no such file"):
        _readers.read(tmp_path / "missing.nc")
    for path in (text, other_nc):
        with pytest.raises(FileFormatError, match="neither a VMEC wout file|nor a .bc Boozer-coordinate text file"):
            quor.surfaces(path)
    cut_wout = tmp_path / "wout_cut.nc"
    cut_wout.write_bytes(Path(wout).read_bytes()[:50000])
    with pytest.raises(FileFormatError, match="truncated or corrupt"):
        quor.surfaces(cut_wout)


def test_wout_surfaces_are_its_radial_grid():
    wout = data_file("wout_li383_low_res_reference.nc")
    with netcdf_file(wout, "r", mmap=False) as f:
        iotaf = f.variables["iotaf"][:].copy()
    listed = quor.surfaces(wout)
    assert [f.s for f in listed] == [j / 15 for j in range(1, 16)]
    assert [f.iota for f in listed] == iotaf[1:].tolist()


# --- the sample files -------------------------------------------------------------

SAMPLES = [
    # file, kind, nfp, count, first s, last s, lasym, s computed, major radius
    ("boozmn_li383_1.4m.nc", "boozmn", 3, 5, 0.5 / 48, 47.5 / 48, False, 0.489583, 1.4220217),
    ("boozmn_li383_low_res.nc", "boozmn", 3, 4, 0.5 / 15, 14.5 / 15, False, 0.1, 1.4202109),
    ("boozmn_circular_tokamak.nc", "boozmn", 1, 16, 1 / 32, 31 / 32, False, 0.46875, 6.0),
    ("boozmn_up_down_asymmetric_tokamak.nc", "boozmn", 1, 16, 1 / 32, 31 / 32, True, 0.46875, 6.06),
    ("w7x-sc1.bc", "bc", 5, 97, 0.015306, 0.9949, False, 0.4949, 5.52666),
]


def raw_boozmn_surface(path, s):
    """The file's own numbers for the surface at s, read directly."""
    with netCDF4.Dataset(path) as d:
        d.set_auto_mask(False)
        ns, nfp = int(d["ns_b"][...]), int(d["nfp_b"][...])
        jlist = d["jlist"][:]
        k = int(np.argmin(np.abs((jlist - 1.5) / (ns - 1) - s)))
        j = jlist[k] - 1
        raw = {name: d[name][k] for name in ("bmnc_b",)}
        if "bmns_b" in d.variables and int(d["lasym__logical__"][...]) == 1:
            raw["bmns_b"] = d["bmns_b"][k]
        raw.update(iota=d["iota_b"][j], I=d["buco_b"][j], G=d["bvco_b"][j],
                   flux=d["phi_b"][-1], m=d["ixm_b"][:], n=d["ixn_b"][:] // nfp)
    return raw


def raw_bc_surface(path, s):
    """The block of a .bc file nearest to s, read line by line."""
    lines = Path(path).read_text().splitlines()
    nper, flux = int(lines[5].split()[3]), float(lines[5].split()[4])
    starts = [i for i, line in enumerate(lines) if line.split()[:2] == ["s", "iota"]]
    values = [list(map(float, lines[i + 2].split())) for i in starts]
    k = int(np.argmin([abs(v[0] - s) for v in values]))
    end = starts[k + 1] if k + 1 < len(starts) else len(lines)
    rows = np.array([list(map(float, line.split())) for line in lines[starts[k] + 4:end]])
    return dict(rows=rows, values=values[k], nper=nper, flux=flux)


@pytest.mark.parametrize("sample", SAMPLES, ids=[s[0] for s in SAMPLES])
def test_sample_files(sample):
    name, kind, nfp, count, first, last, lasym, s, major_radius = sample
    path = data_file(name)
    assert _readers.sniff(path) == kind
    listed = quor.surfaces(path)
    assert len(listed) == count
    assert listed[0].s == pytest.approx(first, abs=1e-6) and listed[-1].s == pytest.approx(last, abs=1e-6)

    surface, where = _readers.read(path).surface(s)
    assert where.startswith(f"surface {[f.s for f in listed].index(surface.s) + 1} of {count} of the file (")
    assert surface.nfp == nfp and surface.sign_sqrtg == -1
    assert surface.major_radius == pytest.approx(major_radius, rel=2e-3)
    assert (surface.b_mn_sin is not None) == lasym == (surface.grad_s_mn_sin is not None)
    modes = dict(zip(zip(surface.m, surface.n), range(len(surface.m))))
    if kind == "boozmn":
        raw = raw_boozmn_surface(path, s)
        assert list(zip(surface.m, surface.n)) == list(zip(raw["m"].tolist(), raw["n"].tolist()))
        assert surface.b_mn == raw["bmnc_b"].tolist()
        if lasym:
            assert surface.b_mn_sin == raw["bmns_b"].tolist()
        assert (surface.iota, surface.b_theta_covariant, surface.b_phi_covariant) == (
            raw["iota"], raw["I"], raw["G"])
        flux = raw["flux"]
    else:
        raw = raw_bc_surface(path, s)
        for m, n, *_, b in raw["rows"]:
            assert surface.b_mn[modes[(int(m), int(n))]] == b
        assert len(raw["rows"]) == np.count_nonzero(surface.b_mn)
        assert surface.iota == raw["values"][1]
        assert surface.b_phi_covariant == pytest.approx(2e-7 * raw["nper"] * raw["values"][2], rel=1e-15)
        assert surface.b_theta_covariant == pytest.approx(2e-7 * raw["values"][3], rel=1e-15)
        flux = raw["flux"]
    # The flux keeps the file's sign, which is that of G + iota I.
    assert surface.psi_tor_edge == pytest.approx(flux / (2 * math.pi), rel=1e-14)
    theta = np.linspace(0, 2 * np.pi, 64, endpoint=False)
    grad_s = synthesize(surface.m, surface.n, nfp, surface.grad_s_mn, None, theta, theta / nfp)
    assert grad_s.min() > 0


def covariant_from_geometry(surface, spectra, index, n_grid=48):
    """I and G implied by the file's geometry, iota and |B| at every grid point:
    B = (psi'/sqrt g)(iota e_theta + e_phi) and psi'/sqrt g = B^2/(G + iota I)
    give G (G + iota I) = B^2 (g_phiphi + iota g_thetaphi) and
    I (G + iota I) = B^2 (iota g_thetatheta + g_thetaphi). Wrong phase or
    shift conventions (a mirrored angle) break these by order one."""
    theta = np.linspace(0, 2 * np.pi, n_grid, endpoint=False)
    phi = np.linspace(0, 2 * np.pi / surface.nfp, n_grid, endpoint=False)

    def field(cos, sin, **d):
        return synthesize(surface.m, surface.n, surface.nfp, cos, sin, theta, phi, **d)

    def pick(values):
        return None if values is None else values[index]

    r = (spectra.r_cos[index], pick(spectra.r_sin))
    z = (np.zeros(len(surface.m)) if spectra.z_cos is None else spectra.z_cos[index], spectra.z_sin[index])
    p = (np.zeros(len(surface.m)) if spectra.shift_cos is None else spectra.shift_cos[index],
         spectra.shift_sin[index])
    R = field(*r)
    e_theta = np.stack([field(*r, d_theta=1), R * field(*p, d_theta=1), field(*z, d_theta=1)])
    e_phi = np.stack([field(*r, d_phi=1), R * (1 + field(*p, d_phi=1)), field(*z, d_phi=1)])
    B2 = field(surface.b_mn, surface.b_mn_sin) ** 2
    iota = surface.iota
    c = surface.b_phi_covariant + iota * surface.b_theta_covariant
    g_tt, g_tp, g_pp = (e_theta * e_theta).sum(0), (e_theta * e_phi).sum(0), (e_phi * e_phi).sum(0)
    grad_s = np.linalg.norm(np.cross(e_theta, e_phi, axis=0), axis=0) * B2 / abs(
        surface.psi_tor_edge * c)
    from_modes = field(surface.grad_s_mn, surface.grad_s_mn_sin)
    return B2 * (iota * g_tt + g_tp) / c, B2 * (g_pp + iota * g_tp) / c, B2 * g_tt / c, (
        grad_s, from_modes)


@pytest.mark.parametrize("name, s", [("boozmn_li383_1.4m.nc", 0.489583), ("w7x-sc1.bc", 0.4949),
                                     ("boozmn_up_down_asymmetric_tokamak.nc", 0.46875)])
def test_conventions_agree_with_the_geometry(name, s):
    spectra = _readers.read(data_file(name))
    index = spectra.find(s)
    surface, _ = spectra.surface(s)
    I, G, scale, (grad_s, grad_s_from_modes) = covariant_from_geometry(surface, spectra, index)
    # The |grad s| modes (with their sine parts for lasym files) reproduce
    # |e_theta x e_phi| B^2 / |psi' (G + iota I)| at every point, up to the
    # modes outside the file's list.
    assert (surface.grad_s_mn_sin is not None) == spectra.lasym
    np.testing.assert_allclose(grad_s_from_modes, grad_s, rtol=5e-4)
    assert np.abs(G / surface.b_phi_covariant - 1).max() < 5e-3
    # I is small in these equilibria: compare it against the size of B^2 g_thetatheta.
    assert np.abs(I - surface.b_theta_covariant).max() < 0.25 * np.abs(scale).min()
    assert abs(np.mean(I) - surface.b_theta_covariant) < 5e-3 * np.abs(scale).mean()


VMEC_GRAD_S = """
import json, numpy as np, _quor as q
f = lambda name: getattr(q, "f90wrap_boozer_field__" + name)
h = f("boozer_field_t_initialise")()
f("boozer_field_init__binding__boozer_fic826")(h, {wout!r}, 5, 5, 5)
f("fix_to_surface__binding__boozer_field_t")(h, {s!r})
points = [(t, p) for t in np.linspace(0, 2 * np.pi, 9, endpoint=False)
          for p in np.linspace(0, 2 * np.pi / 3, 7, endpoint=False)]
print(json.dumps([[t, p, f("compute_nabla_s__binding__boozer_field_t")(h, t, p)] for t, p in points]))
"""


def test_grad_s_matches_the_vmec_route_pointwise():
    """li383 at s = 0.489583: |grad s| of the library's own Boozer transform of
    the wout file (refinement 5; coarser grids are off by several per cent)
    and the modes from the boozmn file's geometry, at the same Boozer angles."""
    wout, boozmn = data_file("wout_li383_1.4m.nc"), data_file("boozmn_li383_1.4m.nc")
    surface, _ = _readers.read(boozmn).surface(0.489583)
    child = conftest.run_child(VMEC_GRAD_S.format(wout=wout, s=surface.s))
    assert child.returncode == 0, child.stderr
    points = np.array(json.loads(child.stdout.strip().splitlines()[-1]))
    from_modes = [synthesize(surface.m, surface.n, 3, surface.grad_s_mn, None, np.array([t]),
                             np.array([p]))[0, 0] for t, p, _ in points]
    np.testing.assert_allclose(from_modes, points[:, 2], rtol=1.5e-2)
    assert np.mean(np.abs(np.array(from_modes) / points[:, 2] - 1)) < 2e-3


def test_one_table_of_formats_decides_for_every_entry_point(tmp_path, monkeypatch):
    """A format joins by one line of _inputs.FORMATS: detection, listing and
    reading all follow it; a file of no format gets one message from every
    entry point."""
    from quor import _compute, _inputs

    toy = tmp_path / "surface.toy"
    toy.write_text("TOY 1\n")
    listed = [_readers.FileSurface(0, 0.5, 0.42, "the toy surface")]
    fmt = _inputs.Format("toy", "a toy file", lambda found: found.head.startswith(b"TOY"),
                         lambda path: ("toy read", path), lambda path: listed)
    monkeypatch.setattr(_inputs, "FORMATS", _inputs.FORMATS + (fmt,))
    monkeypatch.setitem(_inputs._BY_NAME, "toy", fmt)
    assert _inputs.detect(toy) == "toy" and quor.surfaces(toy) == listed
    assert _compute._read_uncached(toy) == ("toy read", str(toy))
    assert _readers.sniff(toy) is None  # not a Boozer-coordinate file
    with pytest.raises(FileFormatError, match="not a Boozer-coordinate file"):
        _readers.read(toy)

    text = tmp_path / "notes.txt"
    text.write_text("just text\n")
    messages = set()
    for call in (_inputs.detect, quor.surfaces, lambda p: quor.compute(p, 0.5)):
        with pytest.raises(FileFormatError) as info:
            call(text)
        messages.add(str(info.value))
    assert messages == {f"{text}: not a netCDF file (VMEC wout or boozmn), nor a .bc Boozer-coordinate text file"}
