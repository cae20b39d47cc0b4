/*
 * Decides whether B at the field origin sits well above the bottom of its magnetic well. It
 * samples B along the straight test line theta = pi phi through the origin, over one period of the
 * helical phase. It takes the lowest local minimum and the global maximum there, each with an
 * error estimate from slope times location uncertainty. It then compares B at the origin with 30 %
 * of that range.
 */
#include "fieldline/field_checks.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "fieldline/field_along_fieldline.h"
#include "fieldline/fieldline.h"
#include "utils/constants.h"
#include "utils/find_extrema.h"
#include "utils/stop.h"

namespace quor {

namespace {

constexpr double resonance_tolerance = single_1e_8;
constexpr double grid_step_fraction = 0.001;
constexpr double threshold_fraction = 0.3;

}  // namespace

bool suspect_omnigenous_origin_not_minimum(const field_t& field, double m_pol, double n_tor,
                                           std::optional<double> tol) {
  // Rate of the helical phase along the test line theta = pi phi.
  const double d = m_pol * pi - n_tor;
  // With M = N = 0, d is 0 and the run stops here. Otherwise -pi/d and pi/d would be infinite or
  // huge.
  if (std::abs(d) < resonance_tolerance) {
    print_line("Error: (M_pol*pi - N_tor) must not be (close) zero.");
    print_values("abs(M_pol*iota - N_tor) =", {std::abs(d)});
    stop_after_output();
  }
  // One period of the helical phase centred on the origin (runs downward
  // when d < 0).
  const std::array<double, 2> interval{-pi / d, pi / d};

  fieldline_t test_line;
  test_line.theta_0 = 0.0;
  test_line.phi_0 = 0.0;
  test_line.iota = pi;
  const sampled_function b_mod = b_mod_along_fieldline_function(field, test_line);

  const extrema_t minima = find_local_minima(b_mod, interval);
  const std::size_t n_min = minima.location.size();
  // A well with its maximum at the origin and its minima on the interval ends yields no interior
  // minimum. That case is reported as suspect.
  if (n_min == 0) {
    print_line(std::string("Warning in suspect_omnigenous_origin_not_minimum: ") +
               "No local dB_dphifound in well around origin! ");
    return true;
  }

  std::vector<double> b_at_min(n_min), db_at_min(n_min);
  b_mod(minima.location, b_at_min);
  db_dphi_along_fieldline(field, test_line, minima.location, db_at_min);
  // The first of the lowest minima (NaN heights skipped; the first if all are).
  std::size_t k_min = 0;
  bool found = false;
  for (std::size_t i = 0; i < n_min; ++i) {
    if (std::isnan(b_at_min[i])) continue;
    if (!found || b_at_min[i] < b_at_min[k_min]) {
      k_min = i;
      found = true;
    }
  }
  const double b_min = b_at_min[k_min];
  // Error of the minimum height: the slope there times the uncertainty of its location.
  const double e_min = std::abs(db_at_min[k_min]) * minima.errors[k_min];

  // Grid step for the global search, 0.001 of the period 2 pi/|d|. For d = -5 that is about
  // 0.00126.
  const double step = grid_step_fraction * std::abs(pi / d - (-pi / d));
  const std::array<double, 2> extrema = find_global_extrema(b_mod, interval, step);
  std::array<double, 2> b_ext{}, db_ext{};
  b_mod(extrema, b_ext);
  db_dphi_along_fieldline(field, test_line, extrema, db_ext);
  // The larger of the two (the first on a tie, NaN skipped).
  const std::size_t k_max =
      !std::isnan(b_ext[1]) && (std::isnan(b_ext[0]) || b_ext[1] > b_ext[0]) ? 1 : 0;
  const double b_max = b_ext[k_max];
  // The maximum is only located to within one grid step, so its height error is slope times step.
  const double e_max = std::abs(db_ext[k_max]) * step;

  const double b_0 = field.compute_B_mod(0.0, 0.0);

  const double delta = b_0 - b_min;
  double e_delta = e_min;
  // tol widens the error by a relative share of B at the origin. With tol = 1 the error exceeds
  // any realistic delta, so the check answers false.
  if (tol) e_delta = e_delta + b_0 * *tol;
  const double range = b_max - b_min;
  const double e_range = e_max + e_min;

  // For B = 1 - 0.1 cos(x + 2.5): B_0 ≈ 1.080, B_min = 0.9, B_max = 1.1. Then delta ≈ 0.180 > 0.3
  // · 0.2 = 0.06, so the answer is true.
  if (delta - e_delta > threshold_fraction * (range + e_range)) {
    print_line("Detected that B at origin of provided field is");
    print_line("significantly above the minimum B i.e. difference > ");
    // The printed 30 is written out separately from threshold_fraction.
    print_line(format_real(30.0) + "% of the total B range!");
    print_values("(B_at_origin - B_min) =", {delta});
    print_values("with estimated error =", {e_delta});
    print_line("B_max = " + format_real(b_max) + " B_min = " + format_real(b_min));
    print_values("(B_max-B_min) =", {range});
    print_values("with estimated error =", {e_range});
    return true;
  }
  return false;
}

}  // namespace quor
