#include "utils/find_extrema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "closeness.h"
#include "expect_stop.h"
#include "utils/constants.h"
#include "utils/utils.h"

namespace quor {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using testing::tol::last_bits;

// A smooth extremum is flat to second order, so its position is resolved to
// about the square root of the rounding of the sampled values.
constexpr double smooth_extremum_position = 1e-7;
// The parabola of the test is checked tighter.
constexpr double parabola_vertex_position = 1e-8;
// The global search returns a grid point: within the step 0.01, with margin.
constexpr double grid_step_with_margin = 0.011;

// Wraps a scalar function as a vectorised callback and records the length of
// every call.
struct counted {
  double (*f)(double);
  std::vector<std::size_t> calls;

  sampled_function callback() {
    return [this](std::span<const double> x, std::span<double> y) {
      calls.push_back(x.size());
      ASSERT_EQ(x.size(), y.size());
      for (std::size_t i = 0; i < x.size(); ++i) y[i] = f(x[i]);
    };
  }
  std::size_t refinement_passes() const {
    std::size_t n = 0;
    for (std::size_t c : calls) n += (c == 11);
    return n;
  }
};

double cosine(double x) { return std::cos(x); }
double sine(double x) { return std::sin(x); }
double parabola(double x) { return -(x - 0.3) * (x - 0.3); }
double constant(double) { return 2.5; }

TEST(FindLocalMaxima, CosineFlatTopLimitsTheError) {
  counted f{cosine, {}};
  const extrema_t e = find_local_maxima(f.callback(), {-1.5 * pi, 1.5 * pi});
  ASSERT_EQ(e.location.size(), 1u);
  ASSERT_EQ(e.errors.size(), 1u);
  EXPECT_LE(std::abs(e.location[0]), 1e-18);
  // The error reflects the flat top, where cos cannot be told apart from 1.
  EXPECT_GT(e.errors[0], 2e-8);
  EXPECT_LT(e.errors[0], 1e-7);
  ASSERT_FALSE(f.calls.empty());
  EXPECT_EQ(f.calls.front(), 1001u);
  EXPECT_EQ(f.refinement_passes(), 8u);
  EXPECT_EQ(f.calls.size(), 9u);
}

TEST(FindLocalMaxima, Parabola) {
  counted f{parabola, {}};
  const extrema_t e = find_local_maxima(f.callback(), {0.0, 1.0});
  ASSERT_EQ(e.location.size(), 1u);
  EXPECT_NEAR(e.location[0], 0.3, parabola_vertex_position);
  EXPECT_GT(e.errors[0], 1e-9);
  EXPECT_LT(e.errors[0], 1e-7);
}

TEST(FindLocalMaxima, ConstantGivesEveryInteriorBracketStart) {
  counted f{constant, {}};
  const double a = -1.0;
  const double b = 4.0;
  const extrema_t e = find_local_maxima(f.callback(), {a, b});
  const std::vector<double> x = linspace(a, b, 1001);
  ASSERT_EQ(e.location.size(), 999u);
  ASSERT_EQ(e.errors.size(), 999u);
  for (std::size_t k = 0; k < 999; ++k) {
    EXPECT_EQ(e.location[k], x[k]) << k;
    EXPECT_NEAR(e.errors[k], (b - a) / 5000.0, last_bits) << k;
  }
  // One refinement pass per candidate.
  EXPECT_EQ(f.refinement_passes(), 999u);
}

TEST(FindLocalMaxima, EqualNeighbouringSamplesReportTheMaximumTwice) {
  // On the grid 0, 1, ..., 1000 the samples at 500 and 501 are both exactly 0
  // and the largest; the maximum lies between them, at 500 + (sqrt(5) - 1)/2.
  const sampled_function f = [](std::span<const double> x, std::span<double> y) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      y[i] = (x[i] - 500.0) * (501.0 - x[i]) * std::exp(x[i] - 500.0);
    }
  };
  const extrema_t e = find_local_maxima(f, {0.0, 1000.0});
  const double exact = 500.0 + (std::sqrt(5.0) - 1.0) / 2.0;
  ASSERT_EQ(e.location.size(), 2u);
  const double position_near_500 = 1e-6;  // a maximum at x ~ 500, on a coarse grid of step 1
  EXPECT_NEAR(e.location[0], exact, position_near_500);
  EXPECT_NEAR(e.location[1], exact, position_near_500);
}

