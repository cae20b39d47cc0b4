"""The Boozer field through the _quor module: argument conversion, the record
and its accessors, loading a VMEC equilibrium and evaluating it, and the
fatal stops. Only one Boozer field can be loaded per process, so every test
that loads one runs in a child interpreter."""
import json
import math

import numpy as np
import pytest
from scipy.io import netcdf_file

import _quor
from conftest import data_file, make_fourier_field, run_child

q = _quor
INIT = "f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826"
EVALUATE = q.f90wrap_boozer_field__evaluate__binding__boozer_field_t
FIX = q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t
NEW = q.f90wrap_boozer_field__boozer_field_t_initialise
FINALISE = q.f90wrap_boozer_field__boozer_field_t_finalise
REL_ACC = q.f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t
B_MOD = q.f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t


def getter(name):
    return getattr(q, f"f90wrap_boozer_field__boozer_field_t__get__{name}")


def setter(name):
    return getattr(q, f"f90wrap_boozer_field__boozer_field_t__set__{name}")


def write_small_wout(path, ns=9, nfp=3, flux=0.5):
    """A small stellarator-like VMEC file holding only the variables read."""
    modes = [(0, 0), (1, 0), (0, 1), (1, 1), (2, 1)]
    s = np.linspace(0.0, 1.0, ns)
    rho = np.sqrt(s)
    s_half = np.concatenate([[0.0], (np.arange(1, ns) - 0.5) / (ns - 1)])
    rmnc = np.zeros((ns, len(modes)))
    zmns = np.zeros_like(rmnc)
    lmns = np.zeros_like(rmnc)
    rmnc[:, 0] = 1.5 + 0.01 * s
    rmnc[:, 1] = zmns[:, 1] = 0.2 * rho
    rmnc[:, 2], zmns[:, 2] = 0.05, -0.04
    rmnc[:, 3] = zmns[:, 3] = 0.02 * rho
    rmnc[:, 4] = zmns[:, 4] = 0.01 * s
    lmns[:, 1] = 0.02 * np.sqrt(s_half)
    lmns[:, 3] = 0.03 * np.sqrt(s_half)
    with netcdf_file(str(path), "w", version=2) as f:
        f.createDimension("radius", ns)
        f.createDimension("mn_mode", len(modes))
        for name, value, kind in [("nfp", nfp, "i"), ("lasym__logical__", 0, "i"),
                                  ("Rmajor_p", 1.5, "d")]:
            f.createVariable(name, kind, ()).data[()] = value
        f.createVariable("phi", "d", ("radius",))[:] = flux * s
        f.createVariable("iotaf", "d", ("radius",))[:] = 0.4 + 0.1 * s
        f.createVariable("xm", "d", ("mn_mode",))[:] = [m for m, _ in modes]
        f.createVariable("xn", "d", ("mn_mode",))[:] = [n * nfp for _, n in modes]
        for name, values in [("rmnc", rmnc), ("zmns", zmns), ("lmns", lmns)]:
            f.createVariable(name, "d", ("radius", "mn_mode"))[:] = values
    return str(path)


@pytest.fixture
def small_wout(tmp_path):
    return write_small_wout(tmp_path / "wout_small.nc")


@pytest.fixture
def boozer_record():
    handle = NEW()
    yield handle
    FINALISE(handle)


# --- conversions and the record, without loading an equilibrium -----------------


