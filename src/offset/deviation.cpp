/*
 * Computes d_A and d_B of a flock by Fourier transforming radial_drift, delta_eta and
 * delta_aspect_ratio over the field-line label and pairing their modes with the fit functions s_a
 * and s_b. calc_deviation first reports sine parts of the aspect-ratio and eta modes, counting one
 * failed sanity check if either has them. It then forms an antisymmetric sum (drift sine times
 * partner cosine) and a symmetric sum (drift cosine times partner sine), warns when the symmetric
 * one is not negligible, and scales the antisymmetric sum by surface averages. measure_sine_parts
 * exposes the same ratios that has_sin_modes compares.
 */
#include "offset/deviation.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "field/error_handling.h"
#include "fieldline/fieldline_labels.h"
#include "fieldline/surface_average.h"
#include "offset/fit_functions.h"
#include "utils/constants.h"
#include "utils/stop.h"

namespace quor {

namespace {

// Below this sum of |cos| the cosine part counts as absent, and the sine sum is compared with this
// value directly.
constexpr double sin_modes_atol = single_1e_8;
constexpr double sin_modes_rtol = single_1e_3;
// Largest ratio of symmetric to antisymmetric part without a warning.
constexpr double symmetric_part_rtol = single_1e_12;

struct abs_sums {
  double sin_part = 0.0;
  double cos_part = 0.0;
};

abs_sums sum_abs(const modes_t& modes) {
  abs_sums s;
  for (double v : modes.sin_part) s.sin_part += std::abs(v);
  for (double v : modes.cos_part) s.cos_part += std::abs(v);
  return s;
}

// The return value tells calc_deviation whether this quantity counts toward the failed check;
// nothing is printed when it does not.
bool report_sin_modes(const modes_t& modes, std::string_view header) {
  if (!has_sin_modes(modes)) return false;
  const abs_sums s = sum_abs(modes);
  print_line(header);
  print_values("sin part:", {s.sin_part});
  print_values("cos part:", {s.cos_part});
  return true;
}

// pi sum_j fit(iota_p k_j) first_j second_j over the modes.
template <class Fit>
double weighted_mode_sum(Fit fit, double iota_p, const modes_t& numbers,
                         const std::vector<double>& first, const std::vector<double>& second) {
  double sum = 0.0;
  for (std::size_t j = 0; j < numbers.mode_number.size(); ++j) {
    sum += fit(iota_p * numbers.mode_number[j]) * first[j] * second[j];
  }
  return pi * sum;
}

void warn_symmetric_part(std::string_view header, double symmetric, double antisymmetric) {
  const double ratio = symmetric / antisymmetric;
  // The negated comparison makes a NaN ratio (0/0 when both sums vanish) return silently. An
  // infinite ratio, from a zero antisymmetric sum, still warns.
  if (!(std::abs(ratio) > symmetric_part_rtol)) return;
  print_line(header);
  print_values("symmetric:", {symmetric});
  print_values("antisymmetric:", {antisymmetric});
  print_values("ratio:", {ratio});
}

}  // namespace

bool has_sin_modes(const modes_t& modes) {
  const abs_sums s = sum_abs(modes);
  if (s.cos_part > sin_modes_atol) return s.sin_part / s.cos_part > sin_modes_rtol;
  return s.sin_part > sin_modes_atol;
}

sine_parts_t measure_sine_parts(const flock_of_fieldlines_t& flock) {
  fieldline_modes_t modes;
  fourier_transform_over_label(flock, modes);
  auto measure = [](const modes_t& m) {
    const abs_sums s = sum_abs(m);
    if (s.cos_part > sin_modes_atol) return s.sin_part / s.cos_part;
    // Scaled so that the measure exceeds sin_modes_rtol exactly when sin_part exceeds
    // sin_modes_atol, which is the test has_sin_modes applies in this branch.
    return s.sin_part / sin_modes_atol * sin_modes_rtol;
  };
  return {measure(modes.delta_eta), measure(modes.delta_aspect_ratio), sin_modes_rtol};
}

deviation_t calc_deviation(const flock_of_fieldlines_t& flock) {
  fieldline_modes_t modes;
  fourier_transform_over_label(flock, modes);
  const modes_t& r = modes.radial_drift;
  const modes_t& e = modes.delta_eta;
  const modes_t& d = modes.delta_aspect_ratio;

  const bool aspect_ratio_failed =
      report_sin_modes(d, "error: non-vanishing sin part of delta aspect ratio: ");
  const bool eta_failed = report_sin_modes(e, "error: non-vanishing sin part of delta eta: ");
  // Both reports run first so that every offending quantity is printed; the failed check is then
  // counted once, not once per quantity.
  if (aspect_ratio_failed || eta_failed) failed_sanity_check();

  const surface_average_t averages = calc_surface_averages(flock);
  const double iota_p = flock.iota_p;

  deviation_t result{};
  // The mode numbers are taken from d for both sums. The symmetric sum swaps which factor
  // contributes its sine part.
  const double a_anti = weighted_mode_sum(s_a, iota_p, d, r.sin_part, d.cos_part);
  const double a_sym = weighted_mode_sum(s_a, iota_p, d, r.cos_part, d.sin_part);
  warn_symmetric_part("warning: non-vanishing symmetric part of deviation A: ", a_sym, a_anti);
  result.d_A = a_anti * averages.b_squared / averages.lambda_b * std::sqrt(flock.eta_b) *
               std::sqrt(flock.i_ref) / averages.normalization;

  const double b_anti = weighted_mode_sum(s_b, iota_p, e, r.sin_part, e.cos_part);
  const double b_sym = weighted_mode_sum(s_b, iota_p, e, r.cos_part, e.sin_part);
  warn_symmetric_part("warning: non-vanishing symmetric part of deviation B: ", b_sym, b_anti);
  result.d_B = averages.b_squared * b_anti / averages.lambda_b * 0.5 / averages.normalization;
  return result;
}

}  // namespace quor