TEST(FindLocalMaxima, SeveralMaximaInGridOrderAndNanSkipped) {
  // sin(3x) on [0, 2 pi] has maxima at pi/6 + 2 pi k / 3; a NaN sample at the
  // middle one removes it from the candidates.
  const sampled_function f = [](std::span<const double> x, std::span<double> y) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      y[i] = std::abs(x[i] - 5 * pi / 6) < 0.02 ? nan : std::sin(3 * x[i]);
    }
  };
  const extrema_t e = find_local_maxima(f, {0.0, 2 * pi});
  ASSERT_EQ(e.location.size(), 2u);
  EXPECT_NEAR(e.location[0], pi / 6, smooth_extremum_position);
  EXPECT_NEAR(e.location[1], 3 * pi / 2, smooth_extremum_position);

  const sampled_function all_nan = [](std::span<const double>, std::span<double> y) {
    for (double& v : y) v = nan;
  };
  EXPECT_TRUE(find_local_maxima(all_nan, {0.0, 1.0}).location.empty());
}

TEST(FindLocalMaxima, EndPointsAreNeverCandidates) {
  // sin is largest at the upper end of [0, 1]; nothing is inside.
  counted f{sine, {}};
  EXPECT_TRUE(find_local_maxima(f.callback(), {0.0, 1.0}).location.empty());
}

TEST(FindLocalMaxima, KeepsCallerFlags) {
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_UNDERFLOW);
  counted f{cosine, {}};
  (void)find_local_maxima(f.callback(), {-1.0, 1.0});
  EXPECT_TRUE(std::fetestexcept(FE_UNDERFLOW));
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(FindLocalMinima, CosineOnOnePeriod) {
  counted f{cosine, {}};
  const extrema_t e = find_local_minima(f.callback(), {0.0, 2 * pi});
  ASSERT_EQ(e.location.size(), 1u);
  EXPECT_NEAR(e.location[0], pi, smooth_extremum_position);
  EXPECT_GT(e.errors[0], 0.0);
  EXPECT_LT(e.errors[0], 1e-6);
}

TEST(FindGlobalExtrema, SineWithAndWithoutStep) {
  counted f{sine, {}};
  const auto e = find_global_extrema(f.callback(), {0.0, 2 * pi});
  ASSERT_EQ(f.calls, std::vector<std::size_t>{1000});
  const double h = 2 * pi / 999;
  EXPECT_NEAR(e[0], pi / 2, h);
  EXPECT_NEAR(e[1], 3 * pi / 2, h);
  // Positions are grid points.
  const std::vector<double> x = linspace(0.0, 2 * pi, 1000);
  EXPECT_NE(std::find(x.begin(), x.end(), e[0]), x.end());

  f.calls.clear();
  const auto s = find_global_extrema(f.callback(), {0.0, 2 * pi}, 0.01);
  // trunc(2 pi / 0.01) + 2 = 630 points.
  ASSERT_EQ(f.calls, std::vector<std::size_t>{630});
  EXPECT_NEAR(s[0], pi / 2, grid_step_with_margin);
  EXPECT_NEAR(s[1], 3 * pi / 2, grid_step_with_margin);
}

TEST(FindGlobalExtrema, FirstOfEqualValuesAndNanSkipped) {
  const sampled_function f = [](std::span<const double> x, std::span<double> y) {
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = i == 0 ? nan : (x[i] < 0.5 ? 1.0 : -1.0);
  };
  // trunc(1 / 0.25) + 2 = 6 points: 0, 0.2, ..., 1.
  const auto e = find_global_extrema(f, {0.0, 1.0}, 0.25);
  const std::vector<double> x = linspace(0.0, 1.0, 6);
  EXPECT_EQ(e[0], x[1]);
  EXPECT_EQ(e[1], x[3]);
}

