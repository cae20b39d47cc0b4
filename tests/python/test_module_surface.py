"""The surface of the _quor module: one function per line of its binding
table, each with the keyword signature and docstring of its line; the 117
original names, keyword signatures (names, order, which are optional) and
docstrings; the constructors that ignore their arguments; and robustness
against Python code that runs during argument conversion."""
import inspect

import pytest

import _quor
from conftest import run_child

q = _quor

# --- the expected table --------------------------------------------------------

FOURIER_INIT_DOC = (
    "Initialise magnetic field from flat Fourier mode lists and evaluated via 2D spline "
    "interpolation"
)
FLOCK_DOC = (
    "Build a flock of field lines spanning the region between neighbouring maxima contours "
    "centered around the minima contours through the field origin"
)
NON_OMNIGENOUS_DOC = (
    "Preliminary proxy to estimate the deviation of Lambda_LC from the true Shaing-Callen "
    "coefficient due to non-omnigeneity"
)
NU_STAR_DOC = (
    "Critical collisionality marking the lower limit of validity for the asymptotic model. "
    "Collisionality is defined by major radius R"
)

# name -> (parameters in order, optional parameters, docstring text)
EXPECTED = {
    "f90wrap_fourier_field__fourier_field_init": (
        "f90wrap_n0 f90wrap_n1 f90wrap_n2 m n b_mn b_theta_covariant b_phi_covariant nfp n_grid",
        "f90wrap_n0 f90wrap_n1 f90wrap_n2 m n b_mn b_theta_covariant b_phi_covariant nfp n_grid",
        FOURIER_INIT_DOC,
    ),
    "f90wrap_make_fieldline__make_flock_of_fieldlines": (
        "max_n_fieldlines iota field m_pol n_tor nfp split_maxima", "split_maxima", FLOCK_DOC),
    "f90wrap_surface_average_mod__calc_surface_averages": (
        "flock", "", "Compute bounce-averaged surface quantities from a flock of field lines"),
    "f90wrap_shaing_callen_mod__calc_lambda_lc": (
        "flock field n_eta dr_datheta", "",
        "Shaing-Callen lambda_LC: computed from the trapped particle fraction"),
    "f90wrap_shaing_callen_mod__get_non_omnigenous_remainder": (
        "flock field n_eta dr_datheta", "", NON_OMNIGENOUS_DOC),
    "f90wrap_coefficients__calc_nu_star_crit": ("flock r", "", NU_STAR_DOC),
    "f90wrap_coefficients__calc_offset_coefficients": (
        "flock r dr_datheta", "", "Compute offset coefficients Lambda_A and Lambda_B"),
    "f90wrap_coefficients__calc_gradient_scaling_factor_r_eff": (
        "flock psi_tor_edge sign_sqrtg", "",
        "Scaling factor dr/dA_theta for choice of effective radius"),
    "f90wrap_coefficients__calc_finite_boundary_layer_correction": (
        "flock field r dr_datheta", "",
        "Finite boundary layer correction Lambda_S to the bootstrap current"),
    "f90wrap_deviation__calc_deviation": ("flock", "", "Wrapper for calc_deviation"),
    "f90wrap_error_handling__set_unsafe_mode": (
        "value", "", "Toggle unsafe mode for sanity checks"),
    "f90wrap_error_handling__reset_failed_check_counter": (
        "", "", "Reset the failed sanity check counter to zero"),
    "f90wrap_error_handling__did_fail_any_sanity_check": (
        "", "", "Return .true. if any sanity check has failed since the last reset"),
    "f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826": (
        "self vmec_file radial_spline_order angular_spline_order grid_refinement",
        "radial_spline_order angular_spline_order grid_refinement",
        "Binding alias for boozer_field_init"),
    "f90wrap_boozer_field__evaluate__binding__boozer_field_t": (
        "self x bder hcovar hctrvr hcurl", "", "Binding alias for evaluate"),
    "f90wrap_boozer_field__get_iota__binding__boozer_field_t": (
        "self stor", "", "Binding alias for get_iota"),
    "f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t": (
        "self stor", "", "Binding alias for fix_to_surface"),
}

