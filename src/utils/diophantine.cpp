#include "utils/diophantine.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "utils/stop.h"

namespace quor {

namespace {
constexpr std::int64_t int32_max = std::numeric_limits<int>::max();
}  // namespace

// Continued fraction of |x|: the convergents p/q are advanced while the next
// denominator stays within max_denom; intermediate fractions are never formed.
//
// The partial quotients a can reach 1e12 (the loop stops only once the
// remainder y - a falls below 1e-12), so they are kept as doubles (exact
// integers there) and the recurrences run in 64-bit integers. A quotient above
// max_denom ends the loop before any product is formed, because then already
// q'' = a q + q' > max_denom; below it a q + q' < 2^62. Wherever the plain
// 32-bit recurrence is defined this gives its results unchanged. A numerator
// that would leave the 32-bit range ends the loop like a denominator beyond
// max_denom, keeping the last convergent that can be returned.
rational rational_approx(double x, int max_denom) {
  if (max_denom < 1) stop_with_message("max_denom must be positive");
  if (!std::isfinite(x)) stop_with_message("rational_approx: x must be finite");
  double y = std::abs(x);
  double a = std::trunc(y);
  if (a > static_cast<double>(int32_max)) {
    stop_with_message(
        "rational_approx: |x| must be below 2^31 (the numerator is a 32-bit integer)");
  }
  std::int64_t p = static_cast<std::int64_t>(a);
  std::int64_t q = 1;
  std::int64_t p_prev = 1;
  std::int64_t q_prev = 0;
  while (std::abs(y - a) >= 1e-12) {
    y = 1.0 / (y - a);
    a = std::trunc(y);
    if (a > static_cast<double>(max_denom)) break;  // q'' >= a > max_denom
    const std::int64_t ai = static_cast<std::int64_t>(a);
    const std::int64_t q_next = ai * q + q_prev;
    if (q_next > max_denom) break;
    const std::int64_t p_next = ai * p + p_prev;
    if (p_next > int32_max) break;
    p_prev = p;
    q_prev = q;
    p = p_next;
    q = q_next;
  }
  // p carries the sign of x (of -0.0 as well, which truncates to 0).
  const double signed_p = std::copysign(static_cast<double>(p), x);
  return rational{static_cast<int>(signed_p), static_cast<int>(q)};
}

namespace {

// Euclid on |a|, |b|, in 64 bits so that |INT_MIN| is representable.
std::int64_t euclid(int a, int b) {
  std::int64_t u = std::llabs(a);
  std::int64_t v = std::llabs(b);
  while (v != 0) {
    const std::int64_t r = u % v;
    u = v;
    v = r;
  }
  return u;
}

}  // namespace

int gcd(int a, int b) {
  const std::int64_t u = euclid(a, b);
  if (u > int32_max) stop_with_message("gcd: the result 2^31 does not fit a 32-bit integer");
  return static_cast<int>(u);
}

// |(a / gcd(a, b)) * b|, the division first.
int lcm(int a, int b) {
  if (a == 0 && b == 0) stop_with_message("lcm: at least one argument must be nonzero");
  const std::int64_t u = euclid(a, b);
  const std::int64_t result = std::llabs((static_cast<std::int64_t>(a) / u) * b);
  if (result > int32_max) stop_with_message("lcm: the result does not fit a 32-bit integer");
  return static_cast<int>(result);
}

}  // namespace quor
