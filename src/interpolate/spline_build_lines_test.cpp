/*
 * Checks the line-wise spline solvers against the table solvers spl_reg / spl_per. Each
 * parameterised case solves the same samples twice: once into an interleaved splcoe table, once in
 * place in one column of a work table. It then compares every coefficient, with a tolerance scaled
 * by the row's largest magnitude. The remaining tests check that the periodic cubic joins smoothly
 * across the period end, that constant samples give zero rows, and that orders outside 3..5 leave
 * the work table unchanged.
 */
#include "interpolate/spline_build_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "closeness.h"
#include "interpolate/spl_three_to_five.h"

namespace quor {
namespace {

// The line solvers and the table solvers take different routes through the
// same linear systems: equal to rounding, relative to the row's magnitude.
constexpr double kRounding = quor::testing::tol::rounding;

// x runs from 0 to 1 over the n points. Periodic samples mix one and three periods, so they repeat
// at x = 1. variant shifts the phase so different calls give different lines.
std::vector<double> line_samples(int n, bool periodic, int variant) {
  std::vector<double> a(n);
  for (int i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / (n - 1);
    a[i] = periodic ? std::sin(2.0 * std::numbers::pi * x + variant) +
                          0.3 * std::cos(6.0 * std::numbers::pi * x)
                    : std::exp(x) * std::cos(3.0 * x + variant) + x * x * variant;
  }
  // The analytic values at x = 0 and x = 1 agree only to rounding, while the solvers take the
  // first sample repeated exactly at the end.
  if (periodic) a[n - 1] = a[0];
  return a;
}

// In the interleaved table, coefficient k of point i sits at k + (ns + 1) i. Starting from 1 keeps
// the tolerance absolute for rows that are near zero.
double row_scale(const std::vector<double>& table, int ns, int n, int k) {
  double s = 1.0;
  for (int i = 0; i < n; ++i) s = std::max(s, std::abs(table[k + (ns + 1) * i]));
  return s;
}

struct line_case {
  int order;
  bool periodic;
  int n;
};

std::string line_case_name(const ::testing::TestParamInfo<line_case>& info) {
  return "order" + std::to_string(info.param.order) +
         (info.param.periodic ? "_periodic_n" : "_regular_n") + std::to_string(info.param.n);
}

class LineSolver : public ::testing::TestWithParam<line_case> {};

// Column `line` of a work table solved in place equals the splcoe table of
// spl_reg / spl_per on the same samples; the other columns stay untouched.
TEST_P(LineSolver, InPlaceColumnMatchesTableSolver) {
  const auto [order, periodic, n] = GetParam();
  // The middle of three columns is used, so an offset that strays in either direction lands in a
  // neighbour and fails the untouched-columns check.
  const int num_lines = 3, line = 1;
  const double h = 0.37;
  const auto a = line_samples(n, periodic, 1);

  std::vector<double> table((order + 1) * n, 0.0);
  for (int i = 0; i < n; ++i) table[(order + 1) * i] = a[i];
  if (periodic)
    spl_per(order, n, h, table);
  else
    spl_reg(order, n, h, table);

  // The -7.0 fill marks every cell the solver must leave alone; before keeps a copy for the exact
  // comparison.
  std::vector<double> work(n * num_lines * (order + 1), -7.0);
  for (int i = 0; i < n; ++i) work[i + n * line] = a[i];
  const std::vector<double> before = work;
  spl_build_line_inplace(order, periodic, n, h, work, num_lines, line);

  for (int k = 0; k <= order; ++k) {
    const double scale = row_scale(table, order, n, k);
    for (int i = 0; i < n; ++i) {
      const double got = work[i + n * (line + num_lines * k)];
      const double want = table[k + (order + 1) * i];
      EXPECT_NEAR(got, want, kRounding * scale) << "k=" << k << " i=" << i;
    }
    for (int l = 0; l < num_lines; ++l) {
      if (l == line) continue;
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(work[i + n * (l + num_lines * k)], before[i + n * (l + num_lines * k)]);
    }
  }
}

// Cubic n = 2 leaves the regular elimination loop empty. Periodic n = 3 gives m = 2, where the
// first and last modified pivots are neighbours.
INSTANTIATE_TEST_SUITE_P(
    OrdersAndCounts, LineSolver,
    ::testing::Values(line_case{3, false, 2}, line_case{3, false, 3}, line_case{3, false, 20},
                      line_case{3, true, 3}, line_case{3, true, 4}, line_case{3, true, 5},
                      line_case{3, true, 21}, line_case{4, false, 5}, line_case{4, false, 12},
                      line_case{4, true, 5}, line_case{4, true, 12}, line_case{5, false, 6},
                      line_case{5, false, 13}, line_case{5, true, 6}, line_case{5, true, 13}),
    line_case_name);

// The periodic cubic by rank-one correction joins smoothly across the period
// end: value, first and second derivative of the last piece at its right end
// equal those of the first piece at x(1).
TEST(PeriodicCubicLine, JoinsSmoothlyAcrossThePeriodEnd) {
  for (int n : {3, 4, 9, 30}) {
    SCOPED_TRACE(n);
    // h spans one period over the n - 1 intervals.
    const double h = 2.0 * std::numbers::pi / (n - 1);
    const auto a = line_samples(n, true, 0);
    std::vector<double> b(n), c(n), d(n);
    spl_three_per_line(n, h, a, b, c, d);
    const int m = n - 2;  // last interval, zero-based
    const double s = a[m] + h * (b[m] + h * (c[m] + h * d[m]));
    const double ds = b[m] + h * (2.0 * c[m] + 3.0 * h * d[m]);
    const double d2s = 2.0 * c[m] + 6.0 * h * d[m];
    EXPECT_NEAR(s, a[0], quor::testing::tol::short_sums);
    EXPECT_NEAR(ds, b[0], kRounding);
    EXPECT_NEAR(d2s, 2.0 * c[0], kRounding);
    // The end entries are copied from the first, so they are compared exactly.
    EXPECT_EQ(b[n - 1], b[0]);
    EXPECT_EQ(c[n - 1], c[0]);
    EXPECT_EQ(d[n - 1], d[0]);
  }
}

// Equal samples make every right-hand side and every divided difference zero, so y, c, b and d all
// come out zero. The 1.0 prefill shows that every entry is written.
TEST(PeriodicCubicLine, ConstantSamplesGiveZeroRows) {
  const int n = 7;
  const std::vector<double> a(n, 2.5);
  std::vector<double> b(n, 1.0), c(n, 1.0), d(n, 1.0);
  spl_three_per_line(n, 0.1, a, b, c, d);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(b[i], 0.0);
    EXPECT_EQ(c[i], 0.0);
    EXPECT_EQ(d[i], 0.0);
  }
}

TEST(SplBuildLineInplace, OrderOutsideThreeToFiveLeavesTableUnchanged) {
  const int n = 8, num_lines = 2;
  for (int order : {2, 6, 0}) {
    SCOPED_TRACE(order);
    // rows sizes the table as a valid order would; order 0 still gets one row.
    const int rows = std::max(order, 0) + 1;
    std::vector<double> work(n * num_lines * rows);
    for (std::size_t i = 0; i < work.size(); ++i) work[i] = 0.5 * static_cast<double>(i);
    const std::vector<double> before = work;
    spl_build_line_inplace(order, false, n, 0.2, work, num_lines, 0);
    spl_build_line_inplace(order, true, n, 0.2, work, num_lines, 1);
    EXPECT_EQ(work, before);
  }
}

}  // namespace
}  // namespace quor
