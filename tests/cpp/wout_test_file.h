// Test support: small VMEC wout files written with the netCDF C API, holding
// only the variables the reader uses, plus a scratch directory that removes
// itself.
#pragma once

#include <netcdf.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quor::testing {

// A temporary directory, removed with its contents at the end of the scope.
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quor_vmec_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  ~scratch_dir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Contents of a wout file. Per-mode arrays are [surface][mode] as in the file
// (mode fastest). Variables named in `omit` are not written.
struct wout_contents {
  int nfp = 1;
  double rmajor_p = 1.0;
  int lasym = 0;
  std::vector<double> phi;                                 // [ns]
  std::vector<double> xm, xn;                              // [mn]
  std::vector<double> iotaf;                               // [ns]
  std::vector<double> rmnc, zmns, lmns, rmns, zmnc, lmnc;  // [ns][mn]
  std::vector<std::string> omit;
  // Length of the radial dimension used for "phi" (0: ns); lets a test write
  // a file whose arrays disagree with each other.
  int phi_length = 0;

  int ns() const { return static_cast<int>(iotaf.size()); }
  int mn() const { return static_cast<int>(xm.size()); }
  bool omitted(const std::string& name) const {
    for (const std::string& o : omit)
      if (o == name) return true;
    return false;
  }
};

// Writes the file; returns false when the netCDF library reported an error.
inline bool write_wout(const std::string& path, const wout_contents& w) {
  int ncid = -1;
  if (nc_create(path.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &ncid) != NC_NOERR) return false;
  bool ok = true;
  auto check = [&ok](int status) { ok = ok && status == NC_NOERR; };
  int dim_rad = -1, dim_mn = -1, dim_phi = -1;
  check(nc_def_dim(ncid, "radius", static_cast<size_t>(w.ns()), &dim_rad));
  check(nc_def_dim(ncid, "mn_mode", static_cast<size_t>(w.mn()), &dim_mn));
  const bool own_phi_dim = w.phi_length > 0 && w.phi_length != w.ns();
  if (own_phi_dim) {
    check(nc_def_dim(ncid, "radius_phi", static_cast<size_t>(w.phi_length), &dim_phi));
  } else {
    dim_phi = dim_rad;
  }
  struct var {
    std::string name;
    nc_type type;
    std::vector<int> dims;
    const std::vector<double>* data;
    double scalar;
  };
  std::vector<var> vars = {
      {"nfp", NC_INT, {}, nullptr, static_cast<double>(w.nfp)},
      {"Rmajor_p", NC_DOUBLE, {}, nullptr, w.rmajor_p},
      {"lasym__logical__", NC_INT, {}, nullptr, static_cast<double>(w.lasym)},
      {"phi", NC_DOUBLE, {dim_phi}, &w.phi, 0.0},
      {"xm", NC_DOUBLE, {dim_mn}, &w.xm, 0.0},
      {"xn", NC_DOUBLE, {dim_mn}, &w.xn, 0.0},
      {"iotaf", NC_DOUBLE, {dim_rad}, &w.iotaf, 0.0},
      {"rmnc", NC_DOUBLE, {dim_rad, dim_mn}, &w.rmnc, 0.0},
      {"zmns", NC_DOUBLE, {dim_rad, dim_mn}, &w.zmns, 0.0},
      {"lmns", NC_DOUBLE, {dim_rad, dim_mn}, &w.lmns, 0.0},
  };
  if (w.lasym == 1) {
    vars.push_back({"rmns", NC_DOUBLE, {dim_rad, dim_mn}, &w.rmns, 0.0});
    vars.push_back({"zmnc", NC_DOUBLE, {dim_rad, dim_mn}, &w.zmnc, 0.0});
    vars.push_back({"lmnc", NC_DOUBLE, {dim_rad, dim_mn}, &w.lmnc, 0.0});
  }
  std::vector<int> ids(vars.size(), -1);
  for (std::size_t v = 0; v < vars.size(); ++v) {
    if (w.omitted(vars[v].name)) continue;
    check(nc_def_var(ncid, vars[v].name.c_str(), vars[v].type,
                     static_cast<int>(vars[v].dims.size()), vars[v].dims.data(), &ids[v]));
  }
  check(nc_enddef(ncid));
  for (std::size_t v = 0; v < vars.size(); ++v) {
    if (w.omitted(vars[v].name)) continue;
    if (vars[v].data == nullptr) {
      if (vars[v].type == NC_INT) {
        int value = static_cast<int>(vars[v].scalar);
        check(nc_put_var_int(ncid, ids[v], &value));
      } else {
        check(nc_put_var_double(ncid, ids[v], &vars[v].scalar));
      }
    } else {
      check(nc_put_var_double(ncid, ids[v], vars[v].data->data()));
    }
  }
  check(::nc_close(ncid));
  return ok;
}

