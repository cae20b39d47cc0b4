/*
 * Tests s_a, s_b and is_multiple_of_pi, both on tabulated phases and on the phases iota_p k of
 * flocks with rational iota_p / 2 pi. It also tests the thresholds of has_sin_modes and
 * calc_deviation on synthetic flocks. deviation_flock builds equidistant lines of constant field
 * strength whose per-line quantities are chosen functions of the label, so the transform holds one
 * known mode. expected_deviation repeats calc_deviation's normalization, so each test checks only
 * the mode sums. Stopping paths are checked through their printed output, either in place or in a
 * child process.
 */
#include "offset/deviation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "closeness.h"
#include "expect_stop.h"
#include "field/error_handling.h"
#include "fieldline/fieldline_labels.h"
#include "fieldline/surface_average.h"
#include "offset/fit_functions.h"
#include "utils/constants.h"
#include "utils/diophantine.h"

namespace quor {
namespace {

// ---------------------------------------------------------------------------
// Fit functions

struct fit_case {
  const char* name;
  double x;
  double s_a;
  double s_b;
};

class FitFunctions : public ::testing::TestWithParam<fit_case> {};

TEST_P(FitFunctions, SquareWaveAndSawtooth) {
  const fit_case& c = GetParam();
  // s_a goes through 0.3 * (w -+ pi/2), so it can differ from the table by rounding.
  EXPECT_NEAR(s_a(c.x), c.s_a, testing::tol::few_roundings);
  // s_b takes only the values 0 and +-2, so it is compared exactly.
  EXPECT_EQ(s_b(c.x), c.s_b);
  // Both are odd.
  EXPECT_NEAR(s_a(-c.x), -c.s_a, testing::tol::few_roundings);
  EXPECT_EQ(s_b(-c.x), -c.s_b);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FitFunctions,
    ::testing::Values(fit_case{"zero", 0.0, 0.0, 0.0}, fit_case{"half_pi", pi / 2, 0.0, 2.0},
                      fit_case{"three_half_pi", 3 * pi / 2, 0.0, -2.0},
                      fit_case{"pi", pi, 0.0, 0.0}, fit_case{"two_pi", two_pi, 0.0, 0.0},
                      fit_case{"small", 0.1, 0.3 * (0.1 - pi / 2), 2.0},
                      fit_case{"above_pi", pi + 0.1, 0.3 * (0.1 - pi / 2), -2.0},
                      fit_case{"below_two_pi", two_pi - 0.1, 0.3 * (pi / 2 - 0.1), -2.0},
                      fit_case{"far", 10 * pi + 1.0, 0.3 * (1.0 - pi / 2), 2.0},
                      // 3 (pi/3) rounds to just below pi, 7 (pi/7) to just above.
                      fit_case{"just_below_pi", 3.0 * (pi / 3.0), 0.0, 0.0},
                      fit_case{"just_above_pi", 7.0 * (pi / 7.0), 0.0, 0.0},
                      // Mode 21 of nfp = 2, iota = 0.42, M = 1, N = 0, 84 lines:
                      // a multiple of pi with fmod(x, pi) = 7.5e-14.
                      fit_case{"rounded_multiple_of_pi", 21 * 18.10155767068405, 0.0, 0.0}),
    [](const ::testing::TestParamInfo<fit_case>& info) { return info.param.name; });

TEST(FitFunctions, MultiplesOfPiWithinRounding) {
  // The phases iota_p k of flocks built on a rational iota_p / 2 pi = p / q:
  // iota_p k is a multiple of pi exactly when 2 k p / q is an integer.
  struct helicity {
    double iota, m_pol, n_tor, nfp;
    int max_lines;
  };
  for (const helicity& h :
       {helicity{0.42, 1, 0, 2, 84}, helicity{0.1, 1, 0, 4, 84}, helicity{0.42, 0, 2, 2, 84},
        helicity{0.42, 1, 2, 2, 84}, helicity{-1.24, 1, 4, 4, 200}, helicity{0.9, 5, 5, 5, 150}}) {
    const labels_t labels = get_labels(h.max_lines, h.iota, h.m_pol, h.n_tor, h.nfp);
    const double iota_p = calc_iota_p(labels.iota_out, h.m_pol, h.n_tor, h.nfp);
    const rational pq = rational_approx(iota_p / two_pi, h.max_lines);
    const int n = static_cast<int>(labels.xi_0.size());
    for (int k = 0; k <= n / 2; ++k) {
      SCOPED_TRACE(::testing::Message() << "iota " << h.iota << " nfp " << h.nfp << " k " << k);
      // iota_p k = 2 pi k p / q, which is a multiple of pi exactly when 2 k p / q is an integer.
      // The 64-bit product keeps 2 k p from overflowing.
      const bool multiple = (2LL * k * pq.num) % pq.den == 0;
      EXPECT_EQ(is_multiple_of_pi(iota_p * k), multiple);
      if (multiple) {
        EXPECT_EQ(s_a(iota_p * k), 0.0);
        EXPECT_EQ(s_b(iota_p * k), 0.0);
      } else {
        // Away from multiples of pi the square wave is exactly +-2, never a value in between.
        EXPECT_EQ(std::abs(s_b(iota_p * k)), 2.0);
      }
    }
  }
  // 1e-9 exceeds the absolute tolerance. At 1000 pi the relative tolerance is about 64 * 2.2e-16 *
  // 3142, roughly 4.5e-11, still below 1e-9.
  EXPECT_FALSE(is_multiple_of_pi(pi + 1e-9));
  EXPECT_FALSE(is_multiple_of_pi(1000 * pi + 1e-9));
  // The absolute value of remainder() makes negative multiples count as well.
  EXPECT_TRUE(is_multiple_of_pi(-5 * pi));
}

// ---------------------------------------------------------------------------
// has_sin_modes

TEST(HasSinModes, ThresholdsRelativeAndAbsolute) {
  struct sin_case {
    const char* name;
    std::vector<double> cos_part, sin_part;
    bool expected;
  };
  // "above": sum |sin| / sum |cos| = 0.002 / 1, above the threshold. "below": 0.0009 / 1.
  // "no_modes": both sums are 0, and a sine sum of 0 never exceeds the absolute threshold.
  const std::vector<sin_case> cases = {
      {"tiny_sine_without_cosine", {0, 0, 0}, {0, 1e-9, 0}, false},
      {"small_sine_without_cosine", {0, 0, 0}, {0, 2e-8, 0}, true},
      {"sine_above_a_thousandth", {0.5, -0.5, 0}, {0, 0.001, -0.001}, true},
      {"sine_below_a_thousandth", {0.5, -0.5, 0}, {0, 0.0004, -0.0005}, false},
      {"no_modes", {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    modes_t modes;
    modes.cos_part = c.cos_part;
    modes.sin_part = c.sin_part;
    EXPECT_EQ(has_sin_modes(modes), c.expected);
  }
}

// ---------------------------------------------------------------------------
// calc_deviation

using per_line = std::function<double(double xi)>;

// n lines of a constant field b0 on the labels (i - 1) 2 pi / n with the given
// per-line quantities; delta_eta is a function of xi - iota_p, the label of
// the lower maximum.
flock_of_fieldlines_t deviation_flock(int n, double iota_p, const per_line& radial_drift,
                                      const per_line& aspect_ratio, const per_line& delta_eta) {
  flock_of_fieldlines_t flock;
  flock.iota_p = iota_p;
  flock.i_ref = 0.8;
  const double b0 = 1.25;
  flock.eta_b = 0.9 / b0;
  for (int i = 0; i < n; ++i) {
    fieldline_t line;
    // Every line has the same maxima, field strength and integrals, so the surface averages, and
    // hence the normalization, do not depend on the chosen quantities.
    line.xi_0 = i * two_pi / n;
    line.phi_max = {-0.5, 0.6};
    line.b_max = {b0, b0};
    line.eta_b = flock.eta_b;
    line.integral_one_over_b_squared = 1.1 / (b0 * b0);
    line.integral_lambda_b_over_b_squared = 1.1 * std::sqrt(0.1) / (b0 * b0);
    line.integral_nabla_s_over_b_squared = 1.1 / (b0 * b0);
    line.radial_drift = radial_drift(line.xi_0);
    line.delta_aspect_ratio = aspect_ratio(line.xi_0);
    // Evaluated at the shifted label, delta_eta is a pure cosine in the variable the transform
    // pairs with the drift.
    line.delta_eta = delta_eta(line.xi_0 - iota_p);
    flock.fieldlines.push_back(line);
  }
  return flock;
}

// Repeats the scaling of calc_deviation, so a_anti and b_anti are the mode sums the test predicts
// by hand.
deviation_t expected_deviation(const flock_of_fieldlines_t& flock, double a_anti, double b_anti) {
  const surface_average_t avg = calc_surface_averages(flock);
  return {a_anti * avg.b_squared / avg.lambda_b * std::sqrt(flock.eta_b) * std::sqrt(flock.i_ref) /
              avg.normalization,
          avg.b_squared * b_anti / avg.lambda_b * 0.5 / avg.normalization};
}

TEST(CalcDeviation, ConstantQuantitiesGiveZero) {
  const auto flock = deviation_flock(
      12, 0.7, [](double) { return 0.3; }, [](double) { return -0.01; },
      [](double) { return 0.02; });
  // Only mode 0 survives, up to rounding of the transform, and s_a(0) = s_b(0) = 0.
  const deviation_t d = calc_deviation(flock);
  EXPECT_NEAR(d.d_A, 0.0, 1e-30);
  EXPECT_NEAR(d.d_B, 0.0, 1e-30);
}

TEST(CalcDeviation, PairsTheModesWithTheFitFunctions) {
  struct mode_case {
    int n_lines;
    double iota_p;
    int k;
  };
  // n_lines exceeds 2 k in every case (16 > 4, 16 > 6, 15 > 10, 40 > 14), so mode k is resolved on
  // the labels.
  for (const mode_case& c : {mode_case{16, 0.7, 2}, mode_case{16, 2.3, 3}, mode_case{15, -1.1, 5},
                             mode_case{40, 5.9, 7}}) {
    SCOPED_TRACE(::testing::Message() << "iota_p " << c.iota_p << " k " << c.k);
    const double k = c.k;
    const auto flock = deviation_flock(
        c.n_lines, c.iota_p, [&](double xi) { return 0.2 + 0.5 * std::sin(k * xi); },
        [&](double xi) { return 0.3 * std::cos(k * xi); },
        [&](double x) { return 0.01 - 0.4 * std::cos(k * x); });
    const deviation_t d = calc_deviation(flock);
    // Drift 0.5 sin(k xi) gives R_sin,k = 0.5, aspect ratio 0.3 cos(k xi) gives D_cos,k = 0.3, and
    // delta_eta gives E_cos,k = -0.4. The constant terms fall into mode 0, where both fit
    // functions vanish.
    const deviation_t e = expected_deviation(flock, pi * s_a(c.iota_p * k) * 0.5 * 0.3,
                                             pi * s_b(c.iota_p * k) * 0.5 * -0.4);
    EXPECT_NEAR(d.d_A, e.d_A, 1e-13 * std::abs(e.d_A));
    EXPECT_NEAR(d.d_B, e.d_B, 1e-13 * std::abs(e.d_B));
  }
}

TEST(CalcDeviation, LargeIotaPAndRoundedMultiplesOfPi) {
  struct example {
    double iota, nfp;
    int k;
  };
  // M = 1, N = 0. nfp = 4, iota = 0.1 gives iota_p = 128.8, whose shifted labels
  // must still pass as equidistant; nfp = 2, iota = 0.42 has mode 21 at a
  // multiple of pi, where s_b must be 0.
  for (const example& c : {example{0.1, 4.0, 3}, example{0.42, 2.0, 21}, example{0.42, 2.0, 5}}) {
    SCOPED_TRACE(::testing::Message() << "nfp " << c.nfp << " k " << c.k);
    const labels_t labels = get_labels(84, c.iota, 1.0, 0.0, c.nfp);
    const double iota_p = calc_iota_p(labels.iota_out, 1.0, 0.0, c.nfp);
    const int n = static_cast<int>(labels.xi_0.size());
    // The 84 lines of get_labels are used as the flock's labels, so the phases match those of a
    // flock built from them.
    ASSERT_EQ(n, 84);
    const double k = c.k;
    const auto flock = deviation_flock(
        n, iota_p, [&](double xi) { return std::sin(k * xi); },
        [&](double xi) { return 0.1 * std::cos(k * xi); },
        [&](double x) { return 0.05 * std::cos(k * x); });
    const deviation_t d = calc_deviation(flock);
    const deviation_t e =
        expected_deviation(flock, pi * s_a(iota_p * k) * 0.1, pi * s_b(iota_p * k) * 0.05);
    // The absolute term keeps the check meaningful at k = 21, where the expected d_B is exactly 0.
    EXPECT_NEAR(d.d_A, e.d_A, 1e-11 * std::abs(e.d_A) + 1e-14);
    EXPECT_NEAR(d.d_B, e.d_B, 1e-11 * std::abs(e.d_B) + 1e-14);
    if (c.k == 21) {
      EXPECT_EQ(s_b(iota_p * k), 0.0);
    }
  }
}

TEST(CalcDeviation, SineModesAreAFailedSanityCheck) {
  // delta_eta is a pure sine and the aspect ratio has equal sine and cosine parts, so both report
  // a failed check.
  const auto both = deviation_flock(
      8, 0.7, [](double xi) { return std::sin(xi) + std::cos(xi); },
      [](double xi) { return 0.1 * std::cos(xi) + 0.1 * std::sin(xi); },
      [](double x) { return 0.1 * std::sin(2 * x); });
  const std::string blocks =
      " error: non-vanishing sin part of delta aspect ratio: \n"
      " sin part: ";
  // Default mode: both blocks, then the stop (no further output).
  auto r = testing::expect_stop_after_output([&] { calc_deviation(both); },
                                             testing::starting_with(blocks));
  const auto eta_block = r.out.find(" error: non-vanishing sin part of delta eta: \n sin part: ");
  EXPECT_NE(eta_block, std::string::npos) << r.out;
  // In default mode the stop comes before the symmetric-part warning, so no warning appears.
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;

  // Unsafe mode: counted once, computed, with the symmetric-part warning of A.
  r = quor::testing::run_in_child([&] {
    // In unsafe mode the failed check is counted and the computation continues. Two reports still
    // give a counter of 1.
    set_unsafe_mode(true);
    reset_failed_check_counter();
    calc_deviation(both);
    std::printf("counter %d\n", sanity_checks().failed_check_counter);
  });
  EXPECT_EQ(r.exit_status, 0);
  // The drift's cosine part meets the aspect ratio's sine part, so symmetric sum A is nonzero.
  EXPECT_NE(r.out.find(" warning: non-vanishing symmetric part of deviation A: \n symmetric: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("counter 1\n"), std::string::npos) << r.out;
}

// The ratio of symmetric to antisymmetric A is about 1e-7 / 0.1 = 1e-6, far above
// symmetric_part_rtol.
TEST(CalcDeviation, SmallSymmetricPartOnlyWarns) {
  // Sine part 1e-6 of the cosine part: below the sanity threshold, above the
  // warning threshold of the symmetric part.
  const auto flock = deviation_flock(
      16, 0.7, [](double xi) { return std::sin(2 * xi) + std::cos(2 * xi); },
      [](double xi) { return 0.1 * std::cos(2 * xi) + 1e-7 * std::sin(2 * xi); },
      [](double x) { return 0.1 * std::cos(2 * x); });
  const auto r = quor::testing::run_in_child([&] { calc_deviation(flock); });
  EXPECT_EQ(r.exit_status, 0);
  // rfind at position 0 checks that the output starts with the warning, so no sine report precedes
  // it.
  EXPECT_EQ(r.out.rfind(" warning: non-vanishing symmetric part of deviation A: \n"
                        " symmetric: ",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find(" antisymmetric: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" ratio: "), std::string::npos) << r.out;
  // delta_eta has no sine part, so symmetric B is 0 and its ratio stays below the threshold.
  EXPECT_EQ(r.out.find("deviation B"), std::string::npos) << r.out;
}

TEST(CalcDeviation, NonUniformLabelsStopInTheTransform) {
  auto flock = deviation_flock(
      8, 0.7, [](double) { return 0.0; }, [](double) { return 0.0; }, [](double) { return 0.0; });
  // One shifted label breaks equidistance. The transform stops on it before any sine part is
  // examined.
  flock.fieldlines[3].xi_0 += 0.01;
  testing::expect_stop_after_output(
      [&] { calc_deviation(flock); },
      testing::starting_with(" Input x has to be equidistant!\n violation by "));
}

}  // namespace
}  // namespace quor