@pytest.mark.parametrize(
    "vmec_file, message",
    [
        (None, "Argument vmec_file cannot be None"),
        (42, "Argument vmec_file must be str, bytes, or numpy array"),
        (np.zeros(3), "Argument vmec_file must be a string array"),
    ],
)
def test_vmec_file_must_be_a_string(boozer_record, vmec_file, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        getattr(q, INIT)(boozer_record, vmec_file, 5, 5, 5)


def test_new_record_fixing_and_accessors(boozer_record):
    h = boozer_record
    assert getter("fixed_to_surface")(h) is False
    for name in ("fixed_stor", "nfp", "psi_tor_edge", "r"):
        assert getter(name)(h) == 0.0
    assert REL_ACC(h) == 1e-9
    # A handle as a tuple, or inside an object's _handle, works as self.
    class Holder:
        _handle = h

    stor = np.array([0.25])
    assert FIX(Holder(), stor) is None
    assert getter("fixed_to_surface")(h) is True
    assert getter("fixed_stor")(h) == 0.25
    FIX(tuple(h), stor=0.5)
    assert getter("fixed_stor")(h) == 0.5
    setter("nfp")(h, nfp=5)
    setter("fixed_to_surface")(h, 0)
    assert getter("nfp")(h) == 5.0
    assert getter("fixed_to_surface")(h) is False
    assert "Automatically generated constructor for boozer_field_t" in NEW.__doc__
    assert EVALUATE.__doc__.endswith("Binding alias for evaluate")


def test_handle_and_array_errors(boozer_record):
    with pytest.raises(ValueError, match="^Argument self has an invalid handle length$"):
        FIX(boozer_record[:3], 0.5)
    with pytest.raises(ValueError, match="^Argument stor must have exactly one element$"):
        FIX(boozer_record, np.zeros(2))
    with pytest.raises(TypeError, match="^Argument bder must be a NumPy array$"):
        EVALUATE(boozer_record, np.array([0.5, 0.0, 0.0]), [0.0] * 3, np.zeros(3), np.zeros(3),
                 np.zeros(3))
    # A Fourier field is not a Boozer field.
    fourier = make_fourier_field([(0, 0, 1.0)], nfp=1, n_grid=20)
    try:
        with pytest.raises(TypeError):
            FIX(fourier, 0.5)
    finally:
        q.f90wrap_fourier_field__fourier_field_t_finalise(fourier)


GET_IOTA = q.f90wrap_boozer_field__get_iota__binding__boozer_field_t
AXIS = ": s = 0 is the magnetic axis, where the radial derivatives are singular"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda h: GET_IOTA(h, 2**31), r"^Argument stor must be a radial position s in \[0, 1\] "
                                       r"\(got 2147483648.0\)$"),
        (lambda h: GET_IOTA(h, np.array([math.nan])), r"\(got nan\)$"),
        (lambda h: GET_IOTA(h, -1e-9), r"\(got -1e-09\)$"),
        (lambda h: FIX(h, math.nan), r"^Argument stor must be a flux-surface label s in \(0, 1\] "
                                     r"\(got nan\)$"),
        (lambda h: FIX(h, math.inf), r"\(got inf\)$"),
        (lambda h: FIX(h, 1e6), r"\(got 1000000.0\)$"),
        (lambda h: FIX(h, 0.0), r"\(got 0.0\)" + AXIS + "$"),
        (lambda h: EVALUATE(h, np.array([0.0, 0.3, 0.2]), *[np.zeros(3) for _ in range(4)]),
         r"^Argument x must hold a flux-surface label s in \(0, 1\] as its first element "
         r"\(got 0.0\)" + AXIS + "$"),
        (lambda h: EVALUATE(h, np.array([1.5, 0.3, 0.2]), *[np.zeros(3) for _ in range(4)]),
         r"\(got 1.5\)$"),
        (lambda h: EVALUATE(h, np.array([math.nan, 0.3, 0.2]), *[np.zeros(3) for _ in range(4)]),
         r"\(got nan\)$"),
    ],
)
def test_radial_positions_outside_the_plasma_are_refused(boozer_record, call, message):
    # Refused before the library runs (no equilibrium is loaded here).
    with pytest.raises(ValueError, match=message):
        call(boozer_record)
    assert getter("fixed_to_surface")(boozer_record) is False


def test_iota_on_the_axis_and_the_boundary(small_wout):
    # The rotational transform is finite on the axis (its limit); the
    # boundary s = 1 is a surface like any other.
    r = run_child(f"""
        import numpy as np, _quor as q
        f = q.{NEW.__name__}()
        q.{INIT}(f, {small_wout!r}, 5, 5, 5)
        iota = q.{GET_IOTA.__name__}
        print(iota(f, 0.0), iota(f, 1e-8), iota(f, 1.0))
        q.{FIX.__name__}(f, 1.0)
        print(q.{B_MOD.__name__}(f, 0.1, 0.2) > 0)
    """)
    assert r.returncode == 0, r.stderr
    axis, near_axis, edge = (float(x) for x in r.stdout.split()[-4:-1])
    assert math.isfinite(axis) and axis == pytest.approx(near_axis, rel=1e-6)
    assert math.isfinite(edge)
    assert r.stdout.split()[-1] == "True"


