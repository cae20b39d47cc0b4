// Read-only access to netCDF files.
//
// Every read goes through this thin layer: a file is opened read-only
// (NC_NOWRITE), variables are looked up by name and read whole into arrays
// sized from the dimensions the file reports. Any error status of the netCDF
// library ends the run through nf90_check: the library's message on standard
// output, then exit status 1. The open file is held by nc_file, whose
// destructor closes it, so no path through the code leaks a handle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// Returns silently if status is 0 (NC_NOERR) or abort is false. Otherwise
// writes the netCDF library's message for the status (at most 80 characters,
// trailing blanks removed) on standard output and stops the process.
void nf90_check(int status, bool abort = true);

// The netCDF message for a status, cut to 80 characters and trimmed.
std::string nc_error_message(int status);

// An open netCDF file. Move-only; the destructor closes the file.
class nc_file {
 public:
  nc_file() = default;
  explicit nc_file(int ncid) : ncid_(ncid) {}
  nc_file(const nc_file&) = delete;
  nc_file& operator=(const nc_file&) = delete;
  nc_file(nc_file&& other) noexcept : ncid_(other.ncid_) { other.ncid_ = -1; }
  nc_file& operator=(nc_file&& other) noexcept;
  ~nc_file();

  bool is_open() const { return ncid_ >= 0; }
  int ncid() const { return ncid_; }

  // Closes the file; a failing close ends the run through nf90_check.
  void close();

 private:
  int ncid_ = -1;
};

// Opens filename read-only and returns the library's status; on success
// `file` holds the open file (any file it held before is closed first). A
// name containing a NUL byte is refused with NC_EINVAL instead of opening
// the shorter path in front of the NUL.
int nc_try_open(const std::string& filename, nc_file& file);

// Opens filename read-only; the status goes to nf90_check with `abort`. With
// abort false a failed open returns a file that is not open.
nc_file nc_open(const std::string& filename, bool abort = true);

// Closes the file (status through nf90_check).
void nc_close(nc_file& file);

// Lengths of the two dimensions of a rank-2 variable, fastest-varying first
// (for "lmns" of a VMEC file: number of modes, then number of surfaces).
std::array<int, 2> nc_inq_dim_2(const nc_file& file, std::string_view name);

// Scalars. The variable must hold exactly one value.
std::int32_t nc_get_int_0(const nc_file& file, std::string_view name);
double nc_get_double_0(const nc_file& file, std::string_view name);

// A whole double variable with its shape, slowest dimension first (as the
// netCDF C interface reports it); data is in the file's order (last
// dimension fastest).
struct nc_double_array {
  std::vector<std::size_t> shape;
  std::vector<double> data;
};

// Reads a whole variable of the given rank (1 or 2 for the operations
// below). A variable of another rank ends the run with a message naming it.
nc_double_array nc_get_double_n(const nc_file& file, std::string_view name, int rank);
std::vector<double> nc_get_double_1(const nc_file& file, std::string_view name);
nc_double_array nc_get_double_2(const nc_file& file, std::string_view name);

// A file of one of the classic formats (CDF-1, CDF-2, CDF-5) that ends
// before the data its header declares: the netCDF library reads the missing
// part as fill values (zeros) without an error, so a truncated file would
// load and give wrong numbers.
struct nc_missing_data {
  std::string variable;   // the first variable, in file order, whose data are cut
  std::uint64_t end = 0;  // where its data end, in bytes from the start of the file
  std::uint64_t file_size = 0;
};

// Parses the header of filename and returns the first variable whose data
// reach beyond the end of the file. Nothing (nullopt) when all data are
// present, for netCDF-4 files (HDF5 refuses a short file itself), and for a
// file or header this check cannot read (left to the netCDF library).
std::optional<nc_missing_data> nc_find_missing_data(const std::string& filename);

}  // namespace quor
