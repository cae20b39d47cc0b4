"""Field lines and flocks through the _quor module: the flock factory, the
record accessors, the array views, item access by index, handles, and the
fatal stops of flock construction."""
import ctypes
import math

import numpy as np
import pytest

import _quor
from conftest import make_fourier_field, run_child

q = _quor
MAKE_FLOCK = q.f90wrap_make_fieldline__make_flock_of_fieldlines
FLOCK_FINALISE = q.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise
FLOCK_LEN = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7
GET_ITEM = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5
SET_ITEM = q.f90wrap_fieldline_mod__flock_of_fieldlines_t__array_setitemca52
LINE_INIT = q.f90wrap_fieldline_mod__fieldline_t_initialise
LINE_FINALISE = q.f90wrap_fieldline_mod__fieldline_t_finalise
MAXIMA_INIT = q.f90wrap_make_fieldline__maxima_t_initialise
MAXIMA_FINALISE = q.f90wrap_make_fieldline__maxima_t_finalise

# B = 1 - 0.1 cos 5 phi with nfp = 5: maxima at phi = +-pi/5 on every line.
WELL = [(0, 0, 1.0), (0, 1, -0.1)]
# The same with a ripple that splits every maximum in two.
RIPPLED_WELL = [(0, 0, 1.0), (0, 1, -0.1), (0, 3, 0.02)]

FLOCK_FIELDS = ["iota", "m_pol", "n_tor", "nfp", "iota_p", "i_ref", "eta_b"]
LINE_FIELDS = {
    "xi_0": "xi_0",
    "theta_0": "theta_0",
    "phi_0": "phi_0",
    "iota": "iota",
    "eta_b": "eta_b",
    "delta_eta": "delta_eta",
    "integral_lambda_b_35fa": "integral_lambda_b_over_b_squared",
    "delta_aspect_ratio": "delta_aspect_ratio",
    "integral_one_over_a7fb": "integral_one_over_b_squared",
    "radial_drift": "radial_drift",
    "integral_nabla_s_o78e4": "integral_nabla_s_over_b_squared",
}
SETTER_SUFFIX = {
    "integral_lambda_b_35fa": "integral_lambda_b_3ad8",
    "integral_one_over_a7fb": "integral_one_over_c570",
    "integral_nabla_s_o78e4": "integral_nabla_s_o728f",
}


def flock_get(flock, name):
    return getattr(q, f"f90wrap_fieldline_mod__flock_of_fieldlines_t__get__{name}")(flock)


def line_get(line, name):
    return getattr(q, f"f90wrap_fieldline_mod__fieldline_t__get__{name}")(line)


def line_set(line, name, value):
    setter = SETTER_SUFFIX.get(name, name)
    getattr(q, f"f90wrap_fieldline_mod__fieldline_t__set__{setter}")(line, value)


def view(descriptor):
    """The NumPy view the Python side builds from an array descriptor."""
    ndim, code, shape, address = descriptor
    assert (ndim, code) == (1, 11)
    if address == 0:
        return np.zeros(shape)
    buffer = (ctypes.c_double * shape[0]).from_address(address)
    return np.frombuffer(buffer, dtype=np.float64)


class Holder:
    def __init__(self, handle):
        self._handle = handle


@pytest.fixture(scope="module")
def well():
    field = make_fourier_field(WELL, nfp=5)
    flock, split = MAKE_FLOCK(30, 0.5, field, 0, 5, 5)
    yield field, flock, split
    FLOCK_FINALISE(flock)
    q.f90wrap_fourier_field__fourier_field_t_finalise(field)


