/*
 * Tests the wout reader against synthetic files written by make_analytic_wout into scratch
 * directories. The fixture resets the global VMEC state around each test and reads through
 * new_allocate_vmec_stuff followed by vmecin. It checks the unit conversion, the transposed
 * layout, lambda on the full grid, sign handling, non-symmetric arrays, the major-radius fallback
 * and the user scales. Parameterised cases check that each bad file stops with the expected
 * output, and further tests cover the file-name rule, a blank name opened inside a child process,
 * and the nctools readers.
 */
#include "vmec/vmec_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "closeness.h"
#include "expect_stop.h"
#include "utils/constants.h"
#include "vmec/nctools.h"
#include "wout_test_file.h"

namespace quor {
namespace {

using quor::testing::expect_stop_after_output;

using testing::make_analytic_wout;
using testing::run_in_child;
using testing::scratch_dir;
using testing::wout_contents;
using testing::write_wout;

class VmecInputTest : public ::testing::Test {
 protected:
  // The VMEC state is process-wide, so each test starts and ends from a reset to keep tests from
  // seeing each other's arrays.
  void SetUp() override { reset_vmec_state(); }
  void TearDown() override { reset_vmec_state(); }

  // Writes w, points the reader at it and reads it.
  void read(const wout_contents& w) {
    const std::string path = dir_.file("wout_test.nc");
    ASSERT_TRUE(write_wout(path, w));
    vmec_stuff().netcdffile = path;
    // Allocation must come first: vmecin sizes its reads from the kpar and nstrm it sets.
    new_allocate_vmec_stuff();
    vmecin();
  }

