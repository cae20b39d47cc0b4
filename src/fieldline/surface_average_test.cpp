/*
 * Checks calc_surface_averages on flocks whose averages can be worked out by hand. The cases cover
 * a constant field, unequal per-line integrals, reversed label order, NaN propagation, the
 * caller's floating-point flags, and each fatal input with its exact output. Most cases build on
 * constant_b_flock, which fills in the integrals a constant B would give.
 */
#include "fieldline/surface_average.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "closeness.h"
#include "expect_stop.h"
#include "utils/constants.h"

namespace quor {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
namespace tol = quor::testing::tol;

// n lines on the labels (i - 1) 2 pi / n, each of length `length` in phi with
// constant B = b0 and |grad s| = nabla_s along it.
flock_of_fieldlines_t constant_b_flock(int n, double b0, double nabla_s, double length = 1.3) {
  flock_of_fieldlines_t flock;
  // An eta_b just below 1/b0 keeps 1 - eta_b B slightly positive, so lambda_b is real and
  // non-zero.
  const double eta_b = 0.9999999999999996 / b0;
  for (int i = 0; i < n; ++i) {
    fieldline_t line;
    // The labels are 2 pi / n apart, so the first and last labels give a step of (n-1)(2
    // pi/n)/(n-1) = 2 pi / n.
    line.xi_0 = i * two_pi / n;
    line.phi_max = {-0.5 * length, 0.5 * length};
    line.eta_b = eta_b;
    // With B constant along a line, each integral is the line length times the integrand divided
    // by b0^2.
    line.integral_one_over_b_squared = length / (b0 * b0);
    line.integral_lambda_b_over_b_squared = length * std::sqrt(1.0 - eta_b * b0) / (b0 * b0);
    line.integral_nabla_s_over_b_squared = length * nabla_s / (b0 * b0);
    flock.fieldlines.push_back(line);
  }
  flock.eta_b = eta_b;
  return flock;
}

TEST(SurfaceAverage, ConstantFieldGivesItsOwnValues) {
  const double b0 = 2.5, nabla_s = 0.7;
  const auto flock = constant_b_flock(8, b0, nabla_s);
  const auto avg = calc_surface_averages(flock);
  // <B^2> = sum L / sum (L / b0^2) = b0^2, whatever the number of lines.
  EXPECT_NEAR(avg.b_squared, b0 * b0, 1e-14 * b0 * b0);
  EXPECT_NEAR(avg.nabla_s, nabla_s, tol::last_bits);
  EXPECT_NEAR(avg.lambda_b, std::sqrt(1.0 - 0.9999999999999996), 1e-16);
  // dxi * sum over 8 lines of L / B0^2.
  EXPECT_NEAR(avg.normalization, two_pi / 8 * 8 * 1.3 / (b0 * b0), tol::few_roundings);
}

TEST(SurfaceAverage, WeightsLinesByTheirIntegrals) {
  // Two lines with different lengths and B: <Q> = sum int Q/B^2 / sum int 1/B^2.
  flock_of_fieldlines_t flock;
  fieldline_t a, b;
  a.xi_0 = 0.0;
  a.phi_max = {0.0, 1.0};
  a.integral_one_over_b_squared = 0.25;
  a.integral_lambda_b_over_b_squared = 0.1;
  a.integral_nabla_s_over_b_squared = 0.5;
  b.xi_0 = 3.0;
  b.phi_max = {-1.0, 2.0};
  b.integral_one_over_b_squared = 0.75;
  b.integral_lambda_b_over_b_squared = 0.3;
  b.integral_nabla_s_over_b_squared = 0.25;
  flock.fieldlines = {a, b};
  const auto avg = calc_surface_averages(flock);
  // The step is (3 - 0)/1 = 3 and the sum of 1/B^2 is 0.25 + 0.75 = 1, so the normalization is 3.
  // The lengths 1 and 3 give <B^2> = 3*4/3 = 4. Likewise lambda_b = 0.1 + 0.3 and nabla_s = 0.5 +
  // 0.25, each divided by the summed 1/B^2 of 1.
  EXPECT_DOUBLE_EQ(avg.normalization, 3.0 * 1.0);
  EXPECT_DOUBLE_EQ(avg.b_squared, 4.0 / 1.0);
  EXPECT_DOUBLE_EQ(avg.lambda_b, 0.4);
  EXPECT_DOUBLE_EQ(avg.nabla_s, 0.75);
}

TEST(SurfaceAverage, DecreasingLabelsFlipOnlyTheNormalization) {
  const auto forward = constant_b_flock(6, 1.7, 0.9);
  auto backward = forward;
  // Reversing the lines makes the step negative. Every average divides by a normalization of the
  // same sign, so only the normalization changes sign.
  std::reverse(backward.fieldlines.begin(), backward.fieldlines.end());
  const auto f = calc_surface_averages(forward);
  const auto b = calc_surface_averages(backward);
  EXPECT_DOUBLE_EQ(b.normalization, -f.normalization);
  EXPECT_DOUBLE_EQ(b.b_squared, f.b_squared);
  EXPECT_DOUBLE_EQ(b.lambda_b, f.lambda_b);
  EXPECT_DOUBLE_EQ(b.nabla_s, f.nabla_s);
}

TEST(SurfaceAverage, NanOutsideNablaSIsReturned) {
  // Only a NaN <|grad s|> is refused; a NaN <lambda_b> passes its "< eps" test.
  auto flock = constant_b_flock(4, 1.0, 1.0);
  // The NaN carries through the sum into <lambda_b>. The "< eps" test is false for NaN, so the
  // call returns normally.
  flock.fieldlines[2].integral_lambda_b_over_b_squared = nan;
  const auto avg = calc_surface_averages(flock);
  EXPECT_TRUE(std::isnan(avg.lambda_b));
  EXPECT_FALSE(std::isnan(avg.b_squared));
}

TEST(SurfaceAverage, RestoresTheCallersFloatingPointFlags) {
  std::feclearexcept(FE_ALL_EXCEPT);
  // The flag is raised before the call. It must still be set afterwards, because the guard
  // restores the caller's environment.
  std::feraiseexcept(FE_OVERFLOW);
  const auto flock = constant_b_flock(4, 1.3, 1.0);
  calc_surface_averages(flock);
  EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW));
  std::feclearexcept(FE_ALL_EXCEPT);
}

