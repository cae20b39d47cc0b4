#include "offset/fit_functions.h"

#include <algorithm>
#include <cmath>

#include "utils/constants.h"

namespace quor {

namespace {

constexpr double sawtooth_slope = 0.3;
constexpr double sawtooth_at_jump = -0.47123889803846897;  // 0.3 * (-pi/2)

constexpr double multiple_of_pi_atol = 1e-15;
constexpr double multiple_of_pi_rtol = 64.0 * machine_epsilon;

struct fit_values {
  double a;
  double b;
};

fit_values square_and_sawtooth(double x) {
  if (is_multiple_of_pi(x)) return {0.0, 0.0};
  double r = std::fmod(x + pi, two_pi);
  if (r == 0.0) return {sawtooth_at_jump, -2.0};
  if (x + pi < 0.0) r += two_pi;
  const double w = r - pi;  // in [-pi, pi)
  const double b = std::copysign(2.0, w);
  const double a =
      std::signbit(w) ? sawtooth_slope * (w + half_pi) : sawtooth_slope * (w - half_pi);
  return {a, b};
}

}  // namespace

bool is_multiple_of_pi(double x) {
  // remainder() is exact and lies in [-pi/2, pi/2]: a phase just below a
  // multiple of pi counts as well as one just above it.
  const double r = std::abs(std::remainder(x, pi));
  return r < std::max(multiple_of_pi_atol, multiple_of_pi_rtol * std::abs(x));
}

double s_a(double x) { return square_and_sawtooth(x).a; }
double s_b(double x) { return square_and_sawtooth(x).b; }

}  // namespace quor
