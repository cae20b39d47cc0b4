#include "vmec/nctools.h"

#include <netcdf.h>

#include <limits>
#include <string>

#include "utils/stop.h"

namespace quor {

namespace {

// Variable id of `name`; a missing variable ends the run.
int find_variable(const nc_file& file, std::string_view name) {
  int varid = -1;
  nf90_check(nc_inq_varid(file.ncid(), std::string(name).c_str(), &varid));
  return varid;
}

// Shape of a variable, slowest dimension first.
std::vector<std::size_t> variable_shape(const nc_file& file, int varid) {
  int ndims = 0;
  nf90_check(nc_inq_varndims(file.ncid(), varid, &ndims));
  std::vector<int> dimids(static_cast<std::size_t>(ndims > 0 ? ndims : 0));
  if (ndims > 0) nf90_check(nc_inq_vardimid(file.ncid(), varid, dimids.data()));
  std::vector<std::size_t> shape(dimids.size());
  for (std::size_t d = 0; d < dimids.size(); ++d) {
    nf90_check(nc_inq_dimlen(file.ncid(), dimids[d], &shape[d]));
  }
  return shape;
}

std::size_t value_count(const std::vector<std::size_t>& shape) {
  std::size_t count = 1;
  for (std::size_t n : shape) count *= n;
  return count;
}

// A scalar read must not write more than one value into its target.
void require_single_value(std::string_view caller, std::string_view name,
                          const std::vector<std::size_t>& shape) {
  std::size_t count = value_count(shape);
  if (count != 1) {
    print_and_stop(std::string(caller) + ": variable " + std::string(name) + " holds " +
                   std::to_string(count) + " values, expected a scalar");
  }
}

}  // namespace

std::string nc_error_message(int status) {
  std::string message = nc_strerror(status);
  if (message.size() > 80) message.resize(80);
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

void nf90_check(int status, bool abort) {
  if (status == NC_NOERR || !abort) return;
  print_line(nc_error_message(status));
  stop_after_output();
}

nc_file& nc_file::operator=(nc_file&& other) noexcept {
  if (this != &other) {
    if (ncid_ >= 0) ::nc_close(ncid_);
    ncid_ = other.ncid_;
    other.ncid_ = -1;
  }
  return *this;
}

nc_file::~nc_file() {
  // Read-only file: nothing can be lost when closing fails here.
  if (ncid_ >= 0) ::nc_close(ncid_);
}

void nc_file::close() {
  if (ncid_ < 0) return;
  int status = ::nc_close(ncid_);
  ncid_ = -1;
  nf90_check(status);
}

int nc_try_open(const std::string& filename, nc_file& file) {
  file = nc_file();
  if (filename.find('\0') != std::string::npos) return NC_EINVAL;
  int ncid = -1;
  int status = ::nc_open(filename.c_str(), NC_NOWRITE, &ncid);
  if (status == NC_NOERR) file = nc_file(ncid);
  return status;
}

nc_file nc_open(const std::string& filename, bool abort) {
  nc_file file;
  nf90_check(nc_try_open(filename, file), abort);
  return file;
}

void nc_close(nc_file& file) { file.close(); }

std::array<int, 2> nc_inq_dim_2(const nc_file& file, std::string_view name) {
  int varid = find_variable(file, name);
  std::vector<std::size_t> shape = variable_shape(file, varid);
  if (shape.size() != 2) {
    print_and_stop("nc_inq_dim_2: variable " + std::string(name) + " has rank " +
                   std::to_string(shape.size()) + ", expected 2");
  }
  // The lengths are handed on as 32-bit counts.
  for (std::size_t length : shape) {
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      print_and_stop("nc_inq_dim_2: variable " + std::string(name) + " has a dimension of " +
                     std::to_string(length) + " values, more than a 32-bit count");
    }
  }
  return {static_cast<int>(shape[1]), static_cast<int>(shape[0])};
}

std::int32_t nc_get_int_0(const nc_file& file, std::string_view name) {
  int varid = find_variable(file, name);
  require_single_value("nc_get_int_0", name, variable_shape(file, varid));
  int value = 0;
  nf90_check(nc_get_var_int(file.ncid(), varid, &value));
  return value;
}

double nc_get_double_0(const nc_file& file, std::string_view name) {
  int varid = find_variable(file, name);
  require_single_value("nc_get_double_0", name, variable_shape(file, varid));
  double value = 0.0;
  nf90_check(nc_get_var_double(file.ncid(), varid, &value));
  return value;
}

nc_double_array nc_get_double_n(const nc_file& file, std::string_view name, int rank) {
  int varid = find_variable(file, name);
  nc_double_array array;
  array.shape = variable_shape(file, varid);
  if (static_cast<int>(array.shape.size()) != rank) {
    print_and_stop("nc_get_double_" + std::to_string(rank) + ": variable " + std::string(name) +
                   " has rank " + std::to_string(array.shape.size()) + ", expected " +
                   std::to_string(rank));
  }
  array.data.resize(value_count(array.shape));
  if (!array.data.empty()) nf90_check(nc_get_var_double(file.ncid(), varid, array.data.data()));
  return array;
}

std::vector<double> nc_get_double_1(const nc_file& file, std::string_view name) {
  return nc_get_double_n(file, name, 1).data;
}

nc_double_array nc_get_double_2(const nc_file& file, std::string_view name) {
  return nc_get_double_n(file, name, 2);
}

}  // namespace quor
