// Small numeric helpers shared by the subsystems: equidistant grids, NaN
// tests and tolerance comparisons.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace quor {

// n equidistant values from start to stop (stop included unless endpoint is
// false), x(i) = (i - 1) * step + start. Stops with "Error in linspace: n must
// be at least 2." for n < 2.
std::vector<double> linspace(double start, double stop, int n, bool endpoint = true);

// Same into a caller's buffer; entries beyond n are left unchanged. Stops with
// "Error in linspace: output array size must be at least n." when x is short.
void linspace(double start, double stop, int n, std::span<double> x, bool endpoint = true);

// True if any element is NaN. Leaves the floating-point flags as found.
bool contains_nan(std::span<const double> a);

// True if a or b is NaN or |a - b| > |a| * rtol + atol. rtol defaults to 0,
// atol to the value of rtol.
bool not_same_scalar(double a, double b, std::optional<double> rtol = std::nullopt,
                     std::optional<double> atol = std::nullopt);

// Element-wise version over the entries of a; true as well if a or b holds a
// NaN anywhere. b must be at least as long as a, otherwise prints "Error in
// not_same_array: b must have at least as many entries as a." and stops.
bool not_same_array(std::span<const double> a, std::span<const double> b,
                    std::optional<double> rtol = std::nullopt,
                    std::optional<double> atol = std::nullopt);

}  // namespace quor
