/*
 * Tests of the three-dimensional batch splines. A parameterized suite builds records from smooth
 * samples on four grids and checks them against the single-quantity SplineData3D reference,
 * against one-quantity records, across every single-point evaluator and the _many forms, between
 * the plain and line-wise constructors, under periodic shifts and on reconstruction. Standalone
 * tests cover reproduction of tensor polynomials, mixed derivatives of a separable product, the
 * end of a period, non-finite coordinates, destruction and the fatal stops of constructors and
 * evaluators. The helpers samples, probes, build and evaluate_all feed most tests, so a change to
 * them moves every expectation at once.
 */
#include "interpolate/batch_interpolate_3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "batch_test_support.h"
#include "interpolate/interpolate.h"
#include "utils/constants.h"

namespace quor {
namespace {

using batch_test::expect_stop;
using batch_test::kInf;
using batch_test::kRounding;

using arr3d = std::array<double, 3>;
using arr3i = std::array<int, 3>;
using arr3b = std::array<bool, 3>;

// One test grid: box, counts, orders, periodicity.
struct grid3d {
  // The box corners; on a periodic dimension x_max - x_min is also the period, since samples puts
  // the last node back at x_min and phase spans that width.
  arr3d x_min;
  arr3d x_max;
  arr3i n;
  arr3i order;
  arr3b periodic;
};

// Lets gtest print the parameter in failure output; the box is left out because the orders and
// periodicity already tell the four grids apart.
void PrintTo(const grid3d& g, std::ostream* os) {
  *os << "n=(" << g.n[0] << "," << g.n[1] << "," << g.n[2] << ") order=(" << g.order[0] << ","
      << g.order[1] << "," << g.order[2] << ") periodic=(" << g.periodic[0] << "," << g.periodic[1]
      << "," << g.periodic[2] << ")";
}

// Samples y(1:N1, 1:N2, 1:N3, 1:nq) of smooth quantities that are periodic
// along the periodic dimensions (the last sample repeats the first there).
std::vector<double> samples(const grid3d& g, int nq) {
  // The first cast makes the whole product size_t, so N1*N2*N3 is never formed in int.
  const std::size_t per_q = static_cast<std::size_t>(g.n[0]) * g.n[1] * g.n[2];
  std::vector<double> y(per_q * nq);
  auto coord = [&](int j, int i) {
    // On a periodic dimension the last index is mapped to 0, so the last sample equals the first
    // bit for bit, as the constructors require, instead of relying on sin of a full turn rounding
    // to the same value.
    const int ii = (g.periodic[j] && i == g.n[j] - 1) ? 0 : i;
    return g.x_min[j] + (g.x_max[j] - g.x_min[j]) * ii / (g.n[j] - 1);
  };
  // Maps [x_min, x_max] onto [0, 2 pi], so the sine below repeats with period x_max - x_min on
  // that dimension.
  auto phase = [&](int j, double x) {
    return 2.0 * std::numbers::pi * (x - g.x_min[j]) / (g.x_max[j] - g.x_min[j]);
  };
  for (int q = 0; q < nq; ++q)
    for (int i3 = 0; i3 < g.n[2]; ++i3)
      for (int i2 = 0; i2 < g.n[1]; ++i2)
        for (int i1 = 0; i1 < g.n[0]; ++i1) {
          const double x1 = coord(0, i1), x2 = coord(1, i2), x3 = coord(2, i3);
          auto f = [&](int j, double x) {
            // Periodic dimensions take a sine shifted by 0.3 q + j, regular ones exp(0.2 (q + 1)
            // x); both depend on q, so no two quantities share samples (q = 0 at x = 1 gives
            // exp(0.2), q = 1 gives exp(0.4)).
            return g.periodic[j] ? std::sin(phase(j, x) + 0.3 * q + j)
                                 : std::exp(0.2 * (q + 1) * x);
          };
          // Index follows the column-major input layout with q slowest; the sum couples dimensions
          // 1-2 and 1-3 but no term holds both x2 and x3, so the sampled function has d23 = 0.
          y[i1 + g.n[0] * (i2 + g.n[1] * (i3 + static_cast<std::size_t>(g.n[2]) * q))] =
              f(0, x1) * f(1, x2) + f(2, x3) * (1.0 + 0.1 * q) + 0.5 * f(0, x1) * f(2, x3);
        }
  return y;
}

std::vector<arr3d> probes(const grid3d& g) {
  std::vector<arr3d> out;
  // Seven fractions: -0.05 and 1.08 lie outside the box, 0 and 1 on its edges. Dimension 1 runs
  // forward and dimension 2 backward (from 1.05 down to -0.08 of the range), so both leave the box
  // and exercise extrapolation or wrapping; dimension 3 stays inside, at 0.175 to 0.74 of its
  // range.
  for (double f : {-0.05, 0.0, 0.13, 0.5, 0.77, 1.0, 1.08})
    out.push_back({g.x_min[0] + f * (g.x_max[0] - g.x_min[0]),
                   g.x_min[1] + (1.0 - f) * (g.x_max[1] - g.x_min[1]),
                   g.x_min[2] + (0.5 * f + 0.2) * (g.x_max[2] - g.x_min[2])});
  return out;
}

// A fresh record is constructed and returned by value, so each caller owns its own coefficients.
BatchSplineData3D build(const grid3d& g, const std::vector<double>& y, int nq) {
  BatchSplineData3D spl;
  construct_batch_splines_3d(g.x_min, g.x_max, y, g.n, nq, g.order, g.periodic, spl);
  return spl;
}

// All outputs of one point, from every evaluator.
struct all_outputs {
  // v comes from the value evaluator, y1/dy1 from _der, y2/dy2/d2y2 from _der2, y3..d3y3 from
  // _der3 and yr/dyr/d2r from _der2_rmix.
  std::vector<double> v, y1, dy1, y2, dy2, d2y2, y3, dy3, d2y3, d3y3, yr, dyr, d2r;
};

all_outputs evaluate_all(const BatchSplineData3D& spl, arr3d x) {
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  // Sizes follow the header layouts: nq values, 3 nq gradients, 6 nq second and 10 nq third
  // derivatives; d2r holds d2y_rmix(1:3, 1:nq).
  all_outputs o{
      std::vector<double>(nq),      std::vector<double>(nq),     std::vector<double>(3 * nq),
      std::vector<double>(nq),      std::vector<double>(3 * nq), std::vector<double>(6 * nq),
      std::vector<double>(nq),      std::vector<double>(3 * nq), std::vector<double>(6 * nq),
      std::vector<double>(10 * nq), std::vector<double>(nq),     std::vector<double>(3 * nq),
      std::vector<double>(3 * nq)};
  evaluate_batch_splines_3d(spl, x, o.v);
  evaluate_batch_splines_3d_der(spl, x, o.y1, o.dy1);
  evaluate_batch_splines_3d_der2(spl, x, o.y2, o.dy2, o.d2y2);
  evaluate_batch_splines_3d_der3(spl, x, o.y3, o.dy3, o.d2y3, o.d3y3);
  // {3, nq} is the shape the rmix evaluator accepts; any other first extent stops.
  evaluate_batch_splines_3d_der2_rmix(spl, x, o.yr, o.dyr, o.d2r, {3, static_cast<int>(nq)});
  return o;
}

// Each grid meets the solver minima of its orders (order 5 needs 6 points, order 4 needs 5), and
// between them orders 3, 4 and 5 and both periodic and regular dimensions appear; dimension 1 is
// periodic only in the third grid.
const std::vector<grid3d> kGrids = {
    {{0.0, 0.0, 0.0},
     {1.0, 2.0 * std::numbers::pi, 1.5},
     {7, 9, 8},
     {3, 3, 3},
     {false, true, false}},
    {{0.1, 0.0, 0.0},
     {1.0, 2.0 * std::numbers::pi, 2.0 * std::numbers::pi / 5},
     {8, 10, 9},
     {5, 5, 5},
     {false, true, true}},
    {{-1.0, 0.5, 0.0}, {1.0, 1.5, 3.0}, {9, 7, 6}, {4, 3, 5}, {true, false, true}},
    {{0.0, 0.0, 0.0}, {2.0, 1.0, 1.0}, {6, 6, 7}, {5, 4, 3}, {false, false, false}},
};

// Builds names such as "orders435_periodic101"; the four grids differ in orders or periodicity, so
// the names are unique as gtest requires.
std::string grid_name(const ::testing::TestParamInfo<grid3d>& info) {
  const auto& g = info.param;
  std::string s = "orders";
  for (int j = 0; j < 3; ++j) s += std::to_string(g.order[j]);
  s += "_periodic";
  for (int j = 0; j < 3; ++j) s += g.periodic[j] ? "1" : "0";
  return s;
}

class BatchSpline3D : public ::testing::TestWithParam<grid3d> {};

// With one quantity the batch record must agree with SplineData3D for value, gradient and the six
// second derivatives; third derivatives are not compared here because the reference is read
// through its _der2 evaluator.
TEST_P(BatchSpline3D, SingleQuantityMatchesSplineData3D) {
  const grid3d& g = GetParam();
  const auto y = samples(g, 1);
  const BatchSplineData3D batch = build(g, y, 1);
  SplineData3D ref;
  construct_splines_3d(g.x_min, g.x_max, y, g.n, g.order, g.periodic, ref);
  for (const arr3d& x : probes(g)) {
    SCOPED_TRACE(::testing::Message() << x[0] << " " << x[1] << " " << x[2]);
    double ry;
    std::array<double, 3> rdy;
    std::array<double, 6> rd2y;
    evaluate_splines_3d_der2(ref, x, ry, rdy, rd2y);
    const all_outputs o = evaluate_all(batch, x);
    EXPECT_CLOSE(o.v[0], ry, kRounding) << o.v[0] << " " << ry;
    EXPECT_CLOSE(o.y2[0], ry, kRounding);
    for (int j = 0; j < 3; ++j) {
      EXPECT_CLOSE(o.dy1[j], rdy[j], kRounding) << j << ": " << o.dy1[j] << " " << rdy[j];
      EXPECT_CLOSE(o.dy2[j], rdy[j], kRounding);
    }
    for (int l = 0; l < 6; ++l)
      EXPECT_CLOSE(o.d2y2[l], rd2y[l], kRounding) << l << ": " << o.d2y2[l] << " " << rd2y[l];
  }
}

// 20 quantities (well beyond any fixed per-point scratch): each equals its
// own single-quantity record, and all evaluators agree with each other and with
// the _many forms.
TEST_P(BatchSpline3D, ManyQuantitiesAreIndependentAndEvaluatorsAgree) {
  const grid3d& g = GetParam();
  // Twenty quantities, so the evaluators must loop over quantities rather than fit them all in one
  // fixed scratch block.
  const int nq = 20;
  const auto y = samples(g, nq);
  const BatchSplineData3D batch = build(g, y, nq);
  const std::size_t per_q = static_cast<std::size_t>(g.n[0]) * g.n[1] * g.n[2];
  const auto xs = probes(g);
  const int m = static_cast<int>(xs.size());
  std::vector<double> xflat;
  for (const auto& x : xs) xflat.insert(xflat.end(), x.begin(), x.end());
  std::vector<double> mv(nq * m), my(nq * m), mdy(3 * nq * m), my2(nq * m), mdy2(3 * nq * m),
      md2y2(6 * nq * m);
  // The three _many forms are run once over all m probes; below, their columns are compared
  // exactly with the single-point results.
  evaluate_batch_splines_3d_many(batch, xflat, {3, m}, mv, {nq, m});
  evaluate_batch_splines_3d_many_der(batch, xflat, my, mdy);
  evaluate_batch_splines_3d_many_der2(batch, xflat, my2, mdy2, md2y2);

  // Checks the first and last quantity and three in between rather than all twenty, to keep the
  // per-quantity rebuilds cheap.
  for (int q : {0, 7, 15, 16, 19}) {
    SCOPED_TRACE(q);
    // Quantity q is the slowest index of y, so its samples are one contiguous block of per_q
    // values.
    const std::vector<double> yq(y.begin() + per_q * q, y.begin() + per_q * (q + 1));
    const BatchSplineData3D single = build(g, yq, 1);
    for (int p = 0; p < m; ++p) {
      SCOPED_TRACE(p);
      const all_outputs b = evaluate_all(batch, xs[p]);
      const all_outputs s = evaluate_all(single, xs[p]);
      EXPECT_CLOSE(b.v[q], s.v[0], kRounding);
      EXPECT_CLOSE(b.y1[q], s.y1[0], kRounding);
      EXPECT_CLOSE(b.y2[q], s.y2[0], kRounding);
      EXPECT_CLOSE(b.y3[q], s.y3[0], kRounding);
      // The value must not depend on which evaluator produced it: _der3 and rmix are checked
      // against _der2 within rounding.
      EXPECT_CLOSE(b.y3[q], b.y2[q], kRounding);
      EXPECT_CLOSE(b.yr[q], b.y2[q], kRounding);
      // The _many forms must reproduce the single-point results bit for bit, hence EXPECT_EQ
      // rather than a tolerance.
      EXPECT_EQ(mv[q + nq * p], b.v[q]);
      EXPECT_EQ(my[q + nq * p], b.y1[q]);
      EXPECT_EQ(my2[q + nq * p], b.y2[q]);
      for (int j = 0; j < 3; ++j) {
        EXPECT_CLOSE(b.dy1[3 * q + j], s.dy1[j], kRounding);
        EXPECT_CLOSE(b.dy2[3 * q + j], s.dy2[j], kRounding);
        EXPECT_CLOSE(b.dy3[3 * q + j], b.dy2[3 * q + j], kRounding);
        EXPECT_CLOSE(b.dyr[3 * q + j], b.dy2[3 * q + j], kRounding);
        // rmix holds d11, d12, d13, which are entries 0..2 of the six-entry second-derivative
        // layout, so the same j indexes both.
        EXPECT_CLOSE(b.d2r[3 * q + j], b.d2y2[6 * q + j], kRounding);
        // Index 3 (q + nq p) + j follows dy(1:3, 1:nq, 1:m); for q = 7, p = 2, j = 1 that is 3 *
        // 47 + 1 = 142.
        EXPECT_EQ(mdy[3 * (q + nq * p) + j], b.dy1[3 * q + j]);
        EXPECT_EQ(mdy2[3 * (q + nq * p) + j], b.dy2[3 * q + j]);
      }
      for (int l = 0; l < 6; ++l) {
        EXPECT_CLOSE(b.d2y2[6 * q + l], s.d2y2[l], kRounding);
        EXPECT_CLOSE(b.d2y3[6 * q + l], b.d2y2[6 * q + l], kRounding);
        EXPECT_EQ(md2y2[6 * (q + nq * p) + l], b.d2y2[6 * q + l]);
      }
      for (int l = 0; l < 10; ++l) EXPECT_CLOSE(b.d3y3[10 * q + l], s.d3y3[l], kRounding);
    }
  }
}

TEST_P(BatchSpline3D, LinesConstructorMatchesPlainConstructor) {
  const grid3d& g = GetParam();
  const int nq = 3;
  const auto y = samples(g, nq);
  const BatchSplineData3D plain = build(g, y, nq);
  BatchSplineData3D lines;
  construct_batch_splines_3d_lines(g.x_min, g.x_max, y, g.n, nq, g.order, g.periodic, lines);
  // Every grid field must be identical, not just close: both constructors must derive steps,
  // reciprocals and periods the same way.
  EXPECT_EQ(lines.order, plain.order);
  EXPECT_EQ(lines.num_points, plain.num_points);
  EXPECT_EQ(lines.periodic, plain.periodic);
  EXPECT_EQ(lines.h_step, plain.h_step);
  EXPECT_EQ(lines.x_min, plain.x_min);
  EXPECT_EQ(lines.inv_h_step, plain.inv_h_step);
  EXPECT_EQ(lines.period_length, plain.period_length);
  EXPECT_EQ(lines.num_quantities, plain.num_quantities);
  for (const arr3d& x : probes(g)) {
    const all_outputs a = evaluate_all(plain, x);
    const all_outputs b = evaluate_all(lines, x);
    // One loop up to 10 nq with guards walks each output over its own length: nq values, 3 nq
    // gradients, 6 nq second and 10 nq third derivatives.
    for (int i = 0; i < 10 * nq; ++i) {
      if (i < nq) {
        EXPECT_CLOSE(b.v[i], a.v[i], kRounding) << b.v[i] << " " << a.v[i];
      }
      if (i < 3 * nq) {
        EXPECT_CLOSE(b.dy1[i], a.dy1[i], kRounding);
      }
      if (i < 6 * nq) {
        EXPECT_CLOSE(b.d2y2[i], a.d2y2[i], kRounding);
      }
      EXPECT_CLOSE(b.d3y3[i], a.d3y3[i], kRounding) << b.d3y3[i] << " " << a.d3y3[i];
    }
  }
}

// On a periodic dimension, x and x + k P give the same results.
TEST_P(BatchSpline3D, PeriodicShiftGivesSameResults) {
  const grid3d& g = GetParam();
  const int nq = 2;
  const auto y = samples(g, nq);
  const BatchSplineData3D spl = build(g, y, nq);
  for (int j = 0; j < 3; ++j) {
    // Shifts are tried only along periodic dimensions; regular ones extrapolate and would not
    // repeat.
    if (!g.periodic[j]) continue;
    // Shifts of one period either way and of four periods, so wrapping must handle negative and
    // multi-period offsets.
    for (double k : {1.0, -1.0, 4.0}) {
      for (const arr3d& x : probes(g)) {
        arr3d xs = x;
        xs[j] += k * spl.period_length[j];
        const all_outputs a = evaluate_all(spl, x);
        const all_outputs b = evaluate_all(spl, xs);
        // Adding k P to x and wrapping it back rounds differently from x itself, hence a looser
        // tolerance than kRounding.
        constexpr double kTol = 1e-9;  // the shifted coordinate loses a few bits
        for (int i = 0; i < nq; ++i) {
          EXPECT_CLOSE(b.v[i], a.v[i], kTol);
          EXPECT_CLOSE(b.y2[i], a.y2[i], kTol);
        }
        for (int i = 0; i < 3 * nq; ++i) EXPECT_CLOSE(b.dy1[i], a.dy1[i], kTol);
        for (int i = 0; i < 6 * nq; ++i) EXPECT_CLOSE(b.d2y2[i], a.d2y2[i], kTol);
        for (int i = 0; i < 10 * nq; ++i) EXPECT_CLOSE(b.d3y3[i], a.d3y3[i], kTol);
      }
    }
  }
}

// Constructing again into a record with a coefficient array of the right
// size reuses it; nothing of the old contents may survive.
TEST_P(BatchSpline3D, ReconstructionReplacesOldContents) {
  const grid3d& g = GetParam();
  const auto y1 = samples(g, 2);
  std::vector<double> y2 = y1;
  // The affine map 3 - 2 v changes every sample, so stale coefficients left over from y1 would
  // show up in the comparison.
  for (double& v : y2) v = 3.0 - 2.0 * v;
  BatchSplineData3D reused = build(g, y1, 2);
  construct_batch_splines_3d(g.x_min, g.x_max, y2, g.n, 2, g.order, g.periodic, reused);
  const BatchSplineData3D fresh = build(g, y2, 2);
  // Exact equality: a reused array must end up bit for bit like a freshly allocated one.
  EXPECT_EQ(reused.coeff, fresh.coeff);
  // A different shape reallocates.
  grid3d other = g;
  // One more point along dimension 1 and a single quantity change the coefficient count, so the
  // record's array cannot be reused as it is; point counts only grow, so the solver minima still
  // hold.
  other.n[0] += 1;
  const auto y3 = samples(other, 1);
  construct_batch_splines_3d(other.x_min, other.x_max, y3, other.n, 1, other.order, other.periodic,
                             reused);
  EXPECT_EQ(reused.coeff, build(other, y3, 1).coeff);
}

// Runs every TEST_P above on each grid of kGrids, named by grid_name.
INSTANTIATE_TEST_SUITE_P(Grids, BatchSpline3D, ::testing::ValuesIn(kGrids), grid_name);

// Quintic (and quartic) regular splines reproduce tensor products of
// polynomials of their degree, with every derivative up to third order.
TEST(BatchSpline3DPolynomial, ReproducesTensorPolynomials) {
  // Regular grid with orders 5, 4, 5; p_j has degree order(j), so each dimension's spline should
  // reproduce its factor exactly up to rounding.
  const grid3d g{{-1.0, 0.0, 0.5}, {1.0, 1.5, 2.0}, {7, 6, 8}, {5, 4, 5}, {false, false, false}};
  // p_j(x) = sum_k a_jk x^k, degree = order(j)
  const double a[3][6] = {{0.3, -1.0, 0.5, 0.25, -0.2, 0.1},
                          {1.0, 0.5, -0.3, 0.2, 0.15, 0.0},
                          {-0.4, 0.2, 0.1, -0.05, 0.02, 0.01}};
  // Derivative of order der: the falling factorial k (k - 1) ... (k - der + 1) multiplies a_jk
  // x^(k - der); for der = 2, k = 3 the term is 6 a_j3 x.
  auto p = [&](int j, double x, int der) {
    double s = 0.0;
    for (int k = der; k <= g.order[j]; ++k) {
      double f = 1.0;
      for (int i = 0; i < der; ++i) f *= k - i;
      s += a[j][k] * f * std::pow(x, k - der);
    }
    return s;
  };
  // One quantity, so the layout reduces to y[i1 + N1 (i2 + N2 i3)].
  std::vector<double> y(g.n[0] * g.n[1] * g.n[2]);
  for (int i3 = 0; i3 < g.n[2]; ++i3)
    for (int i2 = 0; i2 < g.n[1]; ++i2)
      for (int i1 = 0; i1 < g.n[0]; ++i1) {
        const double x1 = g.x_min[0] + (g.x_max[0] - g.x_min[0]) * i1 / (g.n[0] - 1);
        const double x2 = g.x_min[1] + (g.x_max[1] - g.x_min[1]) * i2 / (g.n[1] - 1);
        const double x3 = g.x_min[2] + (g.x_max[2] - g.x_min[2]) * i3 / (g.n[2] - 1);
        y[i1 + g.n[0] * (i2 + g.n[1] * i3)] = p(0, x1, 0) * p(1, x2, 0) * p(2, x3, 0);
      }
  BatchSplineData3D plain, lines;
  construct_batch_splines_3d(g.x_min, g.x_max, y, g.n, 1, g.order, g.periodic, plain);
  construct_batch_splines_3d_lines(g.x_min, g.x_max, y, g.n, 1, g.order, g.periodic, lines);
  // Derivative orders of the outputs of d2y and d3y.
  const int d2[6][3] = {{2, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2}};
  const int d3[10][3] = {{3, 0, 0}, {2, 1, 0}, {2, 0, 1}, {1, 2, 0}, {1, 1, 1},
                         {1, 0, 2}, {0, 3, 0}, {0, 2, 1}, {0, 1, 2}, {0, 0, 3}};
  auto exact = [&](const arr3d& x, int r1, int r2, int r3) {
    return p(0, x[0], r1) * p(1, x[1], r2) * p(2, x[2], r3);
  };
  // Value and derivatives of orders 1 to 3: the rounding of the solves grows
  // by about 1/h with each derivative.
  const double reproduced[4] = {1e-11, 1e-10, 1e-9, 1e-7};
  // Both constructors must reproduce the polynomials.
  for (const BatchSplineData3D* spl : {&plain, &lines}) {
    // -1.1 lies below dimension 1 and 2.1 above dimension 3, testing extrapolation with the end
    // cells; {1.0, 1.5} sit on upper edges of dimensions 1 and 2.
    for (const arr3d& x :
         std::vector<arr3d>{{-1.1, 0.2, 0.6}, {0.33, 0.75, 1.9}, {1.0, 1.5, 2.1}}) {
      SCOPED_TRACE(::testing::Message() << x[0] << " " << x[1] << " " << x[2]);
      const all_outputs o = evaluate_all(*spl, x);
      EXPECT_NEAR(o.v[0], exact(x, 0, 0, 0), reproduced[0]);
      EXPECT_NEAR(o.y3[0], exact(x, 0, 0, 0), reproduced[0]);
      for (int j = 0; j < 3; ++j) {
        const int r[3] = {j == 0, j == 1, j == 2};
        EXPECT_NEAR(o.dy1[j], exact(x, r[0], r[1], r[2]), reproduced[1]);
        EXPECT_NEAR(o.dy3[j], exact(x, r[0], r[1], r[2]), reproduced[1]);
      }
      for (int l = 0; l < 6; ++l) {
        EXPECT_NEAR(o.d2y2[l], exact(x, d2[l][0], d2[l][1], d2[l][2]), reproduced[2]) << l;
        EXPECT_NEAR(o.d2y3[l], exact(x, d2[l][0], d2[l][1], d2[l][2]), reproduced[2]) << l;
      }
      for (int l = 0; l < 10; ++l)
        EXPECT_NEAR(o.d3y3[l], exact(x, d3[l][0], d3[l][1], d3[l][2]), reproduced[3]) << l;
    }
  }
}

// For samples of f(x1) g(x2) h(x3) the mixed third derivatives are products
// of the one-dimensional derivatives (to spline accuracy).
TEST(BatchSpline3DDer3, MixedDerivativesOfAProduct) {
  // Order 5 everywhere; dimensions 2 and 3 are periodic over [0, two_pi] with 33 samples, that is
  // 32 intervals each.
  const grid3d g{
      {0.0, 0.0, 0.0}, {1.0, two_pi, two_pi}, {13, 33, 33}, {5, 5, 5}, {false, true, true}};
  // The r-th derivative of exp(0.5 x) is 0.5^r exp(0.5 x).
  auto f = [](double x, int r) {
    const double e = std::exp(0.5 * x);
    return e * std::pow(0.5, r);
  };
  auto gg = [](double x, int r) {
    // Derivatives of sin cycle through sin, cos, -sin, -cos; hh does the same for cos. Indices
    // stay below 4 because only orders up to three are asked for.
    const double v[4] = {std::sin(x), std::cos(x), -std::sin(x), -std::cos(x)};
    return v[r];
  };
  auto hh = [](double x, int r) {
    const double v[4] = {std::cos(x), -std::sin(x), -std::cos(x), std::sin(x)};
    return v[r];
  };
  std::vector<double> y(g.n[0] * g.n[1] * g.n[2]);
  for (int i3 = 0; i3 < g.n[2]; ++i3)
    for (int i2 = 0; i2 < g.n[1]; ++i2)
      for (int i1 = 0; i1 < g.n[0]; ++i1) {
        const double x1 = 1.0 * i1 / (g.n[0] - 1);
        // The modulo sends the last index back to 0, so the last periodic sample equals the first
        // exactly.
        const double x2 = two_pi * (i2 % (g.n[1] - 1)) / (g.n[1] - 1);
        const double x3 = two_pi * (i3 % (g.n[2] - 1)) / (g.n[2] - 1);
        y[i1 + g.n[0] * (i2 + g.n[1] * i3)] = f(x1, 0) * gg(x2, 0) * hh(x3, 0);
      }
  const BatchSplineData3D spl = build(g, y, 1);
  const arr3d x = {0.37, 1.1, 2.3};
  double v[1], dy[3], d2y[6], d3y[10];
  // Plain arrays sized per layout for nq = 1 convert to the output spans.
  evaluate_batch_splines_3d_der3(spl, x, v, dy, d2y, d3y);
  const double tol = 1e-5;  // spline accuracy of mixed third derivatives on this grid
  EXPECT_NEAR(d3y[4], f(x[0], 1) * gg(x[1], 1) * hh(x[2], 1), tol);  // d123
  EXPECT_NEAR(d3y[1], f(x[0], 2) * gg(x[1], 1) * hh(x[2], 0), tol);  // d112
  EXPECT_NEAR(d3y[2], f(x[0], 2) * gg(x[1], 0) * hh(x[2], 1), tol);  // d113
  EXPECT_NEAR(d3y[5], f(x[0], 1) * gg(x[1], 0) * hh(x[2], 2), tol);  // d133
  EXPECT_NEAR(d3y[7], f(x[0], 0) * gg(x[1], 2) * hh(x[2], 1), tol);  // d223
  // A pure third derivative along one dimension carries the largest spline error, so it gets a
  // wider tolerance than the mixed ones above.
  const double tol_d333 = 2e-4;  // third derivative along one angle alone, h = 2 pi / 32
  EXPECT_NEAR(d3y[9], f(x[0], 0) * gg(x[1], 0) * hh(x[2], 3), tol_d333);
  const double tol_value = 1e-8;  // the value itself
  EXPECT_NEAR(v[0], f(x[0], 0) * gg(x[1], 0) * hh(x[2], 0), tol_value);
}

TEST(BatchSpline3DPeriodic, EndOfPeriodIsStartOfFirstCell) {
  // Steps 0.25 and 0.5: the period ends are exact.
  const grid3d g{{0.0, 1.0, 0.0}, {1.0, 3.0, 2.0}, {5, 9, 5}, {3, 4, 3}, {false, true, true}};
  const auto y = samples(g, 2);
  const BatchSplineData3D spl = build(g, y, 2);
  // start and end differ by exactly one period in dimensions 2 and 3; with exact steps the wrapped
  // end must land on the start and give identical results.
  const arr3d start = {0.25, 1.0, 0.0};
  const arr3d end = {0.25, 3.0, 2.0};
  const all_outputs a = evaluate_all(spl, start);
  const all_outputs b = evaluate_all(spl, end);
  EXPECT_EQ(b.v, a.v);
  EXPECT_EQ(b.y1, a.y1);
  EXPECT_EQ(b.dy1, a.dy1);
  EXPECT_EQ(b.d2y2, a.d2y2);
  EXPECT_EQ(b.d3y3, a.d3y3);
  // start sits on a grid node (x1 = 0.25 is 0-based i1 = 1), where the spline must return the
  // sample itself; 5 * 9 * 5 = 225 samples per quantity puts quantity 2 at offset 225.
  EXPECT_EQ(a.v[1], y[1 + 5 * 9 * 5]);  // grid node (2, 1, 1) of quantity 2
}

TEST(BatchSpline3DRobustness, NonFiniteCoordinateGivesNaN) {
  const grid3d g{{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {6, 6, 6}, {3, 3, 3}, {false, true, false}};
  const auto y = samples(g, 1);
  const BatchSplineData3D spl = build(g, y, 1);
  // A non-finite value in any one dimension, periodic dimension 2 included, must give a non-finite
  // result rather than a finite but meaningless one.
  for (double bad : {std::nan(""), kInf, -kInf}) {
    for (int j = 0; j < 3; ++j) {
      arr3d x = {0.5, 0.5, 0.5};
      x[j] = bad;
      const all_outputs o = evaluate_all(spl, x);
      EXPECT_FALSE(std::isfinite(o.v[0]));
      EXPECT_FALSE(std::isfinite(o.y3[0]));
    }
  }
}

TEST(BatchSpline3DLifecycle, DestroyAndDeviceOnlyDestroy) {
  const grid3d g{{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {2, 7, 7}, {3, 3, 3}, {false, false, false}};
  const auto y = samples(g, 1);
  // The plain constructor accepts two points for a regular order-3 dimension.
  BatchSplineData3D spl = build(g, y, 1);  // two points in dimension 1 suffice
  EXPECT_TRUE(is_constructed(spl));
  const std::vector<double> before = spl.coeff;
  // The device-only destroy must leave the coefficients unchanged.
  destroy_batch_splines_3d_device_only(spl);
  EXPECT_EQ(spl.coeff, before);
  destroy_batch_splines_3d(spl);
  EXPECT_FALSE(is_constructed(spl));
  // Capacity 0 shows the storage is released, not merely cleared.
  EXPECT_EQ(spl.coeff.capacity(), 0u);
}

// --- fatal stops ---------------------------------------------------------------

struct stop_case {
  const char* name;
  std::function<void()> body;
  const char* message;
};

// 4096 ones cover 7 * 7 * 7 = 343 values but not 17^3 = 4913, which triggers the y-size stop; the
// box is always the unit cube.
void plain(arr3i n, int nq, arr3i order, arr3b periodic = {false, false, false}) {
  const std::vector<double> y(4096, 1.0);
  BatchSplineData3D s;
  construct_batch_splines_3d({0, 0, 0}, {1, 1, 1}, y, n, nq, order, periodic, s);
}
void lines(arr3i n, int nq, arr3i order, arr3b periodic = {false, false, false}) {
  const std::vector<double> y(4096, 1.0);
  BatchSplineData3D s;
  construct_batch_splines_3d_lines({0, 0, 0}, {1, 1, 1}, y, n, nq, order, periodic, s);
}

TEST(BatchSpline3DStops, ConstructorsStopWithTheirMessages) {
  const std::string p = "construct_batch_splines_3d: ";
  const std::string l = "construct_batch_splines_3d_lines: ";
  // Several cases break more than one rule, fixing the check order: {1, 7, 7} with nq 0 stops on
  // points before quantities, and nq 0 with order 2 stops on quantities before orders.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] {
         plain({1, 7, 7}, 1, {3, 3, 3});
       },
       p + "Need at least 2 points in each dimension"},
      {[] {
         plain({1, 7, 7}, 0, {3, 3, 3});
       },
       p + "Need at least 2 points in each dimension"},
      {[] {
         plain({7, 7, 1}, 1, {3, 3, 3});
       },
       p + "Need at least 2 points in each dimension"},
      {[] {
         plain({7, 7, 7}, 0, {3, 3, 3});
       },
       p + "Need at least 1 quantity"},
      {[] {
         plain({7, 7, 7}, 0, {2, 3, 3});
       },
       p + "Need at least 1 quantity"},
      {[] {
         plain({7, 7, 7}, 1, {3, 6, 3});
       },
       p + "Orders must be between 3 and 5"},
      {[] {
         plain({7, 7, 7}, 1, {3, 3, 2});
       },
       p + "Orders must be between 3 and 5"},
      {[] {
         plain({17, 17, 17}, 1, {3, 3, 3});
       },
       p + "y holds fewer than N1*N2*N3*num_quantities values"},
      {[] {
         lines({7, 1, 7}, 1, {3, 3, 3});
       },
       l + "Need at least 2 points"},
      {[] {
         lines({7, 7, 7}, 0, {3, 3, 3});
       },
       l + "Need at least 1 quantity"},
      {[] {
         lines({7, 7, 7}, 1, {3, 3, 7});
       },
       l + "Order must be between 3 and 5"},
      {[] {
         lines({7, 7, 7}, 1, {2, 3, 3});
       },
       l + "Order must be between 3 and 5"},
      {[] {
         // The line-wise constructor checks the minimum point count of each dimension's order and
         // names the dimension in its message.
         lines({7, 4, 7}, 1, {3, 4, 3});
       },
       l + "Need at least 5 points for order(2)=4"},
      {[] {
         // Periodic order 3 needs 3 points, so 2 stops here, although the plain constructor
         // accepts the same counts.
         lines({2, 7, 7}, 1, {3, 3, 3}, {true, false, false});
       },
       l + "Need at least 3 points for periodic order(1)=3"},
      {[] {
         lines({7, 2, 7}, 1, {3, 3, 3}, {false, true, false});
       },
       l + "Need at least 3 points for periodic order(2)=3"},
      {[] {
         lines({7, 7, 2}, 1, {3, 3, 3}, {false, false, true});
       },
       l + "Need at least 3 points for periodic order(3)=3"},
      {[] {
         lines({4, 7, 7}, 1, {4, 3, 3});
       },
       l + "Need at least 5 points for order(1)=4"},
      {[] {
         lines({7, 7, 4}, 1, {3, 3, 4});
       },
       l + "Need at least 5 points for order(3)=4"},
      {[] {
         lines({5, 7, 7}, 1, {5, 3, 3});
       },
       l + "Need at least 6 points for order(1)=5"},
      {[] {
         lines({7, 5, 7}, 1, {3, 5, 3});
       },
       l + "Need at least 6 points for order(2)=5"},
      {[] {
         lines({7, 7, 5}, 1, {3, 3, 5});
       },
       l + "Need at least 6 points for order(3)=5"},
      // Dimension 1 is checked before dimension 2.
      {[] {
         lines({5, 4, 7}, 1, {5, 4, 3});
       },
       l + "Need at least 6 points for order(1)=5"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(message);
    expect_stop(body, message);
  }
}

TEST(BatchSpline3DStops, EvaluatorsStopWithTheirMessages) {
  // Static so the captureless lambdas below can reach the record and buffers; each run reassigns
  // the record.
  static BatchSplineData3D spl;
  const grid3d g{{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {6, 6, 6}, {3, 3, 3}, {false, false, false}};
  spl = build(g, samples(g, 2), 2);
  // x holds two points; out and d are large enough that no case stops for lack of room.
  static std::vector<double> x(6, 0.5), out(64), d(64);
  const std::string m = "evaluate_batch_splines_3d_many: ";
  const std::string r = "evaluate_batch_splines_3d_many_resident: ";
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] {
         evaluate_batch_splines_3d_der2_rmix(spl, {0.5, 0.5, 0.5}, out, d, d, {6, 2});
       },
       "evaluate_batch_splines_3d_der2_rmix: d2y_batch_rmix first dim must be 3"},
      {[] {
         evaluate_batch_splines_3d_many(spl, x, {2, 3}, out, {1, 5});
       },
       m + "First dimension of x must be 3"},
      {[] {
         // A first extent of 1 is below nq = 2, so the size check fires before the m check.
         evaluate_batch_splines_3d_many(spl, x, {3, 2}, out, {1, 5});
       },
       m + "First dimension too small"},
      {[] {
         // Here ld = 2 is enough but the second extent 3 differs from m = 2.
         evaluate_batch_splines_3d_many(spl, x, {3, 2}, out, {2, 3});
       },
       m + "y_batch second dim mismatch"},
      {[] {
         evaluate_batch_splines_3d_many_resident(spl, x, {2, 3}, out, {2, 2});
       },
       r + "x first dim must be 3"},
      {[] {
         evaluate_batch_splines_3d_many_resident(spl, x, {3, 2}, out, {1, 2});
       },
       r + "y_batch dim1 too small"},
      {[] {
         // ld 4 passes, but the second extent 1 differs from m = 2.
         evaluate_batch_splines_3d_many_resident(spl, x, {3, 2}, out, {4, 1});
       },
       r + "y_batch dim2 mismatch"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(message);
    expect_stop(body, message);
  }
}

TEST(BatchSpline3DMany, WiderFirstExtentLeavesExtraRowsUntouched) {
  const grid3d g{{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {6, 6, 6}, {4, 3, 5}, {false, true, false}};
  // ld exceeds nq by 2, so each column has two rows the evaluator must not write.
  const int nq = 3, ld = nq + 2, m = 2;
  const BatchSplineData3D spl = build(g, samples(g, nq), nq);
  const std::vector<double> x = {0.1, 0.2, 0.3, 0.9, 0.5, 0.7};
  // Prefilled with a sentinel to detect writes to rows nq+1..ld.
  std::vector<double> out(ld * m, -5.0);
  evaluate_batch_splines_3d_many_resident(spl, x, {3, m}, out, {ld, m});
  for (int p = 0; p < m; ++p) {
    double v[nq];
    evaluate_batch_splines_3d(spl, {x[3 * p], x[3 * p + 1], x[3 * p + 2]}, v);
    // Column p starts at ld p, not nq p: the leading extent, not nq, is the column stride.
    for (int q = 0; q < nq; ++q) EXPECT_EQ(out[q + ld * p], v[q]);
    for (int q = nq; q < ld; ++q) EXPECT_EQ(out[q + ld * p], -5.0);
  }
}

}  // namespace
}  // namespace quor
