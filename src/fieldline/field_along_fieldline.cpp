/*
 * Evaluates B and its derivative along a straight field line in (theta, phi), finds the local
 * maxima of B on an interval, and chooses one maximum below and one above phi_0 to bound the line.
 * find_maxima_along_fieldline fills a maxima_t, pick_maximum_on_each_side masks each side and lets
 * pick_maximum choose by height, error bars, tolerance and distance, and nudge_maxima_inward
 * shifts the chosen positions by their errors and resamples B. Every failure prints a diagnostic
 * block and calls stop_after_output.
 */
#include "fieldline/field_along_fieldline.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "utils/stop.h"

namespace quor {

namespace {

// theta along the line, the same expression as fieldline_t::get_theta_array.
inline double theta_along(const fieldline_t& line, double phi) {
  return line.theta_0 + line.iota * (phi - line.phi_0);
}

}  // namespace

void print_hyphen_rules() {
  const std::string rule(57, '-');
  for (int k = 0; k < 3; ++k) print_line(rule);
}

void print_label_and_values(std::string_view label, std::span<const double> values) {
  std::string line(label);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += ' ';
    line += format_real(values[i]);
  }
  print_line(line);
}

void b_mod_along_fieldline(const field_t& field, const fieldline_t& fieldline,
                           std::span<const double> phi, std::span<double> B) {
  // Only phi.size() entries are written; any further entries of B are left untouched.
  for (std::size_t i = 0; i < phi.size(); ++i)
    B[i] = field.compute_B_mod(theta_along(fieldline, phi[i]), phi[i]);
}

void db_dphi_along_fieldline(const field_t& field, const fieldline_t& fieldline,
                             std::span<const double> phi, std::span<double> dB_dphi) {
  for (std::size_t i = 0; i < phi.size(); ++i) {
    // dB_dx[1] is dB/dtheta and dB_dx[2] is dB/dphi; with dtheta/dphi = iota, e.g. iota 0.5,
    // dB/dtheta 0.2 and dB/dphi -0.1 give 0.
    const B_and_gradient g = field.compute_B_and_dB_dx(theta_along(fieldline, phi[i]), phi[i]);
    // Chain rule along theta = theta(phi).
    dB_dphi[i] = fieldline.iota * g.dB_dx[1] + g.dB_dx[2];
  }
}

sampled_function b_mod_along_fieldline_function(const field_t& field,
                                                const fieldline_t& fieldline) {
  return [&field, &fieldline](std::span<const double> x, std::span<double> y) {
    b_mod_along_fieldline(field, fieldline, x, y);
  };
}

void find_maxima_along_fieldline(const field_t& field, const fieldline_t& fieldline,
                                 std::array<double, 2> interval, maxima_t& maxima) {
  // Reset first, so counts and vectors from an earlier call never leak into the result.
  maxima = maxima_t{};
  extrema_t found = find_local_maxima(b_mod_along_fieldline_function(field, fieldline), interval);

  maxima.n = static_cast<std::int32_t>(found.location.size());
  maxima.phi = std::move(found.location);
  maxima.phi_error = std::move(found.errors);
  maxima.b.resize(maxima.phi.size());
  // Heights are resampled at the refined positions rather than taken from the search.
  b_mod_along_fieldline(field, fieldline, maxima.phi, maxima.b);
  maxima.b_error.assign(maxima.phi.size(), 0.0);
  // b_error first holds dB/dphi, then becomes |dB/dphi| times phi_error: a first-order estimate of
  // how far B can move across the position uncertainty.
  db_dphi_along_fieldline(field, fieldline, maxima.phi, maxima.b_error);
  for (std::size_t i = 0; i < maxima.b_error.size(); ++i)
    maxima.b_error[i] = std::abs(maxima.b_error[i]) * maxima.phi_error[i];
}

