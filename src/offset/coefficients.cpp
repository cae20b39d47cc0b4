/*
 * Computes the critical collisionality, the offset coefficients Lambda_A and Lambda_B, the scaling
 * factor dr/dA_theta and the correction Lambda_S from a flock of field lines, its surface averages
 * and its deviation. Each function first validates its scalar inputs, checking the major radius
 * before dr_datheta, and then evaluates one closed formula. Any refused input, or a NaN result,
 * prints its message and stops the process.
 */
#include "offset/coefficients.h"

#include <cmath>
#include <limits>

#include "fieldline/surface_average.h"
#include "offset/deviation.h"
#include "utils/constants.h"
#include "utils/stop.h"

namespace quor {

namespace {

// Coefficient of the finite boundary layer correction.
constexpr double c_s = 0.7235731408999975;

void check_major_radius(double r) {
  // Anything below machine_epsilon is refused: zero, negatives, -inf and tiny values such as R =
  // 1e-17.
  if (r < machine_epsilon) {
    print_line("error: major radius R must be positive.");
    print_values("R =", {r});
    stop_after_output();
  }
  // NaN passes the comparison above, +inf makes every coefficient infinite.
  if (!std::isfinite(r)) {
    print_line("error: major radius R must be finite.");
    print_values("R =", {r});
    stop_after_output();
  }
}

void check_dr_datheta(double dr_datheta) {
  // Only NaN is refused here; zero and infinite values pass.
  if (std::isnan(dr_datheta)) print_and_stop("error: dr_dAtheta is NaN.");
}

}  // namespace

double calc_nu_star_crit(const flock_of_fieldlines_t& flock, double r) {
  check_major_radius(r);
  // Smallest b_max(1), NaN entries skipped: NaN if all are NaN, the largest
  // double for a flock without lines.
  double b_min = std::numeric_limits<double>::max();
  // Starting true for an empty flock keeps b_min at the largest double instead of turning it into
  // NaN.
  bool any_number = flock.fieldlines.empty();
  for (const auto& line : flock.fieldlines) {
    const double b = line.b_max[0];
    if (std::isnan(b)) continue;
    any_number = true;
    if (b < b_min) b_min = b;
  }
  // When every line is NaN, b_min becomes NaN, which makes nu* NaN and leads to the silent stop
  // below.
  if (!any_number) b_min = std::numeric_limits<double>::quiet_NaN();

  const double eta_b = flock.eta_b;
  // c = I_ref / (eta_b 2 pi R), so x^2 / (8 c) equals x^2 2 pi R eta_b / (8 I_ref).
  const double c = flock.i_ref / eta_b / (r * two_pi);
  // x = 1 - 1/(eta_b B_min). Only its square is used, so its sign does not matter. For example,
  // eta_b = 0.7 and B_min = 1.1 give x ≈ -0.299.
  const double x = (eta_b - 1.0 / b_min) / eta_b;
  const double nu_star_crit = x * x * 0.125 / c;
  // This stop prints nothing; a NaN here ends the run with empty output.
  if (std::isnan(nu_star_crit)) stop_after_output();
  return nu_star_crit;
}

offset_coefficients_t calc_offset_coefficients(const flock_of_fieldlines_t& flock, double r,
                                               double dr_datheta) {
  // Without these a negative R gives NaN and R = 0 gives (0, 0) as if valid.
  check_major_radius(r);
  check_dr_datheta(dr_datheta);
  const deviation_t d = calc_deviation(flock);
  offset_coefficients_t result{};
  // Lambda_A grows as sqrt R while Lambda_B grows as R, so going from R = 2 to R = 8 doubles the
  // first and quadruples the second.
  result.lambda_A = d.d_A * dr_datheta * std::sqrt(0.5 * r * pi);
  result.lambda_B = 0.5 * d.d_B * r * pi * dr_datheta;
  return result;
}

double calc_gradient_scaling_factor_r_eff(const flock_of_fieldlines_t& flock, double psi_tor_edge,
                                          std::int32_t sign_sqrtg) {
  // The sign is checked before the surface averages, so a bad sign stops the run even for a flock
  // too small to average.
  if (sign_sqrtg != 1 && sign_sqrtg != -1) {
    print_line("error: sign_sqrtg must be +1 or -1.");
    print_line("sign_sqrtg = " + format_int(sign_sqrtg));
    stop_after_output();
  }
  const surface_average_t averages = calc_surface_averages(flock);
  const double d = averages.nabla_s * psi_tor_edge;
  // A NaN product passes this test and is caught by the dr_datheta check below, with that check's
  // message.
  if (std::abs(d) < machine_epsilon) {
    print_line("error: nabla_s * psi_tor_edge is zero.");
    print_values("nabla_s =", {averages.nabla_s});
    print_values("psi_tor_edge =", {psi_tor_edge});
    stop_after_output();
  }
  // Signs combine: psi_tor_edge = -2.5 with sign -1 gives a positive factor.
  const double dr_datheta = static_cast<double>(sign_sqrtg) / d;
  check_dr_datheta(dr_datheta);
  return dr_datheta;
}

double calc_finite_boundary_layer_correction(const flock_of_fieldlines_t& flock,
                                             const field_t& field, double r, double dr_datheta) {
  check_major_radius(r);
  check_dr_datheta(dr_datheta);
  const covariant_components b = field.get_covariant_components();
  // B_theta is checked first, so a field with both components NaN reports B_theta.
  if (std::isnan(b.B_theta)) print_and_stop("error: B_theta_covariant is NaN.");
  if (std::isnan(b.B_phi)) print_and_stop("error: B_phi_covariant is NaN.");
  const surface_average_t averages = calc_surface_averages(flock);

  const double m = flock.m_pol, n = flock.n_tor, eta_b = flock.eta_b;
  const double geometry = (b.B_phi * m + b.B_theta * n) / (m * flock.iota - n) * dr_datheta;
  // A negative i_ref makes this square root NaN, which the check below stops on.
  const double layer = std::sqrt((flock.i_ref / eta_b) / (r * two_pi)) * averages.b_squared *
                       (eta_b * eta_b) / averages.lambda_b * c_s;
  const double lambda_s = -geometry * layer;
  if (std::isnan(lambda_s)) print_and_stop("error: Lambda_S is NaN.");
  return lambda_s;
}

}  // namespace quor
