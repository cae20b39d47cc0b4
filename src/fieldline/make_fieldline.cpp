/*
 * Builds a flock of field lines in two stages that share the flock struct. bound_flock_lines
 * validates the helicity and iota, fills labels and start points, runs the symmetry and origin
 * checks on the field, and finds two bounding maxima of B around each start point. complete_flock
 * moves those maxima inward, derives the common eta_b from the largest B_max, evaluates the line
 * integrals and normalises delta_aspect_ratio across the flock. complete_flock reads the phi_max
 * and flock.iota written by the first stage, so it must run after it. The entry points taking
 * max_n_fieldlines refuse non-finite input first, then let get_labels choose the labels and an
 * adjusted iota.
 */
#include "fieldline/make_fieldline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "field/error_handling.h"
#include "fieldline/field_checks.h"
#include "fieldline/fieldline_integrals.h"
#include "fieldline/fieldline_labels.h"
#include "utils/constants.h"
#include "utils/stop.h"
#include "utils/utils.h"

namespace quor {

namespace {

// Integer tests, N = nfp, resonance.
constexpr double integer_tolerance = single_1e_15;
// 3 pi / 2: half-width of the maxima search is this over |N - iota M|.
constexpr double search_half_width_factor = 4.71238898038469;
// 1 - 2^-51: eta_b lies just below 1 / max B.
constexpr double boundary_factor = 0.9999999999999996;
// 2^-52: smallest admissible B_phi + iota B_theta.
constexpr double covariant_floor = machine_epsilon;
constexpr int symmetry_samples = 1000;
// The symmetry estimate of an exactly symmetric field is not exactly zero:
// the spline reproduces B(-theta, -phi) only to rounding. Violations below
// a few tens of machine epsilons are never reported.
constexpr double symmetry_rounding_floor = 32 * machine_epsilon;

// Prints the four inputs under a common header and stops. Both the non-finite refusal and
// check_if_valid_input end with this same block.
[[noreturn]] void stop_not_valid_input(double m_pol, double n_tor, double nfp, double iota) {
  print_line("Error: not valid input:");
  print_values("M_pol:", {m_pol});
  print_values("N_tor:", {n_tor});
  print_values("nfp:", {nfp});
  print_values("iota:", {iota});
  stop_after_output();
}

// Non-finite values defeat the label arithmetic and the integer tests alike,
// so they are refused before anything else is computed from them.
void refuse_non_finite_input(double m_pol, double n_tor, double nfp, double iota) {
  // Every input is tested before stopping, so all non-finite ones are reported, not just the
  // first.
  bool valid = true;
  auto require_finite = [&](double x, std::string_view name) {
    if (!std::isfinite(x)) {
      print_line(std::string(name) + " must be finite");
      valid = false;
    }
  };
  require_finite(m_pol, "M_pol");
  require_finite(n_tor, "N_tor");
  require_finite(nfp, "nfp");
  require_finite(iota, "iota");
  if (!valid) stop_not_valid_input(m_pol, n_tor, nfp, iota);
}

// Round half away from zero to int32; values outside the int32 range (and
// NaN) give the smallest int32, as the hardware conversion does.
std::int32_t nint(double x) {
  const double r = std::round(x);
  // The range test is written negated so that NaN, which fails every comparison, also takes the
  // out-of-range branch. std::round gives 3 for 2.5 and -3 for -2.5, while 1e10 yields the
  // smallest int32.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

}  // namespace

bool is_not_integer(double x, double tol) {
  // A NaN x gives a NaN difference, which compares false, so NaN counts as an integer here;
  // callers test finiteness first. An infinite x gives an infinite difference and counts as
  // non-integer.
  return std::abs(x - static_cast<double>(nint(x))) > tol;
}

void check_if_valid_input(double m_pol, double n_tor, double nfp, double iota) {
  const double tol = integer_tolerance;
  bool valid = true;
  auto fail = [&](std::string_view line) {
    print_line(line);
    valid = false;
  };
  // Non-finite values are reported as such and left out of the integer and
  // helicity tests, which would be meaningless for them.
  const bool finite_m = std::isfinite(m_pol);
  const bool finite_n = std::isfinite(n_tor);
  const bool finite_nfp = std::isfinite(nfp);

  if (!finite_m) {
    fail("M_pol must be finite");
  } else if (is_not_integer(m_pol, tol)) {
    fail("M_pol must be integer");
  }
  if (!finite_n) {
    fail("N_tor must be finite");
  } else if (is_not_integer(n_tor, tol)) {
    fail("N_tor must be integer");
  }
  if (!finite_nfp) {
    fail("nfp must be finite");
  } else {
    if (is_not_integer(nfp, tol)) fail("nfp must be integer");
    // A non-integer nfp such as 0.4 rounds to 0 and fails both this test and the integer test; 4.5
    // rounds to 5 and passes this one.
    if (nint(nfp) < 1) fail("nfp must be positiv");
  }

  // The helicity rules use the rounded values: N = 0 demands M = 1, and any other N must equal nfp
  // within tol.
  if (finite_m && finite_n && finite_nfp) {
    if (nint(n_tor) == 0 && nint(m_pol) != 1) fail("M_pol must be 1 if N_tor=0");
    if (nint(n_tor) != 0 && not_same_scalar(n_tor, nfp, tol, 0.0))
      fail("nonzero N_tor must be equal nfp");
  }

  if (!std::isfinite(iota)) fail("iota must be finite");
  // Computed even for non-finite iota. A NaN r fails r < tol, so only the finiteness message
  // appears. Example: M = 1, N = 0, iota = 1e-16 gives r = 1e-16, which is flagged.
  const double r = std::abs(m_pol * iota - n_tor);
  if (r < tol) {
    fail("Error: (M_pol*iota - N_tor) must not be (close) zero.");
    print_values("abs(M_pol*iota - N_tor) =", {r});
  }

  if (!valid) stop_not_valid_input(m_pol, n_tor, nfp, iota);
}

double estimate_symmetry_violation(const field_t& field, double iota, double nfp) {
  const std::vector<double> phi = linspace(0.0, two_pi / nfp, symmetry_samples);
  const std::size_t n = phi.size();
  std::vector<double> theta(n), b_plus(n), b_minus(n);
  // Samples the line through the origin, theta = iota phi. Comparing with B at the point reflected
  // through the origin measures stellarator symmetry along that line.
  for (std::size_t i = 0; i < n; ++i) theta[i] = phi[i] * iota;
  for (std::size_t i = 0; i < n; ++i) b_plus[i] = field.compute_B_mod(theta[i], phi[i]);
  for (std::size_t i = 0; i < n; ++i) b_minus[i] = field.compute_B_mod(-theta[i], -phi[i]);

  // Starts at NaN so the first non-NaN term is taken whatever its value. NaN terms such as 0/0 are
  // skipped, and NaN is returned only when every term is NaN.
  double violation = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < n; ++i) {
    const double v = std::abs(b_plus[i] - b_minus[i]) / b_plus[i];
    if (std::isnan(v)) continue;
    if (std::isnan(violation) || v > violation) violation = v;
  }
  return violation;
}

double get_global_b_max(const flock_of_fieldlines_t& flock) {
  // Both running maxima start at the most negative double. A NaN b_max fails the comparison and is
  // skipped, and an empty flock returns the starting value.
  double lower = -std::numeric_limits<double>::max();
  double upper = -std::numeric_limits<double>::max();
  for (const fieldline_t& line : flock.fieldlines) {
    if (line.b_max[0] > lower) lower = line.b_max[0];
    if (line.b_max[1] > upper) upper = line.b_max[1];
  }
  return std::max(lower, upper);
}

flock_result make_flock_of_fieldlines(flock_of_fieldlines_t& flock, std::int32_t max_n_fieldlines,
                                      double iota, const field_t& field, double m_pol, double n_tor,
                                      double nfp) {
  // Done before get_labels so the label arithmetic never sees non-finite values.
  // check_if_valid_input later validates the adjusted iota that comes with the labels.
  refuse_non_finite_input(m_pol, n_tor, nfp, iota);
  const labels_t labels = get_labels(max_n_fieldlines, iota, m_pol, n_tor, nfp);
  return make_flock_from_labels(flock, labels.xi_0, labels.iota_out, field, m_pol, n_tor, nfp);
}

flock_result bound_flock_of_fieldlines(flock_of_fieldlines_t& flock, std::int32_t max_n_fieldlines,
                                       double iota, const field_t& field, double m_pol,
                                       double n_tor, double nfp) {
  refuse_non_finite_input(m_pol, n_tor, nfp, iota);
  const labels_t labels = get_labels(max_n_fieldlines, iota, m_pol, n_tor, nfp);
  return bound_flock_lines(flock, labels.xi_0, labels.iota_out, field, m_pol, n_tor, nfp);
}

flock_result make_flock_from_labels(flock_of_fieldlines_t& flock, std::span<const double> xi_0,
                                    double iota, const field_t& field, double m_pol, double n_tor,
                                    double nfp) {
  // complete_flock runs even when lines had split maxima; the result only reports them.
  const flock_result result = bound_flock_lines(flock, xi_0, iota, field, m_pol, n_tor, nfp);
  complete_flock(flock, field);
  return result;
}

flock_result bound_flock_lines(flock_of_fieldlines_t& flock, std::span<const double> xi_0,
                               double iota, const field_t& field, double m_pol, double n_tor,
                               double nfp) {
  flock_result result;
  check_if_valid_input(m_pol, n_tor, nfp, iota);

  const std::size_t n = xi_0.size();
  // assign replaces any earlier lines with default records, so nothing from a previous flock
  // survives.
  flock.fieldlines.assign(n, fieldline_t{});
  flock.iota = iota;
  flock.m_pol = m_pol;
  flock.n_tor = n_tor;
  flock.nfp = nfp;
  auto& lines = flock.fieldlines;
  for (std::size_t i = 0; i < n; ++i) {
    lines[i].xi_0 = xi_0[i];
    lines[i].iota = iota;
  }

  const double sigma = estimate_symmetry_violation(field, iota, nfp);
  // The threshold is the larger of the field's own relative accuracy and the rounding floor; a NaN
  // sigma fails the comparison and passes. In unsafe mode failed_sanity_check counts the failure
  // and construction continues.
  if (sigma > std::max(field.rel_accuracy_B(), symmetry_rounding_floor)) {
    print_line("error: provided field violates stellarator symmetry too strongly!");
    print_values("symmetry violation (max|B(theta, phi) - B(-theta, -phi)|/B):", {sigma});
    failed_sanity_check();
  }

  if (suspect_omnigenous_origin_not_minimum(field, m_pol, n_tor, sigma)) {
    print_line("error: The origin of the IDEAL omnigenous configuration");
    print_line("(theta=phi=0) must be a global and local minimum!");
    print_line("Origin of provided field suggests that this is not the case!");
    failed_sanity_check();
  }

  // Start points theta_0 = xi_0 N / nfp and phi_0 = xi_0 M / nfp give M theta_0 - N phi_0 = 0 for
  // every label, so all lines start on the contour of the helical phase through the origin.
  // Example: M = 0, N = nfp = 5 gives theta_0 = xi_0 and phi_0 = 0.
  for (fieldline_t& line : lines) line.theta_0 = (line.xi_0 * n_tor) / nfp;
  for (fieldline_t& line : lines) line.phi_0 = (line.xi_0 * m_pol) / nfp;

  // iota_p of the iota given here, which in make_flock_of_fieldlines is already the adjusted iota.
  flock.iota_p = calc_iota_p(iota, m_pol, n_tor, nfp);

  // The neighbouring maxima lie about pi / |N - iota M| on either side of
  // phi_0; search half as far again.
  const double half_width = -search_half_width_factor / std::abs(n_tor - iota * m_pol);
  maxima_t maxima;
  for (fieldline_t& line : lines) {
    const std::array<double, 2> interval{line.phi_0 + half_width, line.phi_0 - half_width};
    find_maxima_along_fieldline(field, line, interval, maxima);
    // Fewer than two maxima cannot bound the line, so the found ones are printed with the interval
    // and the run stops.
    if (maxima.n < 2) {
      print_hyphen_rules();
      print_line("Found less than two maxima in provided interval!");
      print_values("theta_0:", {line.theta_0});
      print_values("phi_0:", {line.phi_0});
      print_values("interval:", {interval[0], interval[1]});
      print_label_and_values("phi_max: ", maxima.phi);
      print_label_and_values("B_max: ", maxima.b);
      print_hyphen_rules();
      stop_after_output();
    }
    // With exactly two, they are the bounds. With more, one is picked on each side of phi_0, sigma
    // is passed along, and the line is counted as split.
    if (maxima.n == 2) {
      line.phi_max = {maxima.phi[0], maxima.phi[1]};
      line.phi_max_error = {maxima.phi_error[0], maxima.phi_error[1]};
    } else {
      const bounding_maxima picked = pick_maximum_on_each_side(maxima, line.phi_0, sigma);
      line.phi_max = picked.phi_max;
      line.phi_max_error = picked.phi_max_error;
      result.split_maxima = true;
      ++result.n_split_lines;
    }
  }

  // Printed once after all lines, however many of them were split.
  if (result.split_maxima) {
    print_hyphen_rules();
    print_line("warning in make_flock_from_labels: ");
    print_line("The provided field violates omnigeneity too strongly!");
    print_line(std::string("-> Found more than two local maxima per period") +
               " for at least one fieldline!");
    print_line("Calculation done with biggest maximum in each half period!");
    print_line("Final result for bootstrap deviation can not be trusted!");
    print_hyphen_rules();
  }
  return result;
}

void complete_flock(flock_of_fieldlines_t& flock, const field_t& field) {
  auto& lines = flock.fieldlines;
  const std::size_t n = lines.size();
  const double iota = flock.iota;
  // Done first, because get_global_b_max in the next step reads each line's b_max.
  for (fieldline_t& line : lines) nudge_maxima_inward(field, line);

  // eta_b lies just below 1 / max B of the whole flock, so eta_b b_max < 1 at every maximum.
  // Example: a well whose largest B is 1.1 gives eta_b of about 0.909.
  flock.eta_b = boundary_factor / get_global_b_max(flock);
  for (fieldline_t& line : lines) line.eta_b = flock.eta_b;

  for (fieldline_t& line : lines) calc_fieldline_integrals(field, line);

  // Uses the lower maximum b_max[0]. The result is positive because eta_b < 1 / global max <= 1 /
  // b_max[0].
  for (fieldline_t& line : lines) line.delta_eta = 1.0 / line.b_max[0] - line.eta_b;

  const covariant_components cov = field.get_covariant_components();
  const double c = flock.iota * cov.B_theta + cov.B_phi;
  // The square roots below need c > 0, so any c at or below 2^-52 stops the run. Example: B_phi =
  // -1, B_theta = 2, iota = 0.5 gives c = 0.
  if (c <= covariant_floor) {
    print_line("error: covariant factor B_phi + iota*B_theta must be positive.");
    print_values("B_phi_covariant =", {cov.B_phi});
    print_values("B_theta_covariant =", {cov.B_theta});
    print_values("iota =", {iota});
    stop_after_output();
  }

  // Normalise so that 1 + delta_aspect_ratio has mean 1 over the flock.
  double sum = 0.0;
  // With w_i = 1 / sqrt(c I_i) and ratio = n / sum w, i_ref = ratio^2 and delta_aspect_ratio_i =
  // ratio w_i - 1. The terms 1 + delta_aspect_ratio therefore sum to n. Identical lines give delta
  // 0 and i_ref = c I.
  for (const fieldline_t& line : lines)
    sum = sum + 1.0 / std::sqrt(c * line.integral_lambda_b_over_b_squared);
  // For an empty flock both n and sum are zero and ratio is NaN.
  const double ratio = static_cast<double>(n) / sum;
  flock.i_ref = ratio * ratio;
  for (fieldline_t& line : lines)
    line.delta_aspect_ratio =
        std::sqrt(flock.i_ref / (c * line.integral_lambda_b_over_b_squared)) - 1.0;
}

}  // namespace quor
