/*
 * Exercises flock construction end to end on analytic harmonic fields and on Fourier fields. It
 * checks line counts, start points, positions of the maxima against analytic values, eta_b and the
 * normalisation of delta_aspect_ratio. It also checks the refusals and sanity checks with their
 * exact printed blocks. Runs that stop, or whose output must be captured, go through run_in_child
 * or the expect_stop helpers, which expose exit status and standard output. Sanity checks are seen
 * both stopping by default and, in unsafe mode, counting the failure while construction goes on.
 */
#include "fieldline/make_fieldline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "child_process.h"
#include "closeness.h"
#include "expect_stop.h"
#include "field/error_handling.h"
#include "field/fourier_field.h"
#include "test_fields.h"
#include "utils/constants.h"

namespace quor {
namespace {

namespace tol = quor::testing::tol;

// Positions of the maxima of B along a line, from the sampled search and its
// refinement, against the analytic ones.
constexpr double maximum_position = 1e-6;

using quor::testing::expect_stop;
using quor::testing::expect_stop_after_output;

using quor::testing::harmonic;
using quor::testing::harmonic_field_t;
using quor::testing::run_in_child;

// B = 1 - 0.1 cos 5 phi: one well per field period of nfp = 5, minimum at
// the origin, maxima at phi = +-pi / 5 on every line.
const std::vector<harmonic> toroidal_well{{0, 0, 1.0}, {0, 5, -0.1}};

// Counts occurrences, overlapping ones included, because the search resumes one character after
// each hit.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
    ++n;
  return n;
}

// Unsafe mode with a reset counter lets a failed sanity check show up through
// did_fail_any_sanity_check instead of stopping; the test requires none. The three preset lines
// must be replaced by the 20 chosen by get_labels.
TEST(MakeFlock, ToroidalWell) {
  const harmonic_field_t field(toroidal_well);
  set_unsafe_mode(true);
  reset_failed_check_counter();
  flock_of_fieldlines_t flock;
  flock.fieldlines.resize(3);
  const flock_result result = make_flock_of_fieldlines(flock, 30, 0.5, field, 0, 5, 5);
  EXPECT_FALSE(did_fail_any_sanity_check());
  set_unsafe_mode(false);

  EXPECT_FALSE(result.split_maxima);
  ASSERT_EQ(flock.fieldlines.size(), 20u);
  EXPECT_EQ(flock.iota, 0.5);
  EXPECT_EQ(flock.m_pol, 0.0);
  EXPECT_EQ(flock.n_tor, 5.0);
  EXPECT_EQ(flock.nfp, 5.0);
  // For M = 0, N = nfp = 5 and iota = 0.5, iota_p / 2 pi = 1/20, which also fixes the count of 20
  // lines for a limit of 30.
  EXPECT_NEAR(flock.iota_p, 0.1 * pi, 1e-16);
  EXPECT_NEAR(flock.eta_b, 0.9999999999999996 / 1.1, tol::few_roundings);

  double b_max = 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < flock.fieldlines.size(); ++i) {
    SCOPED_TRACE(i);
    const fieldline_t& line = flock.fieldlines[i];
    EXPECT_DOUBLE_EQ(line.xi_0, static_cast<double>(i) * two_pi / 20);
    EXPECT_DOUBLE_EQ(line.theta_0, line.xi_0);
    EXPECT_EQ(line.phi_0, 0.0);
    EXPECT_EQ(line.iota, 0.5);
    // The maxima at -+pi/5, each moved inward by its uncertainty.
    EXPECT_GT(line.phi_max_error[0], 0.0);
    EXPECT_LT(line.phi_max_error[0], 1e-6);
    // phi_max[0] minus its error lies within one error of -pi/5, so the lower maximum sits inward
    // of -pi/5 by about its error; the upper one mirrors this below pi/5.
    EXPECT_LE(std::abs(line.phi_max[0] - line.phi_max_error[0] + pi / 5), line.phi_max_error[0]);
    EXPECT_LE(std::abs(line.phi_max[1] + line.phi_max_error[1] - pi / 5), line.phi_max_error[1]);
    for (int k = 0; k < 2; ++k) {
      // b_max is B at the nudged position, hence strictly below the analytic 1.1.
      EXPECT_EQ(line.b_max[k],
                field.compute_B_mod(line.get_theta_scalar(line.phi_max[k]), line.phi_max[k]));
      EXPECT_LT(line.b_max[k], 1.1);
      b_max = std::max(b_max, line.b_max[k]);
    }
    EXPECT_EQ(line.eta_b, flock.eta_b);
    EXPECT_DOUBLE_EQ(line.delta_eta, 1.0 / line.b_max[0] - line.eta_b);
    EXPECT_GT(line.delta_eta, 0.0);
    // B does not depend on theta.
    EXPECT_EQ(line.radial_drift, 0.0);
    EXPECT_GT(line.integral_lambda_b_over_b_squared, 0.0);
    EXPECT_EQ(line.integral_nabla_s_over_b_squared, line.integral_one_over_b_squared);
    sum += 1.0 + line.delta_aspect_ratio;
  }
  EXPECT_LT(flock.eta_b * b_max, 1.0);
  // The normalisation makes the 20 terms 1 + delta_aspect_ratio sum to 20.
  EXPECT_NEAR(sum, 20.0, tol::rounding);
  // Every line sees the same B: the reference is each line's own integral.
  EXPECT_NEAR(flock.i_ref, flock.fieldlines[0].integral_lambda_b_over_b_squared, tol::last_bits);
}

