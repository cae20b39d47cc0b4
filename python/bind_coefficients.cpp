// Functions of surface averages and transport coefficients: the surface
// averages of a flock (with the record's constructor, finaliser and
// accessors), the Shaing-Callen coefficient and remainder, the offset
// coefficients, the effective-radius scaling factor, the finite boundary
// layer correction, the critical collisionality and the deviation.
#include <memory>

#include "binding.h"
#include "fieldline/fieldline.h"
#include "fieldline/surface_average.h"
#include "offset/coefficients.h"
#include "offset/deviation.h"
#include "shaing_callen/shaing_callen.h"
#include "utils/fpenv.h"

namespace quor::py {
namespace {

using quor::flock_of_fieldlines_t;
using quor::surface_average_t;

// --- surface averages -----------------------------------------------------------

PyObject* calc_surface_averages(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_surface_average_mod__calc_surface_averages", args, kwargs, {"flock"});
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  auto averages = std::make_unique<surface_average_t>(quor::calc_surface_averages(flock));
  return new_handle(std::move(averages));
}

PyObject* surface_average_initialise(PyObject*, PyObject*) {
  // Values unspecified until set or computed: zero.
  return new_handle(std::make_unique<surface_average_t>());
}

PyObject* surface_average_finalise(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_surface_average_mod__surface_average_t_finalise", args, kwargs, {"this"});
  finalise<surface_average_t>(a.required(0), "this");
  return none();
}

// --- Shaing-Callen coefficient --------------------------------------------------
// The coefficient functions keep the caller's floating-point environment,
// leaving the flags raised during the call raised.

// lambda_LC and the non-omnigenous remainder take the same arguments.
using shaing_callen_operation = double (*)(const flock_of_fieldlines_t&, const field_t&, int,
                                           double);

template <shaing_callen_operation Operation, fixed_string Name>
PyObject* shaing_callen(PyObject* args, PyObject* kwargs) {
  arguments a(Name.value, args, kwargs, {"flock", "field", "n_eta", "dr_datheta"});
  copy_back_list copy_back;
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  const field_t& field = resolve_field(a.required(1), "field");
  auto n_eta = to_int(a.required(2), "n_eta", copy_back);
  auto dr_datheta = to_real(a.required(3), "dr_datheta", copy_back);
  const double result =
      with_saved_fp_environment([&] { return Operation(flock, field, *n_eta, *dr_datheta); });
  copy_back.commit();
  return to_python(result);
}

// --- offset coefficients ----------------------------------------------------------

PyObject* calc_nu_star_crit(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_coefficients__calc_nu_star_crit", args, kwargs, {"flock", "r"});
  copy_back_list copy_back;
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  auto r = to_real(a.required(1), "r", copy_back);
  const double nu_star_crit =
      with_saved_fp_environment([&] { return quor::calc_nu_star_crit(flock, *r); });
  copy_back.commit();
  return to_python(nu_star_crit);
}

PyObject* calc_offset_coefficients(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_coefficients__calc_offset_coefficients", args, kwargs,
              {"flock", "r", "dr_datheta"});
  copy_back_list copy_back;
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  auto r = to_real(a.required(1), "r", copy_back);
  auto dr_datheta = to_real(a.required(2), "dr_datheta", copy_back);
  const offset_coefficients_t lambda = with_saved_fp_environment(
      [&] { return quor::calc_offset_coefficients(flock, *r, *dr_datheta); });
  copy_back.commit();
  return tuple_of(object_ref(to_python(lambda.lambda_A)), object_ref(to_python(lambda.lambda_B)));
}

PyObject* calc_gradient_scaling_factor_r_eff(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_coefficients__calc_gradient_scaling_factor_r_eff", args, kwargs,
              {"flock", "psi_tor_edge", "sign_sqrtg"});
  copy_back_list copy_back;
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  auto psi_tor_edge = to_real(a.required(1), "psi_tor_edge", copy_back);
  auto sign_sqrtg = to_int(a.required(2), "sign_sqrtg", copy_back);
  const double dr_datheta = with_saved_fp_environment(
      [&] { return quor::calc_gradient_scaling_factor_r_eff(flock, *psi_tor_edge, *sign_sqrtg); });
  copy_back.commit();
  return to_python(dr_datheta);
}