def test_flock_of_the_well(well):
    _, flock, split = well
    assert split == 0
    assert FLOCK_LEN(flock) == 20
    assert flock_get(flock, "iota") == 0.5
    assert (flock_get(flock, "m_pol"), flock_get(flock, "n_tor"), flock_get(flock, "nfp")) == (0, 5, 5)
    assert flock_get(flock, "iota_p") == pytest.approx(0.1 * math.pi, rel=1e-15)
    eta_b = flock_get(flock, "eta_b")
    assert eta_b == pytest.approx(0.9999999999999996 / 1.1, rel=1e-12)

    total = 0.0
    for index in range(1, 21):
        line = GET_ITEM(flock, index)
        assert line_get(line, "xi_0") == pytest.approx((index - 1) * 2 * math.pi / 20, abs=1e-15)
        assert line_get(line, "theta_0") == pytest.approx(line_get(line, "xi_0"), abs=1e-15)
        assert line_get(line, "phi_0") == 0.0
        assert line_get(line, "iota") == 0.5
        assert line_get(line, "eta_b") == eta_b
        phi_max = view(q.f90wrap_fieldline_mod__fieldline_t__array__phi_max(line))
        errors = view(q.f90wrap_fieldline_mod__fieldline_t__array__phi_max_error(line))
        b_max = view(q.f90wrap_fieldline_mod__fieldline_t__array__b_max(line))
        assert phi_max == pytest.approx([-math.pi / 5, math.pi / 5], abs=1e-6)
        assert np.all(errors > 0) and np.all(errors < 1e-6)
        assert np.all(b_max * eta_b < 1.0)
        assert line_get(line, "delta_eta") == pytest.approx(1 / b_max[0] - eta_b, rel=1e-12)
        # B depends on phi only.
        assert line_get(line, "radial_drift") == 0.0
        assert line_get(line, "integral_nabla_s_o78e4") == line_get(line, "integral_one_over_a7fb")
        assert line_get(line, "integral_lambda_b_35fa") > 0.0
        total += 1.0 + line_get(line, "delta_aspect_ratio")
    assert total == pytest.approx(20.0, rel=1e-14)


@pytest.mark.parametrize(
    "modes, expected",
    [(WELL, 0), (RIPPLED_WELL, 1)],
    ids=["two_maxima", "split_maxima"],
)
@pytest.mark.parametrize(
    "passed", [None, 0, 1, "omitted", "array"], ids=["none", "zero", "one", "omitted", "array"]
)
def test_split_maxima_is_reported_whatever_was_passed(modes, expected, passed, capfd):
    field = make_fourier_field(modes, nfp=5)
    kwargs = {}
    array = np.array([7.0])
    if passed == "array":
        kwargs["split_maxima"] = array
    elif passed != "omitted":
        kwargs["split_maxima"] = passed
    flock, split = MAKE_FLOCK(30, 0.5, field, 0, 5, 5, **kwargs)
    assert split == expected and type(split) is int
    if passed == "array":
        assert array[0] == expected  # copied back into the caller's array
    out = capfd.readouterr().out
    assert out.count("warning in make_flock_from_labels: ") == expected
    if expected:
        assert " -> Found more than two local maxima per period for at least one fieldline!\n" in out
    assert FLOCK_LEN(flock) == 20
    FLOCK_FINALISE(flock)
    q.f90wrap_fourier_field__fourier_field_t_finalise(field)


def test_arguments_convert_like_scalars(well):
    field, _, _ = well
    max_n = np.array([30.7])
    iota = np.array([0.5], dtype=np.float32)
    flock, split = MAKE_FLOCK(
        max_n_fieldlines=max_n, iota=iota, field=Holder(field), m_pol=np.array([0]), n_tor=5.0, nfp=5
    )
    assert FLOCK_LEN(flock) == 20
    assert max_n[0] == 30.0  # used as 30 and copied back
    FLOCK_FINALISE(flock)
    with pytest.raises(TypeError, match="^Argument iota must be a scalar number or NumPy array$"):
        MAKE_FLOCK(30, "0.5", field, 0, 5, 5)
    with pytest.raises(ValueError, match="^Argument field has an invalid handle length$"):
        MAKE_FLOCK(30, 0.5, field[:3], 0, 5, 5)
    with pytest.raises(ValueError, match="^Argument iota must have exactly one element$"):
        MAKE_FLOCK(30, np.array([0.5, 0.6]), field, 0, 5, 5)


def test_item_access_and_views(well):
    field, flock, _ = well
    n = FLOCK_LEN(flock)
    for index in (0, n + 1, -1):
        with pytest.raises(RuntimeError, match="^array index out of range$"):
            GET_ITEM(flock, index)
        with pytest.raises(RuntimeError, match="^array index out of range$"):
            SET_ITEM(flock, index, GET_ITEM(flock, 1))
    # A tuple works like the list; the view designates the line in place.
    line = GET_ITEM(tuple(flock), 2)
    assert GET_ITEM(flock, 2) == line
    assert line[2:] == [0, 0]
    with pytest.raises(ValueError, match="^Unexpected handle length$"):
        GET_ITEM(flock[:3], 1)
    with pytest.raises(TypeError, match="^Handle must be a sequence$"):
        FLOCK_LEN(Holder(flock))
    with pytest.raises(TypeError, match="^Handle must be a sequence$"):
        line_get(Holder(line), "xi_0")


