#include "field/boozer_field.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "closeness.h"
#include "expect_stop.h"
#include "test_data.h"
#include "utils/constants.h"
#include "vmec/boozer_converter.h"
#include "vmec/spline_vmec_data.h"
#include "vmec/vmec_state.h"
#include "wout_test_file.h"

namespace quor {
namespace {

namespace tol = quor::testing::tol;

using quor::testing::expect_stop;
using quor::testing::expect_stop_after_output;

using testing::make_analytic_wout;
using testing::nc_variable;
using testing::read_nc_variable;
using testing::run_in_child;
using testing::scratch_dir;
using testing::write_wout;

// Path of a sample file in tests/data or the shared folder ("" when absent).
std::string data_file(const std::string& name) {
  return testing::find_data_file(name).value_or("");
}

bool have_data_file(const std::string& name) { return testing::find_data_file(name).has_value(); }

// A child process starts without an equilibrium, whatever its parent loaded.
void forget_equilibrium() {
  reset_boozer_field_loaded_flag();
  reset_boozer_converter();
  reset_vmec_state();
}

// |B| of a Fourier spectrum (cos(m theta - n phi) terms, n with the period
// number) at one angle pair.
double synthesize(const std::vector<double>& amplitudes, std::size_t offset,
                  const std::vector<double>& xm, const std::vector<double>& xn, double theta,
                  double phi) {
  double b = 0.0;
  for (std::size_t q = 0; q < xm.size(); ++q) {
    b += amplitudes[offset + q] * std::cos(xm[q] * theta - xn[q] * phi);
  }
  return b;
}

// ---------------------------------------------------------------------------
// A Boozer field on the NCSX LI383 equilibrium, compared with the Boozer
// spectra that the reference transformation wrote for the same file.

// The equilibrium file, the reference file and the grid refinement of one
// LI383 case.
struct li383_files {
  const char* wout;
  const char* boozmn;
  int refinement;
};

template <const li383_files& files>
class BoozerFieldOn : public ::testing::Test {
 protected:
  static constexpr const char* wout_name = files.wout;
  static constexpr const char* boozmn_name = files.boozmn;

  static void SetUpTestSuite() {
    if (!have_data_file(wout_name) || !have_data_file(boozmn_name)) return;
    field_ = new boozer_field_t();
    boozer_field_init(*field_, data_file(wout_name), 5, 5, files.refinement);
  }
  static void TearDownTestSuite() {
    delete field_;
    field_ = nullptr;
    forget_equilibrium();  // releases the splines
  }
  void SetUp() override {
    if (field_ == nullptr) {
      GTEST_SKIP() << testing::missing_data_file(have_data_file(wout_name) ? boozmn_name
                                                                           : wout_name);
    }
  }

