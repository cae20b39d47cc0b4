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
// Samples of B between two positions in the search for a dip, and along a
// well in the search for the minima around a sub-well's maximum.
constexpr int dip_samples = 32;
constexpr int sub_well_samples = 64;
// Share of the lines' length that a boundary which is its own mirror image
// may leave uncovered rather than break the flock's symmetry: the relative
// limit the deviation puts on the sine parts of the per-line sums. A missing
// share u moves f_t by a fraction of u: 0.05 u on W7-X, where the stretches
// lie on the flanks of the maxima; 0.35 to 0.4 u between two mirror maxima
// of the precise QA and of QI (u = 3e-5 and 5e-4 there: f_t 1e-5 and 2e-4
// above the grid average, against 3e-5 on the asymmetric flock that ends
// the boundary at one of them), so up to 4e-4 at the limit, inside the
// 5e-4 to which the package checks f_t against the grid average.
constexpr double tie_stretch_share = 1e-3;
// Two positions of one maximum with no dip of B between them, found from two
// lines: apart by at most this share of a period (a flat top); farther
// apart they bound a plateau that is tiled like two maxima of equal height.
constexpr double plateau_share = 1e-4;
// Smallest tolerance of a height comparison: rounding of B.
constexpr double height_rounding = 1e-12;
// Step of the central difference for the curvature of B at a maximum, as a
// share of a period: far above the rounding of B (its error there is
// 1e-16 B / h^2), far below the width of a maximum.
constexpr double curvature_step_share = 1e-4;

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

// Samples of B along the line strictly between a and b.
std::vector<double> b_between(const field_t& field, const fieldline_t& line, double a, double b,
                              int samples) {
  std::vector<double> phi(static_cast<std::size_t>(samples));
  for (int k = 0; k < samples; ++k) phi[k] = a + (b - a) * (k + 1.0) / (samples + 1.0);
  std::vector<double> B(phi.size());
  b_mod_along_fieldline(field, line, phi, B);
  return B;
}

double min_of(const std::vector<double>& v) {
  double m = std::numeric_limits<double>::infinity();
  for (double x : v) m = std::min(m, x);
  return m;
}

// Two positions of maxima are two maxima when B dips between them by more
// than the tolerance of the pick; the same maximum (found from two lines,
// or a flat top) otherwise.
bool separated_by_a_dip(const field_t& field, const fieldline_t& line, double a, double b,
                        double b_a, double b_b, double tol) {
  const double floor = std::min(b_a, b_b);
  return min_of(b_between(field, line, std::min(a, b), std::max(a, b), dip_samples)) <
         floor - tol * floor;
}

