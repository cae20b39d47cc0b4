// Rational approximation by continued fractions, gcd and lcm.
#pragma once

namespace quor {

struct rational {
  int num;
  int den;
};

// Continued-fraction approximation num/den of x with 1 <= den <= max_denom;
// the sign of x goes to num. Stops with "max_denom must be positive" when
// max_denom < 1.
rational rational_approx(double x, int max_denom);

int gcd(int a, int b);
int lcm(int a, int b);

}  // namespace quor