// Builds a fourier_field_t from mode lists and a grid size; the other arguments are the same for
// every test here.
fourier_field_t make_fourier_field(std::vector<std::int32_t> m, std::vector<std::int32_t> n,
                                   std::vector<double> b_mn, std::int32_t n_grid) {
  fourier_field_t field;
  fourier_field_init(field, m, n, b_mn, 0.0, 1.0, 5, n_grid);
  return field;
}

TEST(MakeFlock, FourierToroidalWell) {
  // The same well as a Fourier field: modes (0, 0, 1.0) and (0, 1, -0.1).
  const fourier_field_t field = make_fourier_field({0, 0}, {0, 1}, {1.0, -0.1}, 200);
  flock_of_fieldlines_t flock;
  const flock_result result = make_flock_of_fieldlines(flock, 30, 0.5, field, 0, 5, 5);
  EXPECT_FALSE(result.split_maxima);
  ASSERT_EQ(flock.fieldlines.size(), 20u);
  EXPECT_NEAR(flock.eta_b, 0.9999999999999996 / 1.1, tol::rounding);
  double sum = 0.0;
  for (const fieldline_t& line : flock.fieldlines) {
    // The maxima are compared at the 1e-6 level reached by the sampled search and its refinement,
    // not exactly.
    EXPECT_NEAR(line.phi_max[0], -pi / 5, maximum_position);
    EXPECT_NEAR(line.phi_max[1], pi / 5, maximum_position);
    EXPECT_LT(flock.eta_b * line.b_max[0], 1.0);
    EXPECT_LT(flock.eta_b * line.b_max[1], 1.0);
    EXPECT_GT(line.delta_eta, 0.0);
    // B depends on phi only: the spline's theta derivative vanishes.
    EXPECT_EQ(line.radial_drift, 0.0);
    EXPECT_EQ(line.integral_nabla_s_over_b_squared, line.integral_one_over_b_squared);
    sum += 1.0 + line.delta_aspect_ratio;
  }
  EXPECT_NEAR(sum, 20.0, tol::rounding);
}

