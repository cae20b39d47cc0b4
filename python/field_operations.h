// The six field operations as module functions. Both field types export them
// under their own names; each call dispatches on the dynamic type of the
// record behind `self`, so the implementation of that type runs.
#pragma once

#include <algorithm>

#include "binding.h"
#include "field/field_base.h"

namespace quor::py::field_operations {

// B or |grad s| at one point of the surface: a double from (theta, phi).
template <double (field_t::*Operation)(double, double) const, fixed_string Name>
PyObject* value_at_angles(PyObject* args, PyObject* kwargs) {
  arguments a(Name.value, args, kwargs, {"self", "theta", "phi"});
  copy_back_list copy_back;
  const field_t& field = resolve_field(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  const double value = (field.*Operation)(*theta, *phi);
  copy_back.commit();
  return to_python(value);
}

template <fixed_string Name>
PyObject* compute_b_and_db_dx(PyObject* args, PyObject* kwargs) {
  arguments a(Name.value, args, kwargs, {"self", "theta", "phi", "db_dx"});
  copy_back_list copy_back;
  const field_t& field = resolve_field(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  auto db_dx = to_real_array(a.required(3), "db_dx", &copy_back);
  db_dx.require_size(3, "db_dx");
  const B_and_gradient result = field.compute_B_and_dB_dx(*theta, *phi);
  std::copy(result.dB_dx.begin(), result.dB_dx.end(), db_dx.span().begin());
  copy_back.commit();
  return tuple_of(object_ref(to_python(result.B)), object_ref(same_object(db_dx.original())));
}

template <fixed_string Name>
PyObject* compute_b_sqrtg_db_dx(PyObject* args, PyObject* kwargs) {
  arguments a(Name.value, args, kwargs, {"self", "theta", "phi", "db_dx"});
  copy_back_list copy_back;
  const field_t& field = resolve_field(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  auto db_dx = to_real_array(a.required(3), "db_dx", &copy_back);
  db_dx.require_size(3, "db_dx");
  const B_sqrtg_and_gradient result = field.compute_B_sqrtg_dB_dx(*theta, *phi);
  std::copy(result.dB_dx.begin(), result.dB_dx.end(), db_dx.span().begin());
  copy_back.commit();
  return tuple_of(object_ref(to_python(result.B)), object_ref(to_python(result.sqrtg)),
                  object_ref(same_object(db_dx.original())));
}

template <fixed_string Name>
PyObject* rel_accuracy_b(PyObject* args, PyObject* kwargs) {
  arguments a(Name.value, args, kwargs, {"self"});
  return to_python(resolve_field(a.required(0), "self").rel_accuracy_B());
}

template <fixed_string Name>
PyObject* get_covariant_components(PyObject* args, PyObject* kwargs) {
  arguments a(Name.value, args, kwargs, {"self"});
  const covariant_components c = resolve_field(a.required(0), "self").get_covariant_components();
  return tuple_of(object_ref(to_python(c.B_theta)), object_ref(to_python(c.B_phi)));
}

}  // namespace quor::py::field_operations

// Table entries of the six operations under the given function names.
#define QUOR_FIELD_OPERATIONS(MOD, AND_DB, SQRTG_DB, NABLA_S, REL_ACCURACY, COVARIANT)            \
  QUOR_FUNCTION(                                                                                  \
      MOD, (::quor::py::field_operations::value_at_angles<&::quor::field_t::compute_B_mod, MOD>), \
      "(self, theta, phi)", "Binding alias for compute_b_mod"),                                   \
      QUOR_FUNCTION(AND_DB, ::quor::py::field_operations::compute_b_and_db_dx<AND_DB>,            \
                    "(self, theta, phi, db_dx)", "Binding alias for compute_b_and_db_dx"),        \
      QUOR_FUNCTION(SQRTG_DB, ::quor::py::field_operations::compute_b_sqrtg_db_dx<SQRTG_DB>,      \
                    "(self, theta, phi, db_dx)", "Binding alias for compute_b_sqrtg_db_dx"),      \
      QUOR_FUNCTION(                                                                              \
          NABLA_S,                                                                                \
          (::quor::py::field_operations::value_at_angles<&::quor::field_t::compute_nabla_s,       \
                                                         NABLA_S>),                               \
          "(self, theta, phi)", "Binding alias for compute_nabla_s"),                             \
      QUOR_FUNCTION(REL_ACCURACY, ::quor::py::field_operations::rel_accuracy_b<REL_ACCURACY>,     \
                    "(self)", "Binding alias for rel_accuracy_b"),                                \
      QUOR_FUNCTION(COVARIANT, ::quor::py::field_operations::get_covariant_components<COVARIANT>, \
                    "(self)", "Binding alias for get_covariant_components")
