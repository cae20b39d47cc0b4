#include "fieldline/tiled_flock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "field/error_handling.h"
#include "fieldline/make_fieldline.h"
#include "test_fields.h"
#include "utils/constants.h"

namespace quor {
namespace {

using quor::testing::harmonic;
using quor::testing::harmonic_field_t;

// The inward nudge leaves a few refinement errors of every boundary
// uncovered: far below this share of a line.
constexpr double nudge_share = 1e-6;

// B = 1 - 0.1 cos 5 phi - 0.03 cos 15 phi - 0.01 cos 20 phi: besides the
// main maximum at phi = pi / 5 (B = 1.12) each period has a low hump at
// phi = 0.205 (2 pi / 5) on either side (B = 0.990), so every line has
// more than two maxima in its search window and its maxima are split. The
// biggest maximum of each half window is the main one, on both sides of
// every boundary: the library's flock covers its lines.
const std::vector<harmonic> humped_well{{0, 0, 1.0}, {0, 5, -0.1}, {0, 15, -0.03}, {0, 20, -0.01}};

// B = 1 - 0.1 cos 5 phi - 0.05 cos 10 phi: the maximum of each period is
// split into two of the same height at phi = (1/3, 2/3) 2 pi / 5. A small
// term without stellarator symmetry (within the field's stated accuracy)
// tilts them by less than the tolerance of the pick, so each well takes the
// one closer to its own minimum: consecutive wells end and begin at
// different maxima, and about a third of every line lies in no well. A weak
// poloidal variation makes the tilt differ from line to line.
harmonic_field_t double_maximum() {
  harmonic_field_t field(
      {{0, 0, 1.0}, {0, 5, -0.1}, {0, 10, -0.05}, {0, 10, 0.0, 2e-4}, {1, 0, -0.002}});
  field.accuracy = 1e-3;
  return field;
}

struct built {
  flock_of_fieldlines_t flock;
  tiled_flock_result result;
};

built build_tiled(const field_t& field, double iota, double m_pol, double n_tor, double nfp,
                  std::int32_t max_lines = 60) {
  set_unsafe_mode(true);
  reset_failed_check_counter();
  built b;
  b.result = make_tiled_flock_of_fieldlines(b.flock, max_lines, iota, field, m_pol, n_tor, nfp);
  EXPECT_FALSE(did_fail_any_sanity_check());
  set_unsafe_mode(false);
  return b;
}

flock_of_fieldlines_t build_library(const field_t& field, double iota, double m_pol, double n_tor,
                                    double nfp, std::int32_t max_lines = 60) {
  set_unsafe_mode(true);
  flock_of_fieldlines_t flock;
  make_flock_of_fieldlines(flock, max_lines, iota, field, m_pol, n_tor, nfp);
  set_unsafe_mode(false);
  return flock;
}

void expect_same_bits(const flock_of_fieldlines_t& a, const flock_of_fieldlines_t& b) {
  ASSERT_EQ(a.fieldlines.size(), b.fieldlines.size());
  EXPECT_EQ(a.eta_b, b.eta_b);
  EXPECT_EQ(a.i_ref, b.i_ref);
  for (std::size_t i = 0; i < a.fieldlines.size(); ++i) {
    const fieldline_t& x = a.fieldlines[i];
    const fieldline_t& y = b.fieldlines[i];
    EXPECT_EQ(x.phi_max, y.phi_max) << i;
    EXPECT_EQ(x.b_max, y.b_max) << i;
    EXPECT_EQ(x.integral_lambda_b_over_b_squared, y.integral_lambda_b_over_b_squared) << i;
    EXPECT_EQ(x.radial_drift, y.radial_drift) << i;
    EXPECT_EQ(x.delta_eta, y.delta_eta) << i;
    EXPECT_EQ(x.delta_aspect_ratio, y.delta_aspect_ratio) << i;
  }
}

// Fields whose library's flock covers its lines, in the three helicities:
// the tiled construction moves nothing and returns the same flock.
struct covered_case {
  const char* name;
  std::vector<harmonic> modes;
  double iota, m_pol, n_tor, nfp;
  bool split;
};

class CoveredFlock : public ::testing::TestWithParam<covered_case> {};

TEST_P(CoveredFlock, IsTheSpecifiedFlockWithCompleteCoverage) {
  const covered_case& c = GetParam();
  const harmonic_field_t field(c.modes);
  const built tiled = build_tiled(field, c.iota, c.m_pol, c.n_tor, c.nfp);
  const flock_of_fieldlines_t untiled = build_library(field, c.iota, c.m_pol, c.n_tor, c.nfp);

  EXPECT_EQ(tiled.result.split_maxima, c.split);
  EXPECT_EQ(tiled.result.n_split_lines > 0, c.split);
  EXPECT_EQ(tiled.result.n_moved, 0);
  EXPECT_EQ(tiled.result.n_ties, 0);
  for (const flock_coverage_t& cov : {tiled.result.library, tiled.result.tiled}) {
    EXPECT_GT(cov.coverage, 1.0 - nudge_share);
    EXPECT_LE(cov.coverage, 1.0);
    EXPECT_GT(cov.worst_line, 1.0 - nudge_share);
    EXPECT_LT(cov.overlap, nudge_share);
    EXPECT_EQ(cov.n_gaps, 0);
  }
  // Sub-wells: the humps of humped_well stand 7.0e-4 above the dip beside
  // them, in a well 1.12 - 0.86 deep, on every line.
  const sub_wells_t& sub = tiled.result.sub_wells;
  if (c.split) {
    EXPECT_EQ(sub.n_lines, static_cast<std::int32_t>(tiled.flock.fieldlines.size()));
    EXPECT_NEAR(sub.max_depth, 7.0e-4 / 0.26, 1e-4);
    EXPECT_NEAR(sub.weight, std::sqrt(sub.max_depth), 1e-3);
  } else {
    EXPECT_EQ(sub.n_lines, 0);
    EXPECT_EQ(sub.weight, 0.0);
  }
  const flock_coverage_t measured = measure_flock_coverage(untiled);
  EXPECT_EQ(measured.coverage, tiled.result.library.coverage);
  expect_same_bits(tiled.flock, untiled);
}

INSTANTIATE_TEST_SUITE_P(
    Helicities, CoveredFlock,
    ::testing::Values(
        covered_case{"toroidal_well", {{0, 0, 1.0}, {0, 5, -0.1}}, 0.5, 0, 5, 5, false},
        covered_case{"humped_well", humped_well, 0.87, 0, 5, 5, true},
        covered_case{"poloidal_well", {{0, 0, 1.0}, {1, 0, -0.1}}, 0.42, 1, 0, 3, false},
        covered_case{"helical_well", {{0, 0, 1.0}, {1, 4, -0.1}}, 1.3, 1, 4, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiledFlock, WellsOfADoubleMaximumMeetAtTheHigherOne) {
  const harmonic_field_t field = double_maximum();
  const built b = build_tiled(field, 0.87, 0, 5, 5);
  const tiled_flock_result& r = b.result;
  EXPECT_TRUE(r.split_maxima);
  EXPECT_GT(r.n_split_lines, 0);
  EXPECT_GT(r.n_moved, 0);
  EXPECT_LE(r.n_ties, r.n_moved);
  // A third of a period lies between the two maxima: lost at every moved
  // boundary.
  EXPECT_LT(r.library.coverage, 0.95);
  EXPECT_GT(r.library.n_gaps, 0);
  EXPECT_EQ(r.tiled.n_gaps, 0);
  EXPECT_GT(r.tiled.coverage, 1.0 - nudge_share);
  EXPECT_GT(r.tiled.worst_line, 1.0 - nudge_share);
  EXPECT_LT(r.tiled.overlap, nudge_share);

  // Every boundary lies at one of the highest maxima around it: both wells
  // see the same B there, and no maximum between the minima of the two
  // wells is higher by more than the pick's tolerance (the two maxima are
  // tilted by less; of equal heights the one nearer the middle is taken).
  const double pick_tolerance = 1e-3;
  const following_wells_t f = find_following_wells(b.flock);
  ASSERT_EQ(f.index.size(), b.flock.fieldlines.size());
  const double period = two_pi / 5.0;
  for (std::size_t i = 0; i < f.index.size(); ++i) {
    const fieldline_t& own = b.flock.fieldlines[i];
    const fieldline_t& next = b.flock.fieldlines[f.index[i]];
    EXPECT_NEAR(own.b_max[1], next.b_max[0], 1e-6) << i;
    for (int k = 1; k < 200; ++k) {
      const double phi = own.phi_0 + period * k / 200.0;
      EXPECT_LE(field.compute_B_mod(own.get_theta_scalar(phi), phi),
                own.b_max[1] * (1 + pick_tolerance))
          << i;
    }
  }
}

TEST(FlockCoverage, UnidentifiableFollowingWellsGiveNaN) {
  flock_of_fieldlines_t flock;
  EXPECT_TRUE(std::isnan(measure_flock_coverage(flock).coverage));
  // Labels that are not a rational flock's: the step 2 iota_p is no whole
  // number of spacings.
  const harmonic_field_t field({{0, 0, 1.0}, {0, 5, -0.1}});
  flock = build_library(field, 0.5, 0, 5, 5, 20);
  flock.iota_p += 0.1;
  EXPECT_TRUE(std::isnan(measure_flock_coverage(flock).coverage));
}

}  // namespace
}  // namespace quor
