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

PyObject* calc_lambda_lc(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_shaing_callen_mod__calc_lambda_lc", args, kwargs,
              {"flock", "field", "n_eta", "dr_datheta"});
  copy_back_list copy_back;
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  const field_t& field = resolve_field(a.required(1), "field");
  auto n_eta = to_int(a.required(2), "n_eta", copy_back);
  auto dr_datheta = to_real(a.required(3), "dr_datheta", copy_back);
  double lambda_lc = 0.0;
  {
    const fp_env_guard fp_env;
    lambda_lc = quor::calc_lambda_lc(flock, field, *n_eta, *dr_datheta);
  }
  copy_back.commit();
  return to_python(lambda_lc);
}

PyObject* get_non_omnigenous_remainder(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_shaing_callen_mod__get_non_omnigenous_remainder", args, kwargs,
              {"flock", "field", "n_eta", "dr_datheta"});
  copy_back_list copy_back;
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  const field_t& field = resolve_field(a.required(1), "field");
  auto n_eta = to_int(a.required(2), "n_eta", copy_back);
  auto dr_datheta = to_real(a.required(3), "dr_datheta", copy_back);
  double remainder = 0.0;
  {
    const fp_env_guard fp_env;
    remainder = quor::get_non_omnigenous_remainder(flock, field, *n_eta, *dr_datheta);
  }
  copy_back.commit();
  return to_python(remainder);
}

// --- offset coefficients ----------------------------------------------------------

PyObject* calc_nu_star_crit(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_coefficients__calc_nu_star_crit", args, kwargs, {"flock", "r"});
  copy_back_list copy_back;
  const flock_of_fieldlines_t& flock = resolve<flock_of_fieldlines_t>(a.required(0), "flock");
  auto r = to_real(a.required(1), "r", copy_back);
  double nu_star_crit = 0.0;
  {
    const fp_env_guard fp_env;
    nu_star_crit = quor::calc_nu_star_crit(flock, *r);
  }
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
  offset_coefficients_t lambda{};
  {
    const fp_env_guard fp_env;
    lambda = quor::calc_offset_coefficients(flock, *r, *dr_datheta);
  }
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
  double dr_datheta = 0.0;
  {
    const fp_env_guard fp_env;
    dr_datheta = quor::calc_gradient_scaling_factor_r_eff(flock, *psi_tor_edge, *sign_sqrtg);
  }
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
  double lambda_s = 0.0;
  {
    const fp_env_guard fp_env;
    lambda_s = quor::calc_finite_boundary_layer_correction(flock, field, *r, *dr_datheta);
  }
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

#define QUOR_DOC(NAME, SIGNATURE, TEXT) NAME SIGNATURE "\n--\n\n" TEXT

constexpr function_def table[] = {
    {"f90wrap_surface_average_mod__calc_surface_averages", &entry<&calc_surface_averages>,
     QUOR_DOC("f90wrap_surface_average_mod__calc_surface_averages", "(flock)",
              "Compute bounce-averaged surface quantities from a flock of field lines")},
    {"f90wrap_surface_average_mod__surface_average_t_initialise",
     &entry<&surface_average_initialise>,
     QUOR_DOC("f90wrap_surface_average_mod__surface_average_t_initialise", "()",
              "Automatically generated constructor for surface_average_t")},
    {"f90wrap_surface_average_mod__surface_average_t_finalise", &entry<&surface_average_finalise>,
     QUOR_DOC("f90wrap_surface_average_mod__surface_average_t_finalise", "(this)",
              "Automatically generated destructor for surface_average_t")},
    QUOR_ACCESSORS_NAMED("f90wrap_surface_average_mod__surface_average_t__get__normalb3be",
                         "f90wrap_surface_average_mod__surface_average_t__set__normal3fe3",
                         surface_average_t, normalization),
    QUOR_ACCESSORS("surface_average_mod", surface_average_t, b_squared),
    QUOR_ACCESSORS("surface_average_mod", surface_average_t, lambda_b),
    QUOR_ACCESSORS("surface_average_mod", surface_average_t, nabla_s),
    {"f90wrap_shaing_callen_mod__calc_lambda_lc", &entry<&calc_lambda_lc>,
     QUOR_DOC("f90wrap_shaing_callen_mod__calc_lambda_lc", "(flock, field, n_eta, dr_datheta)",
              "Shaing-Callen lambda_LC: computed from the trapped particle fraction")},
    {"f90wrap_shaing_callen_mod__get_non_omnigenous_remainder",
     &entry<&get_non_omnigenous_remainder>,
     QUOR_DOC("f90wrap_shaing_callen_mod__get_non_omnigenous_remainder",
              "(flock, field, n_eta, dr_datheta)",
              "Preliminary proxy to estimate the deviation of Lambda_LC from the true "
              "Shaing-Callen coefficient due to non-omnigeneity")},
    {"f90wrap_coefficients__calc_nu_star_crit", &entry<&calc_nu_star_crit>,
     QUOR_DOC("f90wrap_coefficients__calc_nu_star_crit", "(flock, r)",
              "Critical collisionality marking the lower limit of validity for the asymptotic "
              "model. Collisionality is defined by major radius R")},
    {"f90wrap_coefficients__calc_offset_coefficients", &entry<&calc_offset_coefficients>,
     QUOR_DOC("f90wrap_coefficients__calc_offset_coefficients", "(flock, r, dr_datheta)",
              "Compute offset coefficients Lambda_A and Lambda_B")},
    {"f90wrap_coefficients__calc_gradient_scaling_factor_r_eff",
     &entry<&calc_gradient_scaling_factor_r_eff>,
     QUOR_DOC("f90wrap_coefficients__calc_gradient_scaling_factor_r_eff",
              "(flock, psi_tor_edge, sign_sqrtg)",
              "Scaling factor dr/dA_theta for choice of effective radius")},
    {"f90wrap_coefficients__calc_finite_boundary_layer_correction",
     &entry<&calc_finite_boundary_layer_correction>,
     QUOR_DOC("f90wrap_coefficients__calc_finite_boundary_layer_correction",
              "(flock, field, r, dr_datheta)",
              "Finite boundary layer correction Lambda_S to the bootstrap current")},
    {"f90wrap_deviation__calc_deviation", &entry<&calc_deviation>,
     QUOR_DOC("f90wrap_deviation__calc_deviation", "(flock)", "Wrapper for calc_deviation")},
};

}  // namespace

function_table coefficient_functions() { return table; }

}  // namespace quor::py