  scratch_dir dir_;
};

TEST_F(VmecInputTest, ConvertsUnitsAndMovesLambdaToTheFullGrid) {
  // The arguments give 9 surfaces, 3 field periods and a boundary flux of 0.5; the generated file
  // has 5 modes.
  const wout_contents w = make_analytic_wout(9, 3, 0.5);
  read(w);
  const vmec_stuff_t& v = vmec_stuff();
  const int ns = 9, mn = 5;
  EXPECT_EQ(v.nper, 3);
  EXPECT_EQ(v.nstrm, mn);
  EXPECT_EQ(v.nsurfm, ns);
  EXPECT_EQ(v.kpar, ns - 1);
  // Rmajor_p of the generated file is 1.5, and the default scale leaves it unchanged.
  EXPECT_EQ(v.rmajor, 1.5);
  EXPECT_TRUE(v.allocated);

  // Flux per radian, sign flipped, G cm^2; the exact reader constant for 2 pi.
  for (int i = 0; i < ns; ++i) {
    // The expected value follows the reader's own order of operations, so exact equality holds;
    // with unit scales both factors are 1e4.
    const double expected = -w.phi[i] / two_pi_truncated * 1.0e4 * (100.0 * 100.0);
    EXPECT_EQ(v.phi[i], expected) << "i = " << i;
    EXPECT_EQ(v.sps[i], i);
    EXPECT_EQ(v.aiota[i], w.iotaf[i]);
  }
  // With unit scales, torflux equals the converted boundary value phi[kpar].
  EXPECT_EQ(vector_potential().torflux, v.phi[ns - 1]);
  EXPECT_EQ(v.s[0], 0.0);
  EXPECT_EQ(v.s[ns - 1], 1.0);
  // The generated flux puts surface 4 of 0..8 at s = 0.5, up to rounding in the last bits.
  EXPECT_NEAR(v.s[4], 0.5, testing::tol::last_bits);

  for (int q = 0; q < mn; ++q) {
    EXPECT_EQ(v.axm[q], w.xm[q]);
    EXPECT_EQ(v.axn[q], w.xn[q]);
    for (int i = 0; i < ns; ++i) {
      SCOPED_TRACE("mode " + std::to_string(q) + " surface " + std::to_string(i));
      // file indexes the [surface][mode] data written to the file, while mine indexes the reader's
      // [mode][surface] layout.
      const std::size_t file = static_cast<std::size_t>(i * mn + q);
      const std::size_t mine = static_cast<std::size_t>(q * ns + i);
      EXPECT_EQ(v.rmnc[mine], w.rmnc[file] * 100.0);
      EXPECT_EQ(v.zmns[mine], w.zmns[file] * 100.0);
      // The generated file is symmetric, so the non-symmetric tables and almnc must be all zero.
      EXPECT_EQ(v.rmns[mine], 0.0);
      EXPECT_EQ(v.zmnc[mine], 0.0);
      EXPECT_EQ(v.almnc[mine], 0.0);
    }
    // Lambda: zero on the axis, averages of neighbouring half-grid values,
    // linear extrapolation at the boundary.
    const auto half = [&](int i) { return w.lmns[static_cast<std::size_t>(i * mn + q)]; };
    EXPECT_EQ(v.almns[static_cast<std::size_t>(q * ns)], 0.0);
    for (int i = 1; i < ns - 1; ++i) {
      EXPECT_EQ(v.almns[static_cast<std::size_t>(q * ns + i)], (half(i + 1) + half(i)) * 0.5);
    }
    EXPECT_EQ(v.almns[static_cast<std::size_t>(q * ns + ns - 1)],
              half(ns - 1) + 0.5 * (half(ns - 1) - half(ns - 2)));
  }

  new_deallocate_vmec_stuff();
  EXPECT_FALSE(vmec_stuff().allocated);
  EXPECT_TRUE(vmec_stuff().rmnc.empty());
  // This checks that a second release on an already released state stops nothing.
  new_deallocate_vmec_stuff();  // a second release does nothing
}

TEST_F(VmecInputTest, NormalisedFluxRunsFromZeroToOneWhateverTheSignOfPhi) {
  // The cases cover positive, negative and small boundary fluxes, so the normalisation must not
  // depend on the sign or size.
  for (double flux : {0.5, -0.5, 3.0e-3}) {
    SCOPED_TRACE("boundary flux " + std::to_string(flux));
    reset_vmec_state();
    read(make_analytic_wout(7, 2, flux));
    const vmec_stuff_t& v = vmec_stuff();
    EXPECT_EQ(v.s[0], 0.0);
    EXPECT_EQ(v.s[v.kpar], 1.0);
    // The reader flips the sign, so torflux and the file's flux always have opposite signs.
    EXPECT_LT(vector_potential().torflux * flux, 0.0);
    new_deallocate_vmec_stuff();
  }
}

TEST_F(VmecInputTest, NonSymmetricFileReadsTheExtraArrays) {
  wout_contents w = make_analytic_wout(8, 2, 0.5);
  w.lasym = 1;
  const int ns = 8, mn = 5;
  for (int i = 0; i < ns; ++i) {
    for (int q = 0; q < mn; ++q) {
      const std::size_t k = static_cast<std::size_t>(i * mn + q);
      // The values are linear in the surface index i, which makes the full-grid lambda easy to
      // predict below.
      w.rmns[k] = 0.001 * (q + 1) * i;
      w.zmnc[k] = -0.002 * (q + 1) * i;
      w.lmnc[k] = 0.003 * (q + 1) * i;
    }
  }
  read(w);
  const vmec_stuff_t& v = vmec_stuff();
  for (int q = 0; q < mn; ++q) {
    for (int i = 0; i < ns; ++i) {
      const std::size_t file = static_cast<std::size_t>(i * mn + q);
      const std::size_t mine = static_cast<std::size_t>(q * ns + i);
      EXPECT_EQ(v.rmns[mine], w.rmns[file] * 100.0);
      EXPECT_EQ(v.zmnc[mine], w.zmnc[file] * 100.0);
    }
    EXPECT_EQ(v.almnc[static_cast<std::size_t>(q * ns)], 0.0);
    // At i = 3 the average of half-grid values 4 and 3 is 0.003(q+1)*3.5. At the boundary, 7 +
    // (7-6)/2 = 7.5 = ns - 0.5. Rounding in the averages calls for DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(v.almnc[static_cast<std::size_t>(q * ns + 3)], 0.003 * (q + 1) * 3.5);
    EXPECT_DOUBLE_EQ(v.almnc[static_cast<std::size_t>(q * ns + ns - 1)],
                     0.003 * (q + 1) * (ns - 0.5));
  }
}

TEST_F(VmecInputTest, MissingMajorRadiusComesFromTheAxisOfTheFirstRMode) {
  wout_contents w = make_analytic_wout(7, 2, 0.5);
  // A zero Rmajor_p triggers the fallback, and the scale of 2 shows it is taken before any
  // scaling.
  w.rmajor_p = 0.0;
  vmec_stuff().vmec_rz_scale = 2.0;
  read(w);
  // The value as read, before the scaling to cm.
  EXPECT_EQ(vmec_stuff().rmajor, w.rmnc[0]);
  // The R table itself is scaled by 100 * 2 = 200.
  EXPECT_EQ(vmec_stuff().rmnc[0], w.rmnc[0] * 200.0);
}

TEST_F(VmecInputTest, ScalesEnterLengthsAndFlux) {
  wout_contents w = make_analytic_wout(7, 2, 0.5);
  vmec_stuff().vmec_rz_scale = 0.5;
  vmec_stuff().vmec_B_scale = 3.0;
  read(w);
  // 1.5 * 0.5 = 0.75, so only vmec_rz_scale enters rmajor, not the factor 100.
  EXPECT_EQ(vmec_stuff().rmajor, 0.75);
  // The length scale is 100 * 0.5 = 50 and the flux scale 1e4 * 3.
  EXPECT_EQ(vector_potential().torflux, -0.5 / two_pi_truncated * (1.0e4 * 3.0) * (50.0 * 50.0));
  // The normalised flux stays exactly 1 at the boundary whatever the scales.
  EXPECT_EQ(vmec_stuff().s[vmec_stuff().kpar], 1.0);
}

TEST(VmecFileName, BlankMeansWoutNcAndTrailingBlanksAreDropped) {
  vmec_stuff_t v;
  // A default-constructed state has an empty netcdffile, which also falls back to "wout.nc".
  EXPECT_EQ(vmec_file_name(v), "wout.nc");
  v.netcdffile = std::string(20, ' ');
  EXPECT_EQ(vmec_file_name(v), "wout.nc");
  v.netcdffile = "dir/wout_x.nc   ";
  EXPECT_EQ(vmec_file_name(v), "dir/wout_x.nc");
  v.netcdffile = std::string(1200, 'a');
  // An overlong name is cut to 1000 characters.
  EXPECT_EQ(vmec_file_name(v).size(), 1000u);
}

TEST(VmecInputChild, BlankNameOpensWoutNcInTheWorkingDirectory) {
  scratch_dir dir;
  ASSERT_TRUE(write_wout(dir.file("wout.nc"), make_analytic_wout(7, 4, 0.5)));
  // The chdir runs in a child so the test process keeps its working directory. Exit codes 2 and 3
  // tell a failed chdir apart from wrong values read.
  auto r = run_in_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(2);
    reset_vmec_state();
    vmec_stuff().netcdffile = "  ";
    new_allocate_vmec_stuff();
    vmecin();
    _exit(vmec_stuff().nper == 4 && vmec_stuff().nsurfm == 7 ? 0 : 3);
  });
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
}

