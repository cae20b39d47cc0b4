/*
 * Checks solve_spline_lines against spl_reg and spl_per applied to each line's own table, and
 * requires identical bits. solve_spline_lines reads samples through a gather callback (line,
 * point) and writes each coefficient through a scatter callback (line, point, row, value). The
 * parameterised test covers orders 3 to 5, regular and periodic lines, and line counts from 3 to
 * 13. The window test compares a solve limited to a range of points with the full solve. The edge
 * test checks that zero lines call neither callback, and that too few points stop the process with
 * the one-line solver's message.
 */
#include "interpolate/spline_lines.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "interpolate/spl_three_to_five.h"

namespace quor {
namespace {

// Lines of random samples (periodic ones closed, a(n) = a(1)), some of them
// constant or tiny, so that exact zeros and subnormal-free small values pass
// through the packed solver as well.
std::vector<std::vector<double>> make_lines(std::size_t count, int n, bool periodic,
                                            unsigned seed) {
  // A fixed seed gives every run the same lines, so a failing bit comparison can be reproduced.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(-3.0, 3.0);
  std::vector<std::vector<double>> lines(count, std::vector<double>(static_cast<std::size_t>(n)));
  for (std::size_t l = 0; l < count; ++l) {
    for (double& v : lines[l]) v = uniform(rng);
    if (l % 5 == 3) std::fill(lines[l].begin(), lines[l].end(), 1.25);
    if (l % 7 == 6) {
      for (double& v : lines[l]) v *= 1e-200;
    }
    // A periodic line repeats its first sample at the end, which is the closure the periodic
    // solver expects.
    if (periodic) lines[l].back() = lines[l].front();
  }
  return lines;
}

// Comparing representations rather than values tells -0.0 from 0.0 and lets NaNs compare equal, so
// the check is truly bit for bit.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct case_t {
  int order;
  bool periodic;
  int n;
  std::size_t count;
};

class SolveSplineLines : public ::testing::TestWithParam<case_t> {};

// Every line gets exactly the coefficients of spl_reg / spl_per on its own
// table, whether it is solved in a pack (order 5), in a partly filled last
// pack, or line by line.
TEST_P(SolveSplineLines, GiveTheBitsOfTheOneLineSolver) {
  const case_t c = GetParam();
  const double h = 0.37;
  // The seed depends on n and order, so each case draws different samples. For example, order 5
  // with n = 49 gives 17 * 49 + 5 = 838.
  const auto lines = make_lines(c.count, c.n, c.periodic, 17u * c.n + c.order);
  // Each point holds its sample plus order coefficients, so order 5 gives 6 rows.
  const std::size_t rows = static_cast<std::size_t>(c.order) + 1;
  // The -999 fill makes any entry the scatter never writes show up as a mismatch.
  std::vector<double> got(c.count * rows * static_cast<std::size_t>(c.n), -999.0);
  spline_line_workspace ws;
  solve_spline_lines(
      c.order, c.periodic, c.n, h, c.count,
      [&](std::size_t line, int i) { return lines[line][static_cast<std::size_t>(i)]; },
      [&](std::size_t line, int i, int k, double v) {
        got[k + rows * (static_cast<std::size_t>(i) + static_cast<std::size_t>(c.n) * line)] = v;
      },
      ws);
  for (std::size_t line = 0; line < c.count; ++line) {
    std::vector<double> table(rows * static_cast<std::size_t>(c.n), 0.0);
    // Only row 0 of each point gets the sample; the other rows start at zero before the one-line
    // solver runs.
    for (int i = 0; i < c.n; ++i) table[rows * i] = lines[line][static_cast<std::size_t>(i)];
    if (c.periodic) {
      spl_per(c.order, c.n, h, table);
    } else {
      spl_reg(c.order, c.n, h, table);
    }
    for (std::size_t j = 0; j < table.size(); ++j) {
      // Row 0 is compared too, so the scatter must also write the samples back unchanged.
      ASSERT_EQ(bits(got[j + table.size() * line]), bits(table[j]))
          << "line " << line << " point " << j / rows << " coefficient " << j % rows << ": "
          << got[j + table.size() * line] << " vs " << table[j];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OrdersAndSizes, SolveSplineLines,
                         ::testing::Values(case_t{5, false, 6, 9}, case_t{5, false, 49, 13},
                                           case_t{5, false, 201, 4}, case_t{5, true, 2, 5},
                                           case_t{5, true, 3, 6}, case_t{5, true, 7, 3},
                                           case_t{5, true, 41, 11}, case_t{5, true, 76, 8},
                                           case_t{4, false, 9, 5}, case_t{4, true, 10, 5},
                                           case_t{3, false, 2, 3}, case_t{3, true, 12, 5}),
                         [](const ::testing::TestParamInfo<case_t>& info) {
                           return "order" + std::to_string(info.param.order) +
                                  (info.param.periodic ? "_periodic_n" : "_regular_n") +
                                  std::to_string(info.param.n) + "_lines" +
                                  std::to_string(info.param.count);
                         });

// A window of points gets the coefficients the full solve gives them, at
// the start, in the middle, over the last pieces and at the last point.
TEST(SolveSplineLinesWindow, GivesTheBitsOfTheFullSolve) {
  // n = 6 is the smallest size the regular quintic accepts, so there its windows reach both ends
  // at once.
  for (int n : {6, 7, 12, 49}) {
    const std::size_t count = 6;
    const auto lines = make_lines(count, n, false, 7u + n);
    std::vector<double> full(count * 6 * static_cast<std::size_t>(n));
    spline_line_workspace ws;
    auto gather = [&](std::size_t line, int i) { return lines[line][static_cast<std::size_t>(i)]; };
    solve_spline_lines(
        5, false, n, 0.21, count, gather,
        [&](std::size_t line, int i, int k, double v) {
          full[k + 6 * (static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * line)] = v;
        },
        ws);
    // Windows are 0-based and inclusive. For n = 6 the fifth window is {0, 3}, and the last one
    // skips only the first point.
    for (spline_line_window w :
         {spline_line_window{0, 0}, spline_line_window{n - 2, n - 2},
          spline_line_window{n - 1, n - 1}, spline_line_window{2, 3},
          spline_line_window{std::max(0, n - 6), n - 3}, spline_line_window{1, n - 1}}) {
      std::size_t seen = 0;
      solve_spline_lines(
          5, false, n, 0.21, count, gather,
          [&](std::size_t line, int i, int k, double v) {
            // A write outside the window fails at once.
            ASSERT_GE(i, w.first);
            ASSERT_LE(i, w.last);
            ++seen;
            const double expected =
                full[k + 6 * (static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * line)];
            ASSERT_EQ(bits(v), bits(expected))
                << "n " << n << " window " << w.first << ".." << w.last << " line " << line
                << " point " << i << " coefficient " << k;
          },
          ws, spl_table_solver{}, w);
      // There are six rows per point, for each of six lines. A window {2, 3} must therefore give 6
      // * 6 * 2 = 72 calls, which catches both missing and duplicate writes.
      EXPECT_EQ(seen, count * 6 * static_cast<std::size_t>(w.last - w.first + 1));
    }
  }
}

TEST(SolveSplineLinesEdges, NoLinesTouchNothingAndTooFewPointsStopAsTheSolverDoes) {
  spline_line_workspace ws;
  bool touched = false;
  // With zero lines, neither the gather nor the scatter may run.
  solve_spline_lines(
      5, false, 8, 1.0, 0,
      [&](std::size_t, int) {
        touched = true;
        return 0.0;
      },
      [&](std::size_t, int, int, double) { touched = true; }, ws);
  EXPECT_FALSE(touched);
  // The block runs in a child process. n = 5 is one point short for the regular quintic, so the
  // child must exit with status 1 and print the solver's own message.
  EXPECT_EXIT(
      {
        std::vector<double> samples(5, 1.0);
        solve_spline_lines(
            5, false, 5, 1.0, 1,
            [&](std::size_t, int i) { return samples[static_cast<std::size_t>(i)]; },
            [](std::size_t, int, int, double) {}, ws);
      },
      ::testing::ExitedWithCode(1), "spl_five_reg: need at least 6 points, got n = 5");
}

}  // namespace
}  // namespace quor