// A small analytic stellarator-like equilibrium on ns surfaces: circular-ish
// cross section with a helical ripple of nfp periods, a weak lambda and a
// parabolic iota profile. Flux on the file's convention (Wb, uniform in s).
inline wout_contents make_analytic_wout(int ns = 9, int nfp = 3, double flux = 0.5) {
  wout_contents w;
  w.nfp = nfp;
  w.rmajor_p = 1.5;
  // Modes (m, n/nfp): (0,0), (1,0), (0,1), (1,1), (2,1).
  const int m_list[] = {0, 1, 0, 1, 2};
  const int n_list[] = {0, 0, 1, 1, 1};
  const int mn = 5;
  for (int q = 0; q < mn; ++q) {
    w.xm.push_back(m_list[q]);
    w.xn.push_back(n_list[q] * nfp);
  }
  w.phi.resize(ns);
  w.iotaf.resize(ns);
  w.rmnc.assign(static_cast<size_t>(ns * mn), 0.0);
  w.zmns.assign(static_cast<size_t>(ns * mn), 0.0);
  w.lmns.assign(static_cast<size_t>(ns * mn), 0.0);
  w.rmns.assign(static_cast<size_t>(ns * mn), 0.0);
  w.zmnc.assign(static_cast<size_t>(ns * mn), 0.0);
  w.lmnc.assign(static_cast<size_t>(ns * mn), 0.0);
  for (int i = 0; i < ns; ++i) {
    const double s = static_cast<double>(i) / (ns - 1);
    const double rho = std::sqrt(s);
    w.phi[i] = flux * s;
    w.iotaf[i] = 0.4 + 0.1 * s;
    double* r = &w.rmnc[static_cast<size_t>(i * mn)];
    double* z = &w.zmns[static_cast<size_t>(i * mn)];
    double* l = &w.lmns[static_cast<size_t>(i * mn)];
    r[0] = 1.5 + 0.01 * s;
    r[1] = 0.2 * rho;
    z[1] = 0.2 * rho;
    r[2] = 0.05;
    z[2] = -0.04;
    r[3] = 0.02 * rho;
    z[3] = 0.02 * rho;
    r[4] = 0.01 * s;
    z[4] = 0.01 * s;
    // lambda on the half grid: value at s_{i - 1/2}.
    const double s_half = i == 0 ? 0.0 : (i - 0.5) / (ns - 1);
    l[1] = 0.02 * std::sqrt(s_half);
    l[2] = 0.01 * s_half;
    l[3] = 0.03 * std::sqrt(s_half);
  }
  return w;
}

// A whole variable of a netCDF file as doubles, with its shape (slowest
// dimension first); empty when the file or the variable cannot be read.
struct nc_variable {
  std::vector<std::size_t> shape;
  std::vector<double> data;
};

inline nc_variable read_nc_variable(const std::string& path, const std::string& name) {
  nc_variable v;
  int ncid = -1, varid = -1, ndims = 0;
  if (::nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return v;
  if (nc_inq_varid(ncid, name.c_str(), &varid) == NC_NOERR &&
      nc_inq_varndims(ncid, varid, &ndims) == NC_NOERR) {
    std::vector<int> dims(static_cast<std::size_t>(ndims));
    if (ndims > 0) nc_inq_vardimid(ncid, varid, dims.data());
    std::size_t count = 1;
    for (int d : dims) {
      std::size_t len = 0;
      nc_inq_dimlen(ncid, d, &len);
      v.shape.push_back(len);
      count *= len;
    }
    v.data.resize(count);
    if (nc_get_var_double(ncid, varid, v.data.data()) != NC_NOERR) v = nc_variable{};
  }
  ::nc_close(ncid);
  return v;
}

}  // namespace quor::testing