// Files the reader must refuse, each ending the run with exit status 1 and
// the lines given.
struct bad_file_case {
  // The name both labels the test and selects, in the test body, how the file is broken.
  std::string name;
  std::string expected_out;  // text expected on standard output; {path} is the file
  // When true, the expected text is the middle of three lines printed by a failed open.
  bool three_lines;          // the "could not find" message of a failed open
};

// Makes gtest print a case by its name instead of as raw bytes.
void PrintTo(const bad_file_case& c, std::ostream* os) { *os << c.name; }

class VmecInputFailure : public ::testing::TestWithParam<bad_file_case> {};

TEST_P(VmecInputFailure, StopsWithTheLibraryMessage) {
  const bad_file_case& c = GetParam();
  scratch_dir dir;
  std::string path = dir.file("wout_bad.nc");
  wout_contents w = make_analytic_wout(7, 2, 0.5);
  if (c.name == "missing_file") {
    path = dir.file("no_such_wout.nc");
  } else if (c.name == "corrupt_file") {
    std::ofstream(path) << "this is not a netCDF file, just some bytes\n";
  } else if (c.name == "nul_in_name") {
    ASSERT_TRUE(write_wout(path, w));
    // Appends a NUL and a tail after a valid file's path; the expected text for this case is
    // "NetCDF: Invalid argument".
    path = path + std::string(1, '\0') + "tail";
  } else {
    if (c.name == "no_lmns") w.omit = {"lmns"};
    if (c.name == "no_nfp") w.omit = {"nfp"};
    if (c.name == "no_iotaf") w.omit = {"iotaf"};
    if (c.name == "lasym_without_lmnc") {
      w.lasym = 1;
      w.omit = {"lmnc"};
    }
    // The file's phi then has 8 values where 7 surfaces are declared.
    if (c.name == "phi_too_long") w.phi_length = 8, w.phi.push_back(0.6);
    // Mode numbers and periods that would size the grids or index the
    // phase tables out of range.
    if (c.name == "huge_xm") w.xm[4] = 1e9;
    if (c.name == "negative_huge_xm") w.xm[0] = -2e6;
    if (c.name == "huge_xn") w.xn[2] = 1e12;
    if (c.name == "nan_xn") w.xn[3] = std::nan("");
    if (c.name == "infinite_xm") w.xm[1] = INFINITY;
    if (c.name == "fractional_xn") w.xn[4] = 2.5;
    // zero and negative periods must be refused while sizes are read.
    if (c.name == "zero_nfp") w.nfp = 0;
    if (c.name == "negative_nfp") w.nfp = -3;
    ASSERT_TRUE(write_wout(path, w));
    // Cut inside the last variable's data, which the library would read as zeros.
    if (c.name == "truncated") {
      // Removing the last 8 bytes cuts into the last variable's data.
      std::filesystem::resize_file(path, std::filesystem::file_size(path) - 8);
    }
  }
  std::string expected = c.expected_out;
  // Only the first "{path}" is replaced; the expected texts contain at most one.
  if (const std::size_t at = expected.find("{path}"); at != std::string::npos) {
    expected.replace(at, 6, path);
  }
  const auto r = expect_stop_after_output(
      [&] {
        reset_vmec_state();
        vmec_stuff().netcdffile = path;
        new_allocate_vmec_stuff();
        vmecin();
      },
      expected);
  if (c.three_lines) {
    // The name is shown only up to the NUL, as the printed third line holds it.
    const std::string shown_name = path.substr(0, path.find('\0'));
    // rfind from position 0 returning 0 checks that the output starts with the three lines, each
    // prefixed by a space.
    EXPECT_EQ(r.out.rfind(" new_allocate_vmec_stuff: could not find VMEC NetCDF file\n " +
                              c.expected_out + "\n " + shown_name,
                          0),
              0u)
        << r.out;
  }
}