FIELD_OPERATIONS = {
    "compute_b_mod": "self theta phi",
    "compute_b_and_db_dx": "self theta phi db_dx",
    "compute_b_sqrtg_db_dx": "self theta phi db_dx",
    "compute_nabla_s": "self theta phi",
    "rel_accuracy_b": "self",
    "get_covariant_components": "self",
}
OPERATION_NAMES = {
    "fourier_field": {
        "compute_b_mod": "f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t",
        "compute_b_and_db_dx": "f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9",
        "compute_b_sqrtg_db_dx": "f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51",
        "compute_nabla_s": "f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29",
        "rel_accuracy_b": "f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t",
        "get_covariant_components": "f90wrap_fourier_field__get_covariant_components__binding__f0a87",
    },
    "boozer_field": {
        "compute_b_mod": "f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t",
        "compute_b_and_db_dx": "f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea",
        "compute_b_sqrtg_db_dx": "f90wrap_boozer_field__compute_b_sqrtg_db_dx__binding__booze2b3f",
        "compute_nabla_s": "f90wrap_boozer_field__compute_nabla_s__binding__boozer_field_t",
        "rel_accuracy_b": "f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t",
        "get_covariant_components": "f90wrap_boozer_field__get_covariant_components__binding__bo0dee",
    },
}
for names in OPERATION_NAMES.values():
    for operation, name in names.items():
        EXPECTED[name] = (FIELD_OPERATIONS[operation], "", f"Binding alias for {operation}")

CONSTRUCTED = {  # module -> types with a constructor
    "fieldline_mod": ["fieldline_t"],
    "surface_average_mod": ["surface_average_t"],
    "make_fieldline": ["maxima_t"],
    "boozer_field": ["boozer_field_t"],
}
FINALISED = {
    "fourier_field": ["fourier_field_t"],
    "fieldline_mod": ["fieldline_t", "flock_of_fieldlines_t"],
    "surface_average_mod": ["surface_average_t"],
    "make_fieldline": ["maxima_t"],
    "boozer_field": ["boozer_field_t"],
}
for module, types in CONSTRUCTED.items():
    for t in types:
        EXPECTED[f"f90wrap_{module}__{t}_initialise"] = (
            "", "", f"Automatically generated constructor for {t}")
for module, types in FINALISED.items():
    for t in types:
        EXPECTED[f"f90wrap_{module}__{t}_finalise"] = (
            "this", "", f"Automatically generated destructor for {t}")

ACCESSED = {
    ("fourier_field", "fourier_field_t"):
        "initialized nfp b_theta_covariant b_phi_covariant n_grid mn_max",
    ("fieldline_mod", "flock_of_fieldlines_t"): "iota m_pol n_tor nfp iota_p i_ref eta_b",
    ("fieldline_mod", "fieldline_t"):
        "xi_0 theta_0 phi_0 iota eta_b delta_eta integral_lambda_b_over_b_squared "
        "delta_aspect_ratio integral_one_over_b_squared radial_drift "
        "integral_nabla_s_over_b_squared",
    ("surface_average_mod", "surface_average_t"): "normalization b_squared lambda_b nabla_s",
    ("make_fieldline", "maxima_t"): "n",
    ("boozer_field", "boozer_field_t"): "fixed_to_surface fixed_stor nfp psi_tor_edge r",
}
SHORTENED = {  # (type, field) -> (getter, setter)
    ("fieldline_t", "integral_lambda_b_over_b_squared"): (
        "f90wrap_fieldline_mod__fieldline_t__get__integral_lambda_b_35fa",
        "f90wrap_fieldline_mod__fieldline_t__set__integral_lambda_b_3ad8"),
    ("fieldline_t", "integral_one_over_b_squared"): (
        "f90wrap_fieldline_mod__fieldline_t__get__integral_one_over_a7fb",
        "f90wrap_fieldline_mod__fieldline_t__set__integral_one_over_c570"),
    ("fieldline_t", "integral_nabla_s_over_b_squared"): (
        "f90wrap_fieldline_mod__fieldline_t__get__integral_nabla_s_o78e4",
        "f90wrap_fieldline_mod__fieldline_t__set__integral_nabla_s_o728f"),
    ("surface_average_t", "normalization"): (
        "f90wrap_surface_average_mod__surface_average_t__get__normalb3be",
        "f90wrap_surface_average_mod__surface_average_t__set__normal3fe3"),
}
for (module, t), fields in ACCESSED.items():
    for field in fields.split():
        getter, setter = SHORTENED.get(
            (t, field), (f"f90wrap_{module}__{t}__get__{field}", f"f90wrap_{module}__{t}__set__{field}"))
        EXPECTED[getter] = ("handle", "", f"Module helper for {field}")
        EXPECTED[setter] = (f"handle {field}", "", f"Module helper for {field}")

for module, t, fields in [("fieldline_mod", "fieldline_t", "phi_max phi_max_error b_max"),
                          ("make_fieldline", "maxima_t", "phi b b_error phi_error")]:
    for field in fields.split():
        EXPECTED[f"f90wrap_{module}__{t}__array__{field}"] = (
            "handle", "", f"Array helper for {field}")

ITEMS = "f90wrap_fieldline_mod__flock_of_fieldlines_t__array_"
EXPECTED[ITEMS + "len__fidbe7"] = ("handle", "", "Module helper for fieldlines")
EXPECTED[ITEMS + "getitem1fb5"] = ("handle index", "", "Module helper for fieldlines")
EXPECTED[ITEMS + "setitemca52"] = ("handle index value", "", "Module helper for fieldlines")

