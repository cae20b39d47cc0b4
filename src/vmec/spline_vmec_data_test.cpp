#include "vmec/spline_vmec_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "child_process.h"
#include "closeness.h"
#include "expect_stop.h"
#include "interpolate/spline_kernels.h"
#include "utils/constants.h"
#include "wout_test_file.h"

namespace quor {
namespace {

using quor::testing::expect_stop_after_output;

using testing::run_in_child;
using testing::scratch_dir;
using testing::wout_contents;
using testing::write_wout;

// One Fourier mode of the analytic test equilibrium: amplitude
// rho^m (a + b s) for R and Z, lambda (m = 0 only) c s.
struct mode {
  int m, n;  // n per field period
  double r_a, r_b, z_a, z_b, l_c;
};

// An equilibrium whose radial profiles the axis healing and the radial
// quintic reproduce exactly, so R and Z differ from the Fourier sums only by
// the angular splines.
struct analytic_equilibrium {
  int ns = 11;
  int nfp = 2;
  double flux = 0.8;  // Wb at the boundary, as in the file
  std::vector<mode> modes = {
      {0, 0, 150.0e-2, 1.0e-2, 0.0, 0.0, 0.0},       {1, 0, 30.0e-2, -2.0e-2, 32.0e-2, 1.0e-2, 0.0},
      {0, 1, 4.0e-2, 1.0e-2, -3.0e-2, 0.5e-2, 0.02}, {1, 1, 2.0e-2, 0.5e-2, 2.5e-2, 0.0, 0.0},
      {1, -1, 1.0e-2, 0.0, -1.0e-2, 0.2e-2, 0.0},    {2, 1, 0.5e-2, 0.3e-2, 0.4e-2, 0.1e-2, 0.0},
  };
  // iota quadratic in s: reproduced exactly by the quartic iota spline.
  double iota(double s) const { return 0.35 + 0.2 * s - 0.1 * s * s; }

  wout_contents contents() const {
    wout_contents w;
    w.nfp = nfp;
    w.rmajor_p = 1.5;
    const std::size_t mn = modes.size();
    for (const mode& md : modes) {
      w.xm.push_back(md.m);
      w.xn.push_back(md.n * nfp);
    }
    for (auto* v : {&w.rmnc, &w.zmns, &w.lmns}) v->assign(static_cast<std::size_t>(ns) * mn, 0.0);
    for (int i = 0; i < ns; ++i) {
      const double s = static_cast<double>(i) / (ns - 1);
      const double s_half = i == 0 ? 0.0 : (i - 0.5) / (ns - 1);
      w.phi.push_back(flux * s);
      w.iotaf.push_back(iota(s));
      for (std::size_t q = 0; q < mn; ++q) {
        const mode& md = modes[q];
        const double rho_m = std::pow(std::sqrt(s), md.m);
        w.rmnc[i * mn + q] = rho_m * (md.r_a + md.r_b * s);
        w.zmns[i * mn + q] = rho_m * (md.z_a + md.z_b * s);
        w.lmns[i * mn + q] = md.l_c * s_half;
      }
    }
    return w;
  }

  // R, Z (cm), lambda and their s, theta, phi derivatives from the modes.
  vmec_data_point exact(double s, double theta, double phi) const {
    vmec_data_point p{};
    const double rho = std::sqrt(s);
    for (const mode& md : modes) {
      const double arg = md.m * theta - md.n * nfp * phi;
      const double c = std::cos(arg), sn = std::sin(arg);
      const double rho_m = std::pow(rho, md.m);
      // d/ds of rho^m (a + b s) = (m/2) rho^(m-2) (a + b s) + rho^m b.
      const double drho_m = md.m == 0 ? 0.0 : 0.5 * md.m * std::pow(rho, md.m - 2);
      const double r = 100.0 * rho_m * (md.r_a + md.r_b * s);
      const double dr = 100.0 * (drho_m * (md.r_a + md.r_b * s) + rho_m * md.r_b);
      const double z = 100.0 * rho_m * (md.z_a + md.z_b * s);
      const double dz = 100.0 * (drho_m * (md.z_a + md.z_b * s) + rho_m * md.z_b);
      p.R += r * c;
      p.dR_ds += dr * c;
      p.dR_dt += -r * md.m * sn;
      p.dR_dp += r * md.n * nfp * sn;
      p.Z += z * sn;
      p.dZ_ds += dz * sn;
      p.dZ_dt += z * md.m * c;
      p.dZ_dp += -z * md.n * nfp * c;
      p.alam += md.l_c * s * sn;
      p.dl_ds += md.l_c * sn;
      p.dl_dt += md.l_c * s * md.m * c;
      p.dl_dp += -md.l_c * s * md.n * nfp * c;
    }
    p.aiota = iota(s);
    return p;
  }
};

class SplineVmecDataTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_vmec_state(); }
  void TearDown() override { reset_vmec_state(); }