// Each case's name becomes its test name, so a failure shows which bad file it was.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, VmecInputFailure,
    ::testing::Values(
        bad_file_case{"missing_file", "No such file or directory", true},
        bad_file_case{"corrupt_file", "NetCDF: Unknown file format", true},
        bad_file_case{"nul_in_name", "NetCDF: Invalid argument", true},
        bad_file_case{"no_lmns", " NetCDF: Variable not found\n", false},
        bad_file_case{"no_nfp", " NetCDF: Variable not found\n", false},
        bad_file_case{"no_iotaf", " NetCDF: Variable not found\n", false},
        bad_file_case{"lasym_without_lmnc", " NetCDF: Variable not found\n", false},
        bad_file_case{"phi_too_long", " vmecin: variable phi has shape [8], expected [7]\n", false},
        bad_file_case{"huge_xm",
                      " vmecin: variable xm of {path} holds 1.0000000000000000E+09 at mode 5; "
                      "mode numbers must be integers of magnitude at most 1000000\n",
                      false},
        bad_file_case{"negative_huge_xm",
                      " vmecin: variable xm of {path} holds -2.0000000000000000E+06 at mode 1;",
                      false},
        bad_file_case{"huge_xn",
                      " vmecin: variable xn of {path} holds 1.0000000000000000E+12 at mode 3;",
                      false},
        bad_file_case{"nan_xn", " vmecin: variable xn of {path} holds NAN at mode 4;", false},
        bad_file_case{"infinite_xm", " vmecin: variable xm of {path} holds INF at mode 2;", false},
        bad_file_case{"fractional_xn",
                      " vmecin: variable xn of {path} holds 2.5000000000000000E+00 at mode 5;",
                      false},
        bad_file_case{"zero_nfp",
                      " new_allocate_vmec_stuff: variable nfp of {path} holds 0; the number of "
                      "field periods must be at least 1\n",
                      false},
        bad_file_case{"negative_nfp", " new_allocate_vmec_stuff: variable nfp of {path} holds -3;",
                      false},
        bad_file_case{"truncated",
                      " new_allocate_vmec_stuff: {path} is truncated: the data of variable ",
                      false}),
    [](const auto& info) { return info.param.name; });

