#include "interpolate/spl_three_to_five.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "closeness.h"
#include "expect_stop.h"
#include "utils/constants.h"

namespace quor {
namespace {

namespace tol = quor::testing::tol;

using quor::testing::expect_stop;

// Rounding of a few hundred operations on samples of order one, relative to
// the largest sample.
constexpr double kRoundingTol = 1e-11;

struct solver_case {
  int order;
  bool periodic;
};

std::string case_name(const solver_case& c) {
  return std::string(c.periodic ? "per" : "reg") + std::to_string(c.order);
}

int minimum_points(const solver_case& c) {
  if (c.order == 3) return c.periodic ? 3 : 2;
  return c.order == 4 ? 5 : 6;
}

// Table (0:ns, n) with row 0 = samples.
std::vector<double> make_table(int ns, const std::vector<double>& a) {
  std::vector<double> table((ns + 1) * a.size(), 0.0);
  for (std::size_t i = 0; i < a.size(); ++i) table[(ns + 1) * i] = a[i];
  return table;
}

std::vector<double> solve(const solver_case& c, double h, const std::vector<double>& a) {
  std::vector<double> table = make_table(c.order, a);
  const int n = static_cast<int>(a.size());
  if (c.periodic) {
    spl_per(c.order, n, h, table);
  } else {
    spl_reg(c.order, n, h, table);
  }
  return table;
}

double coef(const std::vector<double>& table, int ns, int k, int i) {
  return table[k + (ns + 1) * i];
}

// k-th Taylor coefficient at offset t of the piece that starts at zero-based
// point i: sum_j binom(j, k) coef(j, i) t^(j - k).
double taylor_at(const std::vector<double>& table, int ns, int i, int k, double t) {
  double sum = 0.0;
  for (int j = ns; j >= k; --j) {
    double binom = 1.0;
    for (int l = 0; l < k; ++l) binom = binom * (j - l) / (l + 1);
    sum = sum * t + binom * coef(table, ns, j, i);
  }
  return sum;
}

double max_abs(const std::vector<double>& a) {
  double m = 0.0;
  for (double v : a) m = std::max(m, std::abs(v));
  return m;
}

std::vector<double> sample(int n, double h, const std::function<double(double)>& f) {
  std::vector<double> a(n);
  for (int i = 0; i < n; ++i) a[i] = f(i * h);
  return a;
}

class SolverTest : public ::testing::TestWithParam<solver_case> {};

// Samples of a constant: every coefficient row exactly zero, row 0 intact.
TEST_P(SolverTest, ConstantsGiveExactlyZeroRows) {
  const solver_case c = GetParam();
  for (double value : {0.1, 1.0 / 3.0, -pi, 1e10 + 0.7, 7.0e-300, 0.0}) {
    for (int n : {minimum_points(c), minimum_points(c) + 1, 17, 64}) {
      SCOPED_TRACE("value " + std::to_string(value) + ", n = " + std::to_string(n));
      const std::vector<double> a(n, value);
      const std::vector<double> table = solve(c, 0.37, a);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(coef(table, c.order, 0, i), value);
        for (int k = 1; k <= c.order; ++k) EXPECT_EQ(coef(table, c.order, k, i), 0.0);
      }
    }
  }
}

// Each piece interpolates its right sample and continues into the next
// column with matching derivatives up to order - 1; on a periodic grid the
// last piece continues into column 1.
TEST_P(SolverTest, PiecesInterpolateAndJoinSmoothly) {
  const solver_case c = GetParam();
  const double h = 0.13;
  for (int n : {minimum_points(c), 8, 9, 40}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const double period = (n - 1) * h;
    std::vector<double> a = sample(n, h, [&](double x) {
      return 1.5 + std::sin(2 * pi * x / period) + 0.3 * std::cos(4 * pi * x / period + 0.2);
    });
    if (!c.periodic) {
      a = sample(n, h, [](double x) { return std::exp(0.7 * x) + std::sin(5 * x); });
    }
    if (c.periodic) a[n - 1] = a[0];
    const std::vector<double> table = solve(c, h, a);
    const double scale = max_abs(a);
    for (int i = 0; i < n - 1; ++i) {
      const bool wraps = c.periodic && i == n - 2;
      const int next = wraps ? 0 : i + 1;
      for (int k = 0; k < c.order; ++k) {
        // Regular grids: the end column is not part of the smoothness
        // conditions beyond the value. Periodic quartic with an even number
        // of intervals: the joins at the last interval are smooth only for
        // samples without an alternating component, which n = 5 has here
        // (see AlternatingComponentAndIntervalParity).
        if (k > 0 && !c.periodic && next == n - 1) continue;
        const bool alternating = c.order == 4 && (n - 1) % 2 == 0;
        if (k > 0 && c.periodic && alternating && (wraps || i == n - 3)) continue;
        const double end_of_piece = taylor_at(table, c.order, i, k, h) * std::pow(h, k);
        const double next_column = coef(table, c.order, k, next) * std::pow(h, k);
        EXPECT_NEAR(end_of_piece, next_column, kRoundingTol * scale)
            << "piece " << i << ", derivative " << k;
      }
    }
  }
}

// Row k scales with h^(-k) and nothing else.
TEST_P(SolverTest, StepScalesRowsByInversePowers) {
  const solver_case c = GetParam();
  const int n = 12;
  std::vector<double> a = sample(n, 1.0, [](double x) { return std::cos(0.5 * x) + 0.1 * x; });
  if (c.periodic) a[n - 1] = a[0];
  const double lambda = 3.5;
  const std::vector<double> base = solve(c, 0.2, a);
  const std::vector<double> scaled = solve(c, 0.2 * lambda, a);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k <= c.order; ++k) {
      const double expected = coef(base, c.order, k, i) * std::pow(lambda, -k);
      EXPECT_NEAR(coef(scaled, c.order, k, i), expected, 1e-13 * std::pow(5.0, k));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllSolvers, SolverTest,
                         ::testing::Values(solver_case{3, false}, solver_case{4, false},
                                           solver_case{5, false}, solver_case{3, true},
                                           solver_case{4, true}, solver_case{5, true}),
                         [](const auto& info) { return case_name(info.param); });

// Straight lines are reproduced by the cubic, quartic and quintic regular
// solvers; quartics by the quartic and quintics by the quintic, already at
// the minimum point count. Coefficients compared with the exact Taylor rows.
TEST(RegularSolvers, ReproducePolynomialsOfTheirDegree) {
  struct poly_case {
    int order;
    int degree;
  };
  const double coeffs[] = {0.7, -1.3, 0.45, 0.9, -0.35, 0.2};
  for (poly_case pc :
       {poly_case{3, 1}, poly_case{4, 1}, poly_case{4, 4}, poly_case{5, 1}, poly_case{5, 5}}) {
    for (int n : {pc.order == 3 ? 2 : pc.order + 1, 7, 23}) {
      SCOPED_TRACE("order " + std::to_string(pc.order) + ", degree " + std::to_string(pc.degree) +
                   ", n = " + std::to_string(n));
      const double h = 0.3;
      const double x0 = -0.8;
      // p(x) = sum_j coeffs[j] x^j; its k-th Taylor coefficient at x.
      auto taylor = [&](int k, double x) {
        double sum = 0.0;
        for (int j = pc.degree; j >= k; --j) {
          double binom = 1.0;
          for (int l = 0; l < k; ++l) binom = binom * (j - l) / (l + 1);
          sum = sum * x + binom * coeffs[j];
        }
        return sum;
      };
      std::vector<double> a(n);
      for (int i = 0; i < n; ++i) a[i] = taylor(0, x0 + i * h);
      const std::vector<double> table = solve({pc.order, false}, h, a);
      const double tol = 1e-13 * (1.0 + max_abs(a));
      for (int i = 0; i < n - 1; ++i) {
        for (int k = 1; k <= pc.order; ++k) {
          EXPECT_NEAR(coef(table, pc.order, k, i) * std::pow(h, k),
                      taylor(k, x0 + i * h) * std::pow(h, k), tol)
              << "point " << i << ", row " << k;
        }
      }
    }
  }
}

TEST(RegularCubic, NaturalEndsAndLastColumn) {
  // Two points: the straight line.
  {
    const std::vector<double> table = solve({3, false}, 0.5, {1.0, 2.5});
    EXPECT_DOUBLE_EQ(coef(table, 3, 1, 0), 3.0);
    EXPECT_EQ(coef(table, 3, 2, 0), 0.0);
    EXPECT_EQ(coef(table, 3, 3, 0), 0.0);
  }
  // A quadratic is not reproduced: the second derivative vanishes at both
  // ends. Column n is (a(n), 0, 0, 0).
  for (int n : {2, 3, 6, 11}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const double h = 0.25;
    std::vector<double> a = sample(n, h, [](double x) { return x * x - 0.5 * x + 2.0; });
    const std::vector<double> table = solve({3, false}, h, a);
    EXPECT_EQ(coef(table, 3, 2, 0), 0.0);
    EXPECT_NEAR(taylor_at(table, 3, n - 2, 2, h), 0.0, tol::rounding);
    EXPECT_EQ(coef(table, 3, 0, n - 1), a[n - 1]);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(coef(table, 3, k, n - 1), 0.0);
    if (n >= 3) {
      EXPECT_GT(std::abs(coef(table, 3, 2, 1) - 1.0), 1e-3);
    }
  }
}

// Cholesky factor of the cyclic matrix (4 on the diagonal, 1 beside it and
// in the corners): first values and L L^T = A.
TEST(PeriodicCubic, CyclicFactorReproducesMatrix) {
  for (int m : {2, 3, 4, 9}) {
    SCOPED_TRACE("m = " + std::to_string(m));
    std::vector<double> amx1, amx2, amx3;
    spfper(m, amx1, amx2, amx3);
    ASSERT_EQ(static_cast<int>(amx1.size()), m);
    EXPECT_EQ(amx1[0], 2.0);
    if (m >= 3) {
      EXPECT_DOUBLE_EQ(amx1[1], 1.9364916731037085);
    }
    if (m >= 4) {
      EXPECT_DOUBLE_EQ(amx1[2], 1.9321835661585918);
    }
    // Dense L: diagonal, first subdiagonal, last row.
    std::vector<double> L(m * m, 0.0);
    auto el = [&](int r, int col) -> double& { return L[r + m * col]; };
    for (int i = 0; i < m; ++i) el(i, i) = amx1[i];
    for (int i = 0; i + 1 < m; ++i) el(i + 1, i) = amx2[i];
    for (int i = 0; i + 1 < m; ++i) el(m - 1, i) = amx3[i];
    for (int r = 0; r < m; ++r) {
      for (int col = 0; col < m; ++col) {
        double sum = 0.0;
        for (int k = 0; k < m; ++k) sum += el(r, k) * el(col, k);
        double expected = (r == col) ? 4.0 : 0.0;
        if (std::abs(r - col) == 1) expected += 1.0;
        if ((r == 0 && col == m - 1) || (r == m - 1 && col == 0)) expected += 1.0;
        EXPECT_NEAR(sum, expected, tol::few_roundings) << r << "," << col;
      }
    }
  }
}

// Quartic periodic with an even number of intervals: the alternating
// component of the samples leaves a kink at the period end, while every
// sample is still interpolated; with an odd number of intervals every row is
// periodic.
TEST(PeriodicQuartic, AlternatingComponentAndIntervalParity) {
  const double h = 0.2;
  for (int n : {9, 10}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<double> a(n);
    for (int i = 0; i < n - 1; ++i) a[i] = std::cos(2 * pi * i / (n - 1)) + ((i % 2) ? 0.1 : -0.1);
    a[n - 1] = a[0];
    const std::vector<double> table = solve({4, true}, h, a);
    for (int i = 0; i < n - 1; ++i) {
      EXPECT_NEAR(taylor_at(table, 4, i, 0, h), a[i + 1], tol::rounding) << "piece " << i;
    }
    const double jump = taylor_at(table, 4, n - 2, 1, h) - coef(table, 4, 1, 0);
    if (n % 2 == 1) {
      EXPECT_GT(std::abs(jump), 1e-3);
    } else {
      EXPECT_NEAR(jump, 0.0, kRoundingTol);
      for (int k = 1; k <= 4; ++k) {
        EXPECT_NEAR(coef(table, 4, k, n - 1), coef(table, 4, k, 0), kRoundingTol) << "row " << k;
      }
    }
  }
}

// Periodic data on very short periods: samples beyond the stored points are
// read cyclically, so every order works from two points on and still gives
// an interpolating, periodic spline.
TEST(PeriodicSolvers, ShortPeriodsAreSolvedCyclically) {
  const double h = 0.5;
  for (int order : {3, 4, 5}) {
    for (int n : {2, 3, 4, 5}) {
      SCOPED_TRACE("order " + std::to_string(order) + ", n = " + std::to_string(n));
      std::vector<double> a = {0.3, -1.2, 0.8, 2.0, -0.4};
      a.resize(n);
      a[n - 1] = a[0];
      const std::vector<double> table = solve({order, true}, h, a);
      for (int i = 0; i < n - 1; ++i) {
        EXPECT_NEAR(taylor_at(table, order, i, 0, h), a[i + 1], tol::rounding) << "piece " << i;
      }
      // Value and first derivative continue across the period end (the
      // quartic only with an odd number of intervals).
      if (!(order == 4 && (n - 1) % 2 == 0)) {
        EXPECT_NEAR(taylor_at(table, order, n - 2, 1, h), coef(table, order, 1, 0), kRoundingTol);
      }
    }
  }
}

TEST(Dispatchers, WrongOrderPrintsAndLeavesTableUnchanged) {
  for (int ns : {2, 6}) {
    for (bool periodic : {false, true}) {
      SCOPED_TRACE("ns = " + std::to_string(ns));
      std::vector<double> table((ns + 1) * 8);
      for (std::size_t i = 0; i < table.size(); ++i) table[i] = 0.5 * i;
      const std::vector<double> before = table;
      ::testing::internal::CaptureStdout();
      if (periodic) {
        spl_per(ns, 8, 0.1, table);
      } else {
        spl_reg(ns, 8, 0.1, table);
      }
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), " wrong spline order\n");
      EXPECT_EQ(table, before);
    }
  }
}

// Fewer samples than the end conditions read: a stop naming the solver
// instead of a read beyond the samples.
TEST(Dispatchers, TooFewPointsStop) {
  struct few_case {
    int ns;
    bool periodic;
    int n;
    const char* message;
  };
  for (const few_case& fc :
       {few_case{4, false, 4, "spl_four_reg: need at least 5 points, got n = 4"},
        few_case{5, false, 5, "spl_five_reg: need at least 6 points, got n = 5"},
        few_case{3, true, 1, "splper: need at least 2 points, got n = 1"},
        few_case{5, true, 1, "spl_five_per: need at least 2 points, got n = 1"}}) {
    SCOPED_TRACE(fc.message);
    expect_stop(
        [&] {
          std::vector<double> table((fc.ns + 1) * fc.n, 1.0);
          if (fc.periodic) {
            spl_per(fc.ns, fc.n, 0.1, table);
          } else {
            spl_reg(fc.ns, fc.n, 0.1, table);
          }
        },
        fc.message);
  }
}

}  // namespace
}  // namespace quor