  void build(const wout_contents& w, int multharm, int ns_s = 5, int ns_tp = 5) {
    const std::string path = dir_.file("wout_analytic.nc");
    ASSERT_TRUE(write_wout(path, w));
    vmec_stuff().netcdffile = path;
    vmec_stuff().multharm = multharm;
    vmec_stuff().ns_s = ns_s;
    vmec_stuff().ns_tp = ns_tp;
    spline_vmec_data();
  }

  scratch_dir dir_;
};

TEST_F(SplineVmecDataTest, ReproducesTheFourierSumsOfAnAnalyticEquilibrium) {
  const analytic_equilibrium eq;
  build(eq.contents(), 12);
  const vmec_stuff_t& v = vmec_stuff();
  EXPECT_EQ(v.n_theta, 12 * 2 + 1);
  EXPECT_EQ(v.n_phi, 12 * 2 + 1);
  EXPECT_EQ(vector_potential().ns, eq.ns);
  EXPECT_TRUE(v.rmnc.empty()) << "raw arrays are released after splining";

  // Angular spline error of an order-5 spline at 12 points per harmonic.
  const double tol_value = 2e-5;  // cm, on R ~ 150 cm
  const double tol_deriv = 2e-4;
  // lambda (radians) is small and smooth: its value and derivatives are
  // checked tighter.
  const double tol_lambda = 1e-8, tol_dlambda_ds = 1e-7, tol_dlambda_dphi = 1e-6;
  for (double s : {0.02, 0.3, 0.55, 0.97}) {
    for (double theta : {0.0, 0.7, 2.9, 5.5}) {
      for (double phi : {0.0, 0.4, 1.3, 2.9}) {
        SCOPED_TRACE("s " + std::to_string(s) + " theta " + std::to_string(theta) + " phi " +
                     std::to_string(phi));
        const vmec_data_point got = splint_vmec_data(s, theta, phi);
        const vmec_data_point want = eq.exact(s, theta, phi);
        EXPECT_NEAR(got.R, want.R, tol_value);
        EXPECT_NEAR(got.Z, want.Z, tol_value);
        EXPECT_NEAR(got.alam, want.alam, tol_lambda);
        EXPECT_NEAR(got.dR_dt, want.dR_dt, tol_deriv);
        EXPECT_NEAR(got.dR_dp, want.dR_dp, tol_deriv);
        EXPECT_NEAR(got.dZ_dt, want.dZ_dt, tol_deriv);
        EXPECT_NEAR(got.dZ_dp, want.dZ_dp, tol_deriv);
        EXPECT_NEAR(got.dR_ds, want.dR_ds, tol_deriv / s);
        EXPECT_NEAR(got.dZ_ds, want.dZ_ds, tol_deriv / s);
        EXPECT_NEAR(got.dl_ds, want.dl_ds, tol_dlambda_ds);
        EXPECT_NEAR(got.dl_dp, want.dl_dp, tol_dlambda_dphi);
        // iota is quadratic in s: the quartic iota spline carries it exactly.
        EXPECT_NEAR(got.aiota, want.aiota, testing::tol::short_sums);
        EXPECT_DOUBLE_EQ(got.A_theta, vector_potential().torflux * s);
        EXPECT_EQ(got.dA_theta_ds, vector_potential().torflux);
      }
    }
  }
  // A_phi = -torflux * int_0^s iota.
  const double s = 0.64;
  const double integral = 0.35 * s + 0.1 * s * s - 0.1 / 3.0 * s * s * s;
  EXPECT_NEAR(splint_vmec_data(s, 0.1, 0.2).A_phi, -vector_potential().torflux * integral,
              1e-12 * std::abs(vector_potential().torflux));
}

