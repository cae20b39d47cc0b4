/*
 * Checks the Boozer transformation against the VMEC field it comes from. A fixture builds one
 * transformation of an analytic test equilibrium for its whole suite, and its tests compare grid
 * and state, shifted points, angle round trips, the radial covariant component, iota, derivatives
 * against central differences, surface caching and angle reduction. A second equilibrium, a
 * circular tokamak written here, checks that the covariant components in Boozer angles are surface
 * functions. Further tests cover the stops before construction, the order checks, plag_coeff and
 * binsrc. Tests that change the global transformation state restore or reset it, because every
 * suite shares it.
 */
#include "vmec/boozer_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "closeness.h"
#include "expect_stop.h"
#include "utils/constants.h"
#include "vmec/spline_vmec_data.h"
#include "vmec/vmec_state.h"
#include "wout_test_file.h"

namespace quor {
namespace {

using testing::expect_stop;
using testing::make_analytic_wout;
using testing::scratch_dir;
using testing::write_wout;

// One Boozer transformation of the analytic test equilibrium, shared by the
// tests of this file (building it is the expensive part).
class BoozerConverterTest : public ::testing::Test {
 protected:
  // The equilibrium has 13 radial nodes and 3 field periods, which the grid test checks.
  // ASSERT_TRUE in a void function returns on failure, so a failed write skips the build and later
  // tests fail on missing splines.
  static void SetUpTestSuite() {
    dir_ = new scratch_dir();
    path_ = dir_->file("wout_analytic.nc");
    ASSERT_TRUE(write_wout(path_, make_analytic_wout(13, 3, 0.5)));
    build();
  }
  // Both global states are reset before the scratch directory is deleted, so suites that run later
  // start from the state at load.
  static void TearDownTestSuite() {
    reset_boozer_converter();
    reset_vmec_state();
    delete dir_;
    dir_ = nullptr;
  }
  // Resetting first gives the switches a fresh state. They must be set before
  // get_boozer_coordinates, because B_r, |grad s| and the Boozer-angle shifts are only built when
  // they are set. Orders are 5 and 5, and the refinement is 8.
  static void build() {
    reset_boozer_converter();
    reset_vmec_state();
    boozer_coordinates().use_B_r = true;
    boozer_coordinates().use_del_tp_B = true;
    get_boozer_coordinates(path_, 5, 5, 8);
  }

  // |B| and the symmetry-flux field at VMEC angles.
  static vmec_field_point field_at(double s, double theta, double phi) {
    return vmec_field(s, theta, phi);
  }
  static double bmod(const vmec_field_point& f) {
    // |B| is formed as sqrt(B^i B_i) from the two angular pairs only, since in flux coordinates
    // the contravariant radial component is zero.
    return std::sqrt(f.Bctrvr_vartheta * f.Bcovar_vartheta + f.Bctrvr_varphi * f.Bcovar_varphi);
  }

