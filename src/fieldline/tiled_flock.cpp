#include "fieldline/tiled_flock.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "fieldline/field_along_fieldline.h"
#include "utils/constants.h"

namespace quor {

namespace {

// The label step 2 iota_p of a rational flock is a whole number of label
// spacings up to the rounding of iota_p and of the labels.
constexpr double label_step_tolerance = 1e-6;
// The start of the following well and the end of the line's own well are the
// same point of the surface up to one period in each angle; the angles agree
// to the rounding of a few products of iota and phi.
constexpr double same_point_tolerance = 1e-7;
// Two wells picked the same maximum when their positions agree within both
// refinement uncertainties (twice over) and the rounding of the offset.
constexpr double same_maximum_error_factor = 2.0;
constexpr double same_maximum_rounding = 1e-10;

bool is_whole_multiple(double x, double unit, double tol) {
  const double r = x / unit;
  return std::abs(r - std::round(r)) <= tol;
}

// The following wells for a label step of k spacings, or an empty index when
// some start point is not the end of the previous well.
following_wells_t follow_by(const flock_of_fieldlines_t& flock, std::size_t k, double period) {
  const auto& lines = flock.fieldlines;
  const std::size_t n = lines.size();
  following_wells_t f;
  f.period = period;
  f.index.resize(n);
  f.offset.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + k) % n;
    const double phi_c = lines[i].phi_0 + period;
    const double theta_c = lines[i].get_theta_scalar(phi_c);
    if (!is_whole_multiple(theta_c - lines[j].theta_0, two_pi, same_point_tolerance) ||
        !is_whole_multiple(phi_c - lines[j].phi_0, two_pi / flock.nfp, same_point_tolerance)) {
      return {};
    }
    f.index[i] = j;
    f.offset[i] = phi_c - lines[j].phi_0;
  }
  return f;
}

// Start of the following well in line i's frame minus the end of line i's.
double gap_after(const flock_of_fieldlines_t& flock, const following_wells_t& f, std::size_t i) {
  const auto& lines = flock.fieldlines;
  return lines[f.index[i]].phi_max[0] + f.offset[i] - lines[i].phi_max[1];
}

bool same_maximum(double gap, double error_sum, double period) {
  return std::abs(gap) <= same_maximum_error_factor * error_sum + same_maximum_rounding * period;
}

}  // namespace

following_wells_t find_following_wells(const flock_of_fieldlines_t& flock) {
  const std::size_t n = flock.fieldlines.size();
  const double rate = std::abs(flock.n_tor - flock.iota * flock.m_pol);
  if (n == 0 || !(rate > 0.0) || !std::isfinite(flock.iota_p)) return {};
  const double period = two_pi / rate;
  const double spacing = two_pi / static_cast<double>(n);
  double step = std::fmod(2.0 * flock.iota_p, two_pi);
  if (step < 0.0) step += two_pi;
  if (!is_whole_multiple(step, spacing, label_step_tolerance)) return {};
  const auto k = static_cast<std::size_t>(std::llround(step / spacing)) % n;
  // Forward along the line the label grows by 2 iota_p for one sign of
  // N - iota M and falls by it for the other.
  following_wells_t f = follow_by(flock, k, period);
  if (f.index.empty()) f = follow_by(flock, (n - k) % n, period);
  return f;
}

flock_coverage_t measure_flock_coverage(const flock_of_fieldlines_t& flock) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const following_wells_t f = find_following_wells(flock);
  if (f.index.empty()) return {nan, nan, nan, 0};
  const auto& lines = flock.fieldlines;
  const std::size_t n = lines.size();
  flock_coverage_t c;
  std::vector<double> uncovered(n);
  double uncovered_sum = 0.0;
  double overlap_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double gap = gap_after(flock, f, i);
    // The nudge moved both ends inward by their errors: measure from there.
    const double errors = lines[i].phi_max_error[1] + lines[f.index[i]].phi_max_error[0];
    if (!same_maximum(gap - errors, errors, f.period)) ++c.n_gaps;
    uncovered[i] = std::max(gap, 0.0);
    uncovered_sum += uncovered[i];
    overlap_sum += std::max(-gap, 0.0);
  }
  const double length = static_cast<double>(n) * f.period;
  c.coverage = 1.0 - uncovered_sum / length;
  c.overlap = overlap_sum / length;
  // Each closed field line is one cycle of the following map.
  c.worst_line = 1.0;
  std::vector<bool> seen(n, false);
  for (std::size_t start = 0; start < n; ++start) {
    if (seen[start]) continue;
    double line_uncovered = 0.0;
    std::size_t wells = 0;
    for (std::size_t i = start; !seen[i]; i = f.index[i]) {
      seen[i] = true;
      line_uncovered += uncovered[i];
      ++wells;
    }
    const double line_coverage = 1.0 - line_uncovered / (static_cast<double>(wells) * f.period);
    c.worst_line = std::min(c.worst_line, line_coverage);
  }
  return c;
}

tiled_flock_result make_tiled_flock_of_fieldlines(flock_of_fieldlines_t& flock,
                                                  std::int32_t max_n_fieldlines, double iota,
                                                  const field_t& field, double m_pol, double n_tor,
                                                  double nfp) {
  const flock_result bounded =
      bound_flock_of_fieldlines(flock, max_n_fieldlines, iota, field, m_pol, n_tor, nfp);
  tiled_flock_result result;
  result.split_maxima = bounded.split_maxima;
  result.n_split_lines = bounded.n_split_lines;

  // The flock as make_flock_of_fieldlines completes it, for its coverage.
  flock_of_fieldlines_t specified = flock;
  for (fieldline_t& line : specified.fieldlines) nudge_maxima_inward(field, line);
  result.specified = measure_flock_coverage(specified);

  const following_wells_t f = find_following_wells(flock);
  // The tolerance of the pick: heights closer than this are not told apart.
  const double sigma = f.index.empty() ? 0.0 : estimate_symmetry_violation(field, flock.iota, nfp);
  auto& lines = flock.fieldlines;
  for (std::size_t i = 0; i < f.index.size(); ++i) {
    fieldline_t& own = lines[i];
    fieldline_t& next = lines[f.index[i]];
    const double end = own.phi_max[1];
    const double start = next.phi_max[0] + f.offset[i];
    const double errors = own.phi_max_error[1] + next.phi_max_error[0];
    if (same_maximum(start - end, errors, f.period)) continue;
    const double b_end = field.compute_B_mod(own.get_theta_scalar(end), end);
    const double b_start = field.compute_B_mod(own.get_theta_scalar(start), start);
    if (std::abs(b_start - b_end) <= 2.0 * sigma * std::max(b_start, b_end)) ++result.n_ties;
    if (b_start > b_end) {
      own.phi_max[1] = start;
      own.phi_max_error[1] = next.phi_max_error[0];
    } else {
      next.phi_max[0] = end - f.offset[i];
      next.phi_max_error[0] = own.phi_max_error[1];
    }
    ++result.n_moved;
  }
  complete_flock(flock, field);
  result.tiled = measure_flock_coverage(flock);
  return result;
}

}  // namespace quor