# --- stops of an unfixed or unloaded record ------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        ("q.f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t(h, 0.1, 0.2)",
         "compute_B_mod: call fix_stor first"),
        ("q.f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea(h, 0.1, 0.2, np.zeros(3))",
         "compute_B_and_dB_dx: call fix_stor first"),
        ("q.f90wrap_boozer_field__get_covariant_components__binding__bo0dee(h)",
         "get_covariant_components: call fix_stor first"),
        ("q.f90wrap_boozer_field__compute_nabla_s__binding__boozer_field_t(h, 0.1, 0.2)",
         "compute_nabla_s: call fix_to_surface first"),
        ("q.f90wrap_boozer_field__evaluate__binding__boozer_field_t(h, np.array([0.5, 0.1, 0.2]), "
         "np.zeros(3), np.zeros(3), np.zeros(3), np.zeros(3))",
         "boozer_field_evaluate: field not initialized. Call boozer_field_init first!"),
    ],
)
def test_operations_without_surface_or_equilibrium_stop(call, message):
    r = run_child(f"""
        import numpy as np, _quor as q
        h = q.f90wrap_boozer_field__boozer_field_t_initialise()
        {call}
        print("survived")
    """)
    assert r.returncode == 1
    assert r.stderr == message + "\n"
    assert "survived" not in r.stdout


# --- loading ---------------------------------------------------------------------------


def test_omitted_orders_and_refinement_stop_before_reading(small_wout):
    r = run_child(f"""
        import _quor as q
        h = q.f90wrap_boozer_field__boozer_field_t_initialise()
        q.{INIT}(h, {small_wout!r})
    """)
    assert r.returncode == 1
    assert r.stderr == "get_boozer_coordinates: radial spline order must be 3..5, got 0\n"
    assert r.stdout == ""
    r = run_child(f"""
        import _quor as q
        h = q.f90wrap_boozer_field__boozer_field_t_initialise()
        q.{INIT}(h, {small_wout!r}, radial_spline_order=5, angular_spline_order=5,
                 grid_refinement=None)
    """)
    assert r.returncode == 1
    assert r.stderr == "get_boozer_coordinates: grid refinement must be at least 1, got 0\n"


def test_missing_file_stops_with_three_lines(tmp_path):
    missing = str(tmp_path / "no_wout.nc")
    r = run_child(f"""
        import _quor as q
        h = q.f90wrap_boozer_field__boozer_field_t_initialise()
        q.{INIT}(h, {missing!r}, 5, 5, 5)
    """)
    assert r.returncode == 1
    assert r.stdout == (
        " new_allocate_vmec_stuff: could not find VMEC NetCDF file\n"
        " No such file or directory\n"
        f" {missing}\n"
    )


# Cuts of the li383 file (header ends at byte 6200; the variables the reader
# uses lie between 13976 and 28760): the netCDF library reads the missing
# part as zeros, which loaded silently and gave wrong B or NaN.
@pytest.mark.parametrize("size, variable, end", [
    (6700, "betaxis", 6708),     # among scalars the reader does not use
    (14400, "phi", 14488),       # the toroidal flux
    (20000, "rmnc", 22360),      # the geometry
    (28000, "lmns", 28760),      # lambda: B came out 0.5 % off
    (124375, "bsupvmnc", 124376),  # one byte short of the whole file
])
def test_truncated_vmec_file_stops_naming_the_cut(tmp_path, size, variable, end):
    cut = tmp_path / "wout_cut.nc"
    cut.write_bytes(data_file("wout_li383_low_res_reference.nc").read_bytes()[:size])
    r = run_child(f"""
        import _quor as q
        h = q.f90wrap_boozer_field__boozer_field_t_initialise()
        q.{INIT}(h, {str(cut)!r}, 5, 5, 2)
        print("loaded")
    """)
    assert (r.returncode, r.stdout) == (1, (
        f" new_allocate_vmec_stuff: {cut} is truncated: the data of variable {variable} end at "
        f"byte {end}, but the file has {size} bytes\n"))


