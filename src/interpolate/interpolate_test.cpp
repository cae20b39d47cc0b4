#include "interpolate/interpolate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "closeness.h"
#include "expect_stop.h"
#include "utils/constants.h"
#include "utils/stop.h"

namespace quor {
namespace {

namespace tol = quor::testing::tol;

using quor::testing::expect_stop;

constexpr double kSmoothTol = tol::order5_spline;

std::vector<double> grid_1d(double x_min, double x_max, int n) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = x_min + i * (x_max - x_min) / (n - 1);
  return x;
}

// Samples f(x1, x2) on a grid, first index fastest.
template <typename F>
std::vector<double> sample_2d(std::array<double, 2> lo, std::array<double, 2> hi,
                              std::array<int, 2> n, F f) {
  const auto g1 = grid_1d(lo[0], hi[0], n[0]);
  const auto g2 = grid_1d(lo[1], hi[1], n[1]);
  std::vector<double> y(n[0] * n[1]);
  for (int i2 = 0; i2 < n[1]; ++i2) {
    for (int i1 = 0; i1 < n[0]; ++i1) y[i1 + n[0] * i2] = f(g1[i1], g2[i2]);
  }
  return y;
}

template <typename F>
std::vector<double> sample_3d(std::array<double, 3> lo, std::array<double, 3> hi,
                              std::array<int, 3> n, F f) {
  const auto g1 = grid_1d(lo[0], hi[0], n[0]);
  const auto g2 = grid_1d(lo[1], hi[1], n[1]);
  const auto g3 = grid_1d(lo[2], hi[2], n[2]);
  std::vector<double> y(n[0] * n[1] * n[2]);
  for (int i3 = 0; i3 < n[2]; ++i3) {
    for (int i2 = 0; i2 < n[1]; ++i2) {
      for (int i1 = 0; i1 < n[0]; ++i1) y[i1 + n[0] * (i2 + n[1] * i3)] = f(g1[i1], g2[i2], g3[i3]);
    }
  }
  return y;
}

// ---------------------------------------------------------------------------
// 1D
// ---------------------------------------------------------------------------

class Spline1DTest : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// A cubic polynomial is reproduced with its first two derivatives by orders
// 4 and 5 on a regular grid; periodic splines of every order approximate a
// smooth periodic function and its derivatives.
TEST_P(Spline1DTest, ReproducesFunctionAndDerivatives) {
  const auto [order, periodic] = GetParam();
  const double x_min = -0.4;
  const double x_max = periodic ? x_min + two_pi : 1.7;
  // Periodic quartic: an odd number of intervals. With an even number the
  // sums of the cubic coefficients leave an alternating component free, and
  // the spline, although interpolating, approximates derivatives poorly.
  const int n = periodic ? 122 : 13;
  auto f = [&](double x, int der) {
    if (periodic) {
      const double s = std::sin(x), c = std::cos(x);
      return der == 0 ? s + 0.5 * c : der == 1 ? c - 0.5 * s : -s - 0.5 * c;
    }
    // The cubic solver's natural ends reproduce straight lines only.
    if (order == 3) return der == 0 ? 0.3 - x : der == 1 ? -1.0 : 0.0;
    return der == 0   ? 0.3 - x + 0.8 * x * x - 0.6 * x * x * x
           : der == 1 ? -1.0 + 1.6 * x - 1.8 * x * x
                      : 1.6 - 3.6 * x;
  };
  std::vector<double> y;
  for (double x : grid_1d(x_min, x_max, n)) y.push_back(f(x, 0));
  if (periodic) y.back() = y.front();
  SplineData1D spl;
  construct_splines_1d(x_min, x_max, y, order, periodic, spl);
  ASSERT_EQ(spl.coeff.size(), static_cast<std::size_t>((order + 1) * n));

  const double tol = periodic ? (order == 3 ? 1e-3 : 1e-5) : 1e-11;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> dist(x_min, x_max);
  std::vector<double> xs;
  for (int j = 0; j < 25; ++j) xs.push_back(dist(gen));
  std::vector<double> ys(xs.size()), dys(xs.size()), d2ys(xs.size());
  evaluate_splines_1d_many_der2(spl, xs, ys, dys, d2ys);
  for (std::size_t j = 0; j < xs.size(); ++j) {
    EXPECT_NEAR(ys[j], f(xs[j], 0), tol);
    EXPECT_NEAR(dys[j], f(xs[j], 1), 10 * tol);
    EXPECT_NEAR(d2ys[j], f(xs[j], 2), 1000 * tol);
    // All forms agree exactly with each other.
    double y1, dy1, y2, dy2, d2y2;
    evaluate_splines_1d_der(spl, xs[j], y1, dy1);
    evaluate_splines_1d_der2(spl, xs[j], y2, dy2, d2y2);
    EXPECT_EQ(evaluate_splines_1d(spl, xs[j]), ys[j]);
    EXPECT_EQ(y1, ys[j]);
    EXPECT_EQ(dy1, dys[j]);
    EXPECT_EQ(y2, ys[j]);
    EXPECT_EQ(d2y2, d2ys[j]);
  }
}

INSTANTIATE_TEST_SUITE_P(OrdersAndPeriodicity, Spline1DTest,
                         ::testing::Combine(::testing::Values(3, 4, 5), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<1>(info.param) ? "per" : "reg") +
                                  std::to_string(std::get<0>(info.param));
                         });

