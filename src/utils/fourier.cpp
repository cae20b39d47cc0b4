/*
 * Checks that sample positions form an equidistant grid covering one period of 2 pi minus one
 * step, then computes the real Fourier coefficients of the samples by direct summation. real_ft
 * runs both grid checks before its length checks, so a bad grid is reported before a length error.
 * Each failing check prints its lines and ends the process through stop_after_output.
 */
#include "utils/fourier.h"

#include <cmath>
#include <complex>
#include <cstddef>

#include "utils/constants.h"
#include "utils/stop.h"

namespace quor {

namespace {

constexpr double grid_rtol = single_1e_13;
constexpr double grid_atol = single_1e_14;

}  // namespace

void check_is_equidistant(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n < 2) return;
  // Every spacing is compared with the first one, so the first pair always has deviation zero.
  const double d1 = x[1] - x[0];
  bool ok = true;
  double violation = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double deviation = std::abs((x[i + 1] - x[i]) - d1);
    // Written so that a NaN spacing fails the test.
    if (!(deviation < grid_rtol * d1 + grid_atol)) ok = false;
    // Keeps the largest deviation for the message; the negated comparison also lets a NaN
    // deviation replace the value kept.
    if (!(deviation <= violation)) violation = deviation;
  }
  if (ok) return;
  print_line("Input x has to be equidistant!");
  print_values("violation by", {violation});
  stop_after_output();
}

void check_has_correct_endpoints(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n == 0) {
    print_line("Input x has wrong endpoints!");
    print_line("x holds no points");
    stop_after_output();
  }
  // The grid must leave out the end point of the period: for n = 3 the span is 2/3 * 2 pi =
  // 4.18879, so 0, 2 pi / 3, 4 pi / 3 passes and 0, pi, 2 pi fails.
  const double span = (1.0 - 1.0 / static_cast<double>(n)) * two_pi;
  const double first = x[0];
  const double last = x[n - 1];
  // The tolerance is relative to the span only. A single point gives span 0 and fails this strict
  // comparison, so after both checks n is at least 2 and x[1] exists.
  if (std::abs(span - (last - first)) < grid_rtol * span) return;
  print_line("Input x has wrong endpoints!");
  print_values("actual:", {first, last});
  print_values("required:", {first, first + span});
  stop_after_output();
}

void real_ft(std::span<const double> x, std::span<const double> y, std::span<double> cos_coef,
             std::span<double> sin_coef) {
  check_is_equidistant(x);
  check_has_correct_endpoints(x);
  const std::size_t n = x.size();
  const std::size_t m = n / 2;
  if (y.size() != n) print_and_stop("Error in real_ft: x and y need to have same length!");
  if (cos_coef.size() < m + 1 || sin_coef.size() < m + 1) {
    print_and_stop("Error in real_ft: cos_coef and sin_coef need at least len(x)/2 + 1 entries!");
  }

  const double dx = x[1] - x[0];
  for (std::size_t k = 0; k <= m; ++k) {
    const double kd = static_cast<double>(k);
    // The phase factor e^(-i k x_j) is advanced multiplicatively from x_1.
    std::complex<double> phase = std::exp(std::complex<double>(0.0, -kd * x[0]));
    const std::complex<double> step = std::exp(std::complex<double>(0.0, -kd * dx));
    std::complex<double> sum(0.0, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      sum += y[j] * phase;
      phase *= step;
    }
    // The constant term is the plain mean after the division below, so it is not doubled like the
    // other terms.
    if (k == 0) {
      cos_coef[0] = sum.real();
      sin_coef[0] = 0.0;
    } else {
      cos_coef[k] = 2.0 * sum.real();
      sin_coef[k] = -2.0 * sum.imag();
    }
  }
  if (n % 2 == 0) {
    // The Nyquist term is counted once, not twice.
    cos_coef[m] = cos_coef[m] / 2.0;
    sin_coef[m] = 0.0;
  }
  const double nd = static_cast<double>(n);
  // Dividing by n last turns the sums into coefficients: for n = 8 and y = 3 everywhere, the k = 0
  // sum is 24 and cos_coef[0] becomes 3.
  for (std::size_t k = 0; k <= m; ++k) {
    cos_coef[k] = cos_coef[k] / nd;
    sin_coef[k] = sin_coef[k] / nd;
  }
}

}  // namespace quor
