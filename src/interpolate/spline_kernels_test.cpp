/*
 * Tests the spline kernels against plain references. reduce_to_period must match a written-out
 * modulo bit for bit over probe points around period multiples and special values. The truncating
 * form must match it to rounding. The tests also cover the three wrap modes, cell_index against a
 * clamped floor, integer_power, and all six Horner schemes on one cubic.
 */
#include "interpolate/spline_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "utils/constants.h"

namespace quor {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Fortran's modulo written out plainly: the reference the shortcuts of
// reduce_to_period must reproduce bit for bit.
double modulo_reference(double x, double period) {
  const double r = std::fmod(x, period);
  if (r == 0.0) return std::copysign(0.0, period);
  return (r < 0.0) == (period < 0.0) ? r : r + period;
}

// Bit comparison tells +0 from -0, which == treats as equal. Any two NaNs count as equal, whatever
// their payload.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// For each multiple k P, the edge and its neighbouring doubles straddle the shortcut bounds of
// reduce_to_period. The 101 points spaced 0.137 P apart reach about 6.85 P on each side, so they
// run the general fmod path.
std::vector<double> probe_points(double period) {
  std::vector<double> x = {0.0, -0.0, 1e-300, -1e-300, inf, -inf, nan, 1e300, -1e300};
  for (double k : {-3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0}) {
    const double edge = k * period;
    x.insert(x.end(), {edge, std::nextafter(edge, inf), std::nextafter(edge, -inf),
                       edge + 0.5 * period, edge + 0.999 * period});
  }
  for (int i = -50; i <= 50; ++i) x.push_back(0.137 * i * period);
  return x;
}

TEST(ReduceToPeriod, ShortcutsGiveTheBitsOfTheGeneralPath) {
  // With the negative period -2.5, none of the three shortcut conditions can hold, so every x goes
  // through fmod.
  for (double period : {two_pi_truncated, two_pi / 5, 1.0, 3e-7, 1e200, -2.5}) {
    for (double x : probe_points(period)) {
      EXPECT_PRED2(same_bits, reduce_to_period(x, period), modulo_reference(x, period))
          << "x = " << x << ", period = " << period;
    }
  }
}

TEST(ReduceToPeriod, ResultLiesInThePeriodWithItsSign) {
  // -1 takes the x + period shortcut. 9 goes through fmod and gives 1. With the period -4, fmod
  // gives 1, whose sign differs, so 1 - 4 = -3.
  EXPECT_EQ(reduce_to_period(-1.0, 4.0), 3.0);
  EXPECT_EQ(reduce_to_period(9.0, 4.0), 1.0);
  EXPECT_EQ(reduce_to_period(1.0, -4.0), -3.0);
  EXPECT_FALSE(std::signbit(reduce_to_period(-8.0, 4.0)));
  EXPECT_TRUE(std::signbit(reduce_to_period(8.0, -4.0)));
  EXPECT_TRUE(std::isnan(reduce_to_period(inf, 4.0)));
}

TEST(ReduceToPeriod, TruncatingFormAgreesToRounding) {
  for (double x : probe_points(0.7)) {
    // Large |x| is skipped because the rounding of the product trunc(x / P) P grows with x.
    if (!std::isfinite(x) || std::abs(x) > 1e3) continue;
    const double r = reduce_to_period_trunc(x, 0.7);
    EXPECT_GE(r, 0.0) << x;
    // Agree modulo the period (a remainder just below P may come out as 0).
    const double d = std::abs(r - reduce_to_period(x, 0.7));
    EXPECT_LT(std::min(d, std::abs(d - 0.7)), 1e-12) << x;
  }
}

TEST(WrapIntoPeriod, ModesAgreeInsideAndReduceOutside) {
  const double x_min = -1.0, period = 2.0;
  for (double x : {-1.0, -0.25, 0.75}) {
    EXPECT_EQ(wrap_into_period<wrap_mode::modulo_if_outside>(x, x_min, period), x);
    EXPECT_EQ(wrap_into_period<wrap_mode::modulo>(x, x_min, period), x);
  }
  // 1.5 - (-1) = 2.5 wraps to 0.5, then -1 + 0.5 = -0.5. Also, -3.5 - (-1) = -2.5 gives fmod -0.5,
  // plus 2 is 1.5, so the result is 0.5.
  EXPECT_EQ(wrap_into_period<wrap_mode::modulo>(1.5, x_min, period), -0.5);
  EXPECT_EQ(wrap_into_period<wrap_mode::modulo_if_outside>(-3.5, x_min, period), 0.5);
  EXPECT_EQ(wrap_into_period<wrap_mode::trunc>(5.0, x_min, period), -1.0);
}

TEST(CellIndex, FloorClampedToTheCells) {
  const int last = 7;
  for (double x : probe_points(1.0)) {
    // NaN and negative floors fail expected >= 0 and become 0; +infinity is clamped to last.
    double expected = std::floor(x);
    if (!(expected >= 0.0)) expected = 0.0;
    if (expected > last) expected = last;
    EXPECT_EQ(cell_index(x, last), static_cast<int>(expected)) << x;
  }
  EXPECT_EQ(cell_index(3.0, 0), 0);
  // With last = -1, the first branch sets the index to -1, and the final guard then lifts it to 0.
  EXPECT_EQ(cell_index(3.0, -1), 0);  // no cell at all: never a negative index
  const cell_t c = locate_cell(2.5, 0.1, last);
  EXPECT_EQ(c.index, 2);
  EXPECT_EQ(c.t, 0.5 * 0.1);
}

TEST(IntegerPower, RepeatedSquaringIsExactOnSmallIntegers) {
  EXPECT_EQ(integer_power(3.0, 0), 1.0);
  EXPECT_EQ(integer_power(0.0, 0), 1.0);
  // 13 is binary 1101, so result takes x, x^4 and x^8: 3 * 81 * 6561 = 1594323. For a negative k,
  // the loop never runs and the result is 1.
  EXPECT_EQ(integer_power(3.0, 13), 1594323.0);
  EXPECT_EQ(integer_power(-2.0, 7), -128.0);
  EXPECT_EQ(integer_power(2.0, -3), 1.0);
}

// Worked values: p(0.5) = 1 + 1 + 0.75 + 0.5 = 3.25, p' = 2 + 6 t + 12 t^2 = 8, and p'' = 6 + 24 t
// = 18. All of these are exact in binary, so EXPECT_EQ holds.
TEST(Horner, ValueAndDerivativesOfBothStorageOrders) {
  // p(t) = 1 + 2 t + 3 t^2 + 4 t^3 at t = 0.5, exact in binary.
  const double ascending[] = {1.0, 2.0, 3.0, 4.0};
  const double descending[] = {4.0, 3.0, 2.0, 1.0};
  const double t = 0.5, p = 3.25, dp = 8.0, d2p = 18.0;
  double s, ds, d2s;
  EXPECT_EQ(horner(ascending, 3, t), p);
  horner_der(ascending, 3, t, s, ds);
  EXPECT_EQ(s, p);
  EXPECT_EQ(ds, dp);
  horner_der2(ascending, 3, t, s, ds, d2s);
  EXPECT_EQ(d2s, d2p);
  EXPECT_EQ(horner_desc(descending, 3, t), p);
  horner_desc_der(descending, 3, t, s, ds);
  EXPECT_EQ(ds, dp);
  horner_desc_der2(descending, 3, t, s, ds, d2s);
  EXPECT_EQ(s, p);
  EXPECT_EQ(d2s, d2p);
}

}  // namespace
}  // namespace quor