PyObject* calc_finite_boundary_layer_correction(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_coefficients__calc_finite_boundary_layer_correction", args, kwargs,
              {"flock", "field", "r", "dr_datheta"});
  copy_back_list copy_back;
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  const field_t& field = resolve_field(a.required(1), "field");
  auto r = to_real(a.required(2), "r", copy_back);
  auto dr_datheta = to_real(a.required(3), "dr_datheta", copy_back);
  const double lambda_s = with_saved_fp_environment(
      [&] { return quor::calc_finite_boundary_layer_correction(flock, field, *r, *dr_datheta); });
  copy_back.commit();
  return to_python(lambda_s);
}

// --- deviation -------------------------------------------------------------------------

PyObject* calc_deviation(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_deviation__calc_deviation", args, kwargs, {"flock"});
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  const deviation_t d = quor::calc_deviation(flock);
  return tuple_of(object_ref(to_python(d.d_A)), object_ref(to_python(d.d_B)));
}

constexpr function_def table[] = {
    QUOR_FUNCTION("f90wrap_surface_average_mod__calc_surface_averages", calc_surface_averages,
                  "(flock)",
                  "Compute bounce-averaged surface quantities from a flock of field lines"),
    QUOR_FUNCTION("f90wrap_surface_average_mod__surface_average_t_initialise",
                  surface_average_initialise, "()",
                  "Automatically generated constructor for surface_average_t"),
    QUOR_FUNCTION("f90wrap_surface_average_mod__surface_average_t_finalise",
                  surface_average_finalise, "(this)",
                  "Automatically generated destructor for surface_average_t"),
    QUOR_ACCESSORS_NAMED("f90wrap_surface_average_mod__surface_average_t__get__normalb3be",
                         "f90wrap_surface_average_mod__surface_average_t__set__normal3fe3",
                         surface_average_t, normalization),
    QUOR_ACCESSORS("surface_average_mod", surface_average_t, b_squared),
    QUOR_ACCESSORS("surface_average_mod", surface_average_t, lambda_b),
    QUOR_ACCESSORS("surface_average_mod", surface_average_t, nabla_s),
    QUOR_FUNCTION(
        "f90wrap_shaing_callen_mod__calc_lambda_lc",
        (shaing_callen<&quor::calc_lambda_lc, "f90wrap_shaing_callen_mod__calc_lambda_lc">),
        "(flock, field, n_eta, dr_datheta)",
        "Shaing-Callen lambda_LC: computed from the trapped particle fraction"),
    QUOR_FUNCTION("f90wrap_shaing_callen_mod__get_non_omnigenous_remainder",
                  (shaing_callen<&quor::get_non_omnigenous_remainder,
                                 "f90wrap_shaing_callen_mod__get_non_omnigenous_remainder">),
                  "(flock, field, n_eta, dr_datheta)",
                  "Preliminary proxy to estimate the deviation of Lambda_LC from the true "
                  "Shaing-Callen coefficient due to non-omnigeneity"),
    QUOR_FUNCTION("f90wrap_coefficients__calc_nu_star_crit", calc_nu_star_crit, "(flock, r)",
                  "Critical collisionality marking the lower limit of validity for the asymptotic "
                  "model. Collisionality is defined by major radius R"),
    QUOR_FUNCTION("f90wrap_coefficients__calc_offset_coefficients", calc_offset_coefficients,
                  "(flock, r, dr_datheta)", "Compute offset coefficients Lambda_A and Lambda_B"),
    QUOR_FUNCTION("f90wrap_coefficients__calc_gradient_scaling_factor_r_eff",
                  calc_gradient_scaling_factor_r_eff, "(flock, psi_tor_edge, sign_sqrtg)",
                  "Scaling factor dr/dA_theta for choice of effective radius"),
    QUOR_FUNCTION("f90wrap_coefficients__calc_finite_boundary_layer_correction",
                  calc_finite_boundary_layer_correction, "(flock, field, r, dr_datheta)",
                  "Finite boundary layer correction Lambda_S to the bootstrap current"),
    QUOR_FUNCTION("f90wrap_deviation__calc_deviation", calc_deviation, "(flock)",
                  "Wrapper for calc_deviation"),
};

}  // namespace

function_table coefficient_functions() { return table; }

}  // namespace quor::py
