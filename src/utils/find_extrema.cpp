#include "utils/find_extrema.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

#include "utils/constants.h"
#include "utils/fpenv.h"
#include "utils/stop.h"
#include "utils/utils.h"

namespace quor {

namespace {

constexpr int n_coarse = 1001;
constexpr int n_refine = 11;
// Two samples closer than this cannot be told apart on a flat top.
constexpr double resolution = 2 * machine_epsilon;  // 2^-51
// A bracket narrowed to this fraction of its first width is final.
constexpr double min_relative_width = machine_epsilon;  // 2^-52
static_assert(resolution == 0x1p-51 && min_relative_width == 0x1p-52);

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool equal_within_resolution(double u, double v) { return !not_same_scalar(u, v, 0.0, resolution); }

// Index of the first value that no other beats (better(u, v): u beats v);
// NaN entries are skipped, and when all are NaN the first index is returned.
template <class Better>
std::size_t index_of_first_best(std::span<const double> y, Better better) {
  std::size_t best = 0;
  bool found = false;
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (std::isnan(y[i])) continue;
    if (!found || better(y[i], y[best])) {
      best = i;
      found = true;
    }
  }
  return best;
}

std::size_t index_of_first_max(std::span<const double> y) {
  return index_of_first_best(y, [](double u, double v) { return u > v; });
}

std::size_t index_of_first_min(std::span<const double> y) {
  return index_of_first_best(y, [](double u, double v) { return u < v; });
}

// Spacing of doubles at the larger bracket end: 2^(e - 53) for v = f 2^e with
// f in [0.5, 1), never below the smallest normal number; NaN for a bound that
// is not finite, so that it never ends the refinement.
double spacing_at(double l, double r) {
  const double v = std::max(std::abs(l), std::abs(r));
  if (!std::isfinite(v) || std::isnan(l) || std::isnan(r)) return nan;
  if (v == 0.0) return DBL_MIN;
  int e = 0;
  (void)std::frexp(v, &e);
  return std::max(std::ldexp(1.0, e - 53), DBL_MIN);
}

// Narrows the bracket [l, r] of one candidate with 11 samples per pass until
// the flat top can no longer be resolved. Returns the position (NaN if the
// bracket itself is not a number) and leaves the last bracket width in error.
double refine_maximum(const sampled_function& func, double l, double r, double& error,
                      std::span<double> xs, std::span<double> ys) {
  const double w0 = std::abs(r - l);
  error = r - l;
  for (;;) {
    linspace(l, r, n_refine, xs);
    func(xs, ys);
    const std::size_t m = index_of_first_max(ys);
    const double tol = spacing_at(l, r);
    const std::size_t last = n_refine - 1;
    if (m == 0) {
      error = xs[1] - xs[0];
      if (cannot_resolve_at_edge(ys[0], ys[1])) return xs[0];
      l = xs[0];
      r = xs[1];
    } else if (m == last) {
      error = xs[last] - xs[last - 1];
      if (cannot_resolve_at_edge(ys[last - 1], ys[last])) return xs[last];
      l = xs[last - 1];
      r = xs[last];
    } else {
      error = xs[m + 1] - xs[m - 1];
      if (cannot_resolve(ys[m - 1], ys[m], ys[m + 1])) return xs[m];
      l = xs[m - 1];
      r = xs[m + 1];
    }
    // A bracket that is not a number (a coarse grid whose width overflowed)
    // never satisfies the tests below; give the candidate up as unresolved.
    if (std::isnan(error)) return nan;
    if (tol >= error) return xs[m];
    if (error / w0 <= min_relative_width) return xs[m];
  }
}

}  // namespace

bool cannot_resolve_at_edge(double y1, double y2) { return equal_within_resolution(y1, y2); }

bool cannot_resolve(double y1, double y2, double y3) {
  return equal_within_resolution(y1, y2) || equal_within_resolution(y3, y2);
}

extrema_t find_local_maxima(const sampled_function& func, std::array<double, 2> interval) {
  fp_env_guard guard;
  const double a = interval[0];
  const double b = interval[1];
  // The refinement ends on the width of the bracket, which is never a number
  // for a bracket with a NaN or infinite end.
  if (!std::isfinite(a) || !std::isfinite(b)) {
    print_and_stop("error in find_local_maxima: interval bounds must be finite");
  }

  std::vector<double> x = linspace(a, b, n_coarse);
  std::vector<double> y(x.size());
  func(x, y);

  // Every interior sample that is not below either neighbour; a NaN fails
  // every comparison and so never makes or neighbours a candidate.
  std::vector<std::size_t> left;
  for (std::size_t j = 0; j + 2 < x.size(); ++j) {
    if (y[j] <= y[j + 1] && y[j + 1] >= y[j + 2]) left.push_back(j);
  }

  extrema_t result;
  result.location.assign(left.size(), nan);
  result.errors.assign(left.size(), nan);
  std::array<double, n_refine> xs{};
  std::array<double, n_refine> ys{};
  for (std::size_t k = 0; k < left.size(); ++k) {
    const std::size_t j = left[k];
    result.location[k] = refine_maximum(func, x[j], x[j + 2], result.errors[k], xs, ys);
  }

  for (double v : result.location) {
    if (std::isnan(v)) print_and_stop("error in find_local_maxima: NaN in location");
  }
  for (double v : result.errors) {
    if (std::isnan(v)) print_and_stop("error in find_local_maxima: NaN in errors");
  }
  return result;
}

extrema_t find_local_minima(const sampled_function& func, std::array<double, 2> interval) {
  const sampled_function negative_func = [&func](std::span<const double> x, std::span<double> y) {
    func(x, y);
    for (double& v : y) v = -v;
  };
  return find_local_maxima(negative_func, interval);
}

std::array<double, 2> find_global_extrema(const sampled_function& func,
                                          std::array<double, 2> interval,
                                          std::optional<double> step) {
  int n = 1000;
  if (step) {
    const double intervals = std::trunc(std::abs(interval[1] - interval[0]) / *step);
    // The grid size is a 32-bit integer; a zero, NaN or tiny step would
    // overflow the conversion. (A negative step gives n < 2, which linspace
    // refuses.)
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max() - 2;
    if (!(intervals >= lowest && intervals <= highest)) {
      print_line("Error in find_global_extrema: step gives no valid number of grid points.");
      print_values("step =", {*step});
      stop_after_output();
    }
    n = static_cast<int>(intervals) + 2;
  }
  const std::vector<double> x = linspace(interval[0], interval[1], n);
  std::vector<double> y(x.size());
  func(x, y);
  return {x[index_of_first_max(y)], x[index_of_first_min(y)]};
}

}  // namespace quor
