/*
 * Checks the label arithmetic against hand-computed cases. get_labels is checked for its line
 * count, its even spacing, its adjusted iota and which side of a resonance that iota stays on.
 * calc_iota is checked as the inverse of calc_iota_p, with and without a sign hint. The stops of
 * get_labels are checked with their messages. The smaller helpers are covered too:
 * is_multiple_of_2pi, theta along a fieldline_t, allocate_modes and fourier_transform_over_label.
 */
#include "fieldline/fieldline_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "closeness.h"
#include "expect_stop.h"
#include "utils/constants.h"

namespace quor {
namespace {

namespace tol = quor::testing::tol;

// One get_labels case: the inputs, the expected number of labels and the expected adjusted iota.
struct labels_case {
  const char* name;
  int max_n_fieldlines;
  double iota, m_pol, n_tor, nfp;
  std::size_t n_expected;
  double iota_expected;
};

class GetLabels : public ::testing::TestWithParam<labels_case> {};

TEST_P(GetLabels, CountSpacingAndAdjustedIota) {
  const labels_case& c = GetParam();
  const labels_t labels = get_labels(c.max_n_fieldlines, c.iota, c.m_pol, c.n_tor, c.nfp);
  ASSERT_EQ(labels.xi_0.size(), c.n_expected);
  EXPECT_NEAR(labels.iota_out, c.iota_expected, tol::short_sums);
  // Labels must be exactly i 2 pi / n; with n = 20 the second label is pi / 10.
  for (std::size_t i = 0; i < labels.xi_0.size(); ++i)
    EXPECT_DOUBLE_EQ(labels.xi_0[i], static_cast<double>(i) * two_pi / c.n_expected);
}

// For M = 0, N = 5, nfp = 5, d = -5 for every iota and calc_iota_p reduces to pi iota / 5. So iota
// = 0.5 gives iota_p / 2 pi = 1/20, iota = 10 gives 1, and the fraction 0/1 maps back to iota 0.
// For M = 1, N = 0, nfp = 3 it is copysign(pi, iota)(1 + 3 / iota), so -0.5 gives -pi times -5 = 5
// pi.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetLabels,
    ::testing::Values(
        // iota_p / 2 pi = 1/20: denominator 20 fits, the largest multiple is taken.
        labels_case{"quasi_isodynamic_30", 30, 0.5, 0, 5, 5, 20, 0.5},
        labels_case{"quasi_isodynamic_41", 41, 0.5, 0, 5, 5, 40, 0.5},
        // The continued fraction stops at 0/1: iota is adjusted far away.
        labels_case{"denominator_too_large", 19, 0.5, 0, 5, 5, 19, 0.0},
        // iota_p / 2 pi = 1: q = 1, so all requested lines.
        labels_case{"integer_ratio", 7, 10.0, 0, 5, 5, 7, 10.0},
        // M = 1, N = 0 with iota M - N < 0: iota_p / 2 pi = 5/2, whose other
        // branch would give 0.75.
        labels_case{"negative_branch_axisymmetric", 30, -0.5, 1, 0, 3, 30, -0.5},
        labels_case{"positive_branch_axisymmetric", 30, 0.75, 1, 0, 3, 30, 0.75}),
    [](const auto& info) { return std::string(info.param.name); });

// The 0/1 result of the 19-line case must be a zero with its sign bit set, not merely compare
// equal to 0.
TEST(GetLabels, DenominatorTooLargeGivesNegativeZero) {
  const labels_t labels = get_labels(19, 0.5, 0, 5, 5);
  EXPECT_EQ(labels.iota_out, 0.0);
  EXPECT_TRUE(std::signbit(labels.iota_out));
}

// For M = 1, N = 4, nfp = 4, calc_iota_p simplifies to copysign(pi, d)(1 + 4 / d) with d = iota -
// 4. The same iota_p therefore arises on both sides of iota = 4, and the adjusted iota must keep
// the sign of iota - 4.
TEST(GetLabels, AdjustedIotaStaysOnTheCallersBranch) {
  // M = 1, N = nfp: iota on both sides of the resonance iota = N.
  for (double iota : {3.3, 4.7, -0.4, 0.2, 11.0}) {
    SCOPED_TRACE(iota);
    const labels_t labels = get_labels(2000, iota, 1, 4, 4);
    // iota_p moves by 4 pi / d^2 per unit of iota, so a fixed error of the rational approximation
    // in iota_p shifts iota by an amount growing as d^2. The tolerance scales the same way.
    EXPECT_NEAR(labels.iota_out, iota, 1e-3 * std::max(1.0, (iota - 4) * (iota - 4)));
    EXPECT_EQ(std::signbit(labels.iota_out - 4), std::signbit(iota - 4));
  }
  // M = 1, N = 0 with iota in (-nfp/2, 0).
  for (double iota : {-0.1, -0.7, -1.4}) {
    SCOPED_TRACE(iota);
    const labels_t labels = get_labels(2000, iota, 1, 0, 3);
    EXPECT_NEAR(labels.iota_out, iota, 1e-3);
    EXPECT_LT(labels.iota_out, 0.0);
  }
}

struct iota_case {
  double iota, m_pol, n_tor, nfp;
};

class CalcIota : public ::testing::TestWithParam<iota_case> {};

// Passing d itself as the sign hint selects the branch the forward call was on, so every case,
// negative d included, must round-trip within 1e-12 relative.
TEST_P(CalcIota, InvertsCalcIotaPGivenTheSign) {
  const iota_case& c = GetParam();
  const double iota_p = calc_iota_p(c.iota, c.m_pol, c.n_tor, c.nfp);
  const double d = c.iota * c.m_pol - c.n_tor;
  EXPECT_NEAR(calc_iota(iota_p, c.m_pol, c.n_tor, c.nfp, d), c.iota,
              1e-12 * std::max(1.0, std::abs(c.iota)));
}

INSTANTIATE_TEST_SUITE_P(Cases, CalcIota,
                         ::testing::Values(iota_case{0.5, 0, 5, 5}, iota_case{-0.5, 0, 5, 5},
                                           iota_case{7.0, 0, 5, 5}, iota_case{0.42, 1, 0, 3},
                                           iota_case{-0.5, 1, 0, 3}, iota_case{2.0, 1, 0, 3},
                                           iota_case{-7.0, 1, 0, 3}, iota_case{1.3, 1, 4, 4},
                                           iota_case{5.1, 1, 4, 4}, iota_case{0.9, 2, 4, 4},
                                           iota_case{-0.9, 3, 5, 5}));

TEST(CalcIota, WithoutHintTriesTheNonNegativeBranchFirst) {
  EXPECT_NEAR(calc_iota_p(0.5, 0, 5, 5), 0.1 * pi, 1e-16);
  // Both iota = -0.5 and 0.75 give iota_p = 5 pi for M = 1, N = 0, nfp = 3;
  // without a hint the non-negative branch answers.
  EXPECT_DOUBLE_EQ(calc_iota_p(-0.5, 1, 0, 3), calc_iota_p(0.75, 1, 0, 3));
  // Both candidates share iota_p, and 0.75 has d >= 0, so the unhinted inverse returns 0.75 rather
  // than the -0.5 that produced iota_p.
  EXPECT_DOUBLE_EQ(calc_iota(calc_iota_p(-0.5, 1, 0, 3), 1, 0, 3), 0.75);
  // Unique branch: iota M - N < 0 for both candidates falls back to d < 0.
  EXPECT_NEAR(calc_iota(calc_iota_p(-0.5, 0, 5, 5), 0, 5, 5), -0.5, tol::last_bits);
}

// on_stdout marks the message that is printed before stopping; that case is checked with
// expect_stop_after_output.
struct stop_case {
  const char* name;
  int max_n_fieldlines;
  double iota, m_pol, n_tor;
  const char* text;
  bool on_stdout;
};

class GetLabelsStops : public ::testing::TestWithParam<stop_case> {};

TEST_P(GetLabelsStops, WithItsMessage) {
  const stop_case& c = GetParam();
  const auto body = [&] { get_labels(c.max_n_fieldlines, c.iota, c.m_pol, c.n_tor, 5); };
  if (c.on_stdout) {
    quor::testing::expect_stop_after_output(body, c.text);
  } else {
    quor::testing::expect_stop(body, c.text);
  }
}

// resonant: d = 5 * 1 - 5 = 0. no_helicity: M^2 + N^2 = 1e-12 lies below 1e-10, while the large
// iota keeps d = 1 away from resonance. one_line: iota = 10 gives iota_p / 2 pi = 1, hence a
// single line, which linspace refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetLabelsStops,
    ::testing::Values(
        stop_case{"resonant", 30, 5.0, 1, 5, "iota*M_pol - N_tor must not be zero (resonant)!",
                  false},
        stop_case{"no_helicity", 30, 1e6, 1e-6, 0, "M_pol**2 + N_tor**2 must not be zero!", false},
        stop_case{"no_lines", 0, 0.5, 0, 5, "max_denom must be positive", false},
        stop_case{"one_line", 1, 10.0, 0, 5, "Error in linspace: n must be at least 2.", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsMultipleOf2pi, NearMultiplesOnBothSides) {
  EXPECT_TRUE(is_multiple_of_2pi(-two_pi + 0.01));
  EXPECT_TRUE(is_multiple_of_2pi(2 * two_pi - 0.01));
  EXPECT_TRUE(is_multiple_of_2pi(0.0));
  EXPECT_FALSE(is_multiple_of_2pi(pi));
  EXPECT_FALSE(is_multiple_of_2pi(0.05));
  EXPECT_TRUE(is_multiple_of_2pi(0.05, 0.1));
}

// get_theta_scalar returns theta_0 exactly at phi_0, and the array form agrees with the scalar
// form at every phi.
TEST(FieldlineRecord, ThetaAlongTheLine) {
  fieldline_t line;
  line.theta_0 = 0.3;
  line.phi_0 = -1.7;
  line.iota = 0.41;
  EXPECT_EQ(line.get_theta_scalar(line.phi_0), line.theta_0);
  const std::vector<double> phi{-1.7, 0.0, 2.5};
  const std::vector<double> theta = line.get_theta_array(phi);
  for (std::size_t k = 0; k < phi.size(); ++k)
    EXPECT_NEAR(theta[k], line.get_theta_scalar(phi[k]), tol::last_bits);
}

TEST(AllocateModes, ZeroCoefficientsAndModeNumbers) {
  modes_t modes;
  modes.cos_part = {9.0};
  // The earlier one-element cos_part shows that the vectors are replaced, not appended to.
  allocate_modes(modes, 3);
  EXPECT_EQ(modes.cos_part, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(modes.sin_part, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(modes.mode_number, (std::vector<double>{0, 1, 2}));
}

class FourierTransformOverLabel : public ::testing::TestWithParam<double> {};

// iota_p = 0.3, and large values such as pi (1 + 4 / 0.1) of M = 1, N = 0,
// nfp = 4, iota = 0.1, whose shifted labels must still count as equidistant.
INSTANTIATE_TEST_SUITE_P(IotaP, FourierTransformOverLabel, ::testing::Values(0.3, pi * 41, -200.0));

// With n = 7 labels each quantity gets 7 / 2 + 1 = 4 modes. radial_drift must give cos_part {2, 1,
// 0, 0}, with its mean as mode 0. delta_aspect_ratio must give sin_part -0.5 at mode 3. delta_eta,
// transformed over the shifted label, must give cos_part 1 at mode 2.
TEST_P(FourierTransformOverLabel, ModesOfEachQuantity) {
  constexpr int n = 7;
  flock_of_fieldlines_t flock;
  flock.iota_p = GetParam();
  flock.fieldlines.resize(n);
  for (int i = 0; i < n; ++i) {
    fieldline_t& line = flock.fieldlines[i];
    line.xi_0 = i * two_pi / n;
    line.radial_drift = 2.0 + std::cos(line.xi_0);
    line.delta_aspect_ratio = -0.5 * std::sin(3 * line.xi_0);
    // delta_eta varies with the label of the lower maximum, xi_0 - iota_p.
    line.delta_eta = std::cos(2 * (line.xi_0 - flock.iota_p));
  }
  fieldline_modes_t fmodes;
  // An oversized cos_part of 8 entries must come out resized to 4.
  fmodes.radial_drift.cos_part = {1, 2, 3, 4, 5, 6, 7, 8};
  fourier_transform_over_label(flock, fmodes);

  const std::vector<double> numbers{0, 1, 2, 3};
  for (const modes_t* m : {&fmodes.radial_drift, &fmodes.delta_eta, &fmodes.delta_aspect_ratio}) {
    EXPECT_EQ(m->mode_number, numbers);
    ASSERT_EQ(m->cos_part.size(), 4u);
    ASSERT_EQ(m->sin_part.size(), 4u);
  }
  constexpr double tol = 1e-13;
  const std::vector<double> rd_cos{2, 1, 0, 0}, ar_sin{0, 0, 0, -0.5}, de_cos{0, 0, 1, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(fmodes.radial_drift.cos_part[k], rd_cos[k], tol);
    EXPECT_NEAR(fmodes.radial_drift.sin_part[k], 0.0, tol);
    EXPECT_NEAR(fmodes.delta_aspect_ratio.sin_part[k], ar_sin[k], tol);
    EXPECT_NEAR(fmodes.delta_aspect_ratio.cos_part[k], 0.0, tol);
    EXPECT_NEAR(fmodes.delta_eta.cos_part[k], de_cos[k], tol);
    EXPECT_NEAR(fmodes.delta_eta.sin_part[k], 0.0, tol);
  }
}

}  // namespace
}  // namespace quor
