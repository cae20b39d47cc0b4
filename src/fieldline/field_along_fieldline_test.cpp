/*
 * Tests the along-line functions against analytic harmonic fields: the positions, heights and
 * errors of the maxima, the chain rule for dB/dphi, the choice of one bounding maximum per side by
 * height, error bars, tolerance and distance to phi_0, the diagnostics printed when a side is
 * empty or no height is finite, and the inward shift of the chosen maxima.
 */
#include "fieldline/field_along_fieldline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "closeness.h"
#include "expect_stop.h"
#include "test_fields.h"
#include "utils/constants.h"

namespace quor {
namespace {

namespace tol = quor::testing::tol;

// Positions of the maxima of B along a line, from the sampled search and its
// refinement, against the analytic ones.
constexpr double maximum_position = 1e-6;

using quor::testing::expect_stop_after_output;

using quor::testing::harmonic_field_t;

// Only the three values that fix theta(phi) are set; every other member keeps its default.
fieldline_t make_line(double theta_0, double phi_0, double iota) {
  fieldline_t line;
  line.theta_0 = theta_0;
  line.phi_0 = phi_0;
  line.iota = iota;
  return line;
}

TEST(FindMaximaAlongFieldline, HelicalWellHasOneMaximumOnEachSide) {
  // B = 1 - 0.1 cos(theta - 5 phi): along theta = 0.5 phi the phase is
  // -4.5 phi, so the maxima lie at phi = +-pi / 4.5.
  const harmonic_field_t field({{0, 0, 1.0}, {1, 5, -0.1}});
  const fieldline_t line = make_line(0.0, 0.0, 0.5);
  maxima_t maxima;
  // Stale n and phi are planted to check that the call replaces them rather than appending.
  maxima.n = 7;
  maxima.phi = {1, 2, 3};
  // The interval holds the maxima at about +-0.698 but not the next ones near +-2.09, and phi = 0
  // is a minimum (B = 0.9), so exactly two maxima are found.
  find_maxima_along_fieldline(field, line, {-1.05, 1.05}, maxima);

  ASSERT_EQ(maxima.n, 2);
  ASSERT_EQ(maxima.phi.size(), 2u);
  ASSERT_EQ(maxima.b.size(), 2u);
  ASSERT_EQ(maxima.b_error.size(), 2u);
  ASSERT_EQ(maxima.phi_error.size(), 2u);
  const double expected[2] = {-pi / 4.5, pi / 4.5};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(maxima.phi[k], expected[k], maximum_position);
    // The true position must lie within the reported phi_error of the found one.
    EXPECT_LE(std::abs(maxima.phi[k] - expected[k]), maxima.phi_error[k]);
    // At a maximum the cosine is -1, so B = 1 + 0.1 = 1.1.
    EXPECT_NEAR(maxima.b[k], 1.1, tol::few_roundings);
    EXPECT_GE(maxima.b_error[k], 0.0);
    // b_error stays tiny because dB/dphi vanishes at a maximum.
    EXPECT_LT(maxima.b_error[k], 1e-12);
  }
}

TEST(DbDphiAlongFieldline, ChainRuleAlongTheLine) {
  const fieldline_t line = make_line(0.2, 0.1, 0.37);
  const std::vector<double> phi{-0.4, 0.0, 0.3, 1.1};
  std::vector<double> dB(phi.size());

  // B independent of theta: dB/dphi along the line is the partial derivative.
  const harmonic_field_t toroidal({{0, 0, 1.0}, {0, 5, 0.1}});
  db_dphi_along_fieldline(toroidal, line, phi, dB);
  for (std::size_t i = 0; i < phi.size(); ++i)
    EXPECT_NEAR(dB[i], -0.5 * std::sin(5 * phi[i]), tol::last_bits);

  // B independent of phi: iota times dB/dtheta.
  const harmonic_field_t poloidal({{0, 0, 1.0}, {2, 0, 0.1}});
  db_dphi_along_fieldline(poloidal, line, phi, dB);
  for (std::size_t i = 0; i < phi.size(); ++i) {
    const double theta = line.get_theta_scalar(phi[i]);
    // The derivative of 0.1 cos(2 theta) is -0.2 sin(2 theta), scaled by iota = 0.37.
    EXPECT_NEAR(dB[i], line.iota * -0.2 * std::sin(2 * theta), tol::last_bits);
  }

  std::vector<double> B(phi.size());
  b_mod_along_fieldline(poloidal, line, phi, B);
  for (std::size_t i = 0; i < phi.size(); ++i)
    EXPECT_DOUBLE_EQ(B[i], 1.0 + 0.1 * std::cos(2 * line.get_theta_scalar(phi[i])));
}

// phi_error grows with the index (0.001, 0.002, ...) so the test can tell which entry's error was
// carried along.
maxima_t three_maxima(std::vector<double> phi, std::vector<double> b, std::vector<double> b_error) {
  maxima_t m;
  m.n = static_cast<std::int32_t>(phi.size());
  m.phi = std::move(phi);
  m.b = std::move(b);
  m.b_error = std::move(b_error);
  for (std::size_t i = 0; i < m.phi.size(); ++i) m.phi_error.push_back(0.001 * (i + 1));
  return m;
}

struct pick_case {
  const char* name;
  std::vector<double> phi, b, b_error;
  double tol;
  double lower, upper;
};

class PickMaximumOnEachSide : public ::testing::TestWithParam<pick_case> {};

TEST_P(PickMaximumOnEachSide, ChoosesPerSide) {
  const pick_case& c = GetParam();
  const maxima_t m = three_maxima(c.phi, c.b, c.b_error);
  const bounding_maxima picked = pick_maximum_on_each_side(m, 0.0, c.tol);
  EXPECT_EQ(picked.phi_max[0], c.lower);
  EXPECT_EQ(picked.phi_max[1], c.upper);
  // The errors travel with the chosen maxima.
  for (int side = 0; side < 2; ++side) {
    for (std::size_t i = 0; i < m.phi.size(); ++i) {
      // Entries are matched by position, which works because each case has distinct phi values.
      if (m.phi[i] == picked.phi_max[side]) {
        EXPECT_EQ(picked.phi_max_error[side], m.phi_error[i]);
      }
    }
  }
}

// Each case picks with phi_0 = 0. In higher_within_error_bars the highest is 1.005 at phi 1 with
// error 0.002; the entry at 0.5 has error 0.004, so its threshold 0.006 covers the difference
// 0.005 and the closer 0.5 wins. In several_below, 1.29 at -0.1 misses 1.3 by 0.01 with zero
// threshold, so -0.6 is chosen.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickMaximumOnEachSide,
    ::testing::Values(
        pick_case{
            "equal_heights_take_the_closest", {-1, 0.5, 1}, {1, 1, 1}, {0, 0, 0}, 0.0, -1, 0.5},
        pick_case{"clearly_higher_wins", {-1, 0.5, 1}, {1, 1.1, 1.2}, {0, 0, 0}, 0.0, -1, 1},
        pick_case{"higher_within_tolerance", {-1, 0.5, 1}, {1, 1, 1.001}, {0, 0, 0}, 1e-3, -1, 0.5},
        pick_case{"higher_within_error_bars",
                  {-1, 0.5, 1},
                  {1, 1, 1.005},
                  {0, 0.004, 0.002},
                  0.0,
                  -1,
                  0.5},
        pick_case{"maximum_at_phi_0_belongs_to_neither_side",
                  {-1, 0, 1},
                  {1, 2, 1},
                  {0, 0, 0},
                  0.0,
                  -1,
                  1},
        pick_case{"several_below",
                  {-1.2, -0.6, -0.1, 0.8},
                  {1.0, 1.3, 1.29, 1},
                  {0, 0, 0, 0},
                  0.0,
                  -0.6,
                  0.8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PickMaximumOnEachSide, EmptySideIsReportedNotIndexed) {
  const maxima_t above = three_maxima({0.2, 0.5, 1.0}, {1, 1.1, 1}, {0, 0, 0});
  // With every maximum above phi_0 the below side is empty, and the report must list all their
  // positions.
  const auto r = expect_stop_after_output([&] { pick_maximum_on_each_side(above, 0.0, 0.0); },
                                          " Found no maximum below phi_0 in provided interval!\n");
  EXPECT_NE(r.out.find(" phi_max: 2.0000000000000001E-01 5.0000000000000000E-01"),
            std::string::npos)
      << r.out;

  const maxima_t below = three_maxima({-1.0, -0.5, -0.2}, {1, 1.1, 1}, {0, 0, 0});
  expect_stop_after_output([&] { pick_maximum_on_each_side(below, 0.0, 0.0); },
                           "Found no maximum above phi_0 in provided interval!");
}

TEST(PickMaximum, NoFiniteHeightUnderTheMaskStops) {
  // The NaN height is the only entry the mask allows, so no finite height remains and pick_maximum
  // stops instead of returning an index.
  const std::vector<double> phi{-1, 1}, b{NAN, 2.0}, b_error{0, 0};
  const bool mask[2] = {true, false};
  expect_stop_after_output(
      [&] { pick_maximum(phi, b, 0.0, b_error, 0.0, std::span<const bool>(mask, 2)); },
      "error in pick_maximum");
}

TEST(NudgeMaximaInward, ShiftsByTheErrorsAndResamplesB) {
  const harmonic_field_t field({{0, 0, 1.0}, {1, 5, -0.1}});
  fieldline_t line = make_line(0.3, 0.0, 0.5);
  line.phi_max = {-0.7, 0.7};
  line.phi_max_error = {0.01, 0.02};
  // -0.7 + 0.01 = -0.69 and 0.7 - 0.02 = 0.68.
  nudge_maxima_inward(field, line);
  EXPECT_DOUBLE_EQ(line.phi_max[0], -0.69);
  EXPECT_DOUBLE_EQ(line.phi_max[1], 0.68);
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(line.b_max[k],
              field.compute_B_mod(line.get_theta_scalar(line.phi_max[k]), line.phi_max[k]));
  // The errors themselves are left unchanged by the shift.
  EXPECT_EQ(line.phi_max_error[0], 0.01);
}

}  // namespace
}  // namespace quor
