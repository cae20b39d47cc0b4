/*
 * Tests the local integrands against closed forms, then calc_fieldline_integrals against exact
 * values, a fine Simpson rule and independent adaptive integrations. The independent-integration
 * comparison must match bit for bit, which checks that sharing B between integrands changes
 * nothing. Further tests cover the vanishing drift of theta-independent fields, the caller's
 * floating-point flags, and the stops for reversed maxima and an eta beyond the reflection point.
 */
#include "fieldline/fieldline_integrals.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "closeness.h"
#include "expect_stop.h"
#include "fieldline/fieldline_integrands.h"
#include "test_fields.h"
#include "utils/integrate.h"

namespace quor {
namespace {

namespace tol = quor::testing::tol;

using quor::testing::expect_stop_after_output;

using quor::testing::harmonic_field_t;

// Sets only what the integrals read. Every other member stays at its default zero, which the
// unchanged-fields check relies on.
fieldline_t make_line(double theta_0, double phi_0, double iota, double phi_lo, double phi_hi,
                      double eta_b) {
  fieldline_t line;
  line.theta_0 = theta_0;
  line.phi_0 = phi_0;
  line.iota = iota;
  line.phi_max = {phi_lo, phi_hi};
  line.eta_b = eta_b;
  return line;
}

// Composite Simpson rule on n (even) intervals: the reference for smooth
// integrands.
double simpson(const std::function<double(double)>& f, double a, double b, int n) {
  // n must be even for the 1-4-2-…-4-1 weights. With n = 2 the sum is (f(a) + 4 f(mid) + f(b)) h /
  // 3.
  const double h = (b - a) / n;
  double sum = f(a) + f(b);
  for (int i = 1; i < n; ++i) sum += f(a + i * h) * (i % 2 ? 4.0 : 2.0);
  return sum * h / 3.0;
}

// 2 · 0.5 = 1 gives exactly 0 and passes; 2 · 0.25 gives 0.5. NaN fails the < 0 comparison and
// passes through. 2 · 0.75 gives -0.5 and stops.
TEST(CalcLambdaSquared, ZeroPassesNegativeStops) {
  EXPECT_EQ(calc_lambda_squared(2.0, 0.5), 0.0);
  EXPECT_EQ(calc_lambda_squared(2.0, 0.25), 0.5);
  EXPECT_TRUE(std::isnan(calc_lambda_squared(NAN, 0.5)));

  expect_stop_after_output([] { calc_lambda_squared(2.0, 0.75); },
                           " Square of pitch parameter (1 - B*eta) is negative!\n"
                           " B: 2.0000000000000000E+00\n"
                           " eta: 7.5000000000000000E-01\n"
                           " (1 - B*eta): -5.0000000000000000E-01\n");
}

TEST(Integrands, LocalValues) {
  // B = 2 + 0.2 cos theta, with |grad s| fixed at 3.
  harmonic_field_t field({{0, 0, 2.0}, {1, 0, 0.2}});
  field.nabla_s = 3.0;
  const double theta = 0.7, phi = 0.1, eta = 0.3;
  const double B = 2.0 + 0.2 * std::cos(theta);
  const double dB_dtheta = -0.2 * std::sin(theta);
  const double l2 = 1.0 - B * eta;
  EXPECT_DOUBLE_EQ(b_squared(field, theta, phi), B * B);
  EXPECT_DOUBLE_EQ(lambda_over_b_squared(field, theta, phi, eta), std::sqrt(l2) / (B * B));
  EXPECT_DOUBLE_EQ(nabla_s_over_b_squared(field, theta, phi), 3.0 / (B * B));
  // The drift uses dB/dtheta, so the field's gradient component read by local_radial_drift must be
  // the theta derivative.
  EXPECT_DOUBLE_EQ(local_radial_drift(field, theta, phi, eta),
                   0.5 * std::sqrt(l2) * (l2 + 3.0) * dB_dtheta / (B * B * B));
}

TEST(CalcFieldlineIntegrals, ConstantField) {
  const double b0 = 2.0;
  const harmonic_field_t field({{0, 0, b0}});
  // Dividing by b0 = 2 is exact, so B eta = 0.9999999999999996 and lambda^2 ≈ 4.4e-16. The
  // expected integral is then about 1.2 · 2.1e-8 / 4 ≈ 6.3e-9, hence the 1e-22 tolerance.
  fieldline_t line = make_line(0.1, 0.2, 0.5, -0.5, 0.7, 0.9999999999999996 / b0);
  fieldline_t before = line;
  calc_fieldline_integrals(field, line);

  // phi_max[1] - phi_max[0] = 0.7 - (-0.5).
  const double length = 1.2;
  EXPECT_NEAR(line.integral_one_over_b_squared, length / (b0 * b0), tol::last_bits);
  EXPECT_NEAR(line.integral_lambda_b_over_b_squared,
              length * std::sqrt(1.0 - 0.9999999999999996) / (b0 * b0), 1e-22);
  // A constant field has dB/dtheta = 0 at every node, so the drift is exactly zero.
  EXPECT_EQ(line.radial_drift, 0.0);
  // |grad s| = 1: the same integrand as 1 / B^2.
  EXPECT_EQ(line.integral_nabla_s_over_b_squared, line.integral_one_over_b_squared);

  // Nothing else changes.
  before.radial_drift = line.radial_drift;
  before.integral_lambda_b_over_b_squared = line.integral_lambda_b_over_b_squared;
  before.integral_one_over_b_squared = line.integral_one_over_b_squared;
  before.integral_nabla_s_over_b_squared = line.integral_nabla_s_over_b_squared;
  // Byte-wise comparison: any changed bit in a member other than the four results fails.
  EXPECT_EQ(std::memcmp(&before, &line, sizeof line), 0);
}

TEST(CalcFieldlineIntegrals, ThetaDependentFieldAgainstSimpson) {
  harmonic_field_t field({{0, 0, 1.0}, {1, 5, -0.1}, {1, 0, 0.03}});
  field.nabla_s = 1.5;
  const double eta = 1.0 / 1.2;  // below 1 / max B everywhere: smooth integrands
  fieldline_t line = make_line(0.4, 0.0, 0.5, -0.6, 0.65, eta);
  calc_fieldline_integrals(field, line);

  auto theta = [&](double phi) { return line.get_theta_scalar(phi); };
  const double a = line.phi_max[0], b = line.phi_max[1];
  // 20000 Simpson intervals give a reference far more accurate than the 1e-9 relative tolerance.
  constexpr int n = 20000;
  constexpr double rtol = 1e-9;
  const double drift =
      simpson([&](double p) { return local_radial_drift(field, theta(p), p, eta); }, a, b, n);
  const double lambda_b =
      simpson([&](double p) { return lambda_over_b_squared(field, theta(p), p, eta); }, a, b, n);
  const double one =
      simpson([&](double p) { return 1.0 / b_squared(field, theta(p), p); }, a, b, n);
  EXPECT_NE(line.radial_drift, 0.0);
  EXPECT_NEAR(line.radial_drift, drift, rtol * std::abs(drift));
  EXPECT_NEAR(line.integral_lambda_b_over_b_squared, lambda_b, rtol * lambda_b);
  EXPECT_NEAR(line.integral_one_over_b_squared, one, rtol * one);
  // |grad s| is constant at 1.5, so its integral is 1.5 times that of 1/B^2.
  EXPECT_NEAR(line.integral_nabla_s_over_b_squared, 1.5 * one, rtol * one);
}

// Each integral as its own adaptive integration of the public integrand.
fieldline_t integrate_independently(const field_t& field, fieldline_t line) {
  // Each integrand here evaluates B itself through the public functions, so it holds no shared
  // node record.
  const double a = line.phi_max[0], b = line.phi_max[1], eta = line.eta_b;
  auto theta = [&](double phi) { return line.get_theta_scalar(phi); };
  line.radial_drift = integrate_1d_substituted(
      [&](double p) { return local_radial_drift(field, theta(p), p, eta); }, a, b);
  line.integral_lambda_b_over_b_squared = integrate_1d_substituted(
      [&](double p) { return lambda_over_b_squared(field, theta(p), p, eta); }, a, b);
  line.integral_one_over_b_squared =
      integrate_1d_substituted([&](double p) { return 1.0 / b_squared(field, theta(p), p); }, a, b);
  line.integral_nabla_s_over_b_squared = integrate_1d_substituted(
      [&](double p) { return nabla_s_over_b_squared(field, theta(p), p); }, a, b);
  return line;
}

TEST(CalcFieldlineIntegrals, SameAsIndependentIntegrations) {
  // A fast ripple makes every integral subdivide; with eta = 0.86 the
  // pitch integrand subdivides differently from the others, so some nodes
  // are shared and some are not. Sharing B must not change a bit.
  harmonic_field_t field(
      {{0, 0, 1.0}, {0, 5, -0.1}, {1, 0, 0.03}, {1, 25, 0.004}, {3, 40, 0.002}, {0, 300, 0.01}});
  field.nabla_s = 0.7;
  // Six lines in all: three start angles, each with a smooth eta and one that subdivides
  // differently.
  for (double theta_0 : {0.0, 0.9, 2.3}) {
    for (double eta : {0.5, 0.86}) {
      SCOPED_TRACE(::testing::Message() << "theta_0 " << theta_0 << " eta " << eta);
      fieldline_t line = make_line(theta_0, 0.0, 0.5, -0.6, 0.62, eta);
      const fieldline_t expected = integrate_independently(field, line);
      calc_fieldline_integrals(field, line);
      // Exact equality, not a tolerance: the shared B values must reproduce each integral bit for
      // bit.
      EXPECT_EQ(line.radial_drift, expected.radial_drift);
      EXPECT_EQ(line.integral_lambda_b_over_b_squared, expected.integral_lambda_b_over_b_squared);
      EXPECT_EQ(line.integral_one_over_b_squared, expected.integral_one_over_b_squared);
      EXPECT_EQ(line.integral_nabla_s_over_b_squared, expected.integral_nabla_s_over_b_squared);
    }
  }
}

TEST(CalcFieldlineIntegrals, ThetaIndependentFieldHasNoRadialDrift) {
  const harmonic_field_t field({{0, 0, 1.0}, {0, 5, -0.1}});
  // eta sits just below 1/1.1, the largest B of 1 - 0.1 cos 5 phi, so lambda^2 stays non-negative
  // on the interval.
  fieldline_t line = make_line(0.3, 0.0, 0.5, -0.6, 0.6, 0.9999999999999996 / 1.1);
  calc_fieldline_integrals(field, line);
  EXPECT_EQ(line.radial_drift, 0.0);
  EXPECT_GT(line.integral_lambda_b_over_b_squared, 0.0);
}

TEST(CalcFieldlineIntegrals, KeepsTheCallersFloatingPointFlags) {
  const harmonic_field_t field({{0, 0, 1.0}, {0, 5, -0.1}});
  fieldline_t line = make_line(0.0, 0.0, 0.5, -0.6, 0.6, 0.5);
  // The caller's flags start as divide-by-zero alone. Afterwards divide-by-zero must still be set,
  // and inexact, raised during integration, must also remain.
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_DIVBYZERO);
  calc_fieldline_integrals(field, line);
  EXPECT_TRUE(std::fetestexcept(FE_DIVBYZERO));
  EXPECT_TRUE(std::fetestexcept(FE_INEXACT));  // raised inside, left raised
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(CalcFieldlineIntegrals, Stops) {
  const harmonic_field_t field({{0, 0, 1.0}, {0, 5, -0.1}});
  // Maxima in the wrong order.
  expect_stop_after_output(
      [&] {
        // phi_max reversed, so the first integration stops before any integrand runs.
        fieldline_t line = make_line(0.0, 0.0, 0.5, 0.6, -0.6, 0.5);
        calc_fieldline_integrals(field, line);
      },
      "Error in integrate_1d_substituted: b < a");

  // eta above 1 / B inside the interval.
  expect_stop_after_output(
      [&] {
        // B reaches about 1.099 inside [-0.6, 0.6], so with eta = 1 lambda^2 turns negative in the
        // first integrand evaluated.
        fieldline_t line = make_line(0.0, 0.0, 0.5, -0.6, 0.6, 1.0);
        calc_fieldline_integrals(field, line);
      },
      "Square of pitch parameter (1 - B*eta) is negative!");
}

}  // namespace
}  // namespace quor