TEST(MakeFlock, SymmetricFourierFieldOnAFineGridPassesTheSymmetryCheck) {
  // With n_grid = 400, rel_accuracy_B = (1/400)^6 = 2.4e-16 lies below the
  // rounding of B(-theta, -phi) against B(theta, phi).
  const auto r = run_in_child([] {
    const fourier_field_t field = make_fourier_field({0, 0, 1}, {0, 1, 1}, {1.0, -0.1, 0.01}, 400);
    std::printf("sigma=%.3e accuracy=%.3e\n", estimate_symmetry_violation(field, 0.5, 5),
                field.rel_accuracy_B());
    flock_of_fieldlines_t flock;
    make_flock_of_fieldlines(flock, 30, 0.5, field, 0, 5, 5);
    std::printf("lines=%zu\n", flock.fieldlines.size());
  });
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("lines=20"), std::string::npos) << r.out;
  // No symmetry error may be printed for this symmetric field on the fine grid.
  EXPECT_EQ(r.out.find("stellarator symmetry"), std::string::npos) << r.out;
}

TEST(MakeFlock, ThetaDependentFieldNormalisesAcrossLines) {
  // A helical well with a poloidal ripple: the lines differ.
  harmonic_field_t field({{0, 0, 1.0}, {0, 5, -0.1}, {1, 0, 0.02}, {1, 5, 0.01}});
  // b_theta and b_phi set the covariant components, so c = 0.3 iota + 2.0 with the adjusted
  // flock.iota.
  field.b_theta = 0.3;
  field.b_phi = 2.0;
  flock_of_fieldlines_t flock;
  make_flock_of_fieldlines(flock, 40, 0.41, field, 0, 5, 5);
  const std::size_t n = flock.fieldlines.size();
  ASSERT_GE(n, 2u);
  const double c = flock.iota * 0.3 + 2.0;
  double sum = 0.0, s = 0.0;
  bool drift_seen = false, spread_seen = false;
  for (const fieldline_t& line : flock.fieldlines) {
    sum += 1.0 + line.delta_aspect_ratio;
    s += 1.0 / std::sqrt(c * line.integral_lambda_b_over_b_squared);
    EXPECT_GT(line.delta_eta, 0.0);
    EXPECT_LT(line.phi_max[0], line.phi_0);
    EXPECT_GT(line.phi_max[1], line.phi_0);
    drift_seen = drift_seen || line.radial_drift != 0.0;
    spread_seen = spread_seen || std::abs(line.delta_aspect_ratio) > 1e-6;
  }
  // Both results of the normalisation in complete_flock: the terms sum to n, and i_ref = (n / sum
  // of 1 / sqrt(c I))^2.
  EXPECT_NEAR(sum, static_cast<double>(n), 1e-12 * n);
  EXPECT_NEAR(flock.i_ref, (n / s) * (n / s), tol::last_bits);
  // A theta-dependent B must produce some nonzero radial_drift and some spread of
  // delta_aspect_ratio, so the normalisation is not trivially zero.
  EXPECT_TRUE(drift_seen);
  EXPECT_TRUE(spread_seen);
}

TEST(MakeFlock, AxisymmetricHelicityStartsOnThetaZero) {
  // M = 1, N = 0: the contours of B are those of theta.
  const harmonic_field_t field({{0, 0, 1.0}, {1, 0, -0.1}});
  flock_of_fieldlines_t flock;
  const flock_result result = make_flock_of_fieldlines(flock, 12, 0.42, field, 1, 0, 3);
  EXPECT_FALSE(result.split_maxima);
  ASSERT_GE(flock.fieldlines.size(), 2u);
  for (const fieldline_t& line : flock.fieldlines) {
    // With M = 1, N = 0, nfp = 3 every start point has theta_0 = 0 and phi_0 = xi_0 / 3.
    EXPECT_EQ(line.theta_0, 0.0);
    EXPECT_EQ(line.phi_0, line.xi_0 / 3);
    // The maxima of -cos theta along theta = iota (phi - phi_0).
    EXPECT_NEAR(line.phi_max[0], line.phi_0 - pi / flock.iota, maximum_position);
    EXPECT_NEAR(line.phi_max[1], line.phi_0 + pi / flock.iota, maximum_position);
  }
}