TEST(NcTools, ReadsScalarsAndArraysWithTheirShapes) {
  scratch_dir dir;
  const std::string path = dir.file("wout.nc");
  const wout_contents w = make_analytic_wout(6, 2, 0.5);
  ASSERT_TRUE(write_wout(path, w));
  nc_file file = nc_open(path);
  ASSERT_TRUE(file.is_open());
  // The dimensions come back modes first ({5, 6}), while the data shape below is surfaces first
  // ({6, 5}).
  EXPECT_EQ(nc_inq_dim_2(file, "rmnc"), (std::array<int, 2>{5, 6}));
  EXPECT_EQ(nc_get_int_0(file, "nfp"), 2);
  EXPECT_EQ(nc_get_double_0(file, "Rmajor_p"), 1.5);
  EXPECT_EQ(nc_get_double_1(file, "iotaf"), w.iotaf);
  nc_double_array r = nc_get_double_2(file, "rmnc");
  EXPECT_EQ(r.shape, (std::vector<std::size_t>{6, 5}));
  EXPECT_EQ(r.data, w.rmnc);
  nc_close(file);
  EXPECT_FALSE(file.is_open());

  // A failed open without abort returns a closed file and no output.
  nc_file none = nc_open(dir.file("absent.nc"), false);
  EXPECT_FALSE(none.is_open());
}

TEST(NcTools, WrongRankOrNonScalarIsRefused) {
  scratch_dir dir;
  const std::string path = dir.file("wout.nc");
  ASSERT_TRUE(write_wout(path, make_analytic_wout(6, 2, 0.5)));
  expect_stop_after_output(
      [&] {
        nc_file file = nc_open(path);
        // "xm" holds 5 values, so reading it as a scalar must stop.
        nc_get_int_0(file, "xm");
      },
      " nc_get_int_0: variable xm holds 5 values, expected a scalar");
  expect_stop_after_output(
      [&] {
        nc_file file = nc_open(path);
        // "phi" is one-dimensional, so a two-dimensional read must stop with its rank.
        nc_get_double_2(file, "phi");
      },
      " nc_get_double_2: variable phi has rank 1, expected 2");
}

}  // namespace
}  // namespace quor
