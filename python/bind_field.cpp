// Functions of the Fourier field and of the sanity-check registry.
#include <cfenv>

#include "binding.h"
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

// --- type-bound field operations ----------------------------------------------
// They dispatch on the record's dynamic type, so they work for every field.

PyObject* compute_b_mod(PyObject* args, PyObject* kwargs) {
  arguments a("compute_b_mod", args, kwargs, {"self", "theta", "phi"});
  copy_back_list copy_back;
  field_t& field = resolve_field(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  const double B = field.compute_B_mod(*theta, *phi);
  copy_back.commit();
  return to_python(B);
}

PyObject* compute_b_and_db_dx(PyObject* args, PyObject* kwargs) {
  arguments a("compute_b_and_db_dx", args, kwargs, {"self", "theta", "phi", "db_dx"});
  copy_back_list copy_back;
  field_t& field = resolve_field(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  auto db_dx = to_real_array(a.required(3), "db_dx", &copy_back);
  db_dx.require_size(3, "db_dx");
  const B_and_gradient result = field.compute_B_and_dB_dx(*theta, *phi);
  std::copy(result.dB_dx.begin(), result.dB_dx.end(), db_dx.span().begin());
  copy_back.commit();
  return tuple({to_python(result.B), same_object(db_dx.original())});
}

PyObject* compute_b_sqrtg_db_dx(PyObject* args, PyObject* kwargs) {
  arguments a("compute_b_sqrtg_db_dx", args, kwargs, {"self", "theta", "phi", "db_dx"});
  copy_back_list copy_back;
  field_t& field = resolve_field(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  auto db_dx = to_real_array(a.required(3), "db_dx", &copy_back);
  db_dx.require_size(3, "db_dx");
  const B_sqrtg_and_gradient result = field.compute_B_sqrtg_dB_dx(*theta, *phi);
  std::copy(result.dB_dx.begin(), result.dB_dx.end(), db_dx.span().begin());
  copy_back.commit();
  return tuple({to_python(result.B), to_python(result.sqrtg), same_object(db_dx.original())});
}

PyObject* compute_nabla_s(PyObject* args, PyObject* kwargs) {
  arguments a("compute_nabla_s", args, kwargs, {"self", "theta", "phi"});
  copy_back_list copy_back;
  field_t& field = resolve_field(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  const double nabla_s = field.compute_nabla_s(*theta, *phi);
  copy_back.commit();
  return to_python(nabla_s);
}

PyObject* rel_accuracy_b(PyObject* args, PyObject* kwargs) {
  arguments a("rel_accuracy_b", args, kwargs, {"self"});
  return to_python(resolve_field(a.required(0), "self").rel_accuracy_B());
}

PyObject* get_covariant_components(PyObject* args, PyObject* kwargs) {
  arguments a("get_covariant_components", args, kwargs, {"self"});
  const covariant_components c = resolve_field(a.required(0), "self").get_covariant_components();
  return tuple({to_python(c.B_theta), to_python(c.B_phi)});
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

#define QUOR_DOC(NAME, SIGNATURE, TEXT) NAME SIGNATURE "\n--\n\n" TEXT

constexpr function_def table[] = {
    {"f90wrap_fourier_field__fourier_field_init", &entry<&fourier_field_init>,
     QUOR_DOC("f90wrap_fourier_field__fourier_field_init",
              "(f90wrap_n0=None, f90wrap_n1=None, f90wrap_n2=None, m=None, n=None, b_mn=None, "
              "b_theta_covariant=None, b_phi_covariant=None, nfp=None, n_grid=None)",
              "Initialise magnetic field from flat Fourier mode lists and evaluated via 2D "
              "spline interpolation")},
    {"f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t", &entry<&compute_b_mod>,
     QUOR_DOC("f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t",
              "(self, theta, phi)", "Binding alias for compute_b_mod")},
    {"f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9",
     &entry<&compute_b_and_db_dx>,
     QUOR_DOC("f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9",
              "(self, theta, phi, db_dx)", "Binding alias for compute_b_and_db_dx")},
    {"f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51",
     &entry<&compute_b_sqrtg_db_dx>,
     QUOR_DOC("f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51",
              "(self, theta, phi, db_dx)", "Binding alias for compute_b_sqrtg_db_dx")},
    {"f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29", &entry<&compute_nabla_s>,
     QUOR_DOC("f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29",
              "(self, theta, phi)", "Binding alias for compute_nabla_s")},
    {"f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t", &entry<&rel_accuracy_b>,
     QUOR_DOC("f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t", "(self)",
              "Binding alias for rel_accuracy_b")},
    {"f90wrap_fourier_field__get_covariant_components__binding__f0a87",
     &entry<&get_covariant_components>,
     QUOR_DOC("f90wrap_fourier_field__get_covariant_components__binding__f0a87", "(self)",
              "Binding alias for get_covariant_components")},
    {"f90wrap_fourier_field__fourier_field_t_finalise", &entry<&fourier_field_finalise>,
     QUOR_DOC("f90wrap_fourier_field__fourier_field_t_finalise", "(this)",
              "Automatically generated destructor for fourier_field_t")},
    QUOR_ACCESSORS("fourier_field", fourier_field_t, initialized),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, nfp),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, b_theta_covariant),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, b_phi_covariant),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, n_grid),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, mn_max),
    {"f90wrap_error_handling__set_unsafe_mode", &entry<&set_unsafe_mode>,
     QUOR_DOC("f90wrap_error_handling__set_unsafe_mode", "(value)",
              "Toggle unsafe mode for sanity checks")},
    {"f90wrap_error_handling__reset_failed_check_counter", &entry<&reset_failed_check_counter>,
     QUOR_DOC("f90wrap_error_handling__reset_failed_check_counter", "()",
              "Reset the failed sanity check counter to zero")},
    {"f90wrap_error_handling__did_fail_any_sanity_check", &entry<&did_fail_any_sanity_check>,
     QUOR_DOC("f90wrap_error_handling__did_fail_any_sanity_check", "()",
              "Return .true. if any sanity check has failed since the last reset")},
};

}  // namespace

function_table field_functions() { return table; }

}  // namespace quor::py