// One invalid set of inputs with the failure line expected in the printed output.
struct invalid_case {
  const char* name;
  double iota, m_pol, n_tor, nfp;
  const char* line;
};

class MakeFlockRefuses : public ::testing::TestWithParam<invalid_case> {};

TEST_P(MakeFlockRefuses, InvalidInput) {
  const invalid_case& c = GetParam();
  const auto r = expect_stop_after_output(
      [&] {
        const harmonic_field_t field(toroidal_well);
        flock_of_fieldlines_t flock;
        make_flock_of_fieldlines(flock, 30, c.iota, field, c.m_pol, c.n_tor, c.nfp);
      },
      std::string(" ") + c.line + "\n");
  // After the failure lines, the common block lists the four inputs.
  EXPECT_NE(r.out.find(" Error: not valid input:\n M_pol:"), std::string::npos);
  EXPECT_NE(r.out.find("\n N_tor:"), std::string::npos);
  EXPECT_NE(r.out.find("\n nfp:"), std::string::npos);
  EXPECT_NE(r.out.find("\n iota:"), std::string::npos);
}

// huge_m_pol is finite, but 1e300 lies outside int32, so nint yields the smallest int32 and the
// integer test fails. The non-finite cases are reported as non-finite, not as non-integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeFlockRefuses,
    ::testing::Values(
        invalid_case{"fractional_m_pol", 0.4, 0.5, 0, 3, "M_pol must be integer"},
        invalid_case{"m_pol_not_one", 0.4, 2, 0, 3, "M_pol must be 1 if N_tor=0"},
        invalid_case{"fractional_nfp", 0.4, 1, 0, 2.5, "nfp must be integer"},
        invalid_case{"n_tor_not_nfp", 0.4, 0, 3, 5, "nonzero N_tor must be equal nfp"},
        invalid_case{"nfp_zero", 0.4, 1, 0, 0, "nfp must be positiv"},
        invalid_case{"nan_iota", NAN, 0, 5, 5, "iota must be finite"},
        invalid_case{"infinite_iota", INFINITY, 0, 5, 5, "iota must be finite"},
        invalid_case{"negative_infinite_iota", -INFINITY, 1, 0, 3, "iota must be finite"},
        invalid_case{"nan_m_pol", 0.5, NAN, 5, 5, "M_pol must be finite"},
        invalid_case{"infinite_n_tor", 0.5, 0, INFINITY, 5, "N_tor must be finite"},
        invalid_case{"nan_nfp", 0.5, 0, 5, NAN, "nfp must be finite"},
        invalid_case{"huge_m_pol", 0.5, 1e300, 5, 5, "M_pol must be integer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckIfValidInput, ReportsEveryFailureThenStops) {
  // M = 1, N = 0, nfp = 3 pass every integer test, but iota = 1e-16 gives |M iota - N| = 1e-16,
  // below the tolerance. The output is the resonance pair followed by the common block.
  expect_stop_after_output([] { check_if_valid_input(1, 0, 3, 1e-16); },
                           " Error: (M_pol*iota - N_tor) must not be (close) zero.\n"
                           " abs(M_pol*iota - N_tor) = 9.9999999999999998E-17\n"
                           " Error: not valid input:\n"
                           " M_pol: 1.0000000000000000E+00\n"
                           " N_tor: 0.0000000000000000E+00\n"
                           " nfp: 3.0000000000000000E+00\n"
                           " iota: 9.9999999999999998E-17\n");

  // Three failures, printed in the order of the tests. nfp = 4.5 rounds to 5, so the positivity
  // message is absent.
  expect_stop_after_output([] { check_if_valid_input(0.5, 3, 4.5, 0.2); },
                           " M_pol must be integer\n nfp must be integer\n"
                           " nonzero N_tor must be equal nfp\n Error: not valid input:\n");

  // Valid helicities return silently: M = 0 and M = 3 with N = nfp, and M = 1 with N = 0.
  const auto r = run_in_child([] {
    check_if_valid_input(0, 5, 5, 0.5);
    check_if_valid_input(3, 5, 5, 0.5);
    check_if_valid_input(1, 0, 1, -2.0);
  });
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(IsNotInteger, RoundsHalfAwayFromZero) {
  constexpr double tol = single_1e_15;
  EXPECT_FALSE(is_not_integer(3.0, tol));
  EXPECT_FALSE(is_not_integer(-5.0, tol));
  EXPECT_FALSE(is_not_integer(2.0 + 4e-16, tol));
  EXPECT_TRUE(is_not_integer(2.0 + 4e-15, tol));
  // 0.5 and -2.5 round away from zero to 1 and -3, a distance of 0.5 from the input.
  EXPECT_TRUE(is_not_integer(0.5, tol));
  EXPECT_TRUE(is_not_integer(-2.5, tol));
  EXPECT_TRUE(is_not_integer(1e10, tol));  // beyond int32
}

TEST(MakeFlock, TinyIotaEndsWithAMessageNotASignal) {
  // iota_p / 2 pi is about 2.5e9 here, beyond any 32-bit numerator: the
  // rational approximation refuses it with its message.
  expect_stop(
      [] {
        const harmonic_field_t field({{0, 0, 1.0}, {1, 0, -0.1}});
        flock_of_fieldlines_t flock;
        make_flock_of_fieldlines(flock, 30, 1e-9, field, 1, 0, 5);
        std::printf("completed with %zu lines\n", flock.fieldlines.size());
      },
      "rational_approx");
}

TEST(MakeFlock, MoreThanTwoMaximaWarnsOnceAndCompletes) {
  // A ripple on top of the maxima splits each into two.
  const auto r = run_in_child([] {
    // A 0.02 cos 15 phi ripple on the nfp = 5 well gives more than two maxima in each search
    // interval. B depends on phi only, so every line splits.
    const harmonic_field_t field({{0, 0, 1.0}, {0, 5, -0.1}, {0, 15, 0.02}});
    flock_of_fieldlines_t flock;
    set_unsafe_mode(true);
    reset_failed_check_counter();
    const flock_result result = make_flock_of_fieldlines(flock, 30, 0.5, field, 0, 5, 5);
    std::printf("split=%d lines=%zu failed=%d\n", result.split_maxima ? 1 : 0,
                flock.fieldlines.size(), did_fail_any_sanity_check() ? 1 : 0);
    for (const fieldline_t& line : flock.fieldlines)
      std::printf("line %.3f %.3f\n", line.phi_max[0], line.phi_max[1]);
  });
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("split=1 lines=20 failed=0"), std::string::npos) << r.out;
  // print_hyphen_rules emits three rules of a space and 57 hyphens. The warning block must appear
  // exactly once although all 20 lines split.
  const std::string hyphens(57, '-');
  const std::string rule = " " + hyphens + "\n";
  const std::string block = rule + rule + rule +
                            " warning in make_flock_from_labels: \n"
                            " The provided field violates omnigeneity too strongly!\n"
                            " -> Found more than two local maxima per period for at least one "
                            "fieldline!\n"
                            " Calculation done with biggest maximum in each half period!\n"
                            " Final result for bootstrap deviation can not be trusted!\n" +
                            rule + rule + rule;
  EXPECT_EQ(count(r.out, block), 1u) << r.out;
  // Equally high maxima: the ones closer to phi_0 bound the line.
  EXPECT_NE(r.out.find("line -0.505 0.505"), std::string::npos) << r.out;
}

TEST(MakeFlock, FewerThanTwoMaximaStopsWithItsBlock) {
  // B = 1 - 0.1 cos phi has its maxima at +-pi, outside the search interval
  // +-0.3 pi of M = 0, N = 5, iota = 0.5.
  const std::string rule = " " + std::string(57, '-') + "\n";
  // The printed interval is +-(3 pi / 2) / 5 = +-0.942. The empty phi_max and B_max lists show
  // that no maximum was found in it.
  expect_stop_after_output(
      [] {
        const harmonic_field_t field({{0, 0, 1.0}, {0, 1, -0.1}});
        flock_of_fieldlines_t flock;
        make_flock_of_fieldlines(flock, 30, 0.5, field, 0, 5, 5);
      },
      rule + rule + rule +
          " Found less than two maxima in provided interval!\n"
          " theta_0: 0.0000000000000000E+00\n"
          " phi_0: 0.0000000000000000E+00\n"
          " interval: -9.4247779607693793E-01 "
          "9.4247779607693793E-01\n"
          " phi_max: \n B_max: \n" +
          rule + rule + rule);
}

TEST(MakeFlock, CovariantFactorMustBePositive) {
  expect_stop_after_output(
      [] {
        harmonic_field_t field(toroidal_well);
        field.b_theta = 2.0;
        field.b_phi = -1.0;  // B_phi + iota B_theta = 0 for iota = 0.5
        flock_of_fieldlines_t flock;
        make_flock_of_fieldlines(flock, 30, 0.5, field, 0, 5, 5);
      },
      " error: covariant factor B_phi + iota*B_theta must be positive.\n"
      " B_phi_covariant = -1.0000000000000000E+00\n"
      " B_theta_covariant = 2.0000000000000000E+00\n"
      " iota = 5.0000000000000000E-01\n");
}

// One symmetry case: the amplitude of sin theta added to the well, the relative accuracy the field
// reports, and whether the check must stop.
struct symmetry_case {
  const char* name;
  double sin_amplitude;  // of sin(theta): breaks B(-theta, -phi) = B(theta, phi)
  double rel_accuracy;
  bool violation;
};

class SymmetryCheck : public ::testing::TestWithParam<symmetry_case> {};

TEST_P(SymmetryCheck, StopsOnlyAboveAccuracyAndRounding) {
  const symmetry_case& c = GetParam();
  const auto r = run_in_child([&] {
    harmonic_field_t field({{0, 0, 1.0}, {0, 5, -0.1}, {1, 0, 0.0, c.sin_amplitude}});
    field.accuracy = c.rel_accuracy;
    flock_of_fieldlines_t flock;
    make_flock_of_fieldlines(flock, 30, 0.5, field, 0, 5, 5);
  });
  const std::string text =
      " error: provided field violates stellarator symmetry too strongly!\n"
      " symmetry violation (max|B(theta, phi) - B(-theta, -phi)|/B): ";
  // A violation ends the child with exit status 1 after printing the error; otherwise no symmetry
  // message may appear.
  if (c.violation) {
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out.find("stellarator symmetry"), std::string::npos) << r.out;
  }
}

