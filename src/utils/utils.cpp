/*
 * Builds equidistant grids and tests spans and pairs of numbers for NaN or for a difference beyond
 * a tolerance; both comparison entry points go through one private test, with rtol defaulting to 0
 * and atol to rtol.
 */
#include "utils/utils.h"

#include <cmath>
#include <string>

#include "utils/fpenv.h"
#include "utils/stop.h"

namespace quor {

namespace {

double default_rtol(std::optional<double> rtol) { return rtol.value_or(0.0); }

// A single tolerance serves as both: atol falls back to rtol.
double default_atol(std::optional<double> rtol, std::optional<double> atol) {
  return atol.value_or(default_rtol(rtol));
}

bool differs(double a, double b, double rtol, double atol) {
  // NaN is tested first because every comparison with NaN is false, so the inequality below would
  // report it as the same.
  if (std::isnan(a) || std::isnan(b)) return true;
  // The scale is |a| alone: a = 2, b = 1, rtol = 0.6 gives 1 > 1.2, not different, while swapping
  // them gives 1 > 0.6, different.
  return std::abs(a - b) > std::abs(a) * rtol + atol;
}

}  // namespace

void linspace(double start, double stop, int n, std::span<double> x, bool endpoint) {
  if (n < 2) print_and_stop("Error in linspace: n must be at least 2.");
  if (x.size() < static_cast<std::size_t>(n)) {
    print_and_stop("Error in linspace: output array size must be at least n.");
  }
  const double step = endpoint ? (stop - start) / static_cast<double>(n - 1)
                               : (stop - start) / static_cast<double>(n);
  for (int i = 0; i < n; ++i) {
    // Each value is i * step + start, not a running sum, so rounding does not build up along the
    // grid.
    x[static_cast<std::size_t>(i)] = static_cast<double>(i) * step + start;
  }
}

std::vector<double> linspace(double start, double stop, int n, bool endpoint) {
  // Checked before sizing the vector, where a negative n would turn into a huge size.
  if (n < 2) print_and_stop("Error in linspace: n must be at least 2.");
  std::vector<double> x(static_cast<std::size_t>(n));
  linspace(start, stop, n, std::span<double>(x), endpoint);
  return x;
}

bool contains_nan(std::span<const double> a) {
  fp_env_guard guard;
  for (double v : a) {
    if (std::isnan(v)) return true;
  }
  return false;
}

bool not_same_scalar(double a, double b, std::optional<double> rtol, std::optional<double> atol) {
  fp_env_guard guard;
  return differs(a, b, default_rtol(rtol), default_atol(rtol, atol));
}

bool not_same_array(std::span<const double> a, std::span<const double> b,
                    std::optional<double> rtol, std::optional<double> atol) {
  // Every entry of a is compared with the entry of b at the same index, so a
  // shorter b would be read past its end.
  if (b.size() < a.size()) {
    print_and_stop("Error in not_same_array: b must have at least as many entries as a.");
  }
  // Both spans are scanned in full, so a NaN in b beyond a's length still counts as a difference.
  if (contains_nan(a) || contains_nan(b)) return true;
  const double r = default_rtol(rtol);
  const double t = default_atol(rtol, atol);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (differs(a[i], b[i], r, t)) return true;
  }
  return false;
}

}  // namespace quor
