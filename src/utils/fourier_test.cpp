/*
 * Tests real_ft on trigonometric polynomials sampled over one period, comparing each coefficient
 * with its known value and checking that the series rebuilds the samples. The grid checks and
 * real_ft are also driven into their stops: the checks run in a child process whose output must
 * hold the expected lines, and real_ft goes through expect_stop_after_output.
 */
#include "utils/fourier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "closeness.h"
#include "expect_stop.h"
#include "utils/constants.h"

namespace quor {
namespace {

// Direct summation over at most a few dozen samples: a few ulps per term.
constexpr double coef_tol = 1e-14;

// Points x0 + 2 pi j / n for j = 0 .. n - 1, so x0 + 2 pi itself is left out, as
// check_has_correct_endpoints requires.
std::vector<double> grid(int n, double x0 = 0.0) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) x[static_cast<std::size_t>(j)] = x0 + two_pi * j / n;
  return x;
}

struct ft_case {
  const char* name;
  int n;
  double x0;
  double (*f)(double);
  std::vector<double> cos_coef;
  std::vector<double> sin_coef;
};

class RealFt : public ::testing::TestWithParam<ft_case> {};

TEST_P(RealFt, RecoversCoefficientsAndSamples) {
  const ft_case& c = GetParam();
  const std::vector<double> x = grid(c.n, c.x0);
  std::vector<double> y(x.size());
  for (std::size_t j = 0; j < x.size(); ++j) y[j] = c.f(x[j]);
  const std::size_t m = static_cast<std::size_t>(c.n / 2);
  ASSERT_EQ(c.cos_coef.size(), m + 1);
  // The -99 fill marks unwritten entries: every k up to m is compared below, so a coefficient that
  // real_ft skips fails the test.
  std::vector<double> cos_coef(m + 1, -99.0);
  std::vector<double> sin_coef(m + 1, -99.0);
  real_ft(x, y, cos_coef, sin_coef);
  for (std::size_t k = 0; k <= m; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(cos_coef[k], c.cos_coef[k], coef_tol);
    EXPECT_NEAR(sin_coef[k], c.sin_coef[k], coef_tol);
  }
  EXPECT_EQ(sin_coef[0], 0.0);
  if (c.n % 2 == 0) {
    // For even n the Nyquist sine is set to exactly zero, so exact equality holds.
    EXPECT_EQ(sin_coef[m], 0.0);
  }
  // The coefficients reproduce the samples.
  for (std::size_t j = 0; j < x.size(); ++j) {
    double sum = 0.0;
    for (std::size_t k = 0; k <= m; ++k) {
      sum += cos_coef[k] * std::cos(static_cast<double>(k) * x[j]) +
             sin_coef[k] * std::sin(static_cast<double>(k) * x[j]);
    }
    EXPECT_NEAR(sum, y[j], testing::tol::short_sums) << "sample " << j;
  }
}

double three_plus_cos_minus_sin2(double x) { return 3.0 + std::cos(x) - 2.0 * std::sin(2.0 * x); }
double cos4(double x) { return std::cos(4.0 * x); }
double shifted_mix(double x) { return 0.5 - 1.5 * std::cos(2.0 * x) + 0.25 * std::sin(3.0 * x); }

// For cos4 on 8 points the samples are cos(pi j) = (-1)^j; the k = 4 sum is 8, doubled to 2 * 8 /
// 8 = 2 and halved to 1. In OddN7 the last index, 3, is below n/2, so nothing is halved.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealFt,
    ::testing::Values(
        ft_case{"EvenN8", 8, 0.0, three_plus_cos_minus_sin2, {3, 1, 0, 0, 0}, {0, 0, -2, 0, 0}},
        // Odd n: four coefficients each, the last not halved.
        ft_case{"OddN7", 7, 0.0, three_plus_cos_minus_sin2, {3, 1, 0, 0}, {0, 0, -2, 0}},
        // The Nyquist term counts once after halving.
        ft_case{"NyquistN8", 8, 0.0, cos4, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}},
        // A grid that does not start at 0 uses the phase of its first point.
        ft_case{"ShiftedGridN9", 9, -1.3, shifted_mix, {0.5, 0, -1.5, 0, 0}, {0, 0, 0, 0.25, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckGrid, AcceptsUniformPeriodGrids) {
  check_is_equidistant(std::vector<double>{});
  check_is_equidistant(std::vector<double>{4.0});
  check_is_equidistant(grid(64, 0.7));
  check_has_correct_endpoints(grid(64, 0.7));
  check_has_correct_endpoints(grid(3, -2.0));
}

TEST(CheckGrid, Stops) {
  struct stop_case {
    const char* name;
    std::vector<double> x;
    bool endpoints;  // which check runs
    std::vector<std::string> lines;
  };
  // A shift of 1e-9 on a step near 0.785 lies far beyond the tolerance of about 1e-13 relative, so
  // only the equidistance check stops.
  std::vector<double> bumped = grid(8);
  bumped[5] += 1e-9;
  const std::vector<stop_case> cases = {
      {"not equidistant",
       {0.0, 1.0, 3.0},
       false,
       {" Input x has to be equidistant!", " violation by 1.0000000000000000E+00"}},
      {"NaN spacing", {0.0, 1.0, std::nan("")}, false, {" Input x has to be equidistant!"}},
      {"bumped point", bumped, false, {" Input x has to be equidistant!"}},
      // The full period includes the end point: one point too many.
      {"end point repeated",
       {0.0, two_pi / 2, two_pi},
       true,
       {" Input x has wrong endpoints!", " actual: 0.0000000000000000E+00 6.2831853071795862E+00",
        " required: 0.0000000000000000E+00 4.1887902047863914E+00"}},
      {"single point", {1.0}, true, {" Input x has wrong endpoints!"}},
      {"empty", {}, true, {" Input x has wrong endpoints!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = testing::run_in_child([&c] {
      if (c.endpoints) {
        check_has_correct_endpoints(c.x);
      } else {
        check_is_equidistant(c.x);
      }
    });
    // Each stop ends the child with exit status 1, and each expected line must appear in its
    // output followed by a newline.
    EXPECT_EQ(r.exit_status, 1);
    for (const auto& line : c.lines) EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
  }
}

TEST(RealFt, Stops) {
  struct stop_case {
    const char* name;
    std::vector<double> x;
    std::size_t ny;
    std::size_t ncoef;
    const char* text;
  };
  // A null text marks the case whose grid is scaled by 0.5 below: it stays equidistant but covers
  // only half a period, so only the end point check stops.
  const std::vector<stop_case> cases = {
      {"grid not equidistant", {0.0, 1.0, 3.0}, 3, 2, "Input x has to be equidistant!"},
      {"grid not one period", grid(8, 0.0), 8, 5, nullptr},
      {"y too short", grid(8), 7, 5, "Error in real_ft: x and y need to have same length!"},
      {"coefficients too short", grid(8), 8, 4,
       "Error in real_ft: cos_coef and sin_coef need at least len(x)/2 + 1 entries!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = c.x;
    const char* text = c.text;
    if (text == nullptr) {
      for (double& v : x) v *= 0.5;
      text = "Input x has wrong endpoints!";
    }
    testing::expect_stop_after_output(
        [&] {
          // With grid(8), m is 4 and the coefficient arrays need 5 entries; the case with ncoef 4
          // therefore stops after both grid checks pass.
          std::vector<double> y(c.ny, 1.0);
          std::vector<double> cs(c.ncoef);
          std::vector<double> sn(c.ncoef);
          real_ft(x, y, cs, sn);
        },
        text);
  }
}

}  // namespace
}  // namespace quor
