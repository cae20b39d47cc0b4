/*
 * Tests each coefficient function against its formula, using a synthetic flock and a stub field,
 * and then checks that every refused input stops with exactly its expected standard output.
 * flock_of builds lines of constant field strength. Their drift, aspect ratio and eta deviation
 * vary with mode 2 over the label xi_0, so the deviation coefficients are nonzero. covariant_field
 * returns settable covariant components that the tests set to NaN. The stop cases also pin the
 * order of checks: R before dr_datheta before the field components, and the sign before the
 * surface averages.
 */
#include "offset/coefficients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "closeness.h"
#include "expect_stop.h"
#include "fieldline/surface_average.h"
#include "offset/deviation.h"
#include "utils/constants.h"
#include "utils/stop.h"

namespace quor {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Only the covariant components matter here.
class covariant_field final : public field_t {
 public:
  // These are public so tests can put NaN in either component to reach the field checks.
  double b_theta = 0.3, b_phi = 1.7;
  B_and_gradient compute_B_and_dB_dx(double, double) const override { return {1.0, {0, 0, 0}}; }
  double compute_B_mod(double, double) const override { return 1.0; }
  B_sqrtg_and_gradient compute_B_sqrtg_dB_dx(double, double) const override {
    return {1.0, 1.0, {0, 0, 0}};
  }
  double rel_accuracy_B() const override { return 0.0; }
  covariant_components get_covariant_components() const override { return {b_theta, b_phi}; }
  double compute_nabla_s(double, double) const override { return 1.0; }
  // The clone keeps any overridden components.
  std::unique_ptr<field_t> clone() const override {
    return std::make_unique<covariant_field>(*this);
  }
};

// n lines of a constant field b0 with |grad s| = nabla_s; radial drift and
// aspect ratio vary with mode 2 over the label so the deviation is not zero.
flock_of_fieldlines_t flock_of(int n = 12, double b0 = 1.2, double nabla_s = 0.8) {
  flock_of_fieldlines_t flock;
  flock.iota = 0.42;
  flock.m_pol = 1.0;
  flock.n_tor = 0.0;
  flock.nfp = 3.0;
  flock.iota_p = 0.9;
  flock.i_ref = 0.6;
  // This puts eta_b B_max just below one, so x in nu* is of rounding size and nu* nearly vanishes.
  flock.eta_b = 0.9999999999999996 / b0;
  for (int i = 0; i < n; ++i) {
    fieldline_t line;
    line.xi_0 = i * two_pi / n;
    line.phi_max = {-0.4, 0.5};
    line.b_max = {b0, b0};
    line.eta_b = flock.eta_b;
    line.integral_one_over_b_squared = 0.9 / (b0 * b0);
    line.integral_lambda_b_over_b_squared = 0.9 * 0.2 / (b0 * b0);
    // The ratio of this integral to integral_one_over_b_squared is nabla_s, which the gradient
    // test expects back as the surface average.
    line.integral_nabla_s_over_b_squared = 0.9 * nabla_s / (b0 * b0);
    line.radial_drift = std::sin(2 * line.xi_0);
    line.delta_aspect_ratio = 0.1 * std::cos(2 * line.xi_0);
    line.delta_eta = 0.2 * std::cos(2 * (line.xi_0 - flock.iota_p));
    flock.fieldlines.push_back(line);
  }
  return flock;
}

TEST(NuStarCrit, FollowsItsFormula) {
  auto flock = flock_of();
  flock.eta_b = 0.7;
  // 1.1 lies below b0 = 1.2, so this line sets B_min.
  flock.fieldlines[5].b_max[0] = 1.1;  // the smallest lower maximum
  flock.fieldlines[7].b_max[0] = nan;  // skipped
  const double r = 5.5;
  // 1 - 1/0.77 ≈ -0.299, whose square is about 0.0892.
  const double x = 1.0 - 1.0 / (0.7 * 1.1);
  EXPECT_NEAR(calc_nu_star_crit(flock, r), x * x * two_pi * r * 0.7 / (8 * flock.i_ref),
              testing::tol::few_roundings);

  // All lines at eta_b B_max = 1 - 2^-51: practically 0.
  const auto omnigenous = flock_of();
  const double nu = calc_nu_star_crit(omnigenous, r);
  EXPECT_GE(nu, 0.0);
  EXPECT_LT(nu, 1e-29 * two_pi * r * omnigenous.eta_b / (8 * omnigenous.i_ref));
}

TEST(OffsetCoefficients, ScaleWithDrDathetaAndR) {
  const auto flock = flock_of();
  const deviation_t d = calc_deviation(flock);
  // These guards keep the ratio checks below from passing trivially on zero coefficients.
  ASSERT_NE(d.d_A, 0.0);
  ASSERT_NE(d.d_B, 0.0);
  const auto c = calc_offset_coefficients(flock, 2.0, 0.5);
  EXPECT_DOUBLE_EQ(c.lambda_A, d.d_A * 0.5 * std::sqrt(0.5 * 2.0 * pi));
  EXPECT_DOUBLE_EQ(c.lambda_B, 0.5 * d.d_B * 2.0 * pi * 0.5);

  const auto c_dr = calc_offset_coefficients(flock, 2.0, -1.5);
  // -1.5 / 0.5 = -3 for both coefficients.
  EXPECT_DOUBLE_EQ(c_dr.lambda_A, -3.0 * c.lambda_A);
  EXPECT_DOUBLE_EQ(c_dr.lambda_B, -3.0 * c.lambda_B);
  const auto c_r = calc_offset_coefficients(flock, 8.0, 0.5);
  EXPECT_DOUBLE_EQ(c_r.lambda_A, 2.0 * c.lambda_A);  // sqrt(R)
  EXPECT_DOUBLE_EQ(c_r.lambda_B, 4.0 * c.lambda_B);  // R
}

TEST(GradientScalingFactor, IsTheSignOverNablaSTimesTheFlux) {
  const auto flock = flock_of(12, 1.2, 0.8);
  const double nabla_s = calc_surface_averages(flock).nabla_s;
  EXPECT_NEAR(nabla_s, 0.8, testing::tol::last_bits);
  // 1 / (0.8 * 2.5) = 0.5, up to the rounding of the average.
  EXPECT_DOUBLE_EQ(calc_gradient_scaling_factor_r_eff(flock, 2.5, 1), 1.0 / (nabla_s * 2.5));
  EXPECT_DOUBLE_EQ(calc_gradient_scaling_factor_r_eff(flock, 2.5, -1), -1.0 / (nabla_s * 2.5));
  // A negative flux and a negative sign cancel.
  EXPECT_DOUBLE_EQ(calc_gradient_scaling_factor_r_eff(flock, -2.5, -1), 1.0 / (nabla_s * 2.5));
}

TEST(FiniteBoundaryLayerCorrection, FollowsItsFormula) {
  const auto flock = flock_of();
  const covariant_field field;
  const surface_average_t avg = calc_surface_averages(flock);
  const double r = 3.0, dr = 0.25;
  // With n_tor = 0 the B_theta term drops out, leaving 1.7 / 0.42.
  const double geometry = (field.b_phi * 1.0 + field.b_theta * 0.0) / (1.0 * flock.iota - 0.0);
  const double expected = -geometry * dr * std::sqrt(flock.i_ref / flock.eta_b / (r * two_pi)) *
                          avg.b_squared * flock.eta_b * flock.eta_b / avg.lambda_b *
                          0.7235731408999975;
  const double lambda_s = calc_finite_boundary_layer_correction(flock, field, r, dr);
  EXPECT_NEAR(lambda_s, expected, 1e-14 * std::abs(expected));

  // Changes sign with dr_datheta.
  EXPECT_EQ(calc_finite_boundary_layer_correction(flock, field, r, -dr), -lambda_s);
  // eta_b alone changed: sqrt(I_ref / eta_b) eta_b^2 gives eta_b^1.5.
  auto shifted = flock;
  // Halving eta_b scales the square root by sqrt 2 and eta_b^2 by 1/4, a net factor of 0.5^1.5 ≈
  // 0.354.
  shifted.eta_b = 0.5 * flock.eta_b;
  EXPECT_NEAR(calc_finite_boundary_layer_correction(shifted, field, r, dr),
              std::pow(0.5, 1.5) * lambda_s, 1e-14 * std::abs(lambda_s));
  // Proportional to <B^2> / <lambda_b>: halve every lambda_b integral.
  auto halved = flock;
  for (auto& line : halved.fieldlines) line.integral_lambda_b_over_b_squared *= 0.5;
  EXPECT_NEAR(calc_finite_boundary_layer_correction(halved, field, r, dr), 2.0 * lambda_s,
              1e-14 * std::abs(lambda_s));
}

struct stop_case {
  const char* name;
  std::function<void()> call;
  std::string out;  // the whole standard output
};

TEST(Coefficients, FatalInputsStopWithTheirMessages) {
  const auto flock = flock_of();
  const covariant_field field;
  covariant_field nan_theta, nan_phi, nan_both;
  nan_theta.b_theta = nan;
  nan_phi.b_phi = nan;
  nan_both.b_theta = nan;
  nan_both.b_phi = nan;
  auto negative_i_ref = flock;
  // A negative i_ref drives the square root in Lambda_S to NaN.
  negative_i_ref.i_ref = -1.0;
  auto nan_b_max = flock;
  for (auto& line : nan_b_max.fieldlines) line.b_max[0] = nan;
  auto one_line = flock;
  // A single line is below the two lines that surface averages need.
  one_line.fieldlines.resize(1);
  auto nan_nabla_s = flock;
  nan_nabla_s.fieldlines[0].integral_nabla_s_over_b_squared = nan;

  // Every printed line starts with a space, and numbers appear in E format with sixteen digits
  // after the point.
  const std::string r_zero =
      " error: major radius R must be positive.\n R = 0.0000000000000000E+00\n";
  const std::string r_negative =
      " error: major radius R must be positive.\n R = -1.0000000000000000E+00\n";
  const std::string dr_nan = " error: dr_dAtheta is NaN.\n";
  const std::string r_nan = " error: major radius R must be finite.\n R = NAN\n";
  const std::string r_inf = " error: major radius R must be finite.\n R = INF\n";
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<stop_case> cases = {
      // A non-finite R is refused like a non-positive one, before anything
      // else is evaluated.
      {"nu_star_r_nan", [&] { calc_nu_star_crit(flock, nan); }, r_nan},
      {"nu_star_r_inf", [&] { calc_nu_star_crit(flock, inf); }, r_inf},
      {"nu_star_r_minus_inf", [&] { calc_nu_star_crit(flock, -inf); },
       " error: major radius R must be positive.\n R = -INF\n"},
      {"lambda_s_r_nan", [&] { calc_finite_boundary_layer_correction(flock, nan_both, nan, nan); },
       r_nan},
      {"lambda_s_r_inf", [&] { calc_finite_boundary_layer_correction(flock, field, inf, 1.0); },
       r_inf},
      {"offset_r_nan", [&] { calc_offset_coefficients(flock, nan, 1.0); }, r_nan},
      {"offset_r_inf", [&] { calc_offset_coefficients(flock, inf, 1.0); }, r_inf},
      {"nu_star_r_zero", [&] { calc_nu_star_crit(flock, 0.0); }, r_zero},
      {"nu_star_r_negative", [&] { calc_nu_star_crit(flock, -1.0); }, r_negative},
      {"nu_star_r_tiny", [&] { calc_nu_star_crit(flock, 1e-17); },
       " error: major radius R must be positive.\n R = 1.0000000000000001E-17\n"},
      {"nu_star_nan", [&] { calc_nu_star_crit(nan_b_max, 1.0); }, ""},
      {"lambda_s_r_zero", [&] { calc_finite_boundary_layer_correction(flock, field, 0.0, 1.0); },
       r_zero},
      // R is tested before dr_datheta and the field.
      {"lambda_s_r_first",
       [&] { calc_finite_boundary_layer_correction(flock, nan_both, -1.0, nan); }, r_negative},
      {"lambda_s_dr_nan", [&] { calc_finite_boundary_layer_correction(flock, nan_both, 1.0, nan); },
       dr_nan},
      {"lambda_s_b_theta_first",
       [&] { calc_finite_boundary_layer_correction(flock, nan_both, 1.0, 1.0); },
       " error: B_theta_covariant is NaN.\n"},
      {"lambda_s_b_phi", [&] { calc_finite_boundary_layer_correction(flock, nan_phi, 1.0, 1.0); },
       " error: B_phi_covariant is NaN.\n"},
      {"lambda_s_nan",
       [&] { calc_finite_boundary_layer_correction(negative_i_ref, field, 1.0, 1.0); },
       " error: Lambda_S is NaN.\n"},
      {"lambda_s_averages",
       [&] { calc_finite_boundary_layer_correction(one_line, field, 1.0, 1.0); },
       " error: at least two fieldlines are required to calculate surface averages.\n"},
      {"offset_r_zero", [&] { calc_offset_coefficients(flock, 0.0, 1.0); }, r_zero},
      {"offset_r_negative", [&] { calc_offset_coefficients(flock, -1.0, 1.0); }, r_negative},
      {"offset_dr_nan", [&] { calc_offset_coefficients(flock, 1.0, nan); }, dr_nan},
      {"sign_zero", [&] { calc_gradient_scaling_factor_r_eff(flock, 1.0, 0); },
       " error: sign_sqrtg must be +1 or -1.\n sign_sqrtg = 0\n"},
      {"sign_two", [&] { calc_gradient_scaling_factor_r_eff(flock, 1.0, 2); },
       " error: sign_sqrtg must be +1 or -1.\n sign_sqrtg = 2\n"},
      {"sign_before_averages", [&] { calc_gradient_scaling_factor_r_eff(one_line, 1.0, -2); },
       " error: sign_sqrtg must be +1 or -1.\n sign_sqrtg = -2\n"},
      {"psi_zero", [&] { calc_gradient_scaling_factor_r_eff(flock, 0.0, 1); },
       " error: nabla_s * psi_tor_edge is zero.\n nabla_s = " +
           format_real(calc_surface_averages(flock).nabla_s) +
           "\n"
           " psi_tor_edge = 0.0000000000000000E+00\n"},
      {"psi_nan", [&] { calc_gradient_scaling_factor_r_eff(flock, nan, 1); }, dr_nan},
      {"nabla_s_nan", [&] { calc_gradient_scaling_factor_r_eff(nan_nabla_s, 1.0, 1); },
       " error: average sqrt_g11 is NaN.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole standard output must match, not just contain, the expected text.
    testing::expect_stop_after_output(c.call, testing::exactly(c.out));
  }
}

}  // namespace
}  // namespace quor