  static inline boozer_field_t* field_ = nullptr;
};

// Refinement 3 keeps the spline storage of the full-resolution file below
// 1 GB. The low-resolution pair is kept with the repository.
constexpr li383_files li383_full{"wout_li383_1.4m.nc", "boozmn_li383_1.4m.nc", 3};
constexpr li383_files li383_low_res{"wout_li383_low_res_reference.nc", "boozmn_li383_low_res.nc",
                                    5};
using BoozerFieldLi383 = BoozerFieldOn<li383_full>;
using BoozerFieldLi383LowRes = BoozerFieldOn<li383_low_res>;

void check_record(const boozer_field_t& field, const std::string& wout) {
  const nc_variable phi = read_nc_variable(wout, "phi");
  const double rmajor = read_nc_variable(wout, "Rmajor_p").data.at(0);
  EXPECT_EQ(field.nfp, 3.0);
  EXPECT_EQ(field.r, rmajor);
  // Boundary flux per radian in Wb, with the sign of the file's flux.
  EXPECT_NEAR(field.psi_tor_edge, phi.data.back() / two_pi, 1e-12 * std::abs(phi.data.back()));
  EXPECT_GT(field.psi_tor_edge * phi.data.back(), 0.0);
  EXPECT_TRUE(boozer_field_loaded());
}

TEST_F(BoozerFieldLi383, RecordTakesPeriodsFluxAndRadiusFromTheFile) {
  check_record(*field_, data_file(wout_name));
}

TEST_F(BoozerFieldLi383LowRes, RecordTakesPeriodsFluxAndRadiusFromTheFile) {
  check_record(*field_, data_file(wout_name));
}

void check_iota(boozer_field_t& field, const std::string& wout) {
  const nc_variable iotaf = read_nc_variable(wout, "iotaf");
  const std::size_t ns = iotaf.data.size();
  for (std::size_t i = 1; i < ns; ++i) {
    const double s = static_cast<double>(i) / static_cast<double>(ns - 1);
    EXPECT_NEAR(field.get_iota(s), iotaf.data[i], tol::rounding) << "surface " << i;
  }
  // The package's way to iota: the same bits from the one-dimensional
  // splines, on the nodes, between them, at the ends and for a negative s
  // (evaluated at |s|).
  for (const double s : {1e-6, 0.013, 0.25, 0.5, 0.70001, 0.999, 1.0, -0.3}) {
    EXPECT_EQ(boozer_field_surface_iota(field, s), field.get_iota(s)) << "s " << s;
  }
}

TEST_F(BoozerFieldLi383, IotaReproducesTheFileProfile) {
  check_iota(*field_, data_file(wout_name));
}

TEST_F(BoozerFieldLi383LowRes, IotaReproducesTheFileProfile) {
  check_iota(*field_, data_file(wout_name));
}

// Pointwise agreement is limited by the equilibrium file, not by the
// transformation: the reference transforms VMEC's own |B| (bmnc), while this
// field recomputes |B| from the R, Z and lambda of the file. This file was
// written by a VMEC that stores bmnc only on the modes of R and Z (m <= 8,
// |n| <= 5 periods), and |B| carries about 8e-4 (rms, relative) in higher
// harmonics at mid radius: the two differ by up to 2e-3 there and 7e-3 near
// the boundary already in VMEC angles. On the file's own modes they agree to
// 4e-5 (next test); the rest is VMEC's radial discretisation. Surface
// averages agree much more closely.
struct spectrum_case {
  int surface;           // index into the boozmn surface list
  double pointwise_tol;  // relative, max over the angle grid
  double mean_tol;       // relative, mean of |B|
  double rms_tol;        // relative, rms deviation of |B| from its mean
};

void check_spectrum(boozer_field_t& field, const std::string& boozmn, const spectrum_case& c) {
  const nc_variable bmnc = read_nc_variable(boozmn, "bmnc_b");
  const std::vector<double> xm = read_nc_variable(boozmn, "ixm_b").data;
  const std::vector<double> xn = read_nc_variable(boozmn, "ixn_b").data;
  const std::vector<double> jlist = read_nc_variable(boozmn, "jlist").data;
  const double ns = read_nc_variable(boozmn, "ns_b").data.at(0);
  ASSERT_EQ(bmnc.shape.size(), 2u);
  const std::size_t surface = static_cast<std::size_t>(c.surface);
  // jlist holds full-grid indices; the transformed half-grid surface is:
  const double s = (jlist.at(surface) - 1.5) / (ns - 1.0);
  field.fix_to_surface(s);

  const int n_theta = 24, n_phi = 24;
  double max_err = 0.0, sum_q = 0.0, sum_r = 0.0, sum2_q = 0.0, sum2_r = 0.0;
  for (int i = 0; i < n_theta; ++i) {
    for (int k = 0; k < n_phi; ++k) {
      const double theta = i * two_pi / n_theta;
      const double phi = k * two_pi / 3.0 / n_phi;
      const double b_ref = synthesize(bmnc.data, surface * bmnc.shape[1], xm, xn, theta, phi);
      const double b = field.compute_B_mod(theta, phi);
      max_err = std::max(max_err, std::abs(b - b_ref) / b_ref);
      sum_q += b;
      sum_r += b_ref;
      sum2_q += b * b;
      sum2_r += b_ref * b_ref;
    }
  }
  const double n = n_theta * n_phi;
  const double mean_q = sum_q / n, mean_r = sum_r / n;
  const double rms_q = std::sqrt(sum2_q / n - mean_q * mean_q);
  const double rms_r = std::sqrt(sum2_r / n - mean_r * mean_r);
  SCOPED_TRACE("s = " + std::to_string(s));
  EXPECT_LT(max_err, c.pointwise_tol);
  EXPECT_NEAR(mean_q, mean_r, c.mean_tol * mean_r);
  EXPECT_NEAR(rms_q, rms_r, c.rms_tol * rms_r);
}

class BoozerFieldLi383Spectra : public BoozerFieldLi383,
                                public ::testing::WithParamInterface<spectrum_case> {};

TEST_P(BoozerFieldLi383Spectra, AgreeWithTheReferenceTransformation) {
  check_spectrum(*field_, data_file(boozmn_name), GetParam());
}

// The low-resolution file has 16 surfaces and stores |B| on its own few modes
// (m <= 3 against m <= 31 of the reference spectrum): near the axis, where
// the modulation of |B| is 3 % of its mean, the rms modulation differs by 2
// to 3 % of itself (1e-3 of |B|); the means agree to 3e-5 inside and 5e-4 at
// the edge. Measured values with a margin of about 1.5.
class BoozerFieldLi383LowResSpectra : public BoozerFieldLi383LowRes,
                                      public ::testing::WithParamInterface<spectrum_case> {};

TEST_P(BoozerFieldLi383LowResSpectra, AgreeWithTheReferenceTransformation) {
  check_spectrum(*field_, data_file(boozmn_name), GetParam());
}

// |B| in VMEC angles, projected onto the modes the file stores, against the
// file's bmnc on the half-grid surface near mid radius: this pins the reading,
// the axis healing, the splines and the field in symmetry-flux coordinates
// (a wrong surface or angle origin shows at the 1e-3 level).
TEST_F(BoozerFieldLi383, VmecAngleFieldOnTheFileModesIsTheFileSpectrum) {
  const std::string wout = data_file(wout_name);
  const nc_variable bmnc = read_nc_variable(wout, "bmnc");
  const std::vector<double> xm = read_nc_variable(wout, "xm_nyq").data;
  const std::vector<double> xn = read_nc_variable(wout, "xn_nyq").data;
  const double ns = read_nc_variable(wout, "ns").data.at(0);
  const std::size_t j = 24;  // 0-based half-grid index: s = (j - 0.5) / (ns - 1)
  const double s = (static_cast<double>(j) - 0.5) / (ns - 1.0);
  const std::size_t n_modes = xm.size();
  ASSERT_EQ(bmnc.shape.at(1), n_modes);

  const int n_theta = 64, n_phi = 64;
  std::vector<double> c(n_modes, 0.0);
  for (int i = 0; i < n_theta; ++i) {
    for (int k = 0; k < n_phi; ++k) {
      const double theta = i * two_pi / n_theta;
      const double phi = k * two_pi / 3.0 / n_phi;
      const vmec_field_point f = vmec_field(s, theta, phi);
      const double b =
          std::sqrt(f.Bctrvr_vartheta * f.Bcovar_vartheta + f.Bctrvr_varphi * f.Bcovar_varphi) *
          1e-4;
      for (std::size_t q = 0; q < n_modes; ++q) c[q] += b * std::cos(xm[q] * theta - xn[q] * phi);
    }
  }
  const double b00 = bmnc.data[j * n_modes];
  double max_diff = 0.0;
  for (std::size_t q = 0; q < n_modes; ++q) {
    const double norm = (xm[q] == 0.0 && xn[q] == 0.0 ? 1.0 : 2.0) / (n_theta * n_phi);
    const double diff = std::abs(c[q] * norm - bmnc.data[j * n_modes + q]);
    if (q == 0) {
      EXPECT_LT(diff, 1e-5 * b00) << "B00";
    }
    max_diff = std::max(max_diff, diff);
  }
  EXPECT_LT(max_diff, 1e-4 * b00);
}

INSTANTIATE_TEST_SUITE_P(MidRadiusAndEdge, BoozerFieldLi383Spectra,
                         ::testing::Values(spectrum_case{3, 3e-3, 1e-5, 2e-3},
                                           spectrum_case{4, 1.2e-2, 1e-4, 3e-3}),
                         [](const auto& info) {
                           return "surface" + std::to_string(info.param.surface);
                         });

INSTANTIATE_TEST_SUITE_P(InnerAndEdge, BoozerFieldLi383LowResSpectra,
                         ::testing::Values(spectrum_case{1, 1.2e-2, 5e-5, 4.5e-2},
                                           spectrum_case{2, 8e-3, 5e-5, 2.5e-2},
                                           spectrum_case{3, 2.2e-2, 7e-4, 3e-3}),
                         [](const auto& info) {
                           return "surface" + std::to_string(info.param.surface);
                         });

void check_field_operations(boozer_field_t& f) {
  f.fix_to_surface(0.5);
  const covariant_components cov = f.get_covariant_components();
  for (double theta : {0.0, 1.2, 4.0}) {
    for (double phi : {0.0, 0.7, 1.9}) {
      SCOPED_TRACE("theta " + std::to_string(theta) + " phi " + std::to_string(phi));
      const double b = f.compute_B_mod(theta, phi);
      const B_and_gradient bg = f.compute_B_and_dB_dx(theta, phi);
      const B_sqrtg_and_gradient bsg = f.compute_B_sqrtg_dB_dx(theta, phi);
      EXPECT_EQ(bg.B, b);
      EXPECT_EQ(bsg.B, b);
      EXPECT_EQ(bsg.dB_dx, bg.dB_dx);

      const boozer_field_evaluation e = f.evaluate({0.5, theta, phi});
      EXPECT_EQ(e.B, b);
      EXPECT_EQ(e.sqrtg, bsg.sqrtg);
      for (int j = 0; j < 3; ++j) EXPECT_EQ(bg.dB_dx[j], b * e.bder[j]);
      EXPECT_EQ(e.hctrvr[0], 0.0);
      // The unit vector has unit length: h_i h^i = 1 (this ties the Jacobian
      // to the covariant components).
      const double length = e.hcovar[1] * e.hctrvr[1] + e.hcovar[2] * e.hctrvr[2];
      EXPECT_NEAR(length, 1.0, tol::rounding);
      // Covariant components in T m are the surface functions on every call.
      const covariant_components again = f.get_covariant_components();
      EXPECT_EQ(again.B_theta, cov.B_theta);
      EXPECT_EQ(again.B_phi, cov.B_phi);
      EXPECT_NEAR(e.hcovar[2] * e.B, cov.B_phi, 1e-12 * std::abs(cov.B_phi));
      const double nabla_s = f.compute_nabla_s(theta, phi);
      EXPECT_GT(nabla_s, 0.0);
      EXPECT_TRUE(std::isfinite(nabla_s));
      // Angles outside one period evaluate as their reduced values.
      EXPECT_NEAR(f.compute_B_mod(theta - 2 * two_pi, phi + 5 * two_pi / 3), b, 1e-12 * b);
    }
  }
  EXPECT_EQ(f.rel_accuracy_B(), 1e-9);
  EXPECT_EQ(boozer_field_t().rel_accuracy_B(), 1e-9);

  // A copy carries the five fields and evaluates the same shared equilibrium.
  std::unique_ptr<field_t> copy = f.clone();
  auto& c = dynamic_cast<boozer_field_t&>(*copy);
  EXPECT_TRUE(c.fixed_to_surface);
  EXPECT_EQ(c.fixed_stor, 0.5);
  EXPECT_EQ(c.nfp, f.nfp);
  EXPECT_EQ(c.psi_tor_edge, f.psi_tor_edge);
  EXPECT_EQ(c.r, f.r);
  EXPECT_EQ(copy->compute_B_mod(0.3, 0.2), f.compute_B_mod(0.3, 0.2));

  // A record made after the load evaluates the same equilibrium but never
  // received the file's numbers.
  boozer_field_t later;
  later.fix_to_surface(0.5);
  EXPECT_EQ(later.compute_B_mod(0.3, 0.2), f.compute_B_mod(0.3, 0.2));
  EXPECT_EQ(later.nfp, 0.0);
}

TEST_F(BoozerFieldLi383, FieldOperationsAgreeWithEachOther) { check_field_operations(*field_); }

TEST_F(BoozerFieldLi383LowRes, FieldOperationsAgreeWithEachOther) {
  check_field_operations(*field_);
}

// ---------------------------------------------------------------------------
// Loading other equilibria (non-symmetric, quasi-helical, quasi-isodynamic,
// W7-X): the extrema of |B| on a surface do not depend on the angles, so they
// can be compared with the file's own |B| spectrum. The coarse grids keep
// memory low; the tolerance covers their angular resolution.
struct load_case {
  std::string name;
  std::string file;
  int refinement;
  double tol;
};

void PrintTo(const load_case& c, std::ostream* os) { *os << c.name; }

class BoozerFieldLoads : public ::testing::TestWithParam<load_case> {};

TEST_P(BoozerFieldLoads, ExtremaOfBAndIotaMatchTheFile) {
  const load_case& c = GetParam();
  if (!have_data_file(c.file)) GTEST_SKIP() << testing::missing_data_file(c.file);
  const std::string path = data_file(c.file);
  const nc_variable bmnc = read_nc_variable(path, "bmnc");
  const std::vector<double> xm = read_nc_variable(path, "xm_nyq").data;
  const std::vector<double> xn = read_nc_variable(path, "xn_nyq").data;
  const std::vector<double> iotaf = read_nc_variable(path, "iotaf").data;
  const int nfp = static_cast<int>(read_nc_variable(path, "nfp").data.at(0));
  const nc_variable bmns = read_nc_variable(path, "bmns");
  const std::size_t ns = bmnc.shape.at(0), mn = bmnc.shape.at(1);
  const std::size_t j = ns / 2;  // half-grid surface between j - 1 and j
  const double s = (static_cast<double>(j) - 0.5) / static_cast<double>(ns - 1);

  // The file's extrema on a fine grid of VMEC angles.
  const int n = 90;
  double ref_min = 1e300, ref_max = -1e300;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < n; ++k) {
      const double theta = i * two_pi / n, phi = k * two_pi / nfp / n;
      double b = synthesize(bmnc.data, j * mn, xm, xn, theta, phi);
      if (!bmns.data.empty()) {
        for (std::size_t q = 0; q < mn; ++q)
          b += bmns.data[j * mn + q] * std::sin(xm[q] * theta - xn[q] * phi);
      }
      ref_min = std::min(ref_min, b);
      ref_max = std::max(ref_max, b);
    }
  }