TEST_F(SplineVmecDataTest, IotaAtTheFileNodesIsTheFileProfile) {
  analytic_equilibrium eq;
  wout_contents w = eq.contents();
  // A profile no spline reproduces exactly: only the nodes are interpolated.
  for (int i = 0; i < eq.ns; ++i) w.iotaf[i] = 0.4 + 0.3 * std::sin(2.0 * i);
  build(w, 4);
  for (int i = 1; i < eq.ns; ++i) {
    const double s = static_cast<double>(i) / (eq.ns - 1);
    EXPECT_NEAR(splint_vmec_data(s, 1.0, 0.5).aiota, w.iotaf[i], testing::tol::short_sums)
        << "node " << i;
  }
}

TEST_F(SplineVmecDataTest, AnglesAreReducedToTheirPeriods) {
  const analytic_equilibrium eq;
  build(eq.contents(), 6);
  const double period_phi = two_pi / eq.nfp;
  struct angle_case {
    double theta, phi, theta_reduced, phi_reduced;
  };
  const angle_case cases[] = {
      {two_pi, period_phi, 0.0, 0.0},
      {-0.3, -0.2, two_pi - 0.3, period_phi - 0.2},
      {0.4 + 3 * two_pi, 0.3 + 5 * period_phi, 0.4, 0.3},
      {-1e-13, -1e-13, two_pi - 1e-13, period_phi - 1e-13},
  };
  // The reduced angle differs in its last bits from the one reduced by hand
  // (cm on R ~ 150 cm, and cm per radian).
  const double same_point_value = 1e-9, same_point_derivative = 1e-8;
  for (const angle_case& c : cases) {
    SCOPED_TRACE("theta " + std::to_string(c.theta) + " phi " + std::to_string(c.phi));
    const vmec_data_point a = splint_vmec_data(0.4, c.theta, c.phi);
    const vmec_data_point b = splint_vmec_data(0.4, c.theta_reduced, c.phi_reduced);
    EXPECT_NEAR(a.R, b.R, same_point_value);
    EXPECT_NEAR(a.Z, b.Z, same_point_value);
    EXPECT_NEAR(a.dR_dt, b.dR_dt, same_point_derivative);
    EXPECT_NEAR(a.dZ_dp, b.dZ_dp, same_point_derivative);
  }
  EXPECT_EQ(reduce_to_period(two_pi_truncated, two_pi_truncated), 0.0);
  EXPECT_FALSE(std::signbit(reduce_to_period(-two_pi_truncated, two_pi_truncated)));
  EXPECT_DOUBLE_EQ(reduce_to_period(-1.0, 4.0), 3.0);
}