def test_setitem_copies_and_views_write_through():
    field = make_fourier_field(WELL, nfp=5)
    flock, _ = MAKE_FLOCK(30, 0.5, field, 0, 5, 5)
    standalone = LINE_INIT()
    for k, name in enumerate(LINE_FIELDS):
        line_set(standalone, name, 0.25 * (k + 1))
    view(q.f90wrap_fieldline_mod__fieldline_t__array__phi_max(standalone))[:] = [-1.5, 1.25]

    SET_ITEM(flock, 4, Holder(standalone))  # value may be an object with _handle
    item = GET_ITEM(flock, 4)
    for k, name in enumerate(LINE_FIELDS):
        assert line_get(item, name) == 0.25 * (k + 1)
    assert list(view(q.f90wrap_fieldline_mod__fieldline_t__array__phi_max(item))) == [-1.5, 1.25]

    # A copy, not a reference: changing the standalone record leaves item 4.
    line_set(standalone, "xi_0", 9.0)
    assert line_get(item, "xi_0") == 0.25
    # Writing through the view changes the flock's line.
    line_set(item, "integral_lambda_b_35fa", 3.5)
    assert line_get(GET_ITEM(flock, 4), "integral_lambda_b_35fa") == 3.5
    view(q.f90wrap_fieldline_mod__fieldline_t__array__b_max(item))[1] = 7.0
    assert view(q.f90wrap_fieldline_mod__fieldline_t__array__b_max(GET_ITEM(flock, 4)))[1] == 7.0

    with pytest.raises(TypeError, match="^Argument value must be a handle sequence$|"
                                        "^Value must be a handle sequence or object with _handle$"):
        SET_ITEM(flock, 1, 3.0)
    with pytest.raises(TypeError):
        SET_ITEM(flock, 1, field)  # a field is not a field line

    # A view is not finalised by itself, and dies with its flock.
    with pytest.raises(ValueError):
        LINE_FINALISE(item)
    LINE_FINALISE(standalone)
    FLOCK_FINALISE(flock)
    with pytest.raises(ValueError):
        line_get(item, "xi_0")
    with pytest.raises(ValueError):
        FLOCK_LEN(flock)
    q.f90wrap_fourier_field__fourier_field_t_finalise(field)


def test_fieldline_record_accessors():
    line = LINE_INIT("ignored", extra=1)  # constructors ignore their arguments
    for name in LINE_FIELDS:
        line_set(line, name, np.float32(1.5))
        assert line_get(line, name) == 1.5
        assert type(line_get(line, name)) is float
    full = LINE_FIELDS["integral_one_over_a7fb"]
    q.f90wrap_fieldline_mod__fieldline_t__set__integral_one_over_c570(line, **{full: -2.0})
    assert line_get(line, "integral_one_over_a7fb") == -2.0
    for accessor in ("phi_max", "phi_max_error", "b_max"):
        ndim, code, shape, address = getattr(q, f"f90wrap_fieldline_mod__fieldline_t__array__{accessor}")(line)
        assert (ndim, code, shape) == (1, 11, (2,)) and address != 0
    LINE_FINALISE(Holder(line))
    with pytest.raises(ValueError):
        line_get(line, "xi_0")


def test_maxima_record():
    maxima = MAXIMA_INIT(None)
    assert q.f90wrap_make_fieldline__maxima_t__get__n(maxima) == 0
    q.f90wrap_make_fieldline__maxima_t__set__n(maxima, n=3)
    assert q.f90wrap_make_fieldline__maxima_t__get__n(maxima) == 3
    for accessor in ("phi", "b", "b_error", "phi_error"):
        descriptor = getattr(q, f"f90wrap_make_fieldline__maxima_t__array__{accessor}")(maxima)
        assert descriptor == (1, 11, (0,), 0)  # not allocated
    with pytest.raises(TypeError):
        q.f90wrap_fieldline_mod__fieldline_t__get__xi_0(maxima)
    MAXIMA_FINALISE(maxima)
    with pytest.raises(ValueError):
        MAXIMA_FINALISE(maxima)


def test_docstrings():
    assert MAKE_FLOCK.__doc__.endswith(
        "Build a flock of field lines spanning the region between neighbouring maxima contours "
        "centered around the minima contours through the field origin"
    )
    assert GET_ITEM.__doc__.endswith("Module helper for fieldlines")
    assert LINE_INIT.__doc__.endswith("Automatically generated constructor for fieldline_t")
    assert FLOCK_FINALISE.__doc__.endswith(
        "Automatically generated destructor for flock_of_fieldlines_t"
    )
    assert q.f90wrap_make_fieldline__maxima_t__array__b_error.__doc__.endswith(
        "Array helper for b_error"
    )


