/*
 * Tests of the eta and phi grids and their quadratures: the eta grid is checked against exact
 * values and its trapezoidal rule in t against a constant, a linear and a singular integrand, bad
 * grids against the exact stop messages, and dense grids whose last point rounds to eta_b. The
 * cosine phi grid is checked for exact end points, clustering at both maxima and its integrals of
 * 1 and cos.
 */
#include "shaing_callen/shaing_callen_integration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "child_process.h"
#include "closeness.h"
#include "expect_stop.h"

namespace quor {
namespace {

using quor::testing::expect_stop_after_output;

TEST(EtaGrid, IsUniformInTheFourthRootOfTheDistanceToEtaB) {
  // eta_b = 1, n_eta = 4: t = 1, 0.75, 0.5, 0.25 (the final 0 dropped), so eta = 1 - t^4 gives
  // exactly the four values below.
  const std::vector<double> eta = get_eta_integration_grid(1.0, 4);
  const std::vector<double> expected = {0.0, 0.68359375, 0.9375, 0.99609375};
  ASSERT_EQ(eta.size(), expected.size());
  for (std::size_t i = 0; i < eta.size(); ++i) EXPECT_DOUBLE_EQ(eta[i], expected[i]) << i;

  const double eta_b = 0.37;
  const std::vector<double> g = get_eta_integration_grid(eta_b, 50);
  ASSERT_EQ(g.size(), 50u);
  EXPECT_NEAR(g.front(), 0.0, 1e-16);
  // The last point lies eta_b n^-4 below eta_b, never on it.
  EXPECT_NEAR(g.back(), eta_b * (1.0 - std::pow(50.0, -4.0)), 1e-16);
  for (std::size_t i = 1; i < g.size(); ++i) EXPECT_LT(g[i - 1], g[i]);
}

TEST(EtaGrid, TrapezoidalRuleInT) {
  // Traced: the weights sum to 6.25; less half the first term, 2, this leaves 4.25, times
  // eta_b^(1/4) / n = 1/4 gives 1.0625.
  const std::vector<double> eta = get_eta_integration_grid(1.0, 4);
  // Weights 4, 1.6875, 0.5, 0.0625 on 1/4: the exact integral is 1.
  EXPECT_NEAR(integrate_over_eta_grid(eta, std::vector<double>(4, 1.0)), 1.0625,
              testing::tol::last_bits);

  // Converges to int_0^eta_b eta d eta = eta_b^2 / 2, second order in 1/n.
  const double eta_b = 0.8;
  double previous_error = 0.0;
  for (int n : {50, 100, 200}) {
    const std::vector<double> g = get_eta_integration_grid(eta_b, n);
    const double error = std::abs(integrate_over_eta_grid(g, g) - 0.5 * eta_b * eta_b);
    if (previous_error > 0.0) {
      // Doubling n should shrink the error about fourfold, as a second-order rule does.
      EXPECT_NEAR(previous_error / error, 4.0, 0.2) << n;
    }
    previous_error = error;
  }

  // An integrand infinite at eta_b stays finite: the grid never reaches it.
  std::vector<double> singular(eta.size());
  // At the last point 1 - eta = 0.00390625, so the largest sample is only 16.
  for (std::size_t k = 0; k < eta.size(); ++k) singular[k] = 1.0 / std::sqrt(1.0 - eta[k]);
  EXPECT_TRUE(std::isfinite(integrate_over_eta_grid(eta, singular)));
}

TEST(EtaGrid, SlightlyNegativeFirstPointPasses) {
  std::vector<double> eta = get_eta_integration_grid(1.0, 4);
  // -1e-16 lies within the allowed -1e-15 eta_b; eta_b is rebuilt from the unchanged last point,
  // so the result equals that of the unaltered grid.
  eta[0] = -1e-16;
  EXPECT_NEAR(integrate_over_eta_grid(eta, std::vector<double>(4, 1.0)), 1.0625,
              testing::tol::last_bits);
}

struct eta_stop_case {
  const char* name;
  std::vector<double> eta;
  std::vector<double> f;
  std::string out;
};

TEST(EtaGrid, BadGridsStopWithTheirMessages) {
  std::vector<double> negative = get_eta_integration_grid(1.0, 4);
  // -1e-14 is ten times below the allowed -1e-15 for eta_b = 1.
  negative[0] = -1e-14;
  // maximum_inside rebuilds eta_b = 81/80 * 0.5 = 0.50625 from its last point, below its 0.9.
  const std::vector<eta_stop_case> cases = {
      {"one_point",
       {0.0},
       {1.0},
       " Error in integrate_over_eta_grid: need at least 2 eta points.\n"},
      {"size_mismatch",
       {0.0, 0.9375},
       {1.0},
       " Error in integrate_over_eta_grid: size mismatch between eta_grid and integrand.\n"},
      {"maximum_inside",
       {0.0, 0.9, 0.5},
       {1.0, 1.0, 1.0},
       " Error in integrate_over_eta_grid: reconstructed eta_b not larger than all eta_grid.\n"
       " eta_b = 5.0624999999999998E-01, max(eta_grid) = 9.0000000000000002E-01\n"},
      {"negative_point", negative, std::vector<double>(4, 1.0),
       " Error in integrate_over_eta_grid: eta_grid must be non-negativ.\n"
       " eta_grid = -1.0000000000000000E-14 6.8359375000000000E-01 9.3750000000000000E-01 "
       "9.9609375000000000E-01\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must print exactly its expected text before stopping.
    expect_stop_after_output([&] { integrate_over_eta_grid(c.eta, c.f); },
                             quor::testing::exactly(c.out));
  }
}

TEST(EtaGrid, CheckAloneRefusesTheSameGrids) {
  expect_stop_after_output(
      [] {
        check_eta_integration_grid(std::vector<double>{0.0, 0.9, 0.5});
      },
      "reconstructed eta_b not larger than all eta_grid.");
  // A grid from get_eta_integration_grid gives back its own eta_b.
  EXPECT_DOUBLE_EQ(check_eta_integration_grid(get_eta_integration_grid(2.0, 100)), 2.0);
}

// From n of about 10^4 on, the last point eta_b (1 - n^-4) and the factor
// n^4 / (n^4 - 1) of the reconstruction both round to eta_b and 1: the
// reconstructed eta_b equals the last points, whose weights are zero.
TEST(EtaGrid, DenseGridsIntegrate) {
  for (const double eta_b : {1.0, 2.0, 0.37}) {
    for (const int n : {9000, 9800, 10000, 100000, 1000000}) {
      SCOPED_TRACE("eta_b " + std::to_string(eta_b) + " n " + std::to_string(n));
      const std::vector<double> g = get_eta_integration_grid(eta_b, n);
      // Even where the last point and eta_b coincide, the rebuilt eta_b stays within a few
      // roundings.
      EXPECT_NEAR(check_eta_integration_grid(g), eta_b, 4e-16 * eta_b);
      // int_0^eta_b eta d eta; the rule misses (8/3) n^-2 of it.
      const double exact = 0.5 * eta_b * eta_b;
      // A bound of 3 n^-2 relative covers the (8/3) n^-2 the rule misses.
      EXPECT_NEAR(integrate_over_eta_grid(g, g), exact, 3.0 / (double(n) * n) * exact);
    }
  }
}

TEST(EtaGrid, TooFewPointsStopInLinspace) {
  // n_eta = 0 asks linspace for a single point, which it refuses.
  expect_stop_after_output([] { get_eta_integration_grid(1.0, 0); },
                           quor::testing::exactly(" Error in linspace: n must be at least 2.\n"));
}

TEST(PhiGrid, CosineGridBetweenTheMaxima) {
  fieldline_t line;
  line.phi_max = {-0.3, 1.1};
  const std::vector<double> phi = get_phi_integration_grid(line);
  ASSERT_EQ(phi.size(), 200u);
  // Exact equality holds because the end points are pinned after the cosine formula.
  EXPECT_EQ(phi.front(), -0.3);
  EXPECT_EQ(phi.back(), 1.1);
  for (std::size_t i = 1; i < phi.size(); ++i) EXPECT_LT(phi[i - 1], phi[i]);
  // Clustered towards both ends.
  EXPECT_LT(phi[1] - phi[0], phi[100] - phi[99]);
  EXPECT_LT(phi[199] - phi[198], phi[100] - phi[99]);

  // Trapezoids on the 200 points of the grid.
  const double phi_grid_quadrature = 1e-4;
  // The integral of 1 is the length 1.1 - (-0.3) = 1.4.
  const double length = integrate_over_phi_grid(phi, std::vector<double>(phi.size(), 1.0));
  EXPECT_NEAR(length, 1.4, phi_grid_quadrature);
  // A smooth integrand: int_{-0.3}^{1.1} cos(phi) dphi.
  std::vector<double> f(phi.size());
  for (std::size_t i = 0; i < phi.size(); ++i) f[i] = std::cos(phi[i]);
  EXPECT_NEAR(integrate_over_phi_grid(phi, f), std::sin(1.1) - std::sin(-0.3), phi_grid_quadrature);

  // n_phi sets the point count directly.
  EXPECT_EQ(get_phi_integration_grid(line, 7).size(), 7u);
}

TEST(PhiGrid, MismatchedIntegrandStopsInTheTrapezoidalSum) {
  fieldline_t line;
  line.phi_max = {0.0, 1.0};
  expect_stop_after_output(
      [&] {
        const std::vector<double> phi = get_phi_integration_grid(line, 10);
        // 9 samples on a 10-point grid are passed on to sum_trapez_1d, which stops on the length
        // mismatch.
        integrate_over_phi_grid(phi, std::vector<double>(9, 1.0));
      },
      "Error in sum_trapez_1d: x and y need to have same length!");
}

}  // namespace
}  // namespace quor
