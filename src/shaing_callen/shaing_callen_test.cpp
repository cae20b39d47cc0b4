#include "shaing_callen/shaing_callen.h"

#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "closeness.h"
#include "expect_stop.h"
#include "field/error_handling.h"
#include "fieldline/fieldline_integrals.h"
#include "fieldline/fieldline_integrands.h"
#include "fieldline/make_fieldline.h"
#include "fieldline/tiled_flock.h"
#include "shaing_callen/shaing_callen_integration.h"
#include "shaing_callen/shaing_callen_wrappers.h"
#include "test_fields.h"
#include "utils/constants.h"
#include "utils/integrate.h"
#include "utils/utils.h"

namespace quor {
namespace {

namespace tol = quor::testing::tol;

constexpr double boundary_factor = 0.9999999999999996;

// B = b0 (1 - mirror cos(nfp phi) + helical cos(theta - nfp phi)): a mirror
// field whose maxima lie at phi = +-pi/nfp on every line when helical = 0.
class mirror_field final : public field_t {
 public:
  double b0 = 1.0, mirror = 0.1, helical = 0.0, nfp = 5.0;
  double b_theta = 0.2, b_phi = 1.5;
  bool announce = false;  // prints a line at every evaluation of B

  B_and_gradient compute_B_and_dB_dx(double theta, double phi) const override {
    const double h = theta - nfp * phi;
    const double b = b0 * (1.0 - mirror * std::cos(nfp * phi) + helical * std::cos(h));
    return {b,
            {0.0, -b0 * helical * std::sin(h),
             b0 * (mirror * nfp * std::sin(nfp * phi) + helical * nfp * std::sin(h))}};
  }
  double compute_B_mod(double theta, double phi) const override {
    if (announce) std::puts("B evaluated");
    return compute_B_and_dB_dx(theta, phi).B;
  }
  B_sqrtg_and_gradient compute_B_sqrtg_dB_dx(double theta, double phi) const override {
    const auto g = compute_B_and_dB_dx(theta, phi);
    return {g.B, 1.0, g.dB_dx};
  }
  double rel_accuracy_B() const override { return 1e-12; }
  covariant_components get_covariant_components() const override { return {b_theta, b_phi}; }
  double compute_nabla_s(double, double) const override { return 1.0; }
  std::unique_ptr<field_t> clone() const override { return std::make_unique<mirror_field>(*this); }
};

// A flock of n lines of the mirror field with M = 0, N = nfp (lines start on
// phi = 0), bounded by the maxima at +-pi/nfp, integrals computed.
flock_of_fieldlines_t mirror_flock(const mirror_field& field, int n, double iota = 0.42) {
  flock_of_fieldlines_t flock;
  flock.iota = iota;
  flock.m_pol = 0.0;
  flock.n_tor = field.nfp;
  flock.nfp = field.nfp;
  const double b_max = field.b0 * (1.0 + field.mirror + field.helical);
  flock.eta_b = boundary_factor / b_max;
  for (int i = 0; i < n; ++i) {
    fieldline_t line;
    line.xi_0 = i * two_pi / n;
    line.theta_0 = line.xi_0;
    line.iota = iota;
    line.phi_max = {-pi / field.nfp, pi / field.nfp};
    line.b_max = {b_max, b_max};
    line.eta_b = flock.eta_b;
    calc_fieldline_integrals(field, line);
    flock.fieldlines.push_back(line);
  }
  return flock;
}

// A flock of a constant field b0 whose lower maxima phi_1 = s xi_0 + 0.1 sin xi_0
// - 1 move with the label (M = 1, N = 0); integrals exact.
flock_of_fieldlines_t constant_flock(double b0, int n, double eta_b, double nfp = 3.0) {
  flock_of_fieldlines_t flock;
  flock.iota = 0.37;
  flock.m_pol = 1.0;
  flock.n_tor = 0.0;
  flock.nfp = nfp;
  flock.eta_b = eta_b;
  for (int i = 0; i < n; ++i) {
    fieldline_t line;
    line.xi_0 = i * two_pi / n;
    line.phi_0 = line.xi_0 / nfp;
    line.iota = flock.iota;
    line.phi_max = {line.xi_0 / nfp + 0.1 * std::sin(line.xi_0) - 1.0, line.xi_0 / nfp + 0.8};
    line.b_max = {b0, b0};
    line.eta_b = eta_b;
    const double length = line.phi_max[1] - line.phi_max[0];
    line.integral_one_over_b_squared = length / (b0 * b0);
    flock.fieldlines.push_back(line);
  }
  return flock;
}

// The trapezoidal rule in t = (eta_b - eta)^(1/4) written out independently:
// int f d eta = int f 4 t^3 dt, uniform t from eta_b^(1/4) down to 0, the end
// term at t = 0 vanishing.
double trapezoid_in_t(double eta_b, const std::vector<double>& eta,
                      const std::function<double(double)>& f) {
  const double n = static_cast<double>(eta.size());
  const double h = std::pow(eta_b, 0.25) / n;
  double sum = 0.0;
  for (std::size_t i = 0; i < eta.size(); ++i) {
    const double t = std::pow(eta_b, 0.25) * (1.0 - static_cast<double>(i) / n);
    const double term = f(eta[i]) * 4.0 * t * t * t;
    sum += i == 0 ? 0.5 * term : term;
  }
  return h * sum;
}

TEST(PeriodicDerivative, CentralDifferencesOfASine) {
  const int n = 64;
  const std::vector<double> x = linspace(0.0, two_pi, n, /*endpoint=*/false);
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) y[i] = std::sin(x[i]);
  const std::vector<double> d = calc_periodic_dydx(x, y);
  const double h = x[1] - x[0];
  for (int i = 0; i < n; ++i) {
    // Exactly cos x sin(h)/h, up to rounding.
    EXPECT_NEAR(d[i], std::cos(x[i]) * std::sin(h) / h, tol::short_sums) << i;
    EXPECT_NEAR(d[i], std::cos(x[i]), 2e-3) << i;
  }
  // Four points are enough.
  const std::vector<double> x4 = linspace(0.0, two_pi, 4, false);
  const std::vector<double> d4 = calc_periodic_dydx(x4, std::vector<double>{0.0, 1.0, 0.0, -1.0});
  EXPECT_NEAR(d4[0], 1.0 / (pi / 2.0), tol::last_bits);
  EXPECT_NEAR(d4[1], 0.0, tol::last_bits);
}

TEST(PeriodicDerivative, RefusesBadLabels) {
  struct stop_case {
    const char* name;
    std::vector<double> x;
    std::string out_start;
  };
  const std::vector<stop_case> cases = {
      {"two_points", linspace(0.0, two_pi, 2, false),
       " calc_periodic_dydx needs n > 3 points!\n provided n: 2\n"},
      {"three_points", linspace(0.0, two_pi, 3, false),
       " calc_periodic_dydx needs n > 3 points!\n provided n: 3\n"},
      {"period_repeated", linspace(0.0, two_pi, 8), " Input x has wrong endpoints!\n"},
      {"not_equidistant", {0.0, 1.0, 2.5, 3.0, 4.0}, " Input x has to be equidistant!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> y(c.x.size(), 1.0);
    quor::testing::expect_stop_after_output([&] { calc_periodic_dydx(c.x, y); },
                                            quor::testing::starting_with(c.out_start));
  }
}

TEST(BounceIntegrals, RememberedFieldGivesTheSameBits) {
  mirror_field field;
  field.helical = 0.03;
  const auto flock = mirror_flock(field, 4);
  const fieldline_t& line = flock.fieldlines[1];
  const std::vector<double> eta = get_eta_integration_grid(flock.eta_b, 40);
  const std::vector<double> cached = calc_avg_lambda_over_b_squared(field, line, eta);
  for (std::size_t k = 0; k < eta.size(); ++k) {
    const shaing_callen_context context{field, line, eta[k]};
    const double direct = integrate_1d_substituted(
        [&](double phi) { return wrapper_lambda_over_b_squared(context, phi); }, line.phi_max[0],
        line.phi_max[1]);
    EXPECT_EQ(cached[k], direct) << k;
  }

  // Most eta reuse the nodes of the first: far fewer than 122 evaluations each.
  bounce_integrals_along_line integrals(field, line);
  for (double e : eta) integrals.integrate(e);
  EXPECT_LT(integrals.evaluations(), 122 * 40 / 4);
  EXPECT_GE(integrals.evaluations(), 122);
}

TEST(BounceIntegrals, FieldAlongLineRemembersEveryAbscissa) {
  mirror_field field;
  field.helical = 0.03;
  fieldline_t line;
  line.iota = 0.4;
  line.theta_0 = 0.2;
  field_along_line along(field, line);
  // More abscissae than the initial table holds, asked twice in another order.
  std::vector<double> phi;
  for (int i = 0; i < 3000; ++i) phi.push_back(-0.6 + 1.2 * i / 2999.0);
  for (double p : phi) EXPECT_EQ(along.B(p), field.compute_B_mod(line.get_theta_scalar(p), p));
  along.restart();
  for (auto it = phi.rbegin(); it != phi.rend(); ++it) {
    EXPECT_EQ(along.B(*it), field.compute_B_mod(line.get_theta_scalar(*it), *it));
  }
  EXPECT_EQ(along.evaluations(), 3000);
  // The order of first use is kept; a NaN abscissa is evaluated every time.
  along.restart();
  EXPECT_EQ(along.index_of(phi[0]), 0u);
  EXPECT_EQ(along.index_of(phi[1]), 1u);
  EXPECT_EQ(along.index_of(phi[2999]), 2999u);
  EXPECT_TRUE(std::isnan(along.B(std::nan(""))));
  EXPECT_TRUE(std::isnan(along.B(std::nan(""))));
  EXPECT_EQ(along.evaluations(), 3002);
}

TEST(BounceIntegrals, NegativePitchAtACommonNodeStopsWhenTheQuadratureReachesIt) {
  // The first integral (eta = 0) records the nodes; eta = 2/b0 then makes
  // 1 - eta B negative on most of them: the stop reports the node the
  // quadrature asks for first, as the direct integrand would.
  mirror_field field;
  const auto flock = mirror_flock(field, 4);
  const fieldline_t& line = flock.fieldlines[0];
  const auto direct = quor::testing::run_in_child([&] {
    const shaing_callen_context context{field, line, 2.0};
    integrate_1d_substituted(
        [&](double phi) { return wrapper_lambda_over_b_squared(context, phi); }, line.phi_max[0],
        line.phi_max[1]);
  });
  const auto remembered = quor::testing::expect_stop_after_output(
      [&] {
        bounce_integrals_along_line integrals(field, line);
        integrals.integrate(0.0);
        integrals.integrate(2.0);
      },
      "Square of pitch parameter (1 - B*eta) is negative!");
  EXPECT_EQ(remembered.out, direct.out);
}

TEST(TrappedFraction, ConstantFieldMatchesItsClosedForm) {
  // <B^2>/<lambda> = B^2 / sqrt(1 - eta B) for constant B.
  const double b0 = 1.7;
  const double eta_b = boundary_factor / b0;
  mirror_field field;
  field.b0 = b0;
  field.mirror = 0.0;
  auto flock = mirror_flock(field, 4);
  const int n_eta = 64;
  const double f_t = calc_trapped_fraction(flock, field, n_eta);
  const std::vector<double> eta = get_eta_integration_grid(eta_b, n_eta);
  const double expected = 1.0 - 0.75 * trapezoid_in_t(eta_b, eta, [&](double e) {
                                  return e * b0 * b0 / std::sqrt(1.0 - e * b0);
                                });
  EXPECT_NEAR(f_t, expected, 1e-7);
  // And the rule converges to the exact f_t = 1.5 sqrt(u) - 0.5 u^1.5, u = 1 - eta_b B ~ 0.
  EXPECT_NEAR(f_t, 0.0, 1e-3);
}

TEST(TrappedFraction, MatchesAnIndependentQuadratureForAPhiOnlyField) {
  // All lines alike: <B^2>/<lambda>(eta) = L / int sqrt(1 - eta B)/B^2 dphi over
  // one line, here from a fixed 400-point Gauss-Legendre rule per half line.
  mirror_field field;
  field.mirror = 0.15;
  const auto flock = mirror_flock(field, 6);
  const int n_eta = 80;
  const double f_t = calc_trapped_fraction(flock, field, n_eta);

  gsl_integration_glfixed_table* table = gsl_integration_glfixed_table_alloc(400);
  const double half = pi / field.nfp;
  const std::vector<double> eta = get_eta_integration_grid(flock.eta_b, n_eta);
  const double reference =
      1.0 - 0.75 * trapezoid_in_t(flock.eta_b, eta, [&](double e) {
              // Substitution phi = half (1 - u^2) on [0, half] clusters nodes at the maximum.
              struct params {
                const mirror_field* f;
                double eta;
                double half;
              } p{&field, e, half};
              gsl_function g;
              g.function = [](double u, void* v) {
                const auto* q = static_cast<params*>(v);
                const double phi = q->half * (1.0 - u * u);
                const double b = q->f->compute_B_mod(0.0, phi);
                return std::sqrt(1.0 - q->eta * b) / (b * b) * 2.0 * q->half * u;
              };
              g.params = &p;
              const double bounce = 2.0 * gsl_integration_glfixed(&g, 0.0, 1.0, table);
              return e * (2.0 * half) / bounce;
            });
  gsl_integration_glfixed_table_free(table);
  EXPECT_GT(f_t, 0.1);
  EXPECT_NEAR(f_t, reference, tol::quadrature * std::abs(reference));
}

// f_t of a flock against the same formula with the surface averages taken
// over a regular grid of the angles (weight 1/B^2, Boozer), on the flock's
// eta grid: the two differ only in how the surface is sampled.
TEST(TrappedFraction, TiledFlockOfADoubleMaximumMatchesTheGridAverage) {
  // The maximum of every period split into two of the same height, tilted
  // by less than the tolerance of the pick (see tiled_flock_test.cpp): the
  // library's flock leaves a third of the lines in no well.
  quor::testing::harmonic_field_t field(
      {{0, 0, 1.0}, {0, 5, -0.1}, {0, 10, -0.05}, {0, 10, 0.0, 2e-4}, {1, 0, -0.002}});
  field.accuracy = 1e-3;
  const int n_eta = 200;
  set_unsafe_mode(true);
  flock_of_fieldlines_t untiled, tiled;
  make_flock_of_fieldlines(untiled, 60, 0.87, field, 0, 5, 5);
  const tiled_flock_result r = make_tiled_flock_of_fieldlines(tiled, 60, 0.87, field, 0, 5, 5);
  set_unsafe_mode(false);
  ASSERT_GT(r.n_moved, 0);

  constexpr int n_grid = 256;
  std::vector<double> b;
  for (int j = 0; j < n_grid; ++j)
    for (int k = 0; k < n_grid; ++k)
      b.push_back(field.compute_B_mod(two_pi * j / n_grid, two_pi / 5.0 * k / n_grid));
  auto average = [&](const std::function<double(double)>& f) {
    double num = 0.0, den = 0.0;
    for (double x : b) {
      num += f(x) / (x * x);
      den += 1.0 / (x * x);
    }
    return num / den;
  };
  const double b_squared = average([](double x) { return x * x; });
  auto grid_f_t = [&](double eta_b) {
    const std::vector<double> eta = get_eta_integration_grid(eta_b, n_eta);
    return 1.0 - 0.75 * trapezoid_in_t(eta_b, eta, [&](double e) {
                   return e * b_squared / average([&](double x) { return std::sqrt(1.0 - e * x); });
                 });
  };
  const double tiled_f_t = calc_trapped_fraction(tiled, field, n_eta);
  const double library_f_t = calc_trapped_fraction(untiled, field, n_eta);
  EXPECT_NEAR(tiled_f_t, grid_f_t(tiled.eta_b), 1e-6);
  // The stretches in no well are trapped-particle regions the library's
  // flock does not see.
  EXPECT_GT(std::abs(library_f_t - grid_f_t(untiled.eta_b)), 1e-2);
}

TEST(LambdaLc, IsTheTrappedFractionTimesTheGeometricFactor) {
  mirror_field field;
  const auto flock = mirror_flock(field, 4);
  const double f_t = calc_trapped_fraction(flock, field, 30);
  const double dr = 0.8;
  const double factor =
      (field.b_phi * 0.0 + field.b_theta * field.nfp) / (0.0 * flock.iota - field.nfp) * dr;
  const double lambda_lc = calc_lambda_lc(flock, field, 30, dr);
  EXPECT_DOUBLE_EQ(lambda_lc, factor * f_t);
  // Linear in dr_datheta: exactly for a power-of-two factor, to rounding otherwise.
  EXPECT_EQ(calc_lambda_lc(flock, field, 30, -2.0 * dr), -2.0 * lambda_lc);
  EXPECT_DOUBLE_EQ(calc_lambda_lc(flock, field, 30, 3.0 * dr), 3.0 * lambda_lc);
  EXPECT_EQ(calc_lambda_lc(flock, field, 30, 0.0), 0.0);
}

// Dense eta grids, whose last points round to eta_b, give the converged
// values of the coarser ones.
TEST(LambdaLc, DenseEtaGridsConverge) {
  mirror_field field;
  field.mirror = 0.15;
  const auto flock = mirror_flock(field, 4);
  const double lambda_lc = calc_lambda_lc(flock, field, 2000, 1.0);
  const double remainder = get_non_omnigenous_remainder(flock, field, 2000, 1.0);
  for (const int n_eta : {10000, 30000}) {
    SCOPED_TRACE(n_eta);
    EXPECT_NEAR(calc_lambda_lc(flock, field, n_eta, 1.0), lambda_lc, 1e-6 * std::abs(lambda_lc));
    EXPECT_NEAR(get_non_omnigenous_remainder(flock, field, n_eta, 1.0), remainder,
                1e-6 * std::abs(lambda_lc));
  }
}

TEST(Remainder, ConstantFieldReducesToTheTrappedFraction) {
  // With constant B, lambda/lambda_max = 1, so C(eta) = A and
  // A - 3/4 G = A f_t: remainder = -A f_t nfp / (M iota - N) (iota B_theta + B_phi) dr.
  const double b0 = 1.3, nfp = 3.0;
  mirror_field field;
  field.b0 = b0;
  field.mirror = 0.0;
  const int n = 16;
  const auto flock = constant_flock(b0, n, 0.5 / b0, nfp);
  const double dr = 0.7;
  const int n_eta = 40;

  double sum_l_dphi = 0.0, sum_l = 0.0;
  const double h = two_pi / n;
  for (int i = 0; i < n; ++i) {
    const auto& line = flock.fieldlines[i];
    const double xi_next = (i + 1) * h, xi_prev = (i - 1) * h;
    const double dphi = 1.0 / nfp + 0.1 * (std::sin(xi_next) - std::sin(xi_prev)) / (2.0 * h);
    const double length = line.phi_max[1] - line.phi_max[0];
    sum_l_dphi += length * dphi;
    sum_l += length;
  }
  const double a = sum_l_dphi / sum_l;
  EXPECT_NEAR(calc_avg_normalized_b_squared_dphimax_dxi0(flock), a, tol::few_roundings);

  const double f_t = calc_trapped_fraction(flock, field, n_eta);
  const double expected =
      -a * f_t * nfp / (1.0 * flock.iota - 0.0) * (flock.iota * field.b_theta + field.b_phi) * dr;
  const double remainder = get_non_omnigenous_remainder(flock, field, n_eta, dr);
  EXPECT_NEAR(remainder, expected, 1e-6 * std::abs(expected));
  // Linear in dr_datheta: exactly for a power-of-two factor, to rounding otherwise.
  EXPECT_EQ(get_non_omnigenous_remainder(flock, field, n_eta, -2.0 * dr), -2.0 * remainder);
  EXPECT_DOUBLE_EQ(get_non_omnigenous_remainder(flock, field, n_eta, 3.0 * dr), 3.0 * remainder);

  // The per-eta average of lambda/lambda_max dphi_1/dxi_0 is A for every eta.
  const std::vector<double> eta = get_eta_integration_grid(flock.eta_b, 8);
  for (double c : calc_avg_normalized_lambda_dphimax_dxi0(field, flock, eta)) {
    EXPECT_NEAR(c, a, 1e-6 * a);
  }
}

TEST(Remainder, VanishesWhenTheMaximaDoNotMoveWithTheLabel) {
  mirror_field field;
  const auto flock = mirror_flock(field, 6);
  EXPECT_EQ(calc_avg_normalized_b_squared_dphimax_dxi0(flock), 0.0);
  EXPECT_EQ(get_non_omnigenous_remainder(flock, field, 20, 1.0), 0.0);
}

// A flock of the mirror field whose bounding points move with the label
// (phi_1 = -pi/nfp + 0.05 sin xi_0), so that the remainder does not vanish;
// eta_b stays below 1/B everywhere, so any interval is a valid line.
flock_of_fieldlines_t moving_mirror_flock(const mirror_field& field, int n) {
  flock_of_fieldlines_t flock = mirror_flock(field, n);
  for (auto& line : flock.fieldlines) {
    const double shift = 0.05 * std::sin(line.xi_0);
    line.phi_max = {-pi / field.nfp + shift, pi / field.nfp + shift};
    calc_fieldline_integrals(field, line);
  }
  return flock;
}

struct fixed_rule_case {
  const char* name;
  double mirror;
  int nodes_per_half;
  double tolerance;  // of the check against the coarser rule
};

class FixedRule : public ::testing::TestWithParam<fixed_rule_case> {};

// The Gauss-Legendre rule after the end-point substitution against the
// adaptive quadrature, whose every integral holds integration_epsrel: f_t and
// the remainder agree within that bound.
TEST_P(FixedRule, AgreesWithTheAdaptiveQuadrature) {
  const fixed_rule_case& c = GetParam();
  mirror_field field;
  field.mirror = c.mirror;
  field.helical = 0.05;  // lines that differ, so the remainder does not cancel
  const auto flock = moving_mirror_flock(field, 8);
  const int n_eta = 100;
  const double dr = 0.9;
  const auto fixed = calc_trapped_fraction_and_remainder_fixed_rule(flock, field, n_eta, dr,
                                                                    c.nodes_per_half, c.tolerance);
  const double f_t = calc_trapped_fraction(flock, field, n_eta);
  const double remainder = get_non_omnigenous_remainder(flock, field, n_eta, dr);
  EXPECT_GT(f_t, 0.05);
  EXPECT_GT(std::abs(remainder), 1e-4);
  EXPECT_NEAR(fixed.trapped_fraction, f_t, integration_epsrel * f_t);
  EXPECT_NEAR(fixed.remainder, remainder, integration_epsrel * std::abs(remainder));
}

INSTANTIATE_TEST_SUITE_P(Fields, FixedRule,
                         ::testing::Values(fixed_rule_case{"shallow", 0.02, 32, 1e-6},
                                           fixed_rule_case{"medium", 0.15, 32, 1e-6},
                                           fixed_rule_case{"deep", 0.4, 32, 1e-6},
                                           fixed_rule_case{"deep_fewer_nodes", 0.4, 16, 1e-6},
                                           // every integral taken by the fixed rule
                                           fixed_rule_case{"unchecked", 0.15, 64, 1e300}),
                         [](const auto& info) { return std::string(info.param.name); });

// The integrals that fail the check against the coarser rule are summed by
// the finer rule where it agrees: they stay within the adaptive rule's bound
// of what the adaptive quadrature gives, and the integrals that pass the
// check keep their bits.
TEST(FixedRule, FinerRuleTakesTheIntegralsTheCheckRefused) {
  mirror_field deep;
  deep.mirror = 0.4;
  deep.helical = 0.05;
  const auto flock = moving_mirror_flock(deep, 8);
  const fieldline_t& line = flock.fieldlines[3];
  const std::vector<double> eta = get_eta_integration_grid(flock.eta_b, 100);
  const quadrature_rule rule = gauss_legendre_rule(16), check = gauss_legendre_rule(8);
  const quadrature_rule finer = gauss_legendre_rule(32);

  std::vector<double> adaptive(eta.size()), with_finer(eta.size());
  calc_bounce_integrals_fixed_rule(deep, line, eta, rule, check, 1e-6, adaptive);
  calc_bounce_integrals_fixed_rule(deep, line, eta, rule, check, 1e-6, with_finer, &finer);

  std::size_t changed = 0;
  for (std::size_t k = 0; k < eta.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(with_finer[k], adaptive[k], integration_epsrel * std::abs(adaptive[k]));
    changed += with_finer[k] != adaptive[k];
  }
  EXPECT_GT(changed, 0u);          // the check refused some, the finer rule took them
  EXPECT_LT(changed, eta.size());  // the others are the rule's own sums
}

TEST(FixedRule, ConstantFieldGivesTheExactIntegrals) {
  // sqrt(1 - eta b0) / b0^2 times the length, for every eta.
  const double b0 = 1.3;
  mirror_field field;
  field.b0 = b0;
  field.mirror = 0.0;
  const auto flock = constant_flock(b0, 4, 0.5 / b0);
  const std::vector<double> eta = {0.0, 0.2, 0.5 / b0};
  std::vector<double> out(eta.size());
  calc_bounce_integrals_fixed_rule(field, flock.fieldlines[1], eta, gauss_legendre_rule(3),
                                   gauss_legendre_rule(2), integration_epsrel, out);
  const double length = flock.fieldlines[1].phi_max[1] - flock.fieldlines[1].phi_max[0];
  for (std::size_t k = 0; k < eta.size(); ++k) {
    EXPECT_CLOSE(out[k], std::sqrt(1.0 - eta[k] * b0) / (b0 * b0) * length, tol::short_sums);
  }
}

TEST(ShaingCallen, FatalInputsStopWithTheirMessages) {
  mirror_field field;
  mirror_field loud = field;
  loud.announce = true;
  const auto flock = mirror_flock(field, 4);

  auto three_lines = flock;
  three_lines.fieldlines.pop_back();
  three_lines.fieldlines[1].xi_0 = two_pi / 3;
  three_lines.fieldlines[2].xi_0 = 2 * two_pi / 3;

  auto pinched = flock;
  for (auto& line : pinched.fieldlines) line.phi_max = {0.1, 0.1};

  auto high_maximum = constant_flock(1.0, 4, 0.5);
  high_maximum.fieldlines[2].b_max[0] = 2.5;  // 1 - eta B_max < 0 for eta near 0.5
  mirror_field unit;
  unit.b0 = 1.0;
  unit.mirror = 0.0;
  auto high_first_maximum = constant_flock(1.0, 4, 0.5);
  high_first_maximum.fieldlines[0].b_max[0] = 2.5;
  mirror_field loud_unit = unit;
  loud_unit.announce = true;
  const std::vector<double> eta_to_half = {0.0, 0.5};

  struct stop_case {
    const char* name;
    std::function<void()> call;
    std::string out_start;
  };
  const std::vector<stop_case> cases = {
      {"three_lines", [&] { get_non_omnigenous_remainder(three_lines, field, 10, 1.0); },
       " calc_periodic_dydx needs n > 3 points!\n provided n: 3\n"},
      {"zero_length_lines", [&] { calc_lambda_lc(pinched, field, 10, 1.0); },
       " Error in calc_avg_B_squared_over_avg_lambda: average lambda/B^2 is not positiv\n"
       " avg_lambda_over_B_squared: 0.0000000000000000E+00"},
      {"pitch_at_lower_maximum", [&] { get_non_omnigenous_remainder(high_maximum, unit, 10, 1.0); },
       " Square of pitch parameter (1 - B*eta) is negative!\n B: 2.5000000000000000E+00\n"},
      // lambda_max of a line is checked before its bounce integrals.
      {"pitch_at_lower_maximum_before_bounce_integrals",
       [&] { calc_avg_normalized_lambda_dphimax_dxi0(loud_unit, high_first_maximum, eta_to_half); },
       " Square of pitch parameter (1 - B*eta) is negative!\n B: 2.5000000000000000E+00\n"},
      {"fixed_rule_pitch_at_a_node",
       [&] {
         std::vector<double> out(2);
         calc_bounce_integrals_fixed_rule(field, flock.fieldlines[0], std::vector<double>{0.0, 2.0},
                                          gauss_legendre_rule(4), gauss_legendre_rule(2), 1e-6,
                                          out);
       },
       " Square of pitch parameter (1 - B*eta) is negative!\n"},
      {"fixed_rule_pitch_at_lower_maximum",
       [&] {
         calc_trapped_fraction_and_remainder_fixed_rule(high_maximum, unit, 10, 1.0, 8, 1e-6);
       },
       " Square of pitch parameter (1 - B*eta) is negative!\n B: 2.5000000000000000E+00\n"},
      {"fixed_rule_no_nodes",
       [&] { calc_trapped_fraction_and_remainder_fixed_rule(flock, field, 10, 1.0, 0, 1e-6); },
       " Error in gauss_legendre_rule: need at least one node\n n = 0\n"},
      {"one_eta", [&] { calc_lambda_lc(flock, loud, 1, 1.0); },
       " Error in integrate_over_eta_grid: need at least 2 eta points.\n"},
      {"no_eta", [&] { calc_lambda_lc(flock, loud, 0, 1.0); },
       " Error in linspace: n must be at least 2.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quor::testing::expect_stop_after_output(c.call, quor::testing::starting_with(c.out_start));
  }
}

}  // namespace
}  // namespace quor