// The threshold is max(accuracy, 32 * 2^-52, about 7.1e-15). A sin amplitude a gives sigma of
// about 2a, so 2e-15 stays below, 1e-13 exceeds it, and 1e-3 passes against accuracy 1e-2 but
// fails against 1e-4.
INSTANTIATE_TEST_SUITE_P(
    Cases, SymmetryCheck,
    ::testing::Values(symmetry_case{"exactly_symmetric", 0.0, 0.0, false},
                      // sigma about 4e-15: rounding level, below 32 epsilon.
                      symmetry_case{"rounding_level", 2e-15, 0.0, false},
                      symmetry_case{"above_rounding", 1e-13, 0.0, true},
                      symmetry_case{"within_field_accuracy", 1e-3, 1e-2, false},
                      symmetry_case{"beyond_field_accuracy", 1e-3, 1e-4, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct sanity_case {
  const char* name;
  std::vector<harmonic> modes;
  const char* block;
};

const char* const symmetry_block =
    " error: provided field violates stellarator symmetry too strongly!\n"
    " symmetry violation (max|B(theta, phi) - B(-theta, -phi)|/B): ";
const char* const origin_block =
    " error: The origin of the IDEAL omnigenous configuration\n"
    " (theta=phi=0) must be a global and local minimum!\n"
    " Origin of provided field suggests that this is not the case!\n";

class FailedSanityCheck : public ::testing::TestWithParam<sanity_case> {};

// Without unsafe mode, the failed check stops after printing its block.
TEST_P(FailedSanityCheck, StopsByDefault) {
  const sanity_case& c = GetParam();
  expect_stop_after_output(
      [&] {
        const harmonic_field_t field(c.modes);
        flock_of_fieldlines_t flock;
        make_flock_of_fieldlines(flock, 30, 0.5, field, 0, 5, 5);
      },
      c.block);
}

// In unsafe mode exactly one check fails per case, the counter reads 1, and all 20 lines are still
// built.
TEST_P(FailedSanityCheck, UnsafeModeCountsAndCompletes) {
  const sanity_case& c = GetParam();
  const auto r = run_in_child([&] {
    const harmonic_field_t field(c.modes);
    set_unsafe_mode(true);
    reset_failed_check_counter();
    flock_of_fieldlines_t flock;
    make_flock_of_fieldlines(flock, 30, 0.5, field, 0, 5, 5);
    std::printf("failed=%d counter=%d lines=%zu\n", did_fail_any_sanity_check() ? 1 : 0,
                sanity_checks().failed_check_counter, flock.fieldlines.size());
  });
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(c.block), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("failed=1 counter=1 lines=20"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedSanityCheck,
    ::testing::Values(
        // The well shifted by 0.5 rad: B(-theta, -phi) differs by 10 %; the
        // origin lies on the flank, excused by that uncertainty.
        sanity_case{"asymmetric",
                    {{0, 0, 1.0}, {0, 5, -0.1 * std::cos(0.5), 0.1 * std::sin(0.5)}},
                    symmetry_block},
        // Symmetric, but along the test line theta = pi phi the term
        // cos 2 theta puts a local maximum at the origin.
        sanity_case{"origin_not_minimum", {{0, 0, 1.0}, {0, 5, -0.1}, {2, 0, 0.15}}, origin_block}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EstimateSymmetryViolation, RelativeDifferenceOverOnePeriod) {
  const harmonic_field_t symmetric(toroidal_well);
  // Cosine harmonics are even under (theta, phi) -> (-theta, -phi), so the well gives exactly 0.
  EXPECT_EQ(estimate_symmetry_violation(symmetric, 0.5, 5), 0.0);
  // B = 1 + 0.01 sin(theta): |B+ - B-| / B+ = 0.02 |sin theta| / B+.
  // Largest where sin theta = -1.
  const harmonic_field_t asymmetric({{0, 0, 1.0}, {1, 0, 0.0, 0.01}});
  // iota = 3 over one period of nfp = 1 lets theta run to 6 pi, so the sampled sin theta comes
  // close to -1. The sampled value approaches the bound 0.02 / 0.99 only from below.
  const double sigma = estimate_symmetry_violation(asymmetric, 3.0, 1);
  EXPECT_NEAR(sigma, 0.02 / 0.99, 1e-5);
  EXPECT_LE(sigma, 0.02 / 0.99);
}

TEST(GetGlobalBMax, LargestOfBothEndsSkippingNaN) {
  flock_of_fieldlines_t flock;
  // An empty flock returns the starting value. Once NaN ends are skipped, 3.0 from the second
  // line's lower maximum is the largest.
  EXPECT_EQ(get_global_b_max(flock), -std::numeric_limits<double>::max());
  flock.fieldlines.resize(3);
  flock.fieldlines[0].b_max = {1.0, 2.0};
  flock.fieldlines[1].b_max = {3.0, NAN};
  flock.fieldlines[2].b_max = {NAN, 1.5};
  EXPECT_EQ(get_global_b_max(flock), 3.0);
}

}  // namespace
}  // namespace quor
