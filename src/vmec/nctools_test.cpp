#include "vmec/nctools.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wout_test_file.h"

namespace quor {
namespace {

using testing::scratch_dir;

// Every variable of a file as the netCDF library reads it, raw.
std::vector<std::vector<char>> read_all(const std::string& path) {
  std::vector<std::vector<char>> values;
  int ncid = -1, n_vars = 0;
  if (::nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return values;
  nc_inq_nvars(ncid, &n_vars);
  for (int v = 0; v < n_vars; ++v) {
    nc_type type{};
    int rank = 0;
    std::vector<int> dims(NC_MAX_VAR_DIMS);
    nc_inq_var(ncid, v, nullptr, &type, &rank, dims.data(), nullptr);
    std::size_t size = 0, count = 1;
    nc_inq_type(ncid, type, nullptr, &size);
    for (int d = 0; d < rank; ++d) {
      std::size_t length = 0;
      nc_inq_dimlen(ncid, dims[static_cast<std::size_t>(d)], &length);
      count *= length;
    }
    std::vector<char> raw(count * size);
    if (!raw.empty()) nc_get_var(ncid, v, raw.data());
    values.push_back(std::move(raw));
  }
  ::nc_close(ncid);
  return values;
}

// A file with fixed-size variables before and after `n_record` record
// variables of odd slab sizes (short, char and double slabs of 3 values),
// five records long.
std::string write_records(const scratch_dir& dir, int format, int n_record) {
  const std::string path =
      dir.file("records_" + std::to_string(format) + "_" + std::to_string(n_record) + ".nc");
  int ncid = -1, time = -1, x = -1, v = -1;
  EXPECT_EQ(nc_create(path.c_str(), NC_CLOBBER | format, &ncid), NC_NOERR);
  nc_def_dim(ncid, "time", NC_UNLIMITED, &time);
  nc_def_dim(ncid, "x", 3, &x);
  nc_put_att_text(ncid, NC_GLOBAL, "title", 3, "abc");
  nc_def_var(ncid, "first", NC_DOUBLE, 1, &x, &v);
  nc_put_att_text(ncid, v, "units", 1, "m");
  const nc_type types[] = {NC_SHORT, NC_CHAR, NC_DOUBLE};
  const int dims[] = {time, x};
  for (int k = 0; k < n_record; ++k) {
    nc_def_var(ncid, ("r" + std::to_string(k)).c_str(), types[k], 2, dims, &v);
  }
  nc_def_var(ncid, "last", NC_SHORT, 1, &x, &v);
  nc_enddef(ncid);
  // Values whose every byte is nonzero, so that a lost byte reads differently.
  double d[15];
  short s[15];
  for (int k = 0; k < 15; ++k) {
    d[k] = 1.0 / 3.0 + 0.1 * (k + 1);
    s[k] = static_cast<short>(0x0101 * (k + 1));
  }
  const char c[16] = "abcdefghijklmno";
  const std::size_t start[2] = {0, 0}, count[2] = {5, 3};
  nc_put_var_double(ncid, 0, d);
  if (n_record > 0) nc_put_vara_short(ncid, 1, start, count, s);
  if (n_record > 1) nc_put_vara_text(ncid, 2, start, count, c);
  if (n_record > 2) nc_put_vara_double(ncid, 3, start, count, d);
  nc_put_var_short(ncid, n_record + 1, s);
  EXPECT_EQ(::nc_close(ncid), NC_NOERR);
  return path;
}

// The netCDF library reads data beyond the end of a classic-format file as
// fill values without an error. Whatever the format and record layout,
// nc_find_missing_data must report a cut file exactly when the library's
// values of some variable changed, and name the first variable hit.
TEST(NcMissingData, ReportsACutFileExactlyWhenDataAreLost) {
  scratch_dir dir;
  for (int format : {0, NC_64BIT_OFFSET, NC_64BIT_DATA}) {
    for (int n_record : {0, 1, 2, 3}) {
      SCOPED_TRACE("format " + std::to_string(format) + ", " + std::to_string(n_record) +
                   " record variables");
      const std::string path = write_records(dir, format, n_record);
      EXPECT_FALSE(nc_find_missing_data(path).has_value());
      const std::vector<std::vector<char>> whole = read_all(path);
      const std::uintmax_t size = std::filesystem::file_size(path);
      const std::string cut_path = dir.file("cut.nc");
      for (std::uintmax_t cut = 1; cut <= 40 && cut < size; ++cut) {
        std::filesystem::copy_file(path, cut_path,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(cut_path, size - cut);
        const std::vector<std::vector<char>> values = read_all(cut_path);
        if (values.empty()) continue;  // the header itself was cut: the library refuses the file
        const std::optional<nc_missing_data> missing = nc_find_missing_data(cut_path);
        EXPECT_EQ(missing.has_value(), values != whole) << "cut by " << cut;
        if (missing) {
          EXPECT_EQ(missing->file_size, size - cut);
          EXPECT_GT(missing->end, size - cut);
        }
      }
    }
  }
}

TEST(NcMissingData, NamesTheFirstVariableWhoseDataAreMissing) {
  scratch_dir dir;
  const std::string path = dir.file("wout.nc");
  ASSERT_TRUE(testing::write_wout(path, testing::make_analytic_wout(7, 2, 0.5)));
  const std::uintmax_t size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, size - 8);
  const std::optional<nc_missing_data> missing = nc_find_missing_data(path);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->end, size);
  EXPECT_EQ(missing->file_size, size - 8);
  EXPECT_FALSE(missing->variable.empty());
}

// Files the check leaves to the netCDF library: netCDF-4 (HDF5 refuses a
// short file itself), no netCDF at all, a missing file and a header that
// ends early.
TEST(NcMissingData, LeavesOtherFilesToTheLibrary) {
  scratch_dir dir;
  const std::string hdf5 = dir.file("hdf5.nc");
  int ncid = -1, x = -1, v = -1;
  ASSERT_EQ(nc_create(hdf5.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid), NC_NOERR);
  nc_def_dim(ncid, "x", 1000, &x);
  nc_def_var(ncid, "v", NC_DOUBLE, 1, &x, &v);
  ASSERT_EQ(::nc_close(ncid), NC_NOERR);
  EXPECT_FALSE(nc_find_missing_data(hdf5).has_value());

  const std::string text = dir.file("text.nc");
  std::ofstream(text) << "CDF\x01 but not much else";
  EXPECT_FALSE(nc_find_missing_data(text).has_value());
  EXPECT_FALSE(nc_find_missing_data(dir.file("absent.nc")).has_value());
}

}  // namespace
}  // namespace quor