FIELD_SETUP = """
import numpy as np, _quor as q
field = q.f90wrap_fourier_field__fourier_field_init(
    m=np.array({m}, np.int32), n=np.array({n}, np.int32), b_mn=np.array({b}),
    b_theta_covariant={b_theta}, b_phi_covariant=1.0, nfp={nfp}, n_grid=200)
"""


def child_flock(modes, call, nfp=5, b_theta=0.0, unsafe=False):
    code = FIELD_SETUP.format(
        m=[mode[0] for mode in modes], n=[mode[1] for mode in modes], b=[mode[2] for mode in modes],
        nfp=nfp, b_theta=b_theta,
    )
    if unsafe:
        code += "q.f90wrap_error_handling__set_unsafe_mode(True)\n"
    code += f"flock, split = q.f90wrap_make_fieldline__make_flock_of_fieldlines({call})\n"
    code += "print('completed', q.f90wrap_error_handling__did_fail_any_sanity_check())\n"
    return run_child(code)


@pytest.mark.parametrize(
    "call, stream, text",
    [
        ("30, 0.4, field, 2, 0, 5", "out", " M_pol must be 1 if N_tor=0\n Error: not valid input:\n"),
        ("30, 0.4, field, 0, 3, 5", "out", " nonzero N_tor must be equal nfp\n Error: not valid input:\n"),
        ("30, float('nan'), field, 0, 5, 5", "out", " iota must be finite\n Error: not valid input:\n"),
        ("30, float('inf'), field, 1, 0, 5", "out", " iota must be finite\n Error: not valid input:\n"),
        ("30, 0.5, field, 0, 5, float('nan')", "out", " nfp must be finite\n"),
        ("30, 5.0, field, 1, 5, 5", "err", "iota*M_pol - N_tor must not be zero (resonant)!\n"),
        ("0, 0.5, field, 0, 5, 5", "err", "max_denom must be positive\n"),
        # iota_p / 2 pi of about 2.5e9 has no 32-bit numerator.
        ("30, 1e-9, field, 1, 0, 5", "err", "rational_approx"),
    ],
    ids=["helicity", "n_tor", "nan_iota", "inf_iota", "nan_nfp", "resonant", "no_lines", "tiny_iota"],
)
def test_refused_input_stops_the_process(call, stream, text):
    result = child_flock(WELL, call)
    assert result.returncode == 1, (result.stdout, result.stderr)
    assert text in getattr(result, "std" + stream), (result.stdout, result.stderr)
    assert "completed" not in result.stdout


def test_fewer_than_two_maxima_stops_with_its_block():
    # B = 1 - 0.1 cos phi has its maxima at +-pi, beyond the search interval
    # +-0.3 pi of M = 0, N = 5, iota = 0.5.
    result = child_flock([(0, 0, 1.0), (0, 1, -0.1)], "30, 0.5, field, 0, 5, 5", nfp=1)
    assert result.returncode == 1
    rule = " " + "-" * 57 + "\n"
    assert (
        rule * 3 + " Found less than two maxima in provided interval!\n"
        " theta_0: 0.0000000000000000E+00\n"
        " phi_0: 0.0000000000000000E+00\n"
        " interval: -9.4247779607693793E-01 9.4247779607693793E-01\n"
        " phi_max: \n B_max: \n" + rule * 3
    ) in result.stdout


def test_covariant_factor_must_be_positive():
    result = child_flock(WELL, "30, 0.5, field, 0, 5, 5", b_theta=-2.0)
    assert result.returncode == 1
    assert (
        " error: covariant factor B_phi + iota*B_theta must be positive.\n"
        " B_phi_covariant = 1.0000000000000000E+00\n"
        " B_theta_covariant = -2.0000000000000000E+00\n"
        " iota = 5.0000000000000000E-01\n"
    ) in result.stdout


@pytest.mark.parametrize("unsafe", [False, True], ids=["default", "unsafe"])
def test_origin_on_a_maximum_is_a_failed_sanity_check(unsafe):
    # Symmetric, but along the origin's test line theta = pi phi the term
    # cos 2 theta puts a local maximum at the origin.
    modes = [(0, 0, 1.0), (0, 1, -0.1), (2, 0, 0.15)]
    result = child_flock(modes, "30, 0.5, field, 0, 5, 5", unsafe=unsafe)
    assert " error: The origin of the IDEAL omnigenous configuration\n" in result.stdout
    if unsafe:
        assert result.returncode == 0, result.stdout
        assert "completed True" in result.stdout
    else:
        assert result.returncode == 1
        assert "completed" not in result.stdout
