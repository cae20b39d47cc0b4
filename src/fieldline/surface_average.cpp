/*
 * Computes flux-surface averages from the per-line integrals that each field line of a flock
 * already carries. Each average is the sum of one integral over the lines, scaled by the label
 * step, divided by the scaled sum of the integrals of 1/B^2. The phi length of a line stands in
 * for its integral of B^2/B^2. The results are range-checked before they are returned.
 */
#include "fieldline/surface_average.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "utils/constants.h"
#include "utils/fpenv.h"
#include "utils/stop.h"

namespace quor {

surface_average_t calc_surface_averages(const flock_of_fieldlines_t& flock) {
  fp_env_guard fp_guard;
  const auto& lines = flock.fieldlines;
  const std::size_t n = lines.size();
  if (n < 2) {
    print_and_stop("error: at least two fieldlines are required to calculate surface averages.");
  }

  // Only the first and last labels set the step, so the lines are taken as equally spaced. For
  // example, labels 0 and 3 with two lines give a step of 3. Decreasing labels give a negative
  // step and a negative normalization, which cancel in every average. Equal end labels give zero
  // and stop below.
  const double delta_xi = (lines[n - 1].xi_0 - lines[0].xi_0) / static_cast<double>(n - 1);

  // Length in phi of every line: the surface integral of B^2 / B^2.
  std::vector<double> length(n);
  for (std::size_t i = 0; i < n; ++i) length[i] = lines[i].phi_max[1] - lines[i].phi_max[0];

  surface_average_t averages{};
  double sum = 0.0;
  for (const auto& line : lines) sum += line.integral_one_over_b_squared;
  averages.normalization = delta_xi * sum;
  // The magnitude is tested so that the negative normalization of decreasing labels passes.
  if (std::abs(averages.normalization) < machine_epsilon) {
    print_and_stop("error: surface average normalization is zero.");
  }

  sum = 0.0;
  for (double l : length) sum += l;
  averages.b_squared = delta_xi * sum / averages.normalization;

  sum = 0.0;
  for (const auto& line : lines) sum += line.integral_lambda_b_over_b_squared;
  averages.lambda_b = delta_xi * sum / averages.normalization;

  sum = 0.0;
  for (const auto& line : lines) sum += line.integral_nabla_s_over_b_squared;
  averages.nabla_s = delta_xi * sum / averages.normalization;

  // A NaN fails every "<" comparison, so a NaN lambda_b or B^2 is not refused here; only nabla_s
  // is checked for NaN.
  if (averages.lambda_b < machine_epsilon) print_and_stop("error: average lambda_b <= 0.");
  if (averages.b_squared < machine_epsilon) print_and_stop("error: average B_squared <= 0.");
  if (std::isnan(averages.nabla_s)) print_and_stop("error: average sqrt_g11 is NaN.");
  return averages;
}

}  // namespace quor
