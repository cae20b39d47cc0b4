/*
 * Tests the batch spline record against the single-quantity SplineData1D reference, against
 * per-quantity batch records and against itself across every evaluator, constructor and output
 * layout. `samples` builds the y(1:n, 1:nq) input in the y[i + n * q] layout that all constructors
 * take. The parameterised suite runs three comparisons on every order and grid combination. Fixed
 * tests cover polynomial reproduction, periodic wrapping, non-finite coordinates, padded batch
 * output, coefficients set directly and reuse after destroy. Table-driven cases last pass each bad
 * call to expect_stop together with the exact message the call must stop with.
 */
#include "interpolate/batch_interpolate_1d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "batch_test_support.h"
#include "interpolate/interpolate.h"
#include "interpolate/spl_three_to_five.h"

namespace quor {
namespace {

using batch_test::expect_stop;
using batch_test::kInf;
using batch_test::kRounding;

// Samples y(1:n, 1:nq) of smooth quantities; periodic ones repeat the first
// sample at the end.
std::vector<double> samples(int n, int nq, double x_min, double x_max, bool periodic) {
  // The size is formed in std::size_t so that the n * nq product is not computed in int.
  std::vector<double> y(static_cast<std::size_t>(n) * nq);
  // The grid step matches the constructors' (x_max - x_min) / (n - 1); for n = 17 on [0, 4] that
  // is h = 0.25.
  const double h = (x_max - x_min) / (n - 1);
  // w fits exactly one sine period into [x_min, x_max], so the periodic quantities are smooth
  // across the wrap from the last sample to the first.
  const double w = 2.0 * std::numbers::pi / (x_max - x_min);
  for (int q = 0; q < nq; ++q) {
    for (int i = 0; i < n; ++i) {
      const double x = x_min + i * h;
      // Each quantity differs through the phase q and, for periodic grids, through the weight q of
      // the second harmonic; q = 0 therefore has no harmonic term.
      y[i + n * q] = periodic ? std::sin(w * x + q) + 0.5 * std::cos(2.0 * w * x) * q
                              : std::exp(0.3 * x) * std::cos(x + q) + q;
    }
    // w * x_max differs from w * x_min + 2π by rounding, so the last sample is copied to make it
    // bit-equal to the first, as periodic grids require.
    if (periodic) y[n - 1 + n * q] = y[n * q];
  }
  return y;
}

// One suite parameter: the spline order (3..5) and whether the grid is periodic.
struct case_1d {
  int order;
  bool periodic;
};

// Gives suite names such as "order4_periodic" or "order3_regular".
std::string case_name(const ::testing::TestParamInfo<case_1d>& info) {
  return "order" + std::to_string(info.param.order) +
         (info.param.periodic ? "_periodic" : "_regular");
}

class BatchSpline1D : public ::testing::TestWithParam<case_1d> {};

// The probes include -0.7 and 4.6, outside the [0, 4] grid used with them, so periodic cases
// exercise wrapping and regular cases exercise end-cell extrapolation; 0.0 and 4.0 hit both ends
// exactly.
const std::vector<double> kProbe = {-0.7, 0.0, 0.123, 1.0, 1.5, 2.37, 3.9, 4.0, 4.6};

// With one quantity, the batch record must match the reference spline within rounding in value and
// first two derivatives, and so must the single-quantity evaluator.
TEST_P(BatchSpline1D, SingleQuantityMatchesSplineData1D) {
  const auto [order, periodic] = GetParam();
  const int n = 17;
  const auto y = samples(n, 1, 0.0, 4.0, periodic);
  BatchSplineData1D batch;
  construct_batch_splines_1d(0.0, 4.0, y, n, 1, order, periodic, batch);
  SplineData1D ref;
  construct_splines_1d(0.0, 4.0, y, order, periodic, ref);
  for (double x : kProbe) {
    SCOPED_TRACE(x);
    double ry, rdy, rd2y;
    evaluate_splines_1d_der2(ref, x, ry, rdy, rd2y);
    // One-element arrays serve as the nq = 1 output spans.
    double by[1], bdy[1], bd2y[1];
    evaluate_batch_splines_1d_der2(batch, x, by, bdy, bd2y);
    EXPECT_CLOSE(by[0], ry, kRounding) << by[0] << " " << ry;
    EXPECT_CLOSE(bdy[0], rdy, kRounding) << bdy[0] << " " << rdy;
    EXPECT_CLOSE(bd2y[0], rd2y, kRounding) << bd2y[0] << " " << rd2y;
    EXPECT_CLOSE(evaluate_batch_splines_1d_single(batch, x, 0), evaluate_splines_1d(ref, x),
                 kRounding);
  }
}

// Every quantity of a batch equals its own single-quantity spline, and all
// evaluators agree with each other.
TEST_P(BatchSpline1D, QuantitiesAreIndependentAndEvaluatorsAgree) {
  const auto [order, periodic] = GetParam();
  const int n = 13, nq = 3;
  const auto y = samples(n, nq, 0.0, 4.0, periodic);
  BatchSplineData1D batch;
  construct_batch_splines_1d(0.0, 4.0, y, n, nq, order, periodic, batch);
  // Each column y[n * q .. n * q + n) is splined on its own; subspan(n * q, n) selects column q of
  // the y(1:n, 1:nq) layout.
  std::vector<BatchSplineData1D> single(nq);
  for (int q = 0; q < nq; ++q)
    construct_batch_splines_1d(0.0, 4.0, std::span(y).subspan(n * q, n), n, 1, order, periodic,
                               single[q]);

  const std::size_t m = kProbe.size();
  // The many-point outputs use the (1:nq, 1:m) layout, so point j of quantity q sits at index q +
  // nq * j.
  std::vector<double> my(nq * m), mdy(nq * m), md2y(nq * m), md3y(nq * m);
  evaluate_batch_splines_1d_many_der3(batch, kProbe, my, mdy, md2y, md3y);
  for (std::size_t j = 0; j < m; ++j) {
    const double x = kProbe[j];
    SCOPED_TRACE(x);
    double y0[nq], y1[nq], dy1[nq], y2[nq], dy2[nq], d2y2[nq], y3[nq], dy3[nq], d2y3[nq], d3y3[nq];
    evaluate_batch_splines_1d(batch, x, y0);
    evaluate_batch_splines_1d_der(batch, x, y1, dy1);
    evaluate_batch_splines_1d_der2(batch, x, y2, dy2, d2y2);
    evaluate_batch_splines_1d_der3(batch, x, y3, dy3, d2y3, d3y3);
    for (int q = 0; q < nq; ++q) {
      double s[1], ds[1], d2s[1], d3s[1];
      evaluate_batch_splines_1d_der3(single[q], x, s, ds, d2s, d3s);
      // These equalities are exact: the third-derivative evaluator must return the same bits for a
      // quantity whether or not other quantities share the record.
      EXPECT_EQ(y3[q], s[0]);
      EXPECT_EQ(dy3[q], ds[0]);
      EXPECT_EQ(d2y3[q], d2s[0]);
      EXPECT_EQ(d3y3[q], d3s[0]);
      // The value-only and lower-order evaluators are held only to kRounding, while the
      // derivatives they share with each other are compared exactly below.
      EXPECT_CLOSE(y0[q], s[0], kRounding);
      EXPECT_EQ(evaluate_batch_splines_1d_single(batch, x, q), y0[q]);
      EXPECT_CLOSE(y1[q], s[0], kRounding);
      EXPECT_CLOSE(y2[q], s[0], kRounding);
      EXPECT_EQ(dy1[q], dy2[q]);
      EXPECT_EQ(dy2[q], dy3[q]);
      EXPECT_EQ(d2y2[q], d2y3[q]);
      // Only the third derivative of the many-point evaluator is required to be bit-equal to the
      // single-point one; the value and the lower derivatives may differ by rounding.
      EXPECT_CLOSE(my[q + nq * j], y3[q], kRounding);
      EXPECT_CLOSE(mdy[q + nq * j], dy3[q], kRounding);
      EXPECT_CLOSE(md2y[q + nq * j], d2y3[q], kRounding);
      EXPECT_EQ(md3y[q + nq * j], d3y3[q]);
    }
  }
}

// Both constructors must produce bit-equal grid metadata, but their coefficients are compared only
// through evaluation, within rounding.
TEST_P(BatchSpline1D, LinesConstructorMatchesPlainConstructor) {
  const auto [order, periodic] = GetParam();
  const int n = 11, nq = 4;
  const auto y = samples(n, nq, -1.0, 2.0, periodic);
  BatchSplineData1D plain, lines;
  construct_batch_splines_1d(-1.0, 2.0, y, n, nq, order, periodic, plain);
  construct_batch_splines_1d_lines(-1.0, 2.0, y, n, nq, order, periodic, lines);
  EXPECT_EQ(lines.order, plain.order);
  EXPECT_EQ(lines.num_points, plain.num_points);
  EXPECT_EQ(lines.periodic, plain.periodic);
  EXPECT_EQ(lines.num_quantities, plain.num_quantities);
  EXPECT_EQ(lines.x_min, plain.x_min);
  EXPECT_EQ(lines.h_step, plain.h_step);
  EXPECT_EQ(lines.inv_h_step, plain.inv_h_step);
  EXPECT_EQ(lines.period_length, plain.period_length);
  // -1.3 and 2.4 lie outside [-1, 2] and so test the end cells beyond both ends of the grid.
  for (double x : {-1.3, -1.0, -0.55, 0.1, 0.77, 1.999, 2.4}) {
    SCOPED_TRACE(x);
    double a[nq], da[nq], d2a[nq], d3a[nq], b[nq], db[nq], d2b[nq], d3b[nq];
    evaluate_batch_splines_1d_der3(plain, x, a, da, d2a, d3a);
    evaluate_batch_splines_1d_der3(lines, x, b, db, d2b, d3b);
    for (int q = 0; q < nq; ++q) {
      EXPECT_CLOSE(b[q], a[q], kRounding) << b[q] << " " << a[q];
      EXPECT_CLOSE(db[q], da[q], kRounding) << db[q] << " " << da[q];
      EXPECT_CLOSE(d2b[q], d2a[q], kRounding) << d2b[q] << " " << d2a[q];
      EXPECT_CLOSE(d3b[q], d3a[q], kRounding) << d3b[q] << " " << d3a[q];
    }
  }
}

// Six instantiations cover every order 3..5 on both grid kinds, and case_name labels each one.
INSTANTIATE_TEST_SUITE_P(OrdersAndGrids, BatchSpline1D,
                         ::testing::Values(case_1d{3, false}, case_1d{3, true}, case_1d{4, false},
                                           case_1d{4, true}, case_1d{5, false}, case_1d{5, true}),
                         case_name);

// Regular quartic and quintic splines reproduce polynomials of their degree,
// including the extrapolation beyond both ends.
TEST(BatchSpline1DPolynomial, ReproducesPolynomialsOfItsDegree) {
  // Value and derivatives 1 to 3: the rounding of the solve grows by about
  // 1/h with each derivative.
  const double reproduced[4] = {1e-11, 1e-10, 1e-9, 1e-8};
  // Only orders 4 and 5 are run, each against a polynomial of degree `order` built from
  // a[0..order].
  for (int order : {4, 5}) {
    SCOPED_TRACE(order);
    // p(x, der) is the der-th derivative: f = k(k-1)...(k-der+1), so for k = 3 and der = 2 the
    // term is a[3] * 6 * x.
    auto p = [order](double x, int der) {
      // p(x) = sum_k a_k x^k with a = (0.5, -1, 0.25, 2, -0.75, 0.3)
      const double a[6] = {0.5, -1.0, 0.25, 2.0, -0.75, 0.3};
      double s = 0.0;
      for (int k = der; k <= order; ++k) {
        double f = 1.0;
        for (int j = 0; j < der; ++j) f *= k - j;
        s += a[k] * f * std::pow(x, k - der);
      }
      return s;
    };
    // n = order + 1 is the smallest grid the lines constructor accepts (5 points for order 4, 6
    // for order 5); 9 points checks a larger grid.
    for (int n : {order + 1, 9}) {
      std::vector<double> y(n);
      // The samples span [-1, 1.5] in steps of 2.5 / (n - 1), the same grid the constructors
      // derive from those bounds.
      for (int i = 0; i < n; ++i) y[i] = p(-1.0 + 2.5 * i / (n - 1), 0);
      for (bool use_lines : {false, true}) {
        BatchSplineData1D spl;
        if (use_lines)
          construct_batch_splines_1d_lines(-1.0, 1.5, y, n, 1, order, false, spl);
        else
          construct_batch_splines_1d(-1.0, 1.5, y, n, 1, order, false, spl);
        // -1.2 and 1.8 lie beyond the two ends of the grid, so reproduction must hold in
        // extrapolation as well.
        for (double x : {-1.2, -1.0, -0.3, 0.4, 1.1, 1.5, 1.8}) {
          double v[1], dv[1], d2v[1], d3v[1];
          evaluate_batch_splines_1d_der3(spl, x, v, dv, d2v, d3v);
          EXPECT_NEAR(v[0], p(x, 0), reproduced[0]) << "n=" << n << " x=" << x;
          EXPECT_NEAR(dv[0], p(x, 1), reproduced[1]) << "n=" << n << " x=" << x;
          EXPECT_NEAR(d2v[0], p(x, 2), reproduced[2]) << "n=" << n << " x=" << x;
          EXPECT_NEAR(d3v[0], p(x, 3), reproduced[3]) << "n=" << n << " x=" << x;
        }
      }
    }
  }
}

TEST(BatchSpline1DPeriodic, ShiftByPeriodGivesSameResults) {
  const int n = 15, nq = 2;
  // With n = 15 the step is 2π / 14 and the period 2π; x_max ≈ 6.783, so the probe 6.7 sits in the
  // last cell.
  const double x_min = 0.5, x_max = 0.5 + 2.0 * std::numbers::pi;
  const auto y = samples(n, nq, x_min, x_max, true);
  BatchSplineData1D spl;
  construct_batch_splines_1d(x_min, x_max, y, n, nq, 5, true, spl);
  // The shift is read from the record, so it equals the period the evaluators wrap by.
  const double period = spl.period_length;
  // The reduced coordinate differs in its last bits; value and derivatives 1
  // to 3 carry that by factors of about 1/h.
  const double shifted[4] = {kRounding, 1e-11, 1e-10, 1e-9};
  for (double x : {0.5, 1.0, 3.3, 6.7}) {
    // Shifts of one period either way and of three periods move x out of range on both sides.
    for (double shift : {period, -period, 3.0 * period}) {
      SCOPED_TRACE(x + shift);
      double a[nq], da[nq], d2a[nq], d3a[nq], b[nq], db[nq], d2b[nq], d3b[nq];
      evaluate_batch_splines_1d_der3(spl, x, a, da, d2a, d3a);
      evaluate_batch_splines_1d_der3(spl, x + shift, b, db, d2b, d3b);
      // The value-only evaluator is checked separately because it can reduce the coordinate
      // differently from the derivative path.
      double v[nq], w[nq];
      evaluate_batch_splines_1d(spl, x, v);
      evaluate_batch_splines_1d(spl, x + shift, w);
      for (int q = 0; q < nq; ++q) {
        EXPECT_NEAR(b[q], a[q], shifted[0]);
        EXPECT_NEAR(db[q], da[q], shifted[1]);
        EXPECT_NEAR(d2b[q], d2a[q], shifted[2]);
        EXPECT_NEAR(d3b[q], d3a[q], shifted[3]);
        EXPECT_NEAR(w[q], v[q], kRounding);
      }
    }
  }
}

// The end of the period is the start of the first cell (t = 0), so every
// evaluator returns the first sample exactly there.
TEST(BatchSpline1DPeriodic, EndOfPeriodIsStartOfFirstCell) {
  const int n = 15, nq = 2;
  // With 15 points on [1, 8], h = 7 / 14 = 0.5 and (n - 1) * h = 7.0, both exact in binary.
  const auto y = samples(n, nq, 1.0, 8.0, true);  // h = 0.5, period 7 exactly
  BatchSplineData1D spl;
  construct_batch_splines_1d(1.0, 8.0, y, n, nq, 4, true, spl);
  // The exact comparisons below rely on this: only an exact period maps 8.0 onto x_min exactly, so
  // the test stops here if it is not.
  ASSERT_EQ(spl.period_length, 7.0);
  double v[nq], dv[nq], d2v[nq], d3v[nq], w[nq];
  evaluate_batch_splines_1d_der3(spl, 8.0, v, dv, d2v, d3v);
  evaluate_batch_splines_1d(spl, 8.0, w);
  for (int q = 0; q < nq; ++q) {
    // At t = 0 only the order-0 coefficient contributes, and the test requires it to equal the
    // first sample y[n * q] bit for bit.
    EXPECT_EQ(v[q], y[n * q]);
    EXPECT_EQ(w[q], y[n * q]);
    EXPECT_EQ(evaluate_batch_splines_1d_single(spl, 8.0, q), y[n * q]);
  }
}

// A coordinate that is not finite yields NaN and never touches memory
// outside the coefficients.
TEST(BatchSpline1DRobustness, NonFiniteCoordinateGivesNaN) {
  const int n = 8;
  // The periodic samples are also used for the regular grid; there the repeated end sample is
  // ordinary data.
  const auto y = samples(n, 1, 0.0, 1.0, true);
  for (bool periodic : {false, true}) {
    BatchSplineData1D spl;
    construct_batch_splines_1d(0.0, 1.0, y, n, 1, 3, periodic, spl);
    // NaN and both infinities are tried, and a result of either NaN or infinity passes.
    for (double x : {std::nan(""), kInf, -kInf}) {
      double v[1], dv[1], d2v[1], d3v[1];
      evaluate_batch_splines_1d_der3(spl, x, v, dv, d2v, d3v);
      EXPECT_TRUE(std::isnan(v[0]) || std::isinf(v[0]));
      evaluate_batch_splines_1d(spl, x, v);
      EXPECT_TRUE(std::isnan(v[0]) || std::isinf(v[0]));
    }
  }
}

TEST(BatchSpline1DMany, WiderFirstExtentLeavesExtraRowsUntouched) {
  // ld = nq + 2 gives each output column two padding rows that the many-point evaluators must not
  // write.
  const int n = 9, nq = 2, ld = nq + 2;
  const auto y = samples(n, nq, 0.0, 1.0, false);
  BatchSplineData1D spl;
  construct_batch_splines_1d(0.0, 1.0, y, n, nq, 3, false, spl);
  const std::vector<double> x = {0.1, 0.5, 0.95};
  const int m = static_cast<int>(x.size());
  for (bool resident : {false, true}) {
    // The sentinel -123.0 shows up any write into the padding rows.
    std::vector<double> out(ld * m, -123.0);
    if (resident)
      evaluate_batch_splines_1d_many_resident(spl, x, out, {ld, m});
    else
      evaluate_batch_splines_1d_many(spl, x, out, {ld, m});
    for (int j = 0; j < m; ++j) {
      double v[nq];
      evaluate_batch_splines_1d(spl, x[j], v);
      // Rows 0..nq-1 of column j must equal the single-point evaluator exactly.
      for (int q = 0; q < nq; ++q) EXPECT_EQ(out[q + ld * j], v[q]);
      for (int q = nq; q < ld; ++q) EXPECT_EQ(out[q + ld * j], -123.0);
    }
  }
}

TEST(BatchSpline1DCoefficients, SetCoefficientsMatchesConstruction) {
  const int n = 10, order = 5;
  const auto y = samples(n, 1, 0.0, 3.0, false);
  // The table has the (0:order, 1:n) layout of one quantity; each sample goes into the k = 0 slot
  // of its point, at index (order + 1) * i.
  std::vector<double> table((order + 1) * n);
  for (int i = 0; i < n; ++i) table[(order + 1) * i] = y[i];
  // h = 3 / 9 is the step construct_batch_splines_1d derives from [0, 3] with 10 points.
  const double h = 3.0 / (n - 1);
  // The test relies on spl_reg turning the table into the coefficients in place before it is
  // handed over unchanged.
  spl_reg(order, n, h, table);
  BatchSplineData1D direct, built;
  set_batch_splines_1d_coefficients(0.0, h, n, 1, order, false, table, direct);
  construct_batch_splines_1d(0.0, 3.0, y, n, 1, order, false, built);
  EXPECT_TRUE(is_constructed(direct));
  for (double x : {0.0, 0.4, 2.2, 3.0}) {
    double a[1], da[1], d2a[1], b[1], db[1], d2b[1];
    evaluate_batch_splines_1d_der2(direct, x, a, da, d2a);
    evaluate_batch_splines_1d_der2(built, x, b, db, d2b);
    // Exact equality: setting spl_reg's table must give the same record as solving from the
    // samples.
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(da[0], db[0]);
    EXPECT_EQ(d2a[0], d2b[0]);
  }
  const std::string who = "set_batch_splines_1d_coefficients: ";
  // nq = 2 needs 2 * 6 * 10 = 120 values, but the table holds 60.
  expect_stop([&] { set_batch_splines_1d_coefficients(0.0, h, n, 2, order, false, table, direct); },
              who + "coefficient array has the wrong size");
  // Each stop is triggered on the already constructed `direct`, by one bad argument at a time.
  expect_stop([&] { set_batch_splines_1d_coefficients(0.0, h, 1, 1, 5, false, table, direct); },
              who + "Need at least 2 points");
  expect_stop([&] { set_batch_splines_1d_coefficients(0.0, h, n, 0, 5, false, table, direct); },
              who + "Need at least 1 quantity");
  expect_stop([&] { set_batch_splines_1d_coefficients(0.0, h, n, 1, 2, false, table, direct); },
              who + "Order must be between 3 and 5");
}

TEST(BatchSpline1DLifecycle, DestroyReleasesAndRecordIsReusable) {
  const auto y = samples(7, 2, 0.0, 1.0, false);
  BatchSplineData1D spl;
  EXPECT_FALSE(is_constructed(spl));
  construct_batch_splines_1d(0.0, 1.0, y, 7, 2, 3, false, spl);
  EXPECT_TRUE(is_constructed(spl));
  // std::vector copies its elements, so `copy` keeps working coefficients after spl is destroyed.
  BatchSplineData1D copy = spl;  // deep copy
  destroy_batch_splines_1d(spl);
  EXPECT_FALSE(is_constructed(spl));
  EXPECT_TRUE(spl.coeff.empty());
  // Capacity 0 shows the storage is released, not only cleared.
  EXPECT_EQ(spl.coeff.capacity(), 0u);
  // Rebuilding the destroyed record with the other constructor must give the copy's values within
  // a few roundings.
  construct_batch_splines_1d_lines(0.0, 1.0, y, 7, 2, 3, false, spl);
  double a[2], b[2];
  evaluate_batch_splines_1d(spl, 0.3, a);
  evaluate_batch_splines_1d(copy, 0.3, b);
  EXPECT_NEAR(a[0], b[0], testing::tol::few_roundings);
  EXPECT_NEAR(a[1], b[1], testing::tol::few_roundings);
}

// --- fatal stops ---------------------------------------------------------------

struct stop_case {
  // The label used by SCOPED_TRACE to identify a failing case.
  const char* name;
  std::function<void()> body;
  const char* message;
};

// Twelve values cover 6 points × 2 quantities; the "y too short" case asks for 6 × 3 = 18.
std::vector<double> kSix(6 * 2, 1.0);

TEST(BatchSpline1DStops, ConstructorsStopWithTheirMessages) {
  const std::vector<stop_case> cases = {
      {"one point",
       [] {
         BatchSplineData1D s;
         construct_batch_splines_1d(0, 1, kSix, 1, 1, 3, false, s);
       },
       "construct_batch_splines_1d: Need at least 2 points"},
      {"points before quantities",
       [] {
         BatchSplineData1D s;
         // n = 1 and nq = 0 are both invalid; the expected message shows the point count is
         // checked first.
         construct_batch_splines_1d(0, 1, kSix, 1, 0, 3, false, s);
       },
       "construct_batch_splines_1d: Need at least 2 points"},
      {"no quantity",
       [] {
         BatchSplineData1D s;
         construct_batch_splines_1d(0, 1, kSix, 6, 0, 3, false, s);
       },
       "construct_batch_splines_1d: Need at least 1 quantity"},
      {"order 2",
       [] {
         BatchSplineData1D s;
         construct_batch_splines_1d(0, 1, kSix, 6, 1, 2, false, s);
       },
       "construct_batch_splines_1d: Order must be between 3 and 5"},
      {"order 6",
       [] {
         BatchSplineData1D s;
         // The order check also stops periodic grids.
         construct_batch_splines_1d(0, 1, kSix, 6, 1, 6, true, s);
       },
       "construct_batch_splines_1d: Order must be between 3 and 5"},
      {"y too short",
       [] {
         BatchSplineData1D s;
         construct_batch_splines_1d(0, 1, kSix, 6, 3, 3, false, s);
       },
       "construct_batch_splines_1d: y holds fewer than num_points*num_quantities values"},
      {"lines one point",
       [] {
         BatchSplineData1D s;
         construct_batch_splines_1d_lines(0, 1, kSix, 1, 1, 3, false, s);
       },
       "construct_batch_splines_1d_lines: Need at least 2 points"},
      {"lines no quantity",
       [] {
         BatchSplineData1D s;
         construct_batch_splines_1d_lines(0, 1, kSix, 6, 0, 3, false, s);
       },
       "construct_batch_splines_1d_lines: Need at least 1 quantity"},
      {"lines order 6",
       [] {
         BatchSplineData1D s;
         construct_batch_splines_1d_lines(0, 1, kSix, 6, 1, 6, false, s);
       },
       "construct_batch_splines_1d_lines: Order must be between 3 and 5"},
      {"lines periodic cubic on 2 points",
       [] {
         BatchSplineData1D s;
         // Two points suffice for regular cubics, but the lines constructor needs three for
         // periodic ones.
         construct_batch_splines_1d_lines(0, 1, kSix, 2, 1, 3, true, s);
       },
       "construct_batch_splines_1d_lines: Need at least 3 points for periodic order=3"},
      {"lines quartic on 4 points",
       [] {
         BatchSplineData1D s;
         construct_batch_splines_1d_lines(0, 1, kSix, 4, 1, 4, false, s);
       },
       "construct_batch_splines_1d_lines: Need at least 5 points for order=4"},
      {"lines quintic on 5 points",
       [] {
         BatchSplineData1D s;
         // The six-point minimum of order 5 also applies on periodic grids.
         construct_batch_splines_1d_lines(0, 1, kSix, 5, 1, 5, true, s);
       },
       "construct_batch_splines_1d_lines: Need at least 6 points for order=5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_stop(c.body, c.message);
  }
}

// Each call rebuilds the same record at exactly the minimum point count of its case, relying on
// construction releasing the earlier coefficients.
TEST(BatchSpline1DStops, MinimumPointCountsOfTheLinesConstructorSucceed) {
  BatchSplineData1D s;
  const std::vector<double> y = {1.0, 2.0, 1.0, 0.5, 3.0, 1.0};
  construct_batch_splines_1d_lines(0, 1, y, 3, 1, 3, true, s);
  EXPECT_TRUE(is_constructed(s));
  // Two points are accepted for a regular cubic.
  construct_batch_splines_1d_lines(0, 1, y, 2, 1, 3, false, s);
  EXPECT_TRUE(is_constructed(s));
  construct_batch_splines_1d_lines(0, 1, y, 5, 1, 4, true, s);
  EXPECT_TRUE(is_constructed(s));
  construct_batch_splines_1d_lines(0, 1, y, 6, 1, 5, true, s);
  EXPECT_TRUE(is_constructed(s));
}

TEST(BatchSpline1DStops, EvaluatorsStopWithTheirMessages) {
  // Static storage lets the captureless lambdas below name spl; a local variable would have to be
  // captured.
  static BatchSplineData1D spl;
  const auto y = samples(6, 2, 0.0, 1.0, false);
  construct_batch_splines_1d(0.0, 1.0, y, 6, 2, 3, false, spl);
  static const std::vector<double> x = {0.1, 0.2};
  const std::vector<stop_case> cases = {
      {"iq below", [] { evaluate_batch_splines_1d_single(spl, 0.3, -1); },
       "evaluate_batch_splines_1d_single: Invalid quantity index"},
      {"iq above", [] { evaluate_batch_splines_1d_single(spl, 0.3, 2); },
       "evaluate_batch_splines_1d_single: Invalid quantity index"},
      {"many dim1",
       [] {
         std::vector<double> o(4);
         // ld = 1 is smaller than nq = 2.
         evaluate_batch_splines_1d_many(spl, x, o, {1, 2});
       },
       "evaluate_batch_splines_1d_many: First dimension too small"},
      {"many dim2",
       [] {
         std::vector<double> o(6);
         // The second extent is 3, but x has m = 2 points.
         evaluate_batch_splines_1d_many(spl, x, o, {2, 3});
       },
       "evaluate_batch_splines_1d_many: y_batch second dim mismatch"},
      {"many dim1 before dim2",
       [] {
         std::vector<double> o(6);
         // Both extents are wrong, and the first-dimension message must win, which fixes the order
         // of the two checks.
         evaluate_batch_splines_1d_many(spl, x, o, {1, 3});
       },
       "evaluate_batch_splines_1d_many: First dimension too small"},
      {"resident dim1",
       [] {
         std::vector<double> o(4);
         // The resident form checks the same condition but stops with its own message.
         evaluate_batch_splines_1d_many_resident(spl, x, o, {1, 2});
       },
       "evaluate_batch_splines_1d_many_resident: y_batch dim1 too small"},
      {"resident dim2",
       [] {
         std::vector<double> o(6);
         evaluate_batch_splines_1d_many_resident(spl, x, o, {2, 3});
       },
       "evaluate_batch_splines_1d_many_resident: y_batch dim2 mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_stop(c.body, c.message);
  }
}

}  // namespace
}  // namespace quor
