// Functions of the Fourier field and of the sanity-check registry.

#include "binding.h"
#include "field_operations.h"
#include "field/error_handling.h"
#include "field/fourier_field.h"

namespace quor::py {
namespace {

using quor::fourier_field_t;

// --- fourier_field_init -------------------------------------------------------

PyObject* fourier_field_init(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_fourier_field__fourier_field_init", args, kwargs,
              {"f90wrap_n0", "f90wrap_n1", "f90wrap_n2", "m", "n", "b_mn", "b_theta_covariant",
               "b_phi_covariant", "nfp", "n_grid"});
  // f90wrap_n0..2 are ignored: the lengths come from the arrays themselves.
  copy_back_list copy_back;
  auto m = to_int_array(a.required(3), "m", nullptr);
  auto n = to_int_array(a.required(4), "n", nullptr);
  auto b_mn = to_real_array(a.required(5), "b_mn", nullptr);
  auto b_theta = to_real(a.required(6), "b_theta_covariant", copy_back);
  auto b_phi = to_real(a.required(7), "b_phi_covariant", copy_back);
  auto nfp = to_optional_int(a, 8, copy_back);
  auto n_grid = to_optional_int(a, 9, copy_back);

  // The synthesis reads m(k) and n(k) for every amplitude.
  if (m.size() < b_mn.size() || n.size() < b_mn.size()) {
    raise(PyExc_ValueError, "Arguments m and n must hold at least as many elements as b_mn (got " +
                                std::to_string(m.size()) + ", " + std::to_string(n.size()) +
                                " and " + std::to_string(b_mn.size()) + ")");
  }

  auto field = std::make_unique<fourier_field_t>();
  fourier_field_init(*field, m.span(), n.span(), b_mn.span(), *b_theta, *b_phi, *nfp, *n_grid);
  copy_back.commit();
  return new_handle(std::move(field));
}

PyObject* fourier_field_finalise(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_fourier_field__fourier_field_t_finalise", args, kwargs, {"this"});
  finalise<fourier_field_t>(a.required(0), "this", [](fourier_field_t& f) { f.finalise(); });
  return none();
}

// --- sanity-check registry ------------------------------------------------------

PyObject* set_unsafe_mode(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_error_handling__set_unsafe_mode", args, kwargs, {"value"});
  copy_back_list copy_back;
  auto value = to_logical(a.required(0), "value", copy_back, true);
  quor::set_unsafe_mode(*value != 0);
  copy_back.commit();
  return none();
}

PyObject* reset_failed_check_counter(PyObject*, PyObject*) {
  quor::reset_failed_check_counter();
  return none();
}

PyObject* did_fail_any_sanity_check(PyObject*, PyObject*) {
  return to_python(quor::did_fail_any_sanity_check());
}

constexpr function_def table[] = {
    QUOR_FUNCTION("f90wrap_fourier_field__fourier_field_init", fourier_field_init,
                  "(f90wrap_n0=None, f90wrap_n1=None, f90wrap_n2=None, m=None, n=None, "
                  "b_mn=None, b_theta_covariant=None, b_phi_covariant=None, nfp=None, "
                  "n_grid=None)",
                  "Initialise magnetic field from flat Fourier mode lists and evaluated via 2D "
                  "spline interpolation"),
    QUOR_FIELD_OPERATIONS("f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t",
                          "f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9",
                          "f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51",
                          "f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29",
                          "f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t",
                          "f90wrap_fourier_field__get_covariant_components__binding__f0a87"),
    QUOR_FUNCTION("f90wrap_fourier_field__fourier_field_t_finalise", fourier_field_finalise,
                  "(this)", "Automatically generated destructor for fourier_field_t"),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, initialized),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, nfp),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, b_theta_covariant),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, b_phi_covariant),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, n_grid),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, mn_max),
    QUOR_FUNCTION("f90wrap_error_handling__set_unsafe_mode", set_unsafe_mode, "(value)",
                  "Toggle unsafe mode for sanity checks"),
    QUOR_FUNCTION("f90wrap_error_handling__reset_failed_check_counter",
                  reset_failed_check_counter, "()",
                  "Reset the failed sanity check counter to zero"),
    QUOR_FUNCTION("f90wrap_error_handling__did_fail_any_sanity_check", did_fail_any_sanity_check,
                  "()", "Return .true. if any sanity check has failed since the last reset"),
};

}  // namespace

function_table field_functions() { return table; }

}  // namespace quor::py