  static scratch_dir* dir_;
  static std::string path_;
};

scratch_dir* BoozerConverterTest::dir_ = nullptr;
std::string BoozerConverterTest::path_;

// ns_B must match the file's 13 nodes, and the angular grid and steps must equal the VMEC spline
// grid exactly. num_field_quantities is 3 because use_B_r adds B_r and |grad s| to |B|.
TEST_F(BoozerConverterTest, GridAndStateFollowTheVmecSplines) {
  const boozer_coordinates_t& bc = boozer_coordinates();
  const vmec_stuff_t& v = vmec_stuff();
  EXPECT_EQ(bc.ns_B, 13);
  EXPECT_EQ(bc.n_theta_B, v.n_theta);
  EXPECT_EQ(bc.n_phi_B, v.n_phi);
  EXPECT_EQ(bc.h_phi_B, v.h_phi);
  EXPECT_EQ(bc.hs_B, vector_potential().hs);
  EXPECT_EQ(boozer_state().nper, 3);
  EXPECT_EQ(boozer_state().torflux, vector_potential().torflux);
  EXPECT_TRUE(boozer_state().use_B_r);
  EXPECT_EQ(boozer_state().num_field_quantities, 3);
}

// |B| in Boozer angles is |B| at the corresponding VMEC point, and
// dtheta = lambda + iota dphi there.
TEST_F(BoozerConverterTest, BoozerPointsAreTheShiftedVmecPoints) {
  // iota is taken as -dA_phi/ds / dA_theta/ds. These are surface functions, so the angles chosen
  // here do not matter.
  for (double s : {0.1, 0.45, 0.8}) {
    const boozer_point b = splint_boozer_coord(s, 0.0, 0.0, 0);
    const double iota = -b.dA_phi_ds / b.dA_theta_ds;
    for (double theta_B : {0.2, 1.9, 4.4}) {
      for (double phi_B : {0.1, 0.8, 1.7}) {
        SCOPED_TRACE("s " + std::to_string(s) + " theta_B " + std::to_string(theta_B) + " phi_B " +
                     std::to_string(phi_B));
        // value() throws if the shifts over Boozer angles were not kept, and the fixture sets
        // use_del_tp_B so that they are.
        const boozer_shifts d = delthe_delphi_BV(1, s, theta_B, phi_B).value();
        // The VMEC point is the Boozer point minus the shifts, because theta_B = theta + dtheta
        // and phi_B = phi + dphi.
        const vmec_field_point f = field_at(s, theta_B - d.delta_theta, phi_B - d.delta_phi);
        EXPECT_NEAR(d.delta_theta, f.alam + iota * d.delta_phi, 1e-6);
        const boozer_point here = splint_boozer_coord(s, theta_B, phi_B, 0);
        EXPECT_NEAR(here.Bmod, bmod(f), 3e-5 * here.Bmod);
      }
    }
  }
}

// The chosen angles lie inside their periods, 2 pi for theta and 2 pi / 3 ≈ 2.094 for phi with
// nper 3. The reduced angles that vmec_to_boozer returns can therefore be compared directly with
// the inputs.
TEST_F(BoozerConverterTest, AnglesMapBackAndForth) {
  for (double theta_B : {0.3, 2.5, 5.9}) {
    for (double phi_B : {0.05, 1.0, 2.0}) {
      const std::array<double, 2> v = boozer_to_vmec(0.5, theta_B, phi_B);
      const std::array<double, 2> b = vmec_to_boozer(0.5, v[0], v[1]);
      EXPECT_NEAR(b[0], theta_B, testing::tol::rounding);
      EXPECT_NEAR(b[1], phi_B, testing::tol::rounding);
    }
  }
  // Stellarator symmetry: the origins of both angle pairs coincide.
  const boozer_shifts origin = delthe_delphi_BV(0, 0.5, 0.0, 0.0).value();
  EXPECT_NEAR(origin.delta_theta, 0.0, testing::tol::rounding);
  EXPECT_NEAR(origin.delta_phi, 0.0, testing::tol::rounding);
}

// The radial covariant component in Boozer coordinates, from the VMEC one
// and the radial change of the shifts at fixed Boozer angles.
TEST_F(BoozerConverterTest, RadialCovariantComponent) {
  // rho is used only in the last check of this test.
  const double s = 0.5, theta_B = 1.1, phi_B = 0.6;
  const double rho = std::sqrt(s);
  const boozer_point b = splint_boozer_coord(s, theta_B, phi_B, 0, true);
  const boozer_shifts d = delthe_delphi_BV(1, s, theta_B, phi_B).value();
  // Central differences in s with h = 1e-4 give the radial change of the shifts and of iota at
  // fixed Boozer angles.
  const double h = 1e-4;
  const boozer_shifts d_plus = delthe_delphi_BV(1, s + h, theta_B, phi_B).value();
  const boozer_shifts d_minus = delthe_delphi_BV(1, s - h, theta_B, phi_B).value();
  const double ddphi_ds = (d_plus.delta_phi - d_minus.delta_phi) / (2 * h);
  const double iota = splint_vmec_data(s, 0.0, 0.0).aiota;
  const double diota_ds =
      (splint_vmec_data(s + h, 0.0, 0.0).aiota - splint_vmec_data(s - h, 0.0, 0.0).aiota) / (2 * h);
  const vmec_field_point f = field_at(s, theta_B - d.delta_theta, phi_B - d.delta_phi);
  // The expected value subtracts from the VMEC B_s the angular covariant components times the
  // s-derivatives of the shifts. The s-derivative of delta_theta is taken from iota and delta_phi.
  const double expected = f.Bcovar_r -
                          f.Bcovar_vartheta * (diota_ds * d.delta_phi + iota * ddphi_ds) -
                          f.Bcovar_varphi * ddphi_ds;
  // The tolerance scales with the sum of magnitudes rather than with the result. A B_r that nearly
  // cancels would otherwise demand agreement far below the size of its terms.
  const double scale = std::abs(f.Bcovar_r) + std::abs(f.Bcovar_varphi * ddphi_ds);
  EXPECT_NEAR(b.B_r, expected, 0.02 * scale);
  // ASSERT rather than EXPECT, because the optional is dereferenced below.
  ASSERT_TRUE(b.nabla_s.has_value());
  // |grad s| = sqrt(g_theta theta g_phi phi - g_theta phi^2) / |sqrt g| at the VMEC point.
  const vmec_data_point p = splint_vmec_data(s, theta_B - d.delta_theta, phi_B - d.delta_phi);
  // Indices 1 and 2 of the metric are the two angles, so the expression under the root is the
  // minor that gives |grad s| with sqrt g.
  const vmec_metric m =
      metric_tensor_vmec(p.R, p.dR_ds, p.dR_dt, p.dR_dp, p.dZ_ds, p.dZ_dt, p.dZ_dp);
  const double nabla_s =
      std::sqrt(m.g[1][1] * m.g[2][2] - m.g[1][2] * m.g[1][2]) / std::abs(m.sqrtg);
  EXPECT_NEAR(*b.nabla_s, nabla_s, 1e-5 * nabla_s);
  EXPECT_NEAR(rho, std::sqrt(s), 0.0);
}

// The nodes sit at s = i / 12 for the 13-node file; for example, i = 6 gives s = 0.5. The axis
// node i = 0 is skipped.
TEST_F(BoozerConverterTest, IotaIsTheFileProfileAtItsNodes) {
  const testing::wout_contents w = make_analytic_wout(13, 3, 0.5);
  for (int i = 1; i < 13; ++i) {
    const double s = i / 12.0;
    const boozer_point b = splint_boozer_coord(s, 0.3, 0.2, 0);
    EXPECT_NEAR(-b.dA_phi_ds / b.dA_theta_ds, w.iotaf[i], testing::tol::short_sums) << "node " << i;
  }
}

// Derivatives follow from the splines over rho by the chain rule: compare
// with central differences of the level below.
TEST_F(BoozerConverterTest, DerivativesAndLevels) {
  // h = 1e-5 is the step of every central difference below.
  const double s = 0.37, t = 1.3, p = 0.45, h = 1e-5;
  const boozer_point b0 = splint_boozer_coord(s, t, p, 0);
  const boozer_point b1 = splint_boozer_coord(s, t, p, 1);
  const boozer_point b2 = splint_boozer_coord(s, t, p, 2);
  // Level 0 leaves all six second derivatives zero. Level 1 adds only the ss entry, index 0, so
  // indices 1 to 5 must still be zero.
  for (int l = 0; l < 6; ++l) {
    EXPECT_EQ(b0.d2Bmod[l], 0.0);
    EXPECT_EQ(b0.d2B_r[l], 0.0);
    if (l > 0) {
      EXPECT_EQ(b1.d2Bmod[l], 0.0);
      EXPECT_EQ(b1.d2B_r[l], 0.0);
    }
  }
  EXPECT_EQ(b0.d3A_phi_ds3, 0.0);
  EXPECT_EQ(b0.d2B_theta_ds2, 0.0);
  EXPECT_EQ(b0.d2B_phi_ds2, 0.0);
  // The levels differ only in what they add (to rounding: other evaluators).
  EXPECT_NEAR(b1.d2Bmod[0], b2.d2Bmod[0], 1e-12 * std::abs(b2.d2Bmod[0]));
  EXPECT_NEAR(b0.Bmod, b2.Bmod, 1e-14 * b2.Bmod);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(b0.dBmod[j], b2.dBmod[j], 1e-12 * std::abs(b2.Bmod));

  using getter = std::function<double(const boozer_point&)>;
  // Each case pairs a quantity with its analytic derivative along one direction, which is tested
  // by differencing the quantity.
  struct fd_case {
    std::string name;
    getter value, derivative;
    int direction;  // 0: s, 1: theta, 2: phi
  };
  // Each second derivative is checked by differencing a first derivative, and d3A_phi/ds3 by
  // differencing d2A_phi/ds2.
  const fd_case cases[] = {
      {"dB/ds", [](const boozer_point& b) { return b.Bmod; },
       [](const boozer_point& b) { return b.dBmod[0]; }, 0},
      {"dB/dtheta", [](const boozer_point& b) { return b.Bmod; },
       [](const boozer_point& b) { return b.dBmod[1]; }, 1},
      {"dB/dphi", [](const boozer_point& b) { return b.Bmod; },
       [](const boozer_point& b) { return b.dBmod[2]; }, 2},
      {"d2B/ds2", [](const boozer_point& b) { return b.dBmod[0]; },
       [](const boozer_point& b) { return b.d2Bmod[0]; }, 0},
      {"d2B/dsdtheta", [](const boozer_point& b) { return b.dBmod[0]; },
       [](const boozer_point& b) { return b.d2Bmod[1]; }, 1},
      {"d2B/dsdphi", [](const boozer_point& b) { return b.dBmod[0]; },
       [](const boozer_point& b) { return b.d2Bmod[2]; }, 2},
      {"d2B/dtheta2", [](const boozer_point& b) { return b.dBmod[1]; },
       [](const boozer_point& b) { return b.d2Bmod[3]; }, 1},
      {"d2B/dthetadphi", [](const boozer_point& b) { return b.dBmod[1]; },
       [](const boozer_point& b) { return b.d2Bmod[4]; }, 2},
      {"d2B/dphi2", [](const boozer_point& b) { return b.dBmod[2]; },
       [](const boozer_point& b) { return b.d2Bmod[5]; }, 2},
      {"dBs/ds", [](const boozer_point& b) { return b.B_r; },
       [](const boozer_point& b) { return b.dB_r[0]; }, 0},
      {"dBs/dtheta", [](const boozer_point& b) { return b.B_r; },
       [](const boozer_point& b) { return b.dB_r[1]; }, 1},
      {"d2Bs/ds2", [](const boozer_point& b) { return b.dB_r[0]; },
       [](const boozer_point& b) { return b.d2B_r[0]; }, 0},
      {"d2Bs/dsdphi", [](const boozer_point& b) { return b.dB_r[0]; },
       [](const boozer_point& b) { return b.d2B_r[2]; }, 2},
      {"d2Bs/dthetadphi", [](const boozer_point& b) { return b.dB_r[1]; },
       [](const boozer_point& b) { return b.d2B_r[4]; }, 2},
      {"dI/ds", [](const boozer_point& b) { return b.B_theta; },
       [](const boozer_point& b) { return b.dB_theta_ds; }, 0},
      {"d2G/ds2", [](const boozer_point& b) { return b.dB_phi_ds; },
       [](const boozer_point& b) { return b.d2B_phi_ds2; }, 0},
      {"dAphi/ds", [](const boozer_point& b) { return b.A_phi; },
       [](const boozer_point& b) { return b.dA_phi_ds; }, 0},
      {"d3Aphi/ds3", [](const boozer_point& b) { return b.d2A_phi_ds2; },
       [](const boozer_point& b) { return b.d3A_phi_ds3; }, 0},
  };
  for (const fd_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<double, 3> plus{s, t, p}, minus{s, t, p};
    // Only the coordinate named by direction is stepped, and both ends are evaluated at level 2,
    // so every quantity differenced is filled.
    plus[static_cast<std::size_t>(c.direction)] += h;
    minus[static_cast<std::size_t>(c.direction)] -= h;
    const double fd = (c.value(splint_boozer_coord(plus[0], plus[1], plus[2], 2)) -
                       c.value(splint_boozer_coord(minus[0], minus[1], minus[2], 2))) /
                      (2 * h);
    const double exact = c.derivative(b2);
    // The tolerance is relative to the difference, plus a share of the quantity's own size, plus
    // an absolute floor of 1e-12, so derivatives near zero do not need an exact difference.
    EXPECT_NEAR(exact, fd, 1e-5 * std::abs(fd) + 1e-9 * std::abs(c.value(b2)) + 1e-12);
  }
}

// Surfaces formed together, ahead of their evaluations, give what
// splint_boozer_coord gives there, bit for bit; repeats, negative s and
// surfaces kept already are not formed again.
TEST_F(BoozerConverterTest, SurfacesFormedTogetherEvaluateAsThePointEvaluation) {
  // The first call forms 4 surfaces: 0.5, 0.3, 0.7 and 0.9, taken from -0.9 as |s|. The repeated
  // 0.3 is already kept.
  const std::vector<double> list{0.5, 0.3, 0.7, 0.3, -0.9};
  EXPECT_EQ(boozer_form_surfaces(list), 4);
  EXPECT_EQ(boozer_form_surfaces(list), 0);  // its first surface is kept
  const std::vector<double> more{0.2, 0.5, 0.05};
  // 0.5 is kept already, so only 0.2 and 0.05 are formed.
  EXPECT_EQ(boozer_form_surfaces(more), 2);
  EXPECT_EQ(boozer_form_surfaces({}), 0);
  // 0.61 was never formed ahead, so it is formed on its first evaluation, and it must still match
  // bit for bit.
  for (const double s : {0.5, 0.3, 0.7, 0.9, 0.2, 0.05, 0.61}) {
    for (const double theta : {0.0, 1.3, 5.9}) {
      for (const double phi : {0.0, 0.4, 2.2}) {
        SCOPED_TRACE("s " + std::to_string(s) + " theta " + std::to_string(theta) + " phi " +
                     std::to_string(phi));
        const boozer_point p = splint_boozer_coord(s, theta, phi, 0, true);
        const boozer_surface_bmod_t b = boozer_surface_bmod(s, theta, phi);
        EXPECT_EQ(b.Bmod, p.Bmod);
        EXPECT_EQ(b.dBmod, p.dBmod);
        // Comparing optionals checks presence as well as the value.
        EXPECT_EQ(boozer_surface_nabla_s(s, theta, phi), p.nabla_s);
      }
    }
  }
}

TEST_F(BoozerConverterTest, AnglesAndNegativeFluxEvaluateAsTheirReducedValues) {
  const double s = 0.6;
  const boozer_point ref = splint_boozer_coord(s, 0.4, 0.3, 0);
  // The toroidal period follows from nper = 3 of the fixture's equilibrium.
  const double period = two_pi / 3;
  // The pairs add one period to each angle, then subtract two theta periods and four phi periods.
  for (const auto& [theta, phi] : std::vector<std::pair<double, double>>{
           {0.4 + two_pi, 0.3 + period}, {0.4 - 2 * two_pi, 0.3 - 4 * period}}) {
    const boozer_point b = splint_boozer_coord(s, theta, phi, 0);
    EXPECT_NEAR(b.Bmod, ref.Bmod, 1e-9 * ref.Bmod);
    EXPECT_NEAR(b.dBmod[1], ref.dBmod[1], 1e-7 * std::abs(ref.Bmod));
  }
  // Angles exactly at one full period must give the origin's value.
  const boozer_point at_period = splint_boozer_coord(s, two_pi, period, 0);
  const boozer_point at_zero = splint_boozer_coord(s, 0.0, 0.0, 0);
  EXPECT_NEAR(at_period.Bmod, at_zero.Bmod, 1e-9 * at_zero.Bmod);

  // The flag is cleared first, so the check sees only this call, and it is cleared again
  // afterwards for the other tests.
  boozer_diagnostics().rnegflag = 0;
  const boozer_point negative = splint_boozer_coord(-s, 0.4, 0.3, 0);
  EXPECT_EQ(boozer_diagnostics().rnegflag, 1);
  // Exact equality, because a negative s is evaluated at |s|.
  EXPECT_EQ(negative.Bmod, ref.Bmod);
  boozer_diagnostics().rnegflag = 0;

  // The counter only advances while dodiag is set, here by exactly one per call, and dodiag is
  // switched off again for the other tests.
  boozer_diagnostics().dodiag = true;
  const std::int64_t before = boozer_diagnostics().icounter;
  splint_boozer_coord(s, 0.1, 0.1, 0);
  EXPECT_EQ(boozer_diagnostics().icounter, before + 1);
  boozer_diagnostics().dodiag = false;
}

TEST_F(BoozerConverterTest, InnermostNodeSitsOffTheAxis) {
  // Near the axis the splines return the node values computed at
  // s = 1e-6: finite, and |B| of the field there.
  const boozer_point b = splint_boozer_coord(1e-12, 0.0, 0.0, 0);
  // Reference |B| from the VMEC field at s = 1e-6, at the same angles.
  const double b_axis = bmod(field_at(1e-6, 0.0, 0.0));
  EXPECT_TRUE(std::isfinite(b.Bmod));
  EXPECT_NEAR(b.Bmod, b_axis, 1e-5 * b_axis);
}

// Without a file, get_boozer_coordinates rebuilds from the VMEC splines in memory. The fixture's
// switches are still set, so nabla_s is present and the results must be identical bit for bit.
TEST_F(BoozerConverterTest, RebuildFromTheSplinesInMemoryGivesTheSameData) {
  const boozer_point before = splint_boozer_coord(0.3, 1.0, 0.5, 1, true);
  get_boozer_coordinates();
  const boozer_point after = splint_boozer_coord(0.3, 1.0, 0.5, 1, true);
  EXPECT_EQ(before.Bmod, after.Bmod);
  EXPECT_EQ(before.dBmod, after.dBmod);
  EXPECT_EQ(before.B_r, after.B_r);
  EXPECT_EQ(before.B_theta, after.B_theta);
  EXPECT_EQ(before.A_phi, after.A_phi);
  EXPECT_EQ(*before.nabla_s, *after.nabla_s);
}

TEST_F(BoozerConverterTest, ShiftSwitchMessages) {
  // With use_del_tp_B off, isw = 1 reports that the data are not loaded. isw = 2 is an unknown
  // switch whatever the flags are. Both messages go to stdout.
  boozer_coordinates().use_del_tp_B = false;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(delthe_delphi_BV(1, 0.5, 0.1, 0.1).has_value());
  EXPECT_FALSE(delthe_delphi_BV(2, 0.5, 0.1, 0.1).has_value());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Restored before the comparison so that the shared fixture keeps its switch for later tests.
  boozer_coordinates().use_del_tp_B = true;
  EXPECT_EQ(out,
            " delthe_delphi_BV : Boozer data is not loaded\n"
            " delthe_delphi_BV : unknown value of switch isw\n");
}

// A circular tokamak in exact equilibrium with respect to the radial current
// (J^s = 0): R = R0 + a rho cos(theta), Z = a rho sin(theta) and the lambda
// that makes B_phi a flux function, 1 + lambda_theta = C / R with
// C = sqrt(R0^2 - r^2), i.e. lambda = 2 sum_m q^m / m sin(m theta),
// q = (k - 1) / (k + 1), k = sqrt((R0 - r) / (R0 + r)). A toroidal mode of
// zero amplitude gives the splines a toroidal grid. Boozer angles exist
// exactly, with both I (from iota) and G non-zero.
testing::wout_contents make_circular_tokamak(int ns) {
  // Modes m = 0..12 with n = 0 carry the series for lambda, truncated at m_max, plus one empty
  // toroidal mode.
  const double R0 = 3.0, a = 1.0;
  const int m_max = 12;
  testing::wout_contents w;
  w.nfp = 1;
  w.rmajor_p = R0;
  for (int m = 0; m <= m_max; ++m) {
    w.xm.push_back(m);
    w.xn.push_back(0.0);
  }
  w.xm.push_back(0.0);  // the empty toroidal mode
  w.xn.push_back(1.0);
  // mn = 14: thirteen poloidal modes and the empty toroidal one.
  const std::size_t mn = w.xm.size();
  for (auto* v : {&w.rmnc, &w.zmns, &w.lmns}) v->assign(static_cast<std::size_t>(ns) * mn, 0.0);
  // lambda on the full grid, then half-grid values whose averages give it.
  std::vector<double> full(static_cast<std::size_t>(ns) * mn, 0.0);
  for (int i = 0; i < ns; ++i) {
    const double s = static_cast<double>(i) / (ns - 1);
    const double r = a * std::sqrt(s);
    // The toroidal flux is linear in s, and iota falls linearly from 0.9 on the axis to 0.4 at the
    // edge.
    w.phi.push_back(2.0 * s);
    w.iotaf.push_back(0.9 - 0.5 * s);
    // R0 in the m = 0 mode, and r in the m = 1 modes of R and Z, give the circular cross-section.
    w.rmnc[i * mn + 0] = R0;
    w.rmnc[i * mn + 1] = r;
    w.zmns[i * mn + 1] = r;
    // For s = 0.25, r = 0.5, k = sqrt(2.5 / 3.5) ≈ 0.845 and q ≈ -0.084, so the coefficients fall
    // fast with m.
    const double k = std::sqrt((R0 - r) / (R0 + r));
    const double q = (k - 1.0) / (k + 1.0);
    for (int m = 1; m <= m_max; ++m) full[i * mn + m] = 2.0 * std::pow(q, m) / m;
  }
  // kpar is the index of the last radial node.
  const int kpar = ns - 1;
  for (std::size_t q = 0; q < mn; ++q) {
    auto F = [&](int i) { return full[static_cast<std::size_t>(i) * mn + q]; };
    auto L = [&](int i) -> double& { return w.lmns[static_cast<std::size_t>(i) * mn + q]; };
    // These two values make the average of L(kpar - 1) and L(kpar) equal F(kpar - 1), and make 1.5
    // L(kpar) - 0.5 L(kpar - 1) equal F(kpar).
    L(kpar - 1) = (3.0 * F(kpar - 1) - F(kpar)) / 2.0;
    L(kpar) = 2.0 * F(kpar - 1) - L(kpar - 1);
    // Going inward, each half-grid value is chosen so that the average of L(i) and L(i + 1) is
    // F(i). L(0) stays zero.
    for (int i = kpar - 2; i >= 1; --i) L(i) = 2.0 * F(i) - L(i + 1);
  }
  return w;
}

// In Boozer angles the covariant components are the surface functions I and
// G: with vartheta = theta_B - iota dphi and phi = phi_B - dphi,
//   B_thetaB = B_vartheta (1 - iota dphi_theta) - B_phi dphi_theta = I,
//   B_phiB = -B_vartheta iota dphi_phi + B_phi (1 - dphi_phi) = G.
TEST(BoozerConverterEquilibrium, CovariantComponentsInBoozerAnglesAreSurfaceFunctions) {
  // Not part of the fixture, so it builds its own transformation and resets both states at the end
  // to leave no state behind.
  scratch_dir dir;
  const std::string path = dir.file("wout_circular.nc");
  ASSERT_TRUE(write_wout(path, make_circular_tokamak(17)));
  reset_boozer_converter();
  reset_vmec_state();
  boozer_coordinates().use_B_r = true;
  boozer_coordinates().use_del_tp_B = true;
  // Refinement 6 instead of the fixture's 8.
  get_boozer_coordinates(path, 5, 5, 6);
  for (double s : {0.1, 0.45, 0.8}) {
    const boozer_point b = splint_boozer_coord(s, 0.0, 0.0, 0);
    const double I = b.B_theta, G = b.B_phi;
    const double iota = -b.dA_phi_ds / b.dA_theta_ds;
    EXPECT_GT(std::abs(I), 5e-3 * std::abs(G));  // a net toroidal current
    for (double theta_B : {0.2, 1.9, 4.4}) {
      for (double phi_B : {0.1, 2.5}) {
        SCOPED_TRACE("s " + std::to_string(s) + " theta_B " + std::to_string(theta_B) + " phi_B " +
                     std::to_string(phi_B));
        const boozer_shifts d = delthe_delphi_BV(1, s, theta_B, phi_B).value();
        const vmec_field_point f = vmec_field(s, theta_B - d.delta_theta, phi_B - d.delta_phi);
        const double b_theta_B =
            f.Bcovar_vartheta * (1.0 - iota * d.ddelta_phi[0]) - f.Bcovar_varphi * d.ddelta_phi[0];
        const double b_phi_B =
            -f.Bcovar_vartheta * iota * d.ddelta_phi[1] + f.Bcovar_varphi * (1.0 - d.ddelta_phi[1]);
        EXPECT_NEAR(b_theta_B, I, 1e-5 * std::abs(I));
        EXPECT_NEAR(b_phi_B, G, 1e-6 * std::abs(G));
        // Axisymmetry: |B| does not depend on phi_B.
        EXPECT_NEAR(splint_boozer_coord(s, theta_B, phi_B, 0).Bmod,
                    splint_boozer_coord(s, theta_B, 0.0, 0).Bmod, 1e-8 * b.Bmod);
      }
    }
  }
  reset_boozer_converter();
  reset_vmec_state();
}

// Each lambda must stop with exactly the given message. boozer_surface_iota stops with
// splint_boozer_coord's message, and boozer_form_surfaces reports the Bmod/Br spline.
TEST(BoozerConverterStops, EvaluationBeforeConstruction) {
  expect_stop(
      [] {
        reset_boozer_converter();
        splint_boozer_coord(0.5, 0.0, 0.0, 0);
      },
      testing::exactly("splint_boozer_coord: Aphi batch spline not initialized\n"));
  expect_stop(
      [] {
        reset_boozer_converter();
        boozer_surface_iota(0.5);
      },
      testing::exactly("splint_boozer_coord: Aphi batch spline not initialized\n"));
  expect_stop(
      [] {
        reset_boozer_converter();
        const double s[] = {0.5};
        boozer_form_surfaces(s);
      },
      testing::exactly("splint_boozer_coord: Bmod/Br batch spline not initialized\n"));
  expect_stop(
      [] {
        reset_boozer_converter();
        // The switch is set after the reset so that isw = 1 gets past the not-loaded message and
        // reaches the spline check.
        boozer_coordinates().use_del_tp_B = true;
        delthe_delphi_BV(1, 0.5, 0.0, 0.0);
      },
      testing::exactly("delthe_delphi_BV: B batch spline not initialized\n"));
  // Without any transformation the VMEC-grid shifts are zero.
  reset_boozer_converter();
  const boozer_shifts zero = delthe_delphi_BV(0, 0.5, 1.0, 1.0).value();
  EXPECT_EQ(zero.delta_theta, 0.0);
  EXPECT_EQ(zero.delta_phi, 0.0);
}

// Settings the splines cannot be built with are refused before the file is
// read: the file named here does not exist, so any read would report that.
struct settings_case {
  std::string name;
  int radial, angular, refinement;
  std::string message;
};

class BoozerSettings : public ::testing::TestWithParam<settings_case> {};

TEST_P(BoozerSettings, AreCheckedBeforeTheFileIsRead) {
  const settings_case& c = GetParam();
  // Besides the stop message, nothing may be written to stdout, which shows the file was never
  // opened.
  const auto r = expect_stop(
      [&] {
        reset_vmec_state();
        reset_boozer_converter();
        get_boozer_coordinates("/nonexistent/wout.nc", c.radial, c.angular, c.refinement);
      },
      testing::exactly(c.message + "\n"));
  EXPECT_EQ(r.out, "");
}

// The cases sit just outside the allowed ranges: radial orders 0 and 6, angular order 2 and
// refinement 0. Their names become the test names.
INSTANTIATE_TEST_SUITE_P(
    Orders, BoozerSettings,
    ::testing::Values(
        settings_case{"radial_zero", 0, 5, 5,
                      "get_boozer_coordinates: radial spline order must be 3..5, got 0"},
        settings_case{"radial_six", 6, 5, 5,
                      "get_boozer_coordinates: radial spline order must be 3..5, got 6"},
        settings_case{"angular_two", 5, 2, 5,
                      "get_boozer_coordinates: angular spline order must be 3..5, got 2"},
        settings_case{"refinement_zero", 5, 5, 0,
                      "get_boozer_coordinates: grid refinement must be at least 1, got 0"}),
    [](const auto& info) { return info.param.name; });

TEST(PlagCoeff, ReproducesPolynomialsAndTheirDerivatives) {
  for (int npoi : {2, 4, 6}) {
    SCOPED_TRACE("npoi " + std::to_string(npoi));
    std::vector<double> xp;
    // Unevenly spaced nodes; for npoi = 4 they are -1, -0.65, -0.2 and 0.35, and x = -0.37 lies
    // inside them.
    for (int i = 0; i < npoi; ++i) xp.push_back(0.3 * i + 0.05 * i * i - 1.0);
    // A polynomial of degree npoi - 1 and its derivative.
    auto f = [npoi](double x) {
      double v = 0.0;
      for (int k = 0; k < npoi; ++k) v += (k + 1) * std::pow(x, k);
      return v;
    };
    auto df = [npoi](double x) {
      double v = 0.0;
      for (int k = 1; k < npoi; ++k) v += k * (k + 1) * std::pow(x, k - 1);
      return v;
    };
    const double x = -0.37;
    // A polynomial of degree npoi - 1 is reproduced exactly by npoi nodes, so value and derivative
    // differ from f and df only by rounding.
    const std::vector<double> c = plag_coeff(npoi, 1, x, xp);
    double value = 0.0, derivative = 0.0, sum = 0.0;
    for (int i = 0; i < npoi; ++i) {
      value += c[i] * f(xp[i]);
      derivative += c[npoi + i] * f(xp[i]);
      sum += c[i];
    }
    EXPECT_NEAR(value, f(x), testing::tol::rounding);
    EXPECT_NEAR(derivative, df(x), 1e-10);
    // The basis polynomials sum to 1 because they reproduce the constant.
    EXPECT_NEAR(sum, 1.0, testing::tol::few_roundings);
    // With nder = 0 only the basis row is returned.
    EXPECT_EQ(plag_coeff(npoi, 0, x, xp).size(), static_cast<std::size_t>(npoi));
  }
}

TEST(Binsrc, FindsTheIntervalAndClampsAtTheEnds) {
  // p[-2..3] = -2, -1, 0, 1, 2, 3.
  const std::vector<double> p{-2.0, -1.0, 0.0, 1.0, 2.0, 3.0};
  struct bin_case {
    double xi;
    int expected;
  };
  // -5 and -2 are at or below p[nmin] and give nmin + 1 = -1. -1.0 equals p[-1], so p[-1] <= xi <
  // p[0] gives 0. 3.0 and 9.0 are at or above p[nmax] and give 3.
  const bin_case cases[] = {{-5.0, -1}, {-2.0, -1}, {-1.5, -1}, {-1.0, 0},
                            {0.5, 1},   {2.999, 3}, {3.0, 3},   {9.0, 3}};
  for (const bin_case& c : cases) {
    EXPECT_EQ(binsrc(p, -2, 3, c.xi), c.expected) << "xi = " << c.xi;
  }
}

}  // namespace
}  // namespace quor