struct resolve_case {
  const char* name;
  double y1, y2, y3;
  bool edge;    // cannot_resolve_at_edge(y1, y2)
  bool inside;  // cannot_resolve(y1, y2, y3)
};

class Resolve : public ::testing::TestWithParam<resolve_case> {};

TEST_P(Resolve, EqualWithin2ToMinus51) {
  const resolve_case& c = GetParam();
  EXPECT_EQ(cannot_resolve_at_edge(c.y1, c.y2), c.edge);
  EXPECT_EQ(cannot_resolve(c.y1, c.y2, c.y3), c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Resolve,
    ::testing::Values(resolve_case{"AllEqual", 1.0, 1.0, 1.0, true, true},
                      resolve_case{"WithinTolerance", 1.0, 1.0 + 0x1p-52, 5.0, true, true},
                      resolve_case{"AtTolerance", 0.0, 0x1p-51, 5.0, true, true},
                      resolve_case{"BeyondTolerance", 1.0, 1.0 + 0x1p-51 + 0x1p-52, 5.0, false,
                                   false},
                      resolve_case{"RightNeighbourEqual", 0.0, 1.0, 1.0, false, true},
                      resolve_case{"NanNeverEqual", nan, nan, nan, false, false},
                      resolve_case{"NanLeftOnly", nan, 1.0, 1.0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindLocalMaxima, Stops) {
  // A constant that ignores its abscissae: every interior sample is a
  // candidate whatever the grid, and every bracket resolves at once.
  const sampled_function flat = [](std::span<const double>, std::span<double> y) {
    for (double& v : y) v = 2.5;
  };
  // Flat on the coarse grid, but a peak in the middle of every refinement
  // pass whose neighbours always differ: only the bracket width can end it.
  const sampled_function sharp = [](std::span<const double> x, std::span<double> y) {
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double d = static_cast<double>(i) - 5.0;
      y[i] = x.size() == 11 ? -d * d : 2.5;
    }
  };
  struct stop_case {
    const char* name;
    std::array<double, 2> interval;
    const sampled_function* func;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const char* not_finite = "error in find_local_maxima: interval bounds must be finite";
  const std::vector<stop_case> cases = {
      {"NaN lower bound", {nan, 1.0}, &sharp, not_finite},
      {"NaN upper bound", {0.0, nan}, &sharp, not_finite},
      {"infinite bound", {-inf, 1.0}, &flat, not_finite},
      // Finite bounds whose distance overflows: the coarse grid is not a
      // number and the candidates cannot be refined.
      {"overflowing width, flat",
       {-1e308, 1e308},
       &flat,
       "error in find_local_maxima: NaN in location"},
      {"overflowing width, sharp",
       {-1e308, 1e308},
       &sharp,
       "error in find_local_maxima: NaN in location"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_stop_after_output(
        [&c] {
          (void)find_local_maxima(*c.func, c.interval);
          std::printf("returned\n");
        },
        testing::exactly(std::string(" ") + c.text + "\n"));
  }
  // The minima search runs the same checks.
  testing::expect_stop_after_output(
      [&flat] {
        (void)find_local_minima(flat, {0.0, nan});
      },
      testing::exactly(std::string(" ") + not_finite + "\n"));
}

TEST(FindGlobalExtrema, Stops) {
  struct stop_case {
    const char* name;
    double step;
    const char* text;
  };
  const std::vector<stop_case> cases = {
      {"zero step", 0.0,
       "Error in find_global_extrema: step gives no valid number of grid points."},
      {"NaN step", nan, "Error in find_global_extrema: step gives no valid number of grid points."},
      {"tiny step", 1e-300,
       "Error in find_global_extrema: step gives no valid number of grid points."},
      {"negative step", -0.1, "Error in linspace: n must be at least 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_stop_after_output(
        [&c] {
          counted f{sine, {}};
          (void)find_global_extrema(f.callback(), {0.0, 1.0}, c.step);
        },
        c.text);
  }
}

}  // namespace
}  // namespace quor
