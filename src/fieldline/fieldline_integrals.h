// The four integrals along one field line between its bounding maxima.
#pragma once

#include "field/field_base.h"
#include "fieldline/fieldline.h"

namespace quor {

// Integrates, over phi from phi_max(1) to phi_max(2) along
// theta(phi) = theta_0 + iota (phi - phi_0), with eta = eta_b of the line and
// the end-point substituted adaptive quadrature:
//   radial_drift                     = int local_radial_drift dphi
//   integral_lambda_b_over_b_squared = int sqrt(1 - eta_b B) / B^2 dphi
//   integral_one_over_b_squared      = int 1 / B^2 dphi
//   integral_nabla_s_over_b_squared  = int |grad s| / B^2 dphi
// and stores them in the line; no other field changes. The caller's
// floating-point environment is restored on return, with the flags raised
// here left raised.
void calc_fieldline_integrals(const field_t& field, fieldline_t& fieldline);

}  // namespace quor