TEST_F(SplineVmecDataTest, FieldInSymmetryFluxCoordinatesIsConsistent) {
  const analytic_equilibrium eq;
  build(eq.contents(), 6);
  for (double s : {0.1, 0.5, 0.9}) {
    for (double theta : {0.3, 2.0}) {
      const double phi = 0.7;
      const vmec_data_point p = splint_vmec_data(s, theta, phi);
      const vmec_field_point f = vmec_field(s, theta, phi);
      const vmec_metric m =
          metric_tensor_vmec(p.R, p.dR_ds, p.dR_dt, p.dR_dp, p.dZ_ds, p.dZ_dt, p.dZ_dp);
      EXPECT_DOUBLE_EQ(f.sqg, m.sqrtg / (1.0 + p.dl_dt));
      EXPECT_DOUBLE_EQ(f.Bctrvr_vartheta / f.Bctrvr_varphi, p.aiota);
      // |B|^2 from the (s, theta, phi) metric: B^theta = d (B^vartheta -
      // lambda_phi B^phi) in VMEC's theta.
      const double b_theta = (f.Bctrvr_vartheta - p.dl_dp * f.Bctrvr_varphi) / (1.0 + p.dl_dt);
      const double b_phi = f.Bctrvr_varphi;
      const double b2 = m.g[1][1] * b_theta * b_theta + 2.0 * m.g[1][2] * b_theta * b_phi +
                        m.g[2][2] * b_phi * b_phi;
      const double b2_symflux =
          f.Bctrvr_vartheta * f.Bcovar_vartheta + f.Bctrvr_varphi * f.Bcovar_varphi;
      EXPECT_NEAR(b2_symflux, b2, 1e-12 * b2);
      // Covariant components: lowered in (s, theta, phi), then transformed
      // with theta = theta(s, vartheta, phi).
      const double d = 1.0 / (1.0 + p.dl_dt);
      const double cov_s = m.g[0][1] * b_theta + m.g[0][2] * b_phi;
      const double cov_t = m.g[1][1] * b_theta + m.g[1][2] * b_phi;
      const double cov_p = m.g[2][1] * b_theta + m.g[2][2] * b_phi;
      const double scale = std::sqrt(b2) * std::sqrt(m.g[0][0] + m.g[1][1] + m.g[2][2]);
      EXPECT_NEAR(f.Bcovar_r, cov_s - p.dl_ds * d * cov_t, 1e-12 * scale);
      EXPECT_NEAR(f.Bcovar_vartheta, d * cov_t, 1e-12 * scale);
      EXPECT_NEAR(f.Bcovar_varphi, cov_p - p.dl_dp * d * cov_t, 1e-12 * scale);
    }
  }
}

TEST(MetricTensorVmec, CylindricalMetricAndJacobian) {
  const vmec_metric m = metric_tensor_vmec(2.0, 0.5, -0.3, 0.1, 0.2, 0.7, -0.4);
  EXPECT_DOUBLE_EQ(m.g[0][0], 0.25 + 0.04);
  EXPECT_DOUBLE_EQ(m.g[0][1], 0.5 * -0.3 + 0.2 * 0.7);
  EXPECT_DOUBLE_EQ(m.g[1][2], -0.3 * 0.1 + 0.7 * -0.4);
  EXPECT_DOUBLE_EQ(m.g[2][2], 0.01 + 4.0 + 0.16);
  EXPECT_EQ(m.g[2][1], m.g[1][2]);
  EXPECT_DOUBLE_EQ(m.sqrtg, (-0.3 * 0.2 - 0.7 * 0.5) * 2.0);
}

// Axis healing of one column: f = rho^m (a + b s + c s^2) on the file's s
// grid comes out on the rho grid exactly, whatever happens on the axis.
struct healing_case {
  int m;
  int order;
  bool parabola;
};

class AxisHealing : public ::testing::TestWithParam<healing_case> {
 protected:
  void SetUp() override { reset_vmec_state(); }
  void TearDown() override { reset_vmec_state(); }
};

