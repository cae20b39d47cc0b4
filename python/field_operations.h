// The six field operations as module functions. Both field types export them
// under their own names; each call dispatches on the dynamic type of the
// record behind `self`, so the implementation of that type runs.
#pragma once

#include <algorithm>
#include <tuple>

#include "field/field_base.h"
#include "table.h"

namespace quor::py {

template <>
struct tuple_view<covariant_components> {
  static auto of(const covariant_components& c) { return std::tuple{c.B_theta, c.B_phi}; }
};

namespace field_operations {

// B and its gradient, with sqrtg where the operation gives it: the gradient
// goes into the caller's db_dx, which comes back as the last result.
template <auto Operation>
auto with_gradient(const field_t& self, double theta, double phi, out_array<3> db_dx) {
  const auto result = (self.*Operation)(theta, phi);
  std::copy(result.dB_dx.begin(), result.dB_dx.end(), db_dx.values.begin());
  if constexpr (requires { result.sqrtg; }) {
    return std::tuple{result.B, result.sqrtg, same_array<3>{}};
  } else {
    return std::tuple{result.B, same_array<3>{}};
  }
}

}  // namespace field_operations
}  // namespace quor::py

// Table lines of the six operations under the given function names.
#define QUOR_FIELD_OPERATIONS(MOD, AND_DB, SQRTG_DB, NABLA_S, REL_ACCURACY, COVARIANT)            \
  ::quor::py::def<&::quor::field_t::compute_B_mod>(MOD, "(self, theta, phi)",                     \
                                                   "Binding alias for compute_b_mod"),            \
      ::quor::py::def<                                                                            \
          &::quor::py::field_operations::with_gradient<&::quor::field_t::compute_B_and_dB_dx>>(   \
          AND_DB, "(self, theta, phi, db_dx)", "Binding alias for compute_b_and_db_dx"),          \
      ::quor::py::def<                                                                            \
          &::quor::py::field_operations::with_gradient<&::quor::field_t::compute_B_sqrtg_dB_dx>>( \
          SQRTG_DB, "(self, theta, phi, db_dx)", "Binding alias for compute_b_sqrtg_db_dx"),      \
      ::quor::py::def<&::quor::field_t::compute_nabla_s>(NABLA_S, "(self, theta, phi)",           \
                                                         "Binding alias for compute_nabla_s"),    \
      ::quor::py::def<&::quor::field_t::rel_accuracy_B>(REL_ACCURACY, "(self)",                   \
                                                        "Binding alias for rel_accuracy_b"),      \
      ::quor::py::def<&::quor::field_t::get_covariant_components>(                                \
          COVARIANT, "(self)", "Binding alias for get_covariant_components")
