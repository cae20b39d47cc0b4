#include "fieldline/fieldline_integrals.h"

#include "fieldline/fieldline_integrands.h"
#include "utils/fpenv.h"
#include "utils/integrate.h"

namespace quor {

void calc_fieldline_integrals(const field_t& field, fieldline_t& fieldline) {
  const fp_env_guard fp_env;
  const fieldline_t& line = fieldline;
  const double a = line.phi_max[0];
  const double b = line.phi_max[1];
  const double eta = line.eta_b;

  const double radial_drift = integrate_1d_substituted(
      [&](double phi) {
        return local_radial_drift(field, line.get_theta_scalar(phi), phi, eta);
      },
      a, b);
  const double lambda_b = integrate_1d_substituted(
      [&](double phi) {
        return lambda_over_b_squared(field, line.get_theta_scalar(phi), phi, eta);
      },
      a, b);
  const double one_over_b_squared = integrate_1d_substituted(
      [&](double phi) { return 1.0 / b_squared(field, line.get_theta_scalar(phi), phi); }, a,
      b);
  const double nabla_s = integrate_1d_substituted(
      [&](double phi) {
        return nabla_s_over_b_squared(field, line.get_theta_scalar(phi), phi);
      },
      a, b);

  fieldline.radial_drift = radial_drift;
  fieldline.integral_lambda_b_over_b_squared = lambda_b;
  fieldline.integral_one_over_b_squared = one_over_b_squared;
  fieldline.integral_nabla_s_over_b_squared = nabla_s;
}

}  // namespace quor