// Cell selection: x_max of a regular grid is the end of the last cell;
// beyond the grid the end cells extrapolate; on a periodic grid any number
// of periods, negative ones too, leaves the value unchanged and x_min + P is
// the start of the first cell.
TEST(Spline1D, CellSelectionAtEndsAndAcrossPeriods) {
  const int n = 11;
  std::vector<double> y;
  for (double x : grid_1d(0.0, 2.0, n)) y.push_back(std::exp(x));
  SplineData1D reg;
  construct_splines_1d(0.0, 2.0, y, 5, false, reg);
  // Last cell, t = h.
  const double* last = reg.coeff.data() + 6 * (n - 2);
  auto last_piece = [&](double t) {
    double s = last[5];
    for (int k = 4; k >= 0; --k) s = s * t + last[k];
    return s;
  };
  const double h = reg.h_step;
  EXPECT_EQ(evaluate_splines_1d(reg, 2.0), last_piece((2.0 / h - (n - 2)) * h));
  EXPECT_NEAR(evaluate_splines_1d(reg, 2.0), y.back(), tol::rounding);
  EXPECT_EQ(evaluate_splines_1d(reg, 2.5), last_piece((2.5 / h - (n - 2)) * h));
  // First cell, negative offset.
  const double* first = reg.coeff.data();
  const double t = (-0.3 / h) * h;
  double s = first[5];
  for (int k = 4; k >= 0; --k) s = s * t + first[k];
  EXPECT_EQ(evaluate_splines_1d(reg, -0.3), s);

  std::vector<double> yp;
  for (double x : grid_1d(1.0, 1.0 + two_pi, 64)) yp.push_back(std::cos(x));
  yp.back() = yp.front();
  SplineData1D per;
  construct_splines_1d(1.0, 1.0 + two_pi, yp, 5, true, per);
  const double period = 63 * per.h_step;
  EXPECT_EQ(evaluate_splines_1d(per, 1.0 + period), evaluate_splines_1d(per, 1.0));
  EXPECT_EQ(evaluate_splines_1d(per, 1.0 + period), yp.front());
  for (double x : {1.3, 4.0, 7.1}) {
    for (int k : {-3, -1, 1, 2, 5}) {
      EXPECT_NEAR(evaluate_splines_1d(per, x + k * period), evaluate_splines_1d(per, x),
                  tol::rounding)
          << "x = " << x << ", k = " << k;
    }
  }
  const double interpolation_error = 1e-7;  // order 5, 63 points per period of cos
  EXPECT_NEAR(evaluate_splines_1d(per, -2.0), std::cos(-2.0), interpolation_error);
}

