/*
 * Pointwise integrands at one (theta, phi), each evaluating the field itself. The pitch-dependent
 * ones route B through calc_lambda_squared, which stops the run on a negative value.
 */
#include "fieldline/fieldline_integrands.h"

#include <cmath>

#include "utils/stop.h"

namespace quor {

double calc_lambda_squared(double B, double eta) {
  const double lambda_squared = 1.0 - B * eta;
  // Only a strictly negative value stops. Zero passes, and NaN fails the comparison, so it is
  // returned unchanged.
  if (lambda_squared < 0.0) {
    print_line("Square of pitch parameter (1 - B*eta) is negative!");
    print_values("B:", {B});
    print_values("eta:", {eta});
    print_values("(1 - B*eta):", {lambda_squared});
    stop_after_output();
  }
  return lambda_squared;
}

double b_squared(const field_t& field, double theta, double phi) {
  const double B = field.compute_B_mod(theta, phi);
  return B * B;
}

double lambda_over_b_squared(const field_t& field, double theta, double phi, double eta) {
  const double B = field.compute_B_mod(theta, phi);
  const double lambda_squared = calc_lambda_squared(B, eta);
  return std::sqrt(lambda_squared) / (B * B);
}

double nabla_s_over_b_squared(const field_t& field, double theta, double phi) {
  const double B = field.compute_B_mod(theta, phi);
  const double nabla_s = field.compute_nabla_s(theta, phi);
  return nabla_s / (B * B);
}

double local_radial_drift(const field_t& field, double theta, double phi, double eta) {
  const B_and_gradient g = field.compute_B_and_dB_dx(theta, phi);
  const double lambda_squared = calc_lambda_squared(g.B, eta);
  // dB_dx[1] is used as dB/dtheta. A theta-independent field therefore gives exactly zero drift.
  return 0.5 * std::sqrt(lambda_squared) / std::pow(g.B, 3.0) * (lambda_squared + 3.0) * g.dB_dx[1];
}

}  // namespace quor