@pytest.mark.parametrize("form", ["str", "bytes", "numpy"])
def test_file_name_forms_load_and_a_second_init_stops(small_wout, form):
    name = {
        "str": repr(small_wout),
        "bytes": repr(small_wout.encode()),
        "numpy": f"np.array([{small_wout.encode()!r}], dtype='S400')",
    }[form]
    r = run_child(f"""
        import numpy as np, _quor as q
        h = q.f90wrap_boozer_field__boozer_field_t_initialise()
        q.{INIT}(h, {name}, 5, 5, 3)
        print("nfp", q.f90wrap_boozer_field__boozer_field_t__get__nfp(h), flush=True)
        # Finalising the record does not unload the equilibrium.
        q.f90wrap_boozer_field__boozer_field_t_finalise(h)
        h2 = q.f90wrap_boozer_field__boozer_field_t_initialise()
        q.{INIT}(h2, {name}, 5, 5, 3)
        print("loaded twice")
    """)
    assert r.returncode == 1
    assert "nfp 3.0\n" in r.stdout
    assert "loaded twice" not in r.stdout
    assert r.stderr == (
        "boozer_field_init: a Boozer field is already loaded; only one can be active at a "
        "time (singleton).\n"
    )


def test_tokamak_has_a_single_toroidal_point():
    wout = str(data_file("wout_circular_tokamak.nc"))
    r = run_child(f"""
        import _quor as q
        h = q.f90wrap_boozer_field__boozer_field_t_initialise()
        q.{INIT}(h, {wout!r}, 5, 5, 5)
    """)
    assert r.returncode == 255
    assert " Spline not supported for a Phi period of 1, exiting...\n" in r.stdout


LOAD_AND_EVALUATE = """
    import json, math
    import numpy as np, _quor as q
    PREFIX = "f90wrap_boozer_field__"
    f = lambda name: getattr(q, PREFIX + name)
    h = f("boozer_field_t_initialise")()
    f("boozer_field_init__binding__boozer_fic826")(h, {wout!r}, 5, 5, 2)
    f("fix_to_surface__binding__boozer_field_t")(h, 0.5)
    out = {{}}
    get = lambda name: f("boozer_field_t__get__" + name)(h)
    out["record"] = [get(n) for n in ("fixed_to_surface", "fixed_stor", "nfp", "psi_tor_edge", "r")]
    theta, phi = 0.7, 0.4
    B = f("compute_b_mod__binding__boozer_field_t")(h, theta, phi)
    db = np.zeros(3)
    B2, db_out = f("compute_b_and_db_dx__binding__boozer_95ea")(h, theta, phi, db)
    B3, sqrtg, db3 = f("compute_b_sqrtg_db_dx__binding__booze2b3f")(h, theta, phi, np.zeros(3))
    arrays = [np.zeros(3) for _ in range(4)]
    res = f("evaluate__binding__boozer_field_t")(h, np.array([0.5, theta, phi]), *arrays)
    single = np.zeros(3, dtype=np.float32)
    res32 = f("evaluate__binding__boozer_field_t")(h, np.array([0.5, theta, phi]), single,
                                                   *arrays[1:])
    out["same_B"] = [B, B2, B3, res[0]]
    out["in_place"] = db_out is db and res[2] is arrays[0] and res32[2] is single
    out["float32"] = [float(v) for v in single]
    out["bder"] = list(arrays[0])
    out["db"] = list(db)
    out["db3"] = list(db3)
    out["sqrtg"] = [sqrtg, res[1]]
    out["hctrvr0"] = float(arrays[2][0])
    out["unit"] = float(arrays[1][1] * arrays[2][1] + arrays[1][2] * arrays[2][2])
    cov = f("get_covariant_components__binding__bo0dee")
    out["covariant"] = [cov(h), cov(h)]
    nfp = get("nfp")
    out["reduced"] = [f("compute_b_mod__binding__boozer_field_t")(h, theta + 2 * math.pi,
                                                                   phi - 2 * math.pi / nfp), B]
    out["nabla_s"] = f("compute_nabla_s__binding__boozer_field_t")(h, theta, phi)
    out["iota"] = [f("get_iota__binding__boozer_field_t")(h, s) for s in {nodes!r}]
    print(json.dumps(out))
"""


