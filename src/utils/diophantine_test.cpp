/*
 * Tests rational_approx on a table of named convergent cases. It then checks the messages with
 * which rational_approx, gcd and lcm stop on invalid input or on results beyond 32 bits. Each stop
 * case runs under SCOPED_TRACE so that a failure names it.
 */
#include "utils/diophantine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "expect_stop.h"

namespace quor {
namespace {

struct approx_case {
  const char* name;
  double x;
  int max_denom;
  int num;
  int den;
};

// An empty fixture that only carries approx_case as the parameter of each case.
class RationalApprox : public ::testing::TestWithParam<approx_case> {};

TEST_P(RationalApprox, GivesConvergent) {
  const approx_case& c = GetParam();
  const rational r = rational_approx(c.x, c.max_denom);
  EXPECT_EQ(r.num, c.num);
  EXPECT_EQ(r.den, c.den);
}

// The name lambda makes each case's name its test name. The golden ratio has every partial
// quotient 1, so its denominators run through Fibonacci numbers, and 144/89 is the last with den
// <= 100. 1000000.5 gives quotients 1000000 and 2, so q = 2 and p = 2 * 1000000 + 1 = 2000001. For
// 2147483647.5 the same step gives p = 4294967295, which is beyond 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RationalApprox,
    ::testing::Values(approx_case{"ThreeQuarters", 0.75, 10, 3, 4},
                      approx_case{"MinusThreeQuarters", -0.75, 10, -3, 4},
                      approx_case{"PiLimit10", std::numbers::pi, 10, 22, 7},
                      // 333/106 exceeds the limit; intermediate fractions are never formed.
                      approx_case{"PiLimit100", std::numbers::pi, 100, 22, 7},
                      approx_case{"PiLimit113", std::numbers::pi, 113, 355, 113},
                      approx_case{"PiLimit1", std::numbers::pi, 1, 3, 1},
                      approx_case{"Integer", 5.0, 50, 5, 1}, approx_case{"Zero", 0.0, 7, 0, 1},
                      approx_case{"NegativeZero", -0.0, 7, 0, 1},
                      approx_case{"OneTwentieth", 0.05, 41, 1, 20},
                      // The next denominator, 20, is too large: the loop stops at 0/1.
                      approx_case{"OneTwentiethLimit19", 0.05, 19, 0, 1},
                      approx_case{"NegativeGolden", -(1.0 + std::sqrt(5.0)) / 2.0, 100, -144, 89},
                      // A remainder just above 1e-12 gives a partial quotient near 1e12,
                      // far beyond any 32-bit denominator: the loop ends there.
                      approx_case{"HugePartialQuotient", 0.5 + 2e-12,
                                  std::numeric_limits<int>::max(), 1, 2},
                      approx_case{"HugePartialQuotientInteger", 3.0 + 2e-12, 1000, 3, 1},
                      approx_case{"LargestNumerator", 2147483647.0, 1000, 2147483647, 1},
                      // 2147483647.5 = 4294967295/2 has a numerator beyond 32 bits: the
                      // last convergent that fits is returned.
                      approx_case{"NumeratorBeyond32Bits", 2147483647.5, 1000, 2147483647, 1},
                      approx_case{"LargeButFits", 1000000.5, 1000, 2000001, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RationalApprox, Stops) {
  struct stop_case {
    const char* name;
    double x;
    int max_denom;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The NaN case with max_denom -4 shows that max_denom is checked before x.
  const std::vector<stop_case> cases = {
      {"max_denom 0", 0.5, 0, "max_denom must be positive"},
      {"max_denom negative, NaN x", std::nan(""), -4, "max_denom must be positive"},
      {"NaN", std::nan(""), 10, "rational_approx: x must be finite"},
      {"infinite", -inf, 10, "rational_approx: x must be finite"},
      {"beyond int32", 2147483648.0, 10, "rational_approx: |x| must be below 2^31"},
      {"far beyond int32", -1e300, 10, "rational_approx: |x| must be below 2^31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = testing::expect_stop([&c] { (void)rational_approx(c.x, c.max_denom); }, c.text);
    // A stop must write nothing to standard output.
    EXPECT_EQ(r.out, "");
  }
}

TEST(Gcd, EuclidOnAbsoluteValues) {
  EXPECT_EQ(gcd(-12, 18), 6);
  EXPECT_EQ(gcd(12, -18), 6);
  EXPECT_EQ(gcd(5, 0), 5);
  EXPECT_EQ(gcd(0, -5), 5);
  EXPECT_EQ(gcd(0, 0), 0);
  EXPECT_EQ(gcd(17, 5), 1);
  // |INT_MIN| = 2^31 is formed in 64 bits, and 2^31 and 6 share only the factor 2.
  EXPECT_EQ(gcd(std::numeric_limits<int>::min(), 6), 2);
}

TEST(Lcm, DivisionFirst) {
  EXPECT_EQ(lcm(4, 6), 12);
  EXPECT_EQ(lcm(-4, 6), 12);
  // A zero argument gives an lcm of 0, since 0 / gcd is 0.
  EXPECT_EQ(lcm(0, 6), 0);
  EXPECT_EQ(lcm(7, 1), 7);
  // (a / gcd) * b stays in range although a * b would not.
  EXPECT_EQ(lcm(1 << 30, 1 << 29), 1 << 30);
}

TEST(GcdLcm, Stops) {
  struct stop_case {
    const char* name;
    std::function<void()> call;
    const char* text;
  };
  const int int_min = std::numeric_limits<int>::min();
  // 100000 and 99999 are consecutive, hence coprime, so their lcm of 9999900000 exceeds 2^31 - 1.
  const std::vector<stop_case> cases = {
      {"lcm(0, 0)", [] { (void)lcm(0, 0); }, "lcm: at least one argument must be nonzero"},
      {"lcm overflow", [] { (void)lcm(100000, 99999); }, "lcm: the result does not fit"},
      {"gcd 2^31", [int_min] { (void)gcd(int_min, 0); }, "gcd: the result 2^31 does not fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_stop(c.call, c.text);
  }
}

}  // namespace
}  // namespace quor