  auto r = run_in_child([&] {
    forget_equilibrium();
    boozer_field_t field;
    boozer_field_init(field, path, 5, 5, c.refinement);
    field.fix_to_surface(s);
    double b_min = 1e300, b_max = -1e300;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < n; ++k) {
        const double b = field.compute_B_mod(i * two_pi / n, k * two_pi / nfp / n);
        if (!std::isfinite(b)) _exit(3);
        b_min = std::min(b_min, b);
        b_max = std::max(b_max, b);
      }
    }
    std::fprintf(stderr, "extrema %.9f %.9f\n", b_min, b_max);
    if (std::abs(b_min - ref_min) > c.tol * ref_min) _exit(4);
    if (std::abs(b_max - ref_max) > c.tol * ref_max) _exit(5);
    for (std::size_t i = 1; i < iotaf.size(); i += 7) {
      if (std::abs(field.get_iota(static_cast<double>(i) / static_cast<double>(ns - 1)) -
                   iotaf[i]) > 1e-12)
        _exit(6);
    }
    if (field.nfp != nfp) _exit(7);
  });
  EXPECT_EQ(r.exit_status, 0) << "file extrema " << ref_min << " " << ref_max << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    SharedEquilibria, BoozerFieldLoads,
    ::testing::Values(
        load_case{"non_symmetric_qa", "wout_LandremanSenguptaPlunk_section5p3.nc", 2, 3e-3},
        load_case{"quasi_helical", "wout_LandremanPaul2021_QH_reactorScale_lowres_reference.nc", 2,
                  3e-3},
        load_case{"quasi_isodynamic", "wout_QI_nfp2_newNT_opt_hires.nc", 2, 3e-3},
        // One grid point per harmonic: the quintic overshoots by about 1 %.
        load_case{"w7x", "wout_w7x_standardConfig.nc", 1, 2.5e-2}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Stops, each in a child process.

// Tokamaks have no toroidal modes: a single toroidal grid point ends the run
// with exit status -1 after the whole file has been read.
class BoozerFieldTokamak : public ::testing::TestWithParam<std::string> {};

TEST_P(BoozerFieldTokamak, EndsWithStatusMinusOne) {
  if (!have_data_file(GetParam())) GTEST_SKIP() << testing::missing_data_file(GetParam());
  auto r = run_in_child([&] {
    forget_equilibrium();
    boozer_field_t field;
    boozer_field_init(field, data_file(GetParam()), 5, 5, 5);
  });
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.out.find(" Spline not supported for a Phi period of 1, exiting...\n"),
            std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(SharedTokamaks, BoozerFieldTokamak,
                         ::testing::Values("wout_circular_tokamak.nc",
                                           "wout_ITERModel_reference.nc",
                                           "wout_up_down_asymmetric_tokamak.nc"),
                         [](const auto& info) {
                           std::string name = info.param.substr(5, info.param.size() - 8);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// A small generated equilibrium for the stops that need a loadable file.
class BoozerFieldStops : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("wout_small.nc");
    ASSERT_TRUE(write_wout(path_, make_analytic_wout(9, 3, 0.5)));
  }
  scratch_dir dir_;
  std::string path_;
};

TEST_F(BoozerFieldStops, SecondInitInTheProcess) {
  const auto r = expect_stop(
      [&] {
        forget_equilibrium();
        boozer_field_t first, second;
        boozer_field_init(first, path_, 5, 5, 3);
        std::printf(" first loaded\n");
        boozer_field_init(second, path_, 5, 5, 3);
      },
      testing::exactly("boozer_field_init: a Boozer field is already loaded; only one can be "
                       "active at a time (singleton).\n"));
  EXPECT_NE(r.out.find(" first loaded\n"), std::string::npos);
}

TEST_F(BoozerFieldStops, FinalisingTheRecordDoesNotUnload) {
  expect_stop(
      [&] {
        forget_equilibrium();
        {
          boozer_field_t first;
          boozer_field_init(first, path_, 5, 5, 3);
        }
        boozer_field_t fresh;
        fresh.fix_to_surface(0.5);
        if (!std::isfinite(fresh.compute_B_mod(0.1, 0.1))) _exit(3);
        boozer_field_init(fresh, path_, 5, 5, 3);
      },
      "(singleton)");
}

TEST_F(BoozerFieldStops, ReadErrorsEndTheRun) {
  struct read_case {
    std::string name, file, out;
  };
  testing::wout_contents no_rmnc = make_analytic_wout(9, 3, 0.5);
  no_rmnc.omit = {"rmnc"};
  const std::string missing_var = dir_.file("wout_no_rmnc.nc");
  ASSERT_TRUE(write_wout(missing_var, no_rmnc));
  const std::string corrupt = dir_.file("wout_corrupt.nc");
  std::ofstream(corrupt) << "CDF garbage that is not a netCDF header";
  const read_case cases[] = {
      {"missing file", dir_.file("absent.nc"),
       " new_allocate_vmec_stuff: could not find VMEC NetCDF file\n No such file or directory\n " +
           dir_.file("absent.nc") + "\n"},
      {"missing variable", missing_var, " NetCDF: Variable not found\n"},
      {"corrupt file", corrupt, "NetCDF: "},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_stop_after_output(
        [&] {
          forget_equilibrium();
          boozer_field_t field;
          boozer_field_init(field, c.file, 5, 5, 3);
        },
        c.out);
  }
}

TEST_F(BoozerFieldStops, OrdersAndRefinementAreCheckedBeforeReading) {
  struct order_case {
    int radial, angular, refinement;
    std::string err;
  };
  const order_case cases[] = {
      {0, 0, 0, "get_boozer_coordinates: radial spline order must be 3..5, got 0\n"},
      {5, 6, 5, "get_boozer_coordinates: angular spline order must be 3..5, got 6\n"},
      {5, 5, 0, "get_boozer_coordinates: grid refinement must be at least 1, got 0\n"},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.err);
    const auto r = expect_stop(
        [&] {
          forget_equilibrium();
          boozer_field_t field;
          boozer_field_init(field, path_, c.radial, c.angular, c.refinement);
        },
        testing::exactly(c.err));
    EXPECT_EQ(r.out, "") << "nothing may be read before the check";
  }
}

TEST(BoozerFieldUnloaded, OperationsNeedASurfaceThenAnEquilibrium) {
  using op = std::function<void(const boozer_field_t&)>;
  struct op_case {
    std::string name;
    op call;
    std::string unfixed, unloaded;
  };
  const op_case cases[] = {
      {"compute_B_mod", [](const boozer_field_t& f) { f.compute_B_mod(0.1, 0.2); },
       "compute_B_mod: call fix_stor first",
       "boozer_field_evaluate: field not initialized. Call boozer_field_init first!"},
      {"compute_B_and_dB_dx", [](const boozer_field_t& f) { f.compute_B_and_dB_dx(0.1, 0.2); },
       "compute_B_and_dB_dx: call fix_stor first",
       "boozer_field_evaluate: field not initialized. Call boozer_field_init first!"},
      {"compute_B_sqrtg_dB_dx", [](const boozer_field_t& f) { f.compute_B_sqrtg_dB_dx(0.1, 0.2); },
       "compute_B_sqrtg_dB_dx: call fix_stor first",
       "boozer_field_evaluate: field not initialized. Call boozer_field_init first!"},
      {"get_covariant_components", [](const boozer_field_t& f) { f.get_covariant_components(); },
       "get_covariant_components: call fix_stor first",
       "splint_boozer_coord: Aphi batch spline not initialized"},
      {"compute_nabla_s", [](const boozer_field_t& f) { f.compute_nabla_s(0.1, 0.2); },
       "compute_nabla_s: call fix_to_surface first",
       "splint_boozer_coord: Aphi batch spline not initialized"},
  };
  for (const op_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_stop([&] { c.call(boozer_field_t()); }, testing::exactly(c.unfixed + "\n"));
    expect_stop(
        [&] {
          forget_equilibrium();
          boozer_field_t f;
          f.fix_to_surface(0.5);
          c.call(f);
        },
        testing::exactly(c.unloaded + "\n"));
  }
  expect_stop(
      [] {
        forget_equilibrium();
        boozer_field_t().evaluate({0.5, 0.0, 0.0});
      },
      testing::exactly(
          "boozer_field_evaluate: field not initialized. Call boozer_field_init first!\n"));
  expect_stop(
      [] {
        forget_equilibrium();
        boozer_field_t().get_iota(0.5);
      },
      testing::exactly("splint_boozer_coord: Aphi batch spline not initialized\n"));
}

TEST(BoozerFieldRecord, FixToSurfaceAndAccuracy) {
  boozer_field_t f;
  EXPECT_FALSE(f.fixed_to_surface);
  EXPECT_EQ(f.fixed_stor, 0.0);
  f.fix_to_surface(0.25);
  EXPECT_TRUE(f.fixed_to_surface);
  EXPECT_EQ(f.fixed_stor, 0.25);
  f.fix_to_surface(-3.0);  // not checked
  EXPECT_EQ(f.fixed_stor, -3.0);
  EXPECT_EQ(f.rel_accuracy_B(), 1e-9);
}

}  // namespace
}  // namespace quor