def test_load_and_evaluate():
    wout = str(data_file("wout_li383_low_res_reference.nc"))
    with netcdf_file(wout, "r", mmap=False) as f:
        iotaf = f.variables["iotaf"][:].copy()
        phi = f.variables["phi"][:].copy()
        rmajor = float(f.variables["Rmajor_p"].getValue())
    ns = len(iotaf)
    nodes = [i / (ns - 1) for i in range(1, ns)]
    r = run_child(LOAD_AND_EVALUATE.format(wout=wout, nodes=nodes))
    assert r.returncode == 0, r.stderr
    assert " Transforming to Boozer coordinates\n" in r.stdout
    out = json.loads(r.stdout.strip().splitlines()[-1])

    fixed, stor, nfp, psi_tor_edge, major_radius = out["record"]
    assert fixed is True and stor == 0.5 and nfp == 3.0
    assert psi_tor_edge == pytest.approx(phi[-1] / (2 * math.pi), rel=1e-12)
    assert major_radius == rmajor
    B = out["same_B"][0]
    assert out["same_B"] == [B] * 4
    assert 1.0 < B < 2.0  # tesla
    assert out["in_place"] is True
    assert out["db"] == out["db3"] == [B * b for b in out["bder"]]
    assert out["float32"] == pytest.approx(out["bder"], rel=1e-6)
    assert out["sqrtg"][0] == out["sqrtg"][1]
    assert out["hctrvr0"] == 0.0
    assert out["unit"] == pytest.approx(1.0, rel=1e-12)
    assert out["covariant"][0] == out["covariant"][1]
    assert out["reduced"][0] == pytest.approx(out["reduced"][1], rel=1e-12)
    assert out["nabla_s"] > 0.0
    assert out["iota"] == pytest.approx(list(iotaf[1:]), abs=1e-12)


def test_non_symmetric_equilibrium_matches_booz_xform(shared_data):
    """For a non-symmetric equilibrium the other transformation fixes the
    origin of the Boozer angles differently; mean and spread of |B| over a
    uniform angle grid do not depend on that choice."""
    bx = pytest.importorskip("booz_xform", reason="booz_xform, the peer this compares with, is not "
                             "installed: bash scripts/setup.sh --benchmarks installs it into .venv")
    wout = str(shared_data / "wout_LandremanSenguptaPlunk_section5p3.nc")
    b = bx.Booz_xform()
    b.verbose = 0
    b.read_wout(wout)
    b.mboz = b.nboz = 24
    surfaces = [len(b.s_in) // 2, len(b.s_in) - 3]
    b.compute_surfs = surfaces
    b.run()
    n = 32
    theta = np.arange(n) * 2 * np.pi / n
    phi = np.arange(n) * 2 * np.pi / b.nfp / n
    TH, PH = np.meshgrid(theta, phi, indexing="ij")
    reference = {}
    for k in range(len(surfaces)):
        angle = b.xm_b[:, None, None] * TH - b.xn_b[:, None, None] * PH
        field = np.einsum("m,mij->ij", b.bmnc_b[:, k], np.cos(angle))
        field += np.einsum("m,mij->ij", b.bmns_b[:, k], np.sin(angle))
        reference[float(b.s_b[k])] = (field.mean(), field.std())

    r = run_child(f"""
        import json, numpy as np, _quor as q
        h = q.f90wrap_boozer_field__boozer_field_t_initialise()
        q.{INIT}(h, {wout!r}, 5, 5, 2)
        out = {{}}
        for s in {list(reference)!r}:
            q.f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t(h, s)
            B = np.array([[q.f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t(
                h, i * 2 * np.pi / {n}, k * 2 * np.pi / {b.nfp} / {n}) for k in range({n})]
                for i in range({n})])
            out[repr(s)] = (B.mean(), B.std())
        print(json.dumps(out))
    """)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout.strip().splitlines()[-1])
    for s, (mean, spread) in reference.items():
        got_mean, got_spread = out[repr(s)]
        assert got_mean == pytest.approx(mean, rel=1e-4), f"s = {s}"
        assert got_spread == pytest.approx(spread, rel=3e-4), f"s = {s}"