// ---------------------------------------------------------------------------
// 2D
// ---------------------------------------------------------------------------

// Direct double sum over one cell's coefficients, as a reference for the
// Horner kernels.
void reference_2d(const SplineData2D& spl, double x1, double x2, double& y, double& d1,
                  double& d2) {
  double x[2] = {x1, x2};
  int idx[2];
  double t[2];
  for (int j = 0; j < 2; ++j) {
    if (spl.periodic[j]) {
      const double period = (spl.num_points[j] - 1) * spl.h_step[j];
      double r = std::fmod(x[j] - spl.x_min[j], period);
      if (r < 0) r += period;
      x[j] = spl.x_min[j] + r;
    }
    const double xn = (x[j] - spl.x_min[j]) / spl.h_step[j];
    idx[j] = std::min(std::max(static_cast<int>(std::floor(xn)), 0), spl.num_points[j] - 2);
    t[j] = (xn - idx[j]) * spl.h_step[j];
  }
  const int o1 = spl.order[0], o2 = spl.order[1];
  const double* c = spl.coeff.data() + (o1 + 1) * (o2 + 1) * (idx[0] + spl.num_points[0] * idx[1]);
  y = d1 = d2 = 0.0;
  for (int k2 = 0; k2 <= o2; ++k2) {
    for (int k1 = 0; k1 <= o1; ++k1) {
      const double a = c[k1 + (o1 + 1) * k2];
      y += a * std::pow(t[0], k1) * std::pow(t[1], k2);
      if (k1 > 0) d1 += k1 * a * std::pow(t[0], k1 - 1) * std::pow(t[1], k2);
      if (k2 > 0) d2 += k2 * a * std::pow(t[0], k1) * std::pow(t[1], k2 - 1);
    }
  }
}

struct case_2d {
  std::array<int, 2> order;
  std::array<bool, 2> periodic;
};

std::string name_2d(const case_2d& c) {
  std::string s;
  for (int j = 0; j < 2; ++j) s += (c.periodic[j] ? "per" : "reg") + std::to_string(c.order[j]);
  return s;
}

class Spline2DTest : public ::testing::TestWithParam<case_2d> {
 protected:
  std::array<double, 2> lo_ = {0.0, -1.0};
  std::array<double, 2> hi() const {
    const case_2d c = GetParam();
    return {c.periodic[0] ? two_pi : 1.5, c.periodic[1] ? -1.0 + two_pi / 3 : 0.5};
  }
  std::array<int, 2> n_ = {48, 41};
};

// Samples of a product f(x1) g(x2): value and the gradient in the order
// (d/dx1, d/dx2); the Horner kernels agree with a direct sum over the cell,
// also outside a regular grid and for negative periodic coordinates.
TEST_P(Spline2DTest, ProductGradientAndCellSum) {
  const case_2d c = GetParam();
  const auto h = hi();
  auto f = [](double x) { return std::sin(x) + 2.0; };
  auto df = [](double x) { return std::cos(x); };
  auto g = [](double x) { return std::cos(3 * x) + 0.5 * std::sin(6 * x); };
  auto dg = [](double x) { return -3 * std::sin(3 * x) + 3 * std::cos(6 * x); };
  const auto y = sample_2d(lo_, h, n_, [&](double a, double b) { return f(a) * g(b); });
  SplineData2D spl;
  construct_splines_2d(lo_, h, y, n_, c.order, c.periodic, spl);

  const double tol = (c.order[0] == 3 || c.order[1] == 3) ? 1e-3 : kSmoothTol * 20;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u1(lo_[0], h[0]), u2(lo_[1], h[1]);
  for (int j = 0; j < 40; ++j) {
    const double x1 = u1(gen), x2 = u2(gen);
    double v;
    std::array<double, 2> dv;
    evaluate_splines_2d_der(spl, {x1, x2}, v, dv);
    EXPECT_NEAR(v, f(x1) * g(x2), tol);
    EXPECT_NEAR(dv[0], df(x1) * g(x2), 20 * tol);
    EXPECT_NEAR(dv[1], f(x1) * dg(x2), 20 * tol);
    EXPECT_EQ(evaluate_splines_2d(spl, {x1, x2}), v);
  }
  std::uniform_real_distribution<double> wide(-9.0, 9.0);
  for (int j = 0; j < 40; ++j) {
    const double x1 = wide(gen), x2 = wide(gen) / 4;
    double v, r, r1, r2;
    std::array<double, 2> dv;
    evaluate_splines_2d_der(spl, {x1, x2}, v, dv);
    reference_2d(spl, x1, x2, r, r1, r2);
    const double scale = 1.0 + std::abs(r);
    EXPECT_NEAR(v, r, 1e-12 * scale) << x1 << " " << x2;
    EXPECT_NEAR(dv[0], r1, 1e-10 * (1.0 + std::abs(r1)));
    EXPECT_NEAR(dv[1], r2, 1e-10 * (1.0 + std::abs(r2)));
  }
}

