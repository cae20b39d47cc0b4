"""The identity between <j.B> and the covariant Boozer components, on VMEC
files that carry current: the file's own I (buco), G (bvco), iota and <B^2>
reproduce its <j.B> (jdotb), and its jdotb integrates back into its I."""
import math

import numpy as np
import pytest

from quor._current import MU0, enclosed_current, jdotb_from_currents

netCDF4 = pytest.importorskip("netCDF4")

FILES = ["wout_li383_1.4m.nc", "wout_ITERModel_reference.nc"]


def half_grid_b_squared(d):
    """<B^2> on VMEC's half grid: the average of B^2 weighted by the
    Jacobian, on an angular grid, from the Nyquist spectra bmnc, gmnc."""
    xm, xn = d["xm_nyq"][:], d["xn_nyq"][:]
    theta = np.linspace(0, 2 * np.pi, 64, endpoint=False)
    zeta = np.linspace(0, 2 * np.pi / int(d["nfp"][()]), 64, endpoint=False)
    tt, zz = np.meshgrid(theta, zeta, indexing="ij")
    cos = np.cos(xm[:, None, None] * tt - xn[:, None, None] * zz)
    b = np.einsum("jk,kab->jab", d["bmnc"][:], cos)
    g = np.einsum("jk,kab->jab", d["gmnc"][:], cos)
    return np.sum(b * b * g, axis=(1, 2)) / np.where(np.sum(g, axis=(1, 2)) == 0, 1, np.sum(g, axis=(1, 2)))


@pytest.fixture(params=FILES)
def wout(request, shared_data):
    path = shared_data / request.param
    if not path.exists():
        pytest.skip(f"{request.param} is absent from the shared data")
    with netCDF4.Dataset(path) as d:
        ns = int(d["ns"][()])
        data = dict(buco=d["buco"][:].data, bvco=d["bvco"][:].data, iotas=d["iotas"][:].data,
                    iotaf=d["iotaf"][:].data, jdotb=d["jdotb"][:].data, ns=ns,
                    psi_a=int(d["signgs"][()]) * float(d["phi"][-1]) / (2 * math.pi),
                    signgs=int(d["signgs"][()]), ctor=float(d["ctor"][()]),
                    b2=half_grid_b_squared(d))
    data["s_full"] = np.linspace(0, 1, ns)
    data["s_half"] = (np.arange(1, ns) - 0.5) / (ns - 1)
    return data


def test_identity_reproduces_the_files_jdotb(wout):
    ds = 1.0 / (wout["ns"] - 1)
    inner = slice(1, -1)  # full-grid surfaces between two half-grid ones
    mean = lambda a: 0.5 * (a[1:-1] + a[2:])
    jdotb = jdotb_from_currents(
        mean(wout["buco"]), mean(wout["bvco"]), np.diff(wout["buco"][1:]) / ds,
        np.diff(wout["bvco"][1:]) / ds, mean(wout["iotas"]), mean(wout["b2"]), wout["psi_a"])
    s = wout["s_full"][inner]
    kept = (s > 0.1) & (s < 0.9)
    expected = wout["jdotb"][inner][kept]
    scale = np.max(np.abs(expected))
    # units and signs: agreement to the half-grid differences' accuracy
    # (2.6e-5 on li383, 4e-6 on the tokamak)
    np.testing.assert_allclose(jdotb[kept], expected, rtol=0, atol=5e-5 * scale)


def test_files_jdotb_integrates_into_its_current(wout):
    s = wout["s_full"][1:]
    # G, <B^2> from the half grid onto the full grid (the outermost extrapolated)
    s_half = wout["s_half"]
    g = np.interp(s, s_half, wout["bvco"][1:])
    b2 = np.interp(s, s_half, wout["b2"][1:])
    current = 2 * np.pi * enclosed_current(s, wout["jdotb"][1:], g, wout["iotaf"][1:], b2,
                                           wout["psi_a"]) / MU0
    # the file's enclosed current on the full grid, between two half-grid values
    expected = 2 * np.pi * 0.5 * (wout["buco"][1:-1] + wout["buco"][2:]) / MU0
    total = 2 * np.pi * wout["buco"][-1] / MU0
    # to 4e-4 of the total on li383, 2e-4 on the tokamak: the files' own
    # half-grid accuracy near the axis
    np.testing.assert_allclose(current[:-1], expected, rtol=0, atol=1e-3 * abs(total))
    # along phi, the current is the file's ctor, sign included
    assert wout["signgs"] * current[-1] == pytest.approx(wout["ctor"], rel=5e-3)