TEST_P(AxisHealing, ReproducesPowerLawTimesPolynomial) {
  const healing_case c = GetParam();
  vmec_stuff().ns_s = c.order;
  vmec_stuff().old_axis_healing = c.parabola;
  const int ns = 15;
  const double a = 0.7, b = -0.4, q = c.parabola ? 0.25 : 0.0;
  std::vector<double> in(ns), out(ns);
  for (int i = 0; i < ns; ++i) {
    const double s = static_cast<double>(i) / (ns - 1);
    in[i] = std::pow(std::sqrt(s), c.m) * (a + b * s + q * s * s);
  }
  in[0] = 123.0;  // whatever the file holds on the axis is replaced
  s_to_rho_healaxis(c.m, ns, ns, std::min(c.m, 4), in, out);
  for (int j = 0; j < ns; ++j) {
    const double rho = static_cast<double>(j) / (ns - 1);
    const double s = rho * rho;
    EXPECT_NEAR(out[j], std::pow(rho, c.m) * (a + b * s + q * s * s), testing::tol::short_sums)
        << "j = " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, AxisHealing,
                         ::testing::Values(healing_case{0, 5, true}, healing_case{1, 5, true},
                                           healing_case{2, 4, true}, healing_case{3, 5, true},
                                           healing_case{6, 5, true}, healing_case{1, 5, false},
                                           healing_case{4, 4, false}),
                         [](const auto& info) {
                           return "m" + std::to_string(info.param.m) + "_order" +
                                  std::to_string(info.param.order) +
                                  (info.param.parabola ? "_parabola" : "_linear");
                         });

TEST(AxisHealingSteps, ParabolaThroughTheFirstThreeKeptPoints) {
  reset_vmec_state();
  // nheal = 4: y_5, y_6, y_7 are the kept points; the extrapolation in the
  // index is exact for a parabola in the index, i.e. in s.
  const int ns = 12;
  std::vector<double> in(ns), out(ns);
  for (int i = 0; i < ns; ++i) in[i] = 1.0 + 0.5 * i - 0.05 * i * i;  // m = 0
  s_to_rho_healaxis(0, ns, ns, 4, in, out);
  EXPECT_NEAR(out[0], in[0], testing::tol::short_sums);
  EXPECT_NEAR(out[ns - 1], in[ns - 1], testing::tol::short_sums);
  reset_vmec_state();
}

TEST(AxisHealingSteps, NoisyPointsNearTheAxisAreDetected) {
  reset_vmec_state();
  std::vector<double> smooth(30);
  for (int i = 0; i < 30; ++i) smooth[i] = std::sqrt(i / 29.0) * (1.0 + 0.1 * i / 29.0);
  EXPECT_EQ(determine_nheal_for_axis(1, 13, smooth), 1);
  EXPECT_EQ(determine_nheal_for_axis(1, 30, smooth), 2);
  std::vector<double> noisy = smooth;
  noisy[5] *= 3.0;  // 1-based point 6
  // The scan runs from the outside in and stops at the first noisy window.
  EXPECT_EQ(determine_nheal_for_axis(1, 30, noisy), 6);

  EXPECT_EQ(axis_anchor_index(49), 2);
  EXPECT_EQ(axis_anchor_index(201), 3);
  vmec_stuff().rho_axis_heal = 0.5;
  EXPECT_EQ(axis_anchor_index(49), 13);
  vmec_stuff().rho_axis_heal = 0.9;
  EXPECT_EQ(axis_anchor_index(16), 10);  // capped at ns - ns_s - 1
  reset_vmec_state();
}

TEST(AxisHealingSteps, PowerLawContinuationBelowTheAnchor) {
  reset_vmec_state();
  const int ns = 21, m = 2, anchor = 5;
  std::vector<double> in(ns), out(ns);
  for (int i = 0; i < ns; ++i) {
    const double s = static_cast<double>(i) / (ns - 1);
    in[i] = s * (2.0 - s);  // rho^2 (2 - s)
  }
  s_to_rho_power_law(m, ns, ns, anchor, in, out);
  const double s_anchor = (anchor - 1.0) / (ns - 1);
  for (int j = 0; j < ns; ++j) {
    const double rho = static_cast<double>(j) / (ns - 1);
    const double s = rho * rho;
    const double expected = s < s_anchor ? s * (2.0 - s_anchor) : s * (2.0 - s);
    EXPECT_NEAR(out[j], expected, testing::tol::short_sums) << "j = " << j;
  }
  reset_vmec_state();
}

TEST_F(SplineVmecDataTest, GridFollowsTheRefinement) {
  // m_max = 12, n_max = 20 with nper = 5 at the default refinement gives a
  // 61 x 101 grid (cubic splines keep the test's memory small).
  wout_contents w = testing::make_analytic_wout(7, 5, 0.5);
  w.xm[4] = 12;
  w.xn[4] = 20;
  build(w, 5, 3, 3);
  const vmec_stuff_t& v = vmec_stuff();
  EXPECT_EQ(v.n_theta, 61);
  EXPECT_EQ(v.n_phi, 101);
  EXPECT_DOUBLE_EQ(v.h_theta, two_pi / 60);
  EXPECT_DOUBLE_EQ(v.h_phi, two_pi / 500);
  // R, Z and lambda are kept as node values; coefficients are formed per cell.
  EXPECT_EQ(v.rzl.values.size(), 3u * 7 * 61 * 101);
}

TEST_F(SplineVmecDataTest, ManyFieldPeriodsGiveTheirFinePhiStep) {
  // multharm n_max nper = 5 * 1 * 2000000000 is beyond a 32-bit int.
  wout_contents w = testing::make_analytic_wout(7, 2000000000, 0.5);
  for (double& n : w.xn) n = n == 0.0 ? 0.0 : 1.0;
  build(w, 5, 3, 3);
  const vmec_stuff_t& v = vmec_stuff();
  EXPECT_EQ(v.nper, 2000000000);
  EXPECT_EQ(v.n_phi, 6);
  EXPECT_EQ(v.h_phi, two_pi / 1.0e10);
}

// Equilibria the splines cannot be built for end the run.
TEST(SplineVmecDataStops, AxisymmetricFileExitsWithStatusMinusOne) {
  scratch_dir dir;
  wout_contents w = testing::make_analytic_wout(7, 1, 0.5);
  for (double& n : w.xn) n = 0.0;
  const std::string path = dir.file("wout_tokamak.nc");
  ASSERT_TRUE(write_wout(path, w));
  auto r = run_in_child([&] {
    reset_vmec_state();
    vmec_stuff().netcdffile = path;
    spline_vmec_data();
  });
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.out.find(" Spline not supported for a Phi period of 1, exiting...\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" VMEC ns = 7 m_max = 2 n_max = 0\n"), std::string::npos) << r.out;
}

TEST(SplineVmecDataStops, TooFewSurfacesOrTooCoarseAGrid) {
  scratch_dir dir;
  const std::string few = dir.file("wout_few.nc");
  const std::string coarse = dir.file("wout_coarse.nc");
  ASSERT_TRUE(write_wout(few, testing::make_analytic_wout(5, 3, 0.5)));
  ASSERT_TRUE(write_wout(coarse, testing::make_analytic_wout(9, 3, 0.5)));
  expect_stop_after_output(
      [&] {
        reset_vmec_state();
        vmec_stuff().netcdffile = few;
        spline_vmec_data();
      },
      "has 5 flux surfaces; at least 7 are needed");
  expect_stop_after_output(
      [&] {
        reset_vmec_state();
        vmec_stuff().netcdffile = coarse;
        vmec_stuff().multharm = 1;  // m_max = 2: three theta points
        spline_vmec_data();
      },
      "angular grid of 3 x 4 points is too coarse for spline order 5");
}

// Grids or phase tables whose sizes do not fit: a message, never a wrapped
// index.
TEST(SplineVmecDataStops, OversizedAngularGrids) {
  scratch_dir dir;
  const std::string path = dir.file("wout_big.nc");
  wout_contents w = testing::make_analytic_wout(9, 3, 0.5);
  w.xm[4] = 1000000;  // the largest mode number the reader accepts
  ASSERT_TRUE(write_wout(path, w));
  const std::string small = dir.file("wout_small.nc");
  ASSERT_TRUE(write_wout(small, testing::make_analytic_wout(9, 3, 0.5)));
  struct grid_case {
    const char* name;
    std::string file;
    int multharm;
    std::string out;
  };
  const std::vector<grid_case> cases = {
      {"large_mode_number", path, 5,
       " setup_angular_grid_and_fourier_synthesis: an angular grid of 5000001 x 16 points for "
       "m_max = 1000000, n_max = 3 and grid refinement 5 is too large\n"},
      {"large_refinement", small, 2000000000,
       " setup_angular_grid_and_fourier_synthesis: an angular grid of 4000000001 x 6000000001 "
       "points for m_max = 2, n_max = 3 and grid refinement 2000000000 is too large\n"},
  };
  for (const grid_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_stop_after_output(
        [&] {
          reset_vmec_state();
          vmec_stuff().netcdffile = c.file;
          vmec_stuff().multharm = c.multharm;
          spline_vmec_data();
        },
        c.out);
  }
}

}  // namespace
}  // namespace quor