// A function constant along one dimension has an exactly zero derivative
// along it, on the order-5 path and on the general one.
TEST_P(Spline2DTest, ConstantAlongOneDimensionGivesExactZeroDerivative) {
  const case_2d c = GetParam();
  const auto h = hi();
  for (int constant_dim : {0, 1}) {
    SCOPED_TRACE("constant along dimension " + std::to_string(constant_dim + 1));
    const auto y = sample_2d(lo_, h, n_, [&](double a, double b) {
      const double x = constant_dim == 0 ? b : a;
      return 0.1 + std::sin(3 * x) / 3.0;
    });
    SplineData2D spl;
    construct_splines_2d(lo_, h, y, n_, c.order, c.periodic, spl);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-4.0, 8.0);
    std::vector<double> xs, ys(30), dys(60);
    for (int j = 0; j < 60; ++j) xs.push_back(u(gen));
    evaluate_splines_2d_many_der(spl, xs, ys, dys);
    for (int j = 0; j < 30; ++j) EXPECT_EQ(dys[2 * j + constant_dim], 0.0) << "point " << j;
  }
}

// The _many forms give exactly the single-point results.
TEST_P(Spline2DTest, ManyFormsMatchSinglePointForms) {
  const case_2d c = GetParam();
  const auto h = hi();
  const auto y = sample_2d(lo_, h, n_, [](double a, double b) { return std::cos(a - 2 * b); });
  SplineData2D spl;
  construct_splines_2d(lo_, h, y, n_, c.order, c.periodic, spl);
  const std::vector<double> xs = {0.3, -0.2, 5.9, 0.4, -7.0, 2.0, 1.5, -1.0};
  std::vector<double> ys(4), ys2(4), dys(8);
  evaluate_splines_2d_many(spl, xs, ys);
  evaluate_splines_2d_many_der(spl, xs, ys2, dys);
  for (int j = 0; j < 4; ++j) {
    double v;
    std::array<double, 2> dv;
    evaluate_splines_2d_der(spl, {xs[2 * j], xs[2 * j + 1]}, v, dv);
    EXPECT_EQ(ys[j], v);
    EXPECT_EQ(ys2[j], v);
    EXPECT_EQ(dys[2 * j], dv[0]);
    EXPECT_EQ(dys[2 * j + 1], dv[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(OrdersAndPeriodicity, Spline2DTest,
                         ::testing::Values(case_2d{{5, 5}, {true, true}},
                                           case_2d{{5, 5}, {false, true}},
                                           case_2d{{3, 4}, {true, false}},
                                           case_2d{{4, 5}, {false, false}},
                                           case_2d{{5, 3}, {true, true}}),
                         [](const auto& info) { return name_2d(info.param); });

// A copy is deep: it evaluates identically and survives the source.
TEST(Spline2D, CopyIsIndependentOfSource) {
  const std::array<int, 2> n = {20, 20};
  const auto y = sample_2d({0, 0}, {1, 1}, n, [](double a, double b) { return a * b + b; });
  SplineData2D spl;
  construct_splines_2d({0, 0}, {1, 1}, y, n, {5, 5}, {false, false}, spl);
  const double before = evaluate_splines_2d(spl, {0.31, 0.77});
  SplineData2D copy = spl;
  destroy_splines_2d(spl);
  EXPECT_TRUE(spl.coeff.empty());
  EXPECT_EQ(spl.num_points, n);
  EXPECT_EQ(evaluate_splines_2d(copy, {0.31, 0.77}), before);
  // Reconstruction into a used record replaces its coefficients.
  construct_splines_2d({0, 0}, {1, 1}, y, n, {3, 3}, {false, false}, copy);
  EXPECT_EQ(copy.coeff.size(), 16u * 400u);
}

TEST(Spline2D, TooFewSamplesStop) {
  expect_stop(
      [] {
        std::vector<double> y(10, 1.0);
        SplineData2D spl;
        construct_splines_2d({0, 0}, {1, 1}, y, {4, 4}, {3, 3}, {false, false}, spl);
      },
      "construct_splines_2d: y holds 10 values, the grid needs 16");
}

// The Fourier field's spline (order 5, periodic in theta and in one field
// period of phi) takes a packed SSE2 path for its value and gradient, and
// for its value alone, where the machine has one. It must give the bits of
// the portable code (and the value alone those of the value with the
// gradient) at every point: random points, every cell edge and its
// neighbouring doubles, the period boundaries, points and cell edges many
// periods away, and non-finite angles (which leave the packed path for the
// portable one).
TEST(Spline2D, PackedPathGivesTheBitsOfThePortableCode) {
  const int n = 41;
  const double nfp = 5.0;
  const std::array<double, 2> period = {two_pi, two_pi / nfp};
  std::vector<double> y(static_cast<std::size_t>(n) * n);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double theta = i * period[0] / (n - 1), phi = j * period[1] / (n - 1);
      y[i + static_cast<std::size_t>(n) * j] = 1.0 - 0.1 * std::cos(theta - nfp * phi) +
                                               0.02 * std::cos(2 * theta) +
                                               0.01 * std::cos(theta + 2 * nfp * phi);
    }
  }
  SplineData2D spl;
  construct_splines_2d({0.0, 0.0}, period, y, {n, n}, {5, 5}, {true, true}, spl);

  // Coordinates of one dimension worth probing.
  const double inf = std::numeric_limits<double>::infinity();
  auto probes = [&](double p) {
    const double h = p / (n - 1);
    std::vector<double> x = {
        0.0,     -0.0,  std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300, 1e15,
        -1e-300, 1e-300};
    for (int k = -2 * (n - 1); k <= 3 * (n - 1); ++k) {
      const double edge = k * h;
      x.insert(x.end(), {edge, std::nextafter(edge, inf), std::nextafter(edge, -inf)});
    }
    // Cell edges many periods away, where a field line followed over
    // several turns evaluates the field.
    for (const int turns : {-37, -5, 4, 29}) {
      for (int k = 0; k < n; k += 3) {
        const double edge = turns * p + k * h;
        x.insert(x.end(), {edge, std::nextafter(edge, inf), std::nextafter(edge, -inf)});
      }
    }
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> within(-3 * p, 3 * p);
    for (int k = 0; k < 200; ++k) x.push_back(within(random));
    std::uniform_real_distribution<double> far(-60 * p, 60 * p);
    for (int k = 0; k < 200; ++k) x.push_back(far(random));
    return x;
  };
  const std::vector<double> thetas = probes(period[0]), phis = probes(period[1]);
  auto same_bits = [](double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
  };
  int compared = 0;
  for (std::size_t i = 0; i < thetas.size(); ++i) {
    // Every theta with every 7th phi, and every phi with every 7th theta.
    for (std::size_t j = 0; j < phis.size(); ++j) {
      if (i % 7 != 0 && j % 7 != 0) continue;
      const std::array<double, 2> x = {thetas[i], phis[j]};
      double packed, portable;
      std::array<double, 2> d_packed, d_portable;
      evaluate_splines_2d_der(spl, x, packed, d_packed);
      evaluate_splines_2d_der_scalar(spl, x, portable, d_portable);
      const bool same = same_bits(packed, portable) && same_bits(d_packed[0], d_portable[0]) &&
                        same_bits(d_packed[1], d_portable[1]);
      EXPECT_TRUE(same) << "theta = " << x[0] << ", phi = " << x[1] << ": " << packed << " "
                        << d_packed[0] << " " << d_packed[1] << " vs " << portable << " "
                        << d_portable[0] << " " << d_portable[1];
      // The value alone, packed and portable, is the value of the gradient's
      // evaluation.
      const double value = evaluate_splines_2d(spl, x);
      const double value_portable = evaluate_splines_2d_scalar(spl, x);
      EXPECT_TRUE(same_bits(value, portable) && same_bits(value_portable, portable))
          << "theta = " << x[0] << ", phi = " << x[1] << ": " << value << " " << value_portable
          << " vs " << portable;
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000);
}

// ---------------------------------------------------------------------------
// 3D
// ---------------------------------------------------------------------------

// Samples of f(x1) g(x2) h(x3): gradient and second derivatives in the order
// d11, d12, d13, d22, d23, d33, and the value forms agree exactly.
TEST(Spline3D, ProductDerivatives) {
  const std::array<double, 3> lo = {0.0, 0.0, -1.0};
  const std::array<double, 3> hi = {1.0, two_pi, -1.0 + pi};
  const std::array<int, 3> n = {24, 50, 40};
  auto f = [](double x, int d) { return d == 0 ? std::exp(x) : std::exp(x); };
  auto g = [](double x, int d) {
    return d == 0 ? std::sin(x) : d == 1 ? std::cos(x) : -std::sin(x);
  };
  auto hh = [](double x, int d) {
    return d == 0 ? std::cos(2 * x) : d == 1 ? -2 * std::sin(2 * x) : -4 * std::cos(2 * x);
  };
  const auto y = sample_3d(
      lo, hi, n, [&](double a, double b, double c) { return f(a, 0) * g(b, 0) * hh(c, 0); });
  for (std::array<int, 3> order : {std::array<int, 3>{5, 5, 5}, std::array<int, 3>{4, 5, 3}}) {
    SCOPED_TRACE("orders " + std::to_string(order[0]) + std::to_string(order[1]) +
                 std::to_string(order[2]));
    SplineData3D spl;
    construct_splines_3d(lo, hi, y, n, order, {false, true, true}, spl);
    const double tol = order[2] == 3 ? 2e-3 : 1e-5;
    for (std::array<double, 3> x :
         {std::array<double, 3>{0.33, 1.2, -0.5}, std::array<double, 3>{0.91, 5.5, 1.9},
          std::array<double, 3>{0.05, -2.0, 3.0}}) {
      double v;
      std::array<double, 3> dv;
      std::array<double, 6> d2v;
      evaluate_splines_3d_der2(spl, x, v, dv, d2v);
      const double F = f(x[0], 0), G = g(x[1], 0), H = hh(x[2], 0);
      const double F1 = f(x[0], 1), G1 = g(x[1], 1), H1 = hh(x[2], 1);
      const double F2 = f(x[0], 2), G2 = g(x[1], 2), H2 = hh(x[2], 2);
      EXPECT_NEAR(v, F * G * H, tol);
      EXPECT_NEAR(dv[0], F1 * G * H, 10 * tol);
      EXPECT_NEAR(dv[1], F * G1 * H, 10 * tol);
      EXPECT_NEAR(dv[2], F * G * H1, 10 * tol);
      const double expected2[6] = {F2 * G * H, F1 * G1 * H, F1 * G * H1,
                                   F * G2 * H, F * G1 * H1, F * G * H2};
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(d2v[k], expected2[k], 200 * tol) << "k = " << k;

      double v1;
      std::array<double, 3> dv1;
      evaluate_splines_3d_der(spl, x, v1, dv1);
      EXPECT_EQ(v1, v);
      EXPECT_EQ(dv1, dv);
      EXPECT_EQ(evaluate_splines_3d(spl, x), v);
      std::vector<double> ys(1), dys(3), d2ys(6);
      evaluate_splines_3d_many_der2(spl, x, ys, dys, d2ys);
      EXPECT_EQ(ys[0], v);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(dys[k], dv[k]);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(d2ys[k], d2v[k]);
    }
  }
}

// Samples of x1 only: the derivatives along x2 and x3 and every mixed
// second derivative are exactly zero, and d11 is the one-dimensional second
// derivative.
TEST(Spline3D, FunctionOfFirstCoordinateOnly) {
  const std::array<double, 3> lo = {0.0, 0.0, 0.0};
  const std::array<double, 3> hi = {2.0, two_pi, 1.0};
  const std::array<int, 3> n = {15, 12, 9};
  auto f = [](double x) { return std::sin(2 * x) + 0.3 * x; };
  const auto y = sample_3d(lo, hi, n, [&](double a, double, double) { return f(a); });
  SplineData3D spl;
  construct_splines_3d(lo, hi, y, n, {5, 4, 3}, {false, true, false}, spl);
  std::vector<double> y1d;
  for (double x : grid_1d(0.0, 2.0, 15)) y1d.push_back(f(x));
  SplineData1D spl1;
  construct_splines_1d(0.0, 2.0, y1d, 5, false, spl1);
  // The same spline by another route: value and derivatives 1 and 2, the
  // rounding growing by about 1/h with each derivative.
  const double same_spline[3] = {1e-13, 1e-11, 1e-9};
  for (std::array<double, 3> x :
       {std::array<double, 3>{0.37, 2.0, 0.4}, std::array<double, 3>{1.99, -3.0, 1.2},
        std::array<double, 3>{2.3, 7.0, -0.1}}) {
    double v;
    std::array<double, 3> dv;
    std::array<double, 6> d2v;
    evaluate_splines_3d_der2(spl, x, v, dv, d2v);
    EXPECT_EQ(dv[1], 0.0);
    EXPECT_EQ(dv[2], 0.0);
    for (int k : {1, 2, 3, 4, 5}) EXPECT_EQ(d2v[k], 0.0) << "k = " << k;
    double w, dw, d2w;
    evaluate_splines_1d_der2(spl1, x[0], w, dw, d2w);
    EXPECT_NEAR(v, w, same_spline[0]);
    EXPECT_NEAR(dv[0], dw, same_spline[1]);
    EXPECT_NEAR(d2v[0], d2w, same_spline[2]);
  }
}

TEST(Spline3D, DispPrintsSevenLines) {
  SplineData3D spl;
  spl.order = {5, 3, 4};
  spl.num_points = {3, 5, 2};
  spl.periodic = {true, false, true};
  spl.h_step = {0.5, 1.0, 2.0};
  ::testing::internal::CaptureStdout();
  disp_3d(spl);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string one = format_real(1.0), zero = format_real(0.0);
  const std::string expected =
      " SplineData3D\n"
      "   order = 5 3 4\n"
      "   num_points = 3 5 2\n"
      "   periodic = T F T\n"
      "   x_min = " +
      zero + " " + zero + " " + zero + "\n" + "   x_max = " + one + " " + format_real(4.0) + " " +
      format_real(2.0) + "\n" + "   h_step = " + format_real(0.5) + " " + one + " " +
      format_real(2.0) + "\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace quor