struct stop_case {
  const char* name;
  flock_of_fieldlines_t flock;
  const char* message;
};

std::vector<stop_case> stop_cases() {
  std::vector<stop_case> cases;
  {
    auto f = constant_b_flock(2, 1.0, 1.0);
    // One remaining line fails the two-line minimum before anything else is computed.
    f.fieldlines.pop_back();
    cases.push_back({"one_line", f,
                     "error: at least two fieldlines are required to calculate surface averages."});
  }
  {
    auto f = constant_b_flock(2, 1.0, 1.0);
    // Equal end labels make the step, and so the normalization, exactly zero.
    f.fieldlines[1].xi_0 = f.fieldlines[0].xi_0;
    cases.push_back({"equal_labels", f, "error: surface average normalization is zero."});
  }
  {
    // A positive <lambda_b> below the machine epsilon is refused as well.
    auto f = constant_b_flock(3, 1.0, 1.0);
    // The average is 3e-17 / (3 * 1.3), about 7.7e-18. That is positive but below the machine
    // epsilon.
    for (auto& l : f.fieldlines) l.integral_lambda_b_over_b_squared = 1e-17;
    cases.push_back({"tiny_lambda_b", f, "error: average lambda_b <= 0."});
  }
  {
    // lambda_b is tested before B^2.
    auto f = constant_b_flock(3, 1.0, 1.0);
    for (auto& l : f.fieldlines) {
      l.integral_lambda_b_over_b_squared = -1.0;
      // Both <lambda_b> and <B^2> are bad here. The lambda_b message is expected because its check
      // comes first.
      l.phi_max = {0.0, 0.0};
    }
    cases.push_back({"lambda_b_before_b_squared", f, "error: average lambda_b <= 0."});
  }
  {
    auto f = constant_b_flock(3, 1.0, 1.0);
    for (auto& l : f.fieldlines) l.phi_max = {0.0, 0.0};
    cases.push_back({"zero_length", f, "error: average B_squared <= 0."});
  }
  {
    auto f = constant_b_flock(3, 1.0, 1.0);
    f.fieldlines[1].integral_nabla_s_over_b_squared = nan;
    cases.push_back({"nan_nabla_s", f, "error: average sqrt_g11 is NaN."});
  }
  return cases;
}

TEST(SurfaceAverage, FatalInputsStopWithTheirMessage) {
  for (const auto& c : stop_cases()) {
    SCOPED_TRACE(c.name);
    // The expected output is the message with one leading space and a trailing newline, and
    // nothing else.
    quor::testing::expect_stop_after_output(
        [&] { calc_surface_averages(c.flock); },
        quor::testing::exactly(std::string(" ") + c.message + "\n"));
  }
}

}  // namespace
}  // namespace quor
