#include "vmec/nctools.h"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>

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

namespace {

// Bytes per value of the classic formats' types: byte, char, short, int,
// float, double, then CDF-5's ubyte, ushort, uint, int64, uint64.
std::uint64_t classic_type_size(std::uint64_t type) {
  static constexpr std::array<std::uint64_t, 12> sizes{0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
  return type < sizes.size() ? sizes[type] : 0;
}

// Sums and products of sizes a corrupt header may push beyond 64 bits stay
// at the largest value: no file is that long.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// Big-endian reads over the header of a classic-format file. A read beyond
// the end of the file, or a length longer than the file, marks the header
// as unparsable; every later read then returns zero.
class classic_header_reader {
 public:
  classic_header_reader(std::ifstream& in, std::uint64_t file_size, int version)
      : in_(in),
        file_size_(file_size),
        count_bytes_(version == 5 ? 8 : 4),
        offset_bytes_(version == 1 ? 4 : 8) {}

  bool failed() const { return failed_; }
  int count_bytes() const { return count_bytes_; }

  std::uint64_t integer(int bytes) {
    std::array<unsigned char, 8> raw{};
    if (failed_ || !in_.read(reinterpret_cast<char*>(raw.data()), bytes)) {
      failed_ = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (int b = 0; b < bytes; ++b) value = (value << 8) | raw[static_cast<std::size_t>(b)];
    return value;
  }
  // Counts, lengths, dimension ids and sizes: 8 bytes in CDF-5, else 4.
  std::uint64_t count() { return integer(count_bytes_); }
  // Where a variable's data begin: 4 bytes in CDF-1, else 8.
  std::uint64_t offset() { return integer(offset_bytes_); }

  // n bytes padded to a multiple of four.
  std::string padded(std::uint64_t n) {
    if (failed_ || n > file_size_) {
      failed_ = true;
      return {};
    }
    std::string bytes(static_cast<std::size_t>(n), '\0');
    if (!in_.read(bytes.data(), static_cast<std::streamsize>(n)) ||
        !in_.seekg(static_cast<std::streamoff>((4 - n % 4) % 4), std::ios::cur)) {
      failed_ = true;
      return {};
    }
    return bytes;
  }
  std::string name() { return padded(count()); }

  void skip_attributes() {
    integer(4);  // NC_ATTRIBUTE, or zero for none
    const std::uint64_t n = count();
    for (std::uint64_t a = 0; a < n && !failed_; ++a) {
      name();
      const std::uint64_t size = classic_type_size(integer(4));
      if (size == 0) failed_ = true;
      padded(saturating_mul(count(), size));
    }
  }

 private:
  std::ifstream& in_;
  std::uint64_t file_size_;
  int count_bytes_;
  int offset_bytes_;
  bool failed_ = false;
};

struct classic_variable {
  std::uint64_t begin = 0;
  std::string name;
  bool record = false;
  std::uint64_t bytes = 0;  // of the whole variable, or of one record of it
};

}  // namespace

std::optional<nc_missing_data> nc_find_missing_data(const std::string& filename) {
  std::error_code error;
  const std::uint64_t file_size = std::filesystem::file_size(filename, error);
  if (error) return std::nullopt;
  std::ifstream in(filename, std::ios::binary);
  std::array<char, 4> magic{};
  if (!in.read(magic.data(), 4) || magic[0] != 'C' || magic[1] != 'D' || magic[2] != 'F') {
    return std::nullopt;
  }
  const int version = magic[3];
  if (version != 1 && version != 2 && version != 5) return std::nullopt;

  classic_header_reader header(in, file_size, version);
  const std::uint64_t numrecs = header.count();
  const bool streaming =
      numrecs == (header.count_bytes() == 8 ? std::numeric_limits<std::uint64_t>::max()
                                            : std::uint64_t{0xFFFFFFFF});
  header.integer(4);  // NC_DIMENSION, or zero for none
  std::vector<std::uint64_t> dims;
  for (std::uint64_t n = header.count(), d = 0; d < n && !header.failed(); ++d) {
    header.name();
    dims.push_back(header.count());
  }
  header.skip_attributes();
  header.integer(4);  // NC_VARIABLE, or zero for none
  std::vector<classic_variable> variables;
  for (std::uint64_t n = header.count(), v = 0; v < n && !header.failed(); ++v) {
    classic_variable var;
    var.name = header.name();
    std::vector<std::uint64_t> ids;
    for (std::uint64_t rank = header.count(), d = 0; d < rank && !header.failed(); ++d) {
      ids.push_back(header.count());
      if (ids.back() >= dims.size()) return std::nullopt;
    }
    header.skip_attributes();
    var.bytes = classic_type_size(header.integer(4));
    if (var.bytes == 0) return std::nullopt;
    header.count();  // vsize: formed again from the shape (it saturates for large variables)
    var.begin = header.offset();
    // A record variable's first dimension is the unlimited one (length 0).
    var.record = !ids.empty() && dims[ids[0]] == 0;
    for (std::size_t d = var.record ? 1 : 0; d < ids.size(); ++d) {
      var.bytes = saturating_mul(var.bytes, dims[ids[d]]);
    }
    variables.push_back(std::move(var));
  }
  if (header.failed()) return std::nullopt;

  // A record holds one slab of every record variable, each padded to four
  // bytes, except when there is only one record variable.
  std::uint64_t record_size = 0;
  int n_record_variables = 0;
  for (const classic_variable& var : variables) {
    if (!var.record) continue;
    ++n_record_variables;
    record_size = saturating_add(record_size, saturating_add(var.bytes, 3) / 4 * 4);
  }
  std::sort(variables.begin(), variables.end(),
            [](const classic_variable& a, const classic_variable& b) { return a.begin < b.begin; });
  for (const classic_variable& var : variables) {
    if (var.record && n_record_variables == 1) record_size = var.bytes;
    std::uint64_t end = var.begin;
    if (var.record) {
      if (numrecs == 0 || streaming) continue;
      end = saturating_add(end, saturating_mul(numrecs - 1, record_size));
    }
    end = saturating_add(end, var.bytes);
    if (end > file_size) return nc_missing_data{var.name, end, file_size};
  }
  return std::nullopt;
}

}  // namespace quor