TABLE = {line[0]: line[1:] for line in q.__binding_table__}
WITHOUT_PARAMETERS = sorted(name for name, (params, _, _) in TABLE.items() if not params)


# --- the tests -----------------------------------------------------------------------


def test_module_identity_and_one_function_per_table_line():
    assert q.__name__ == "quor"
    assert q.__doc__ == "Direct-C wrapper for _quor module"
    assert len(TABLE) == len(q.__binding_table__)  # no name twice
    assert {n for n in dir(q) if not n.startswith("__")} == set(TABLE)
    assert len(EXPECTED) == 117
    assert set(EXPECTED) <= set(TABLE)
    # Functions beyond the original ones carry the prefix quor_.
    assert all(n.startswith("quor_") for n in set(TABLE) - set(EXPECTED))


@pytest.mark.parametrize("name", sorted(TABLE))
def test_signature_and_docstring_follow_the_table_line(name):
    parameters, _, doc = TABLE[name]
    signature = inspect.signature(getattr(q, name))
    assert list(signature.parameters) == [keyword for keyword, *_ in parameters]
    for p, (_, _, listed_optional, omittable) in zip(signature.parameters.values(), parameters):
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert p.default is (None if listed_optional else inspect.Parameter.empty)
        assert listed_optional or not omittable
    assert getattr(q, name).__doc__.split("\n--\n\n")[-1] == doc


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_signature_and_docstring(name):
    params, optional, doc = EXPECTED[name]
    function = getattr(q, name)
    signature = inspect.signature(function)
    assert list(signature.parameters) == params.split()
    for p in signature.parameters.values():
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        if p.name in optional.split():
            assert p.default is None
        else:
            assert p.default is inspect.Parameter.empty
    assert function.__doc__.split("\n--\n\n")[-1] == doc


@pytest.mark.parametrize("name", WITHOUT_PARAMETERS)
def test_functions_without_parameters_ignore_arguments(name):
    function = getattr(q, name)
    result = function(1, "two", [3], keyword=4.0)
    result_type = TABLE[name][1]
    if name.endswith("_initialise"):
        assert result_type.startswith("NewHandle[")
        getattr(q, name.replace("_initialise", "_finalise"))(result)
    else:
        assert type(result) is {"None": type(None), "bool": bool, "int": int}[result_type]


def test_python_code_run_by_a_conversion_cannot_pull_records_away():
    # Runs in a child: a regression would crash the interpreter. A handle
    # list emptied while its items convert still designates its record; a
    # later argument's __float__ that finalises the records a call has
    # already resolved leaves them alive for that call, and gone afterwards.
    result = run_child(
        """
        import numpy as np, _quor as q
        m = np.array([0, 0], dtype=np.int32); n = np.array([0, 1], dtype=np.int32)
        b = np.array([1.0, -0.1])
        field = q.f90wrap_fourier_field__fourier_field_init(
            m=m, n=n, b_mn=b, b_theta_covariant=0.0, b_phi_covariant=1.0, nfp=5, n_grid=50)
        b_mod = q.f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t
        handle = list(field)

        class ClearsTheList:
            def __index__(self):
                handle.clear()
                return field[0]

        handle[0] = ClearsTheList()
        assert b_mod(handle, 0.1, 0.2) == b_mod(field, 0.1, 0.2)

        flock, _ = q.f90wrap_make_fieldline__make_flock_of_fieldlines(6, 0.5, field, 0, 5, 5)
        expected = q.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 20, 1.0)

        class Finalises:
            def __float__(self):
                q.f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise(flock)
                q.f90wrap_fourier_field__fourier_field_t_finalise(field)
                for _ in range(20):
                    q.f90wrap_fourier_field__fourier_field_init(
                        m=m, n=n, b_mn=2 * b, b_theta_covariant=0.0, b_phi_covariant=1.0,
                        nfp=5, n_grid=50)
                return 1.0

        got = q.f90wrap_shaing_callen_mod__calc_lambda_lc(flock, field, 20, Finalises())
        assert got == expected, (got, expected)
        try:
            q.f90wrap_deviation__calc_deviation(flock)
        except ValueError as error:
            print("refused:", error)
        """
    )
    assert result.returncode == 0, result.stderr
    assert "refused: Argument flock does not designate a live" in result.stdout


def test_import_without_numpy_core_raises_import_error():
    result = run_child(
        """
        import sys
        sys.modules["numpy._core._multiarray_umath"] = None
        sys.modules["numpy.core._multiarray_umath"] = None
        try:
            import _quor
        except ImportError as error:
            print("ImportError:", error)
        """
    )
    assert result.returncode == 0, result.stderr
    assert "ImportError: numpy._core.multiarray failed to import" in result.stdout
    assert "_multiarray_umath" in result.stderr  # the underlying error, printed