std::size_t pick_maximum(std::span<const double> phi, std::span<const double> b, double phi_0,
                         std::span<const double> b_error, double tol, std::span<const bool> mask) {
  const std::size_t n = phi.size();
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

  // The first highest maximum allowed by the mask (NaN heights skipped).
  std::size_t i_big = none;
  for (std::size_t i = 0; i < n; ++i) {
    // NaN is skipped because every comparison with NaN is false, so a NaN taken first would hold
    // i_big against any finite height.
    if (!mask[i] || std::isnan(b[i])) continue;
    if (i_big == none || b[i] > b[i_big]) i_big = i;
  }
  if (i_big == none) {
    print_line("error in pick_maximum: no maximum of finite height to pick from!");
    stop_after_output();
  }
  const double b_big = b[i_big];
  const double e_big = b_error[i_big];

  // Of those as high as the highest within the error bars, the one closest
  // to phi_0 (the first on a tie).
  std::size_t best = none;
  double best_distance = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Both error bars plus tol times b twice; e.g. b_big 1.001, b[i] 1, tol 1e-3, no errors:
    // threshold 0.002, difference 0.001, so the entry stays a candidate.
    const double threshold = b_error[i] + e_big + b[i] * (tol + tol);
    // Written as a negated <= so a NaN height or error fails the comparison and the entry is
    // skipped.
    if (!mask[i] || !(std::abs(b[i] - b_big) <= threshold)) continue;
    const double distance = std::abs(phi[i] - phi_0);
    // A NaN phi or phi_0 gives a NaN distance, which would never compare below best_distance.
    if (std::isnan(distance)) continue;
    if (best == none || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  // The highest passes its own test whenever its threshold is non-negative, so this is reached
  // only when errors or tol make every threshold negative or NaN.
  if (best == none) {
    print_line("error in pick_maximum: no maximum within the error bars of the highest!");
    print_values("B_max:", {b_big});
    print_values("error:", {e_big});
    stop_after_output();
  }
  return best;
}

bounding_maxima pick_maximum_on_each_side(const maxima_t& maxima, double phi_0, double tol) {
  const std::size_t n = maxima.phi.size();
  bounding_maxima result{};
  // Strict comparisons on both sides, so a maximum exactly at phi_0 belongs to neither.
  auto pick_side = [&](bool below, std::size_t side) {
    bool any = false;
    // A plain bool array rather than std::vector<bool>, whose packed bits cannot be viewed as a
    // span of bool.
    auto mask = std::make_unique<bool[]>(n);
    for (std::size_t i = 0; i < n; ++i) {
      mask[i] = below ? maxima.phi[i] < phi_0 : maxima.phi[i] > phi_0;
      any = any || mask[i];
    }
    // The empty side is reported with phi_0 and all maxima between hyphen rules, before
    // pick_maximum could be called with nothing to pick.
    if (!any) {
      print_hyphen_rules();
      print_line(below ? "Found no maximum below phi_0 in provided interval!"
                       : "Found no maximum above phi_0 in provided interval!");
      print_values("phi_0:", {phi_0});
      print_label_and_values("phi_max: ", maxima.phi);
      print_label_and_values("B_max: ", maxima.b);
      print_hyphen_rules();
      stop_after_output();
    }
    const std::size_t k = pick_maximum(maxima.phi, maxima.b, phi_0, maxima.b_error, tol,
                                       std::span<const bool>(mask.get(), n));
    result.phi_max[side] = maxima.phi[k];
    result.phi_max_error[side] = maxima.phi_error[k];
  };
  // Index 0 is the side below phi_0 and index 1 the side above, as bounding_maxima documents.
  pick_side(/*below=*/true, 0);
  pick_side(/*below=*/false, 1);
  return result;
}

void nudge_maxima_inward(const field_t& field, fieldline_t& fieldline) {
  // The lower maximum moves up and the upper one down, e.g. -0.7 and 0.7 with errors 0.01 and 0.02
  // become -0.69 and 0.68.
  fieldline.phi_max[0] = fieldline.phi_max[0] + fieldline.phi_max_error[0];
  fieldline.phi_max[1] = fieldline.phi_max[1] - fieldline.phi_max_error[1];
  // theta comes from the line's own get_theta_array, the expression theta_along also uses.
  const std::vector<double> theta = fieldline.get_theta_array(fieldline.phi_max);
  for (std::size_t k = 0; k < 2; ++k)
    fieldline.b_max[k] = field.compute_B_mod(theta[k], fieldline.phi_max[k]);
}

}  // namespace quor