// How far from phi a maximum of B of height b may lie when heights are only
// known to the relative tolerance tol: B falls by tol b within
// sqrt(2 tol b / |B''|) of the top, so two searches that stop anywhere on
// that cap are equally right. Not more than plateau_share of a period,
// beyond which two positions are two maxima (or a plateau) in any case.
double position_uncertainty(const field_t& field, const fieldline_t& line, double phi, double b,
                            double tol, double period) {
  const double h = curvature_step_share * period;
  const double b_minus = field.compute_B_mod(line.get_theta_scalar(phi - h), phi - h);
  const double b_plus = field.compute_B_mod(line.get_theta_scalar(phi + h), phi + h);
  const double curvature = std::abs(b_plus + b_minus - 2.0 * b) / (h * h);
  const double cap = plateau_share * period;
  if (!(curvature > 0.0)) return cap;
  return std::min(std::sqrt(2.0 * tol * b / curvature), cap);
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
  flock_of_fieldlines_t untiled = flock;
  for (fieldline_t& line : untiled.fieldlines) nudge_maxima_inward(field, line);
  result.library = measure_flock_coverage(untiled);

  const following_wells_t f = find_following_wells(flock);
  // Heights closer than this are not told apart: the tolerance of the pick
  // (twice the symmetry violation, which on a symmetric field measures how
  // well B is represented), but no more than twice the field's accuracy: on
  // a field without stellarator symmetry the violation is physical and says
  // nothing about the accuracy of B.
  const double sigma = f.index.empty() ? 0.0 : estimate_symmetry_violation(field, flock.iota, nfp);
  const double accuracy = std::max(field.rel_accuracy_B(), height_rounding);
  const double tol = 2.0 * std::min(sigma, accuracy) + height_rounding;
  const double length = static_cast<double>(f.index.size()) * f.period;
  double left_out = 0.0;  // stretches left out at ties, in all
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
    const bool dip = separated_by_a_dip(field, own, end, start, b_end, b_start, tol);
    // One flat maximum found twice.
    if (!dip && std::abs(start - end) <= plateau_share * f.period) continue;
    bool take_start = b_start > b_end;
    if (!dip || std::abs(b_start - b_end) <= tol * std::max(b_start, b_end)) {
      // Equal heights: the one nearer the middle between the two minima, a
      // choice that the symmetry map carries over to the mirror boundary.
      // Equally near, the boundary is its own mirror image and no choice
      // keeps the flock symmetric.
      const double middle = own.phi_0 + 0.5 * f.period;
      const double d_end = std::abs(end - middle);
      const double d_start = std::abs(start - middle);
      // Where both tops are equally high, a search places each anywhere on
      // its cap of height tol: the two are mirror images when their
      // distances agree to within those caps (on the precise QA at s = 0.3,
      // two mirror maxima of B equal to the last bit were found 4e-7 rad
      // apart in their distances from the middle, more than the searches'
      // own error; deciding such a boundary by which is nearer turned on
      // the rounding of B and broke the flock's symmetry).
      const double caps = dip ? position_uncertainty(field, own, end, b_end, tol, f.period) +
                                    position_uncertainty(field, own, start, b_start, tol, f.period)
                              : 0.0;
      if (std::abs(d_end - d_start) <= errors + same_maximum_rounding * f.period + caps) {
        // Its own mirror image: either choice makes the flock asymmetric.
        // A short stretch between the two stays out of both wells, as in the
        // flock of make_flock_of_fieldlines, which stays symmetric there.
        if (left_out + std::abs(start - end) <= tie_stretch_share * length) {
          left_out += std::abs(start - end);
          continue;
        }
        ++result.n_ties;
      } else {
        take_start = d_start < d_end;
      }
    }
    if (take_start) {
      own.phi_max[1] = start;
      own.phi_max_error[1] = next.phi_max_error[0];
    } else {
      next.phi_max[0] = end - f.offset[i];
      next.phi_max_error[0] = own.phi_max_error[1];
    }
    ++result.n_moved;
  }
  // The picks of make_flock_of_fieldlines tell heights apart only beyond the
  // symmetry violation; on a field without the symmetry that is coarser than
  // B, and a well may hold a maximum higher than both its ends (its
  // integrals then meet 1 - eta B < 0). There every boundary goes to the
  // highest maximum between the two minima.
  if (sigma > accuracy) {
    maxima_t maxima;
    for (std::size_t i = 0; i < f.index.size(); ++i) {
      fieldline_t& own = lines[i];
      fieldline_t& next = lines[f.index[i]];
      find_maxima_along_fieldline(field, own, {own.phi_0, own.phi_0 + f.period}, maxima);
      if (maxima.phi.empty()) continue;
      std::size_t k = 0;
      for (std::size_t m = 1; m < maxima.phi.size(); ++m)
        if (maxima.b[m] > maxima.b[k]) k = m;
      const double end = own.phi_max[1];
      const double b_end = field.compute_B_mod(own.get_theta_scalar(end), end);
      if (!(maxima.b[k] > b_end * (1.0 + tol))) continue;
      own.phi_max[1] = maxima.phi[k];
      own.phi_max_error[1] = maxima.phi_error[k];
      next.phi_max[0] = maxima.phi[k] - f.offset[i];
      next.phi_max_error[0] = maxima.phi_error[k];
      ++result.n_moved;
    }
  }
  complete_flock(flock, field);
  result.tiled = measure_flock_coverage(flock);
  result.sub_wells = measure_sub_wells(flock, field);
  return result;
}

sub_wells_t measure_sub_wells(const flock_of_fieldlines_t& flock, const field_t& field) {
  sub_wells_t w;
  maxima_t maxima;
  double sum = 0.0;
  for (const fieldline_t& line : flock.fieldlines) {
    const double lower = line.phi_max[0];
    const double upper = line.phi_max[1];
    if (!(upper > lower)) continue;
    find_maxima_along_fieldline(field, line, {lower, upper}, maxima);
    const std::vector<double> well = b_between(field, line, lower, upper, sub_well_samples);
    const double depth = std::min(line.b_max[0], line.b_max[1]) - min_of(well);
    double line_depth = 0.0;
    for (std::size_t k = 0; k < maxima.phi.size(); ++k) {
      const double left = min_of(b_between(field, line, lower, maxima.phi[k], dip_samples));
      const double right = min_of(b_between(field, line, maxima.phi[k], upper, dip_samples));
      const double prominence = maxima.b[k] - std::max(left, right);
      if (prominence > 0.0 && depth > 0.0)
        line_depth = std::max(line_depth, std::min(prominence / depth, 1.0));
    }
    if (line_depth > 0.0) ++w.n_lines;
    w.max_depth = std::max(w.max_depth, line_depth);
    sum += std::sqrt(line_depth);
  }
  if (!flock.fieldlines.empty()) w.weight = sum / static_cast<double>(flock.fieldlines.size());
  return w;
}

}  // namespace quor
