// Search for the local extrema of a smooth function of one variable that can
// only be sampled: a coarse pass of 1001 samples, then refinement of every
// candidate with 11 samples per pass until neighbouring values can no longer
// be told apart.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quor {

// Vectorised callback: fills y(i) = f(x(i)) for all i (equal lengths).
using sampled_function = std::function<void(std::span<const double> x, std::span<double> y)>;

struct extrema_t {
  std::vector<double> location;  // positions, in coarse-grid order
  std::vector<double> errors;    // uncertainty of each position
};

// All local maxima of f strictly inside [interval[0], interval[1]], with the
// width of the last bracket of each as its error. Prints "error in
// find_local_maxima: interval bounds must be finite" and stops for a NaN or
// infinite bound; a position or error that ends up NaN (e.g. a coarse grid
// whose width overflows) stops with "error in find_local_maxima: NaN in
// location" / "... NaN in errors". Leaves the caller's floating-point flags as
// found (flags raised inside stay raised).
extrema_t find_local_maxima(const sampled_function& func, std::array<double, 2> interval);

// All local minima (the maxima of -f; errors are those of that search).
extrema_t find_local_minima(const sampled_function& func, std::array<double, 2> interval);

// {position of the first largest sample, position of the first smallest
// sample} on an equidistant grid of n = trunc(|b - a| / step) + 2 points, or
// 1000 points when step is absent. No refinement; NaN samples are skipped.
// A step that gives no 32-bit grid size (zero, NaN, tiny) stops with "Error
// in find_global_extrema: step gives no valid number of grid points.".
std::array<double, 2> find_global_extrema(const sampled_function& func,
                                          std::array<double, 2> interval,
                                          std::optional<double> step = std::nullopt);

// y1 and y2 equal within 2^-51 (neither NaN).
bool cannot_resolve_at_edge(double y1, double y2);
// y1 or y3 equal to y2 within 2^-51.
bool cannot_resolve(double y1, double y2, double y3);

}  // namespace quor
