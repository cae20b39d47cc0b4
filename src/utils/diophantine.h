// Rational approximation by continued fractions, gcd and lcm.
#pragma once

namespace quor {

struct rational {
  int num;
  int den;
};

// Continued-fraction approximation num/den of x with 1 <= den <= max_denom;
// the sign of x goes to num. The last convergent whose denominator does not
// exceed max_denom (and whose numerator fits 32 bits) is returned;
// intermediate fractions are never formed. Stops with a message on standard
// error: "max_denom must be positive" when max_denom < 1, "rational_approx: x
// must be finite" for NaN or infinite x, and "rational_approx: |x| must be
// below 2^31 ..." when not even trunc(|x|) fits the numerator.
rational rational_approx(double x, int max_denom);

// Greatest common divisor of |a| and |b|; gcd(a, 0) = |a|. Stops when the
// result is 2^31 (gcd(INT_MIN, 0)), which has no 32-bit representation.
int gcd(int a, int b);
// |(a / gcd(a, b)) * b|. Stops when both arguments are zero or the result
// does not fit 32 bits.
int lcm(int a, int b);

}  // namespace quor
