/*
 * Reads a VMEC wout netCDF file into the process-wide VMEC state in two passes that must run in
 * order. new_allocate_vmec_stuff opens the file only for the sizes, "nfp" and "Rmajor_p", checks
 * them, sets nstrm, nsurfm and kpar, and allocates zeroed arrays. vmecin then reopens the file and
 * sizes every read from those stored counts. It checks each array's shape and every mode number,
 * converts the flux and lengths, and moves lambda from the half grid to the full grid. Mode tables
 * are stored mode by mode with surfaces contiguous, which transposes the file's surface-major
 * layout.
 */
#include "vmec/vmec_input.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "utils/allocate.h"
#include "utils/constants.h"
#include "utils/stop.h"
#include "vmec/nctools.h"

namespace quor {

namespace {

// Formats a shape for error messages, e.g. {6, 5} becomes "[6, 5]" and an empty shape "[]".
std::string shape_text(const std::vector<std::size_t>& shape) {
  std::string text = "[";
  for (std::size_t d = 0; d < shape.size(); ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(shape[d]);
  }
  return text + "]";
}

// A one-dimensional variable of exactly n values.
std::vector<double> read_vector(const nc_file& file, std::string_view name, std::size_t n) {
  nc_double_array array = nc_get_double_n(file, name, 1);
  // Only the first extent is compared: a "phi" of 8 values read against n = 7 stops with "has
  // shape [8], expected [7]".
  if (array.shape[0] != n) {
    print_and_stop("vmecin: variable " + std::string(name) + " has shape " +
                   shape_text(array.shape) + ", expected [" + std::to_string(n) + "]");
  }
  // Moving the buffer out hands the read values to the caller without copying them.
  return std::move(array.data);
}

// A [surface][mode] variable of the file, stored mode by mode (surfaces
// contiguous) into `target`, each value multiplied by `scale`.
void read_modes(const nc_file& file, std::string_view name, std::size_t n_surf, std::size_t n_modes,
                std::vector<double>& target) {
  nc_double_array array = nc_get_double_2(file, name);
  if (array.shape[0] != n_surf || array.shape[1] != n_modes) {
    print_and_stop("vmecin: variable " + std::string(name) + " has shape " +
                   shape_text(array.shape) + ", expected [" + std::to_string(n_surf) + ", " +
                   std::to_string(n_modes) + "]");
  }
  // The resize lets callers pass empty temporaries such as the lambda vectors in vmecin as well as
  // preallocated arrays.
  target.resize(n_surf * n_modes);
  for (std::size_t i = 0; i < n_surf; ++i) {
    for (std::size_t q = 0; q < n_modes; ++q) {
      // Transposes the file's [surface][mode] order into the stored [mode][surface] order; with 7
      // surfaces and 5 modes, surface 2 of mode 3 moves from 2*5+3 = 13 to 3*7+2 = 23.
      target[q * n_surf + i] = array.data[i * n_modes + q];
    }
  }
}

// Lambda from VMEC's half grid (index i between surfaces i - 1 and i) to the
// full grid: zero on the axis, averages inside, linear extrapolation at the
// boundary.
void lambda_to_full_grid(const std::vector<double>& half, std::vector<double>& full,
                         std::size_t n_modes, int kpar) {
  // Both vectors hold n_modes * (kpar + 1) values; `full` must already have that size, since it is
  // written through raw pointers without resizing.
  const std::size_t n_surf = static_cast<std::size_t>(kpar) + 1;
  for (std::size_t q = 0; q < n_modes; ++q) {
    const double* l = half.data() + q * n_surf;
    double* out = full.data() + q * n_surf;
    out[0] = 0.0;
    // Half-grid entry l[0] is never used. With kpar = 3: out[1] = (l[2]+l[1])/2, out[2] =
    // (l[3]+l[2])/2, and out[3] = l[3] + (l[3]-l[2])/2.
    for (int i = 1; i <= kpar - 1; ++i) out[i] = (l[i + 1] + l[i]) * 0.5;
    // Needs kpar >= 1 so that l[kpar - 1] exists; the at-least-2-surfaces check in
    // new_allocate_vmec_stuff ensures this.
    out[kpar] = l[kpar] + 0.5 * (l[kpar] - l[kpar - 1]);
  }
}

// Mode numbers set the angular grids and index the phase tables of the
// Fourier synthesis: each must be a finite integer of bounded magnitude.
void check_mode_numbers(const std::vector<double>& modes, std::string_view name,
                        const std::string& filename) {
  for (std::size_t q = 0; q < modes.size(); ++q) {
    const double x = modes[q];
    // NaN and infinities fail isfinite, and nearbyint changes any fractional value, so 2.5 is
    // refused while -3.0 passes.
    if (std::isfinite(x) && x == std::nearbyint(x) && std::abs(x) <= max_vmec_mode_number) {
      continue;
    }
    // Stops at the first bad entry and reports it with a 1-based index, so a bad value at index 4
    // is reported as "at mode 5".
    print_and_stop("vmecin: variable " + std::string(name) + " of " + filename + " holds " +
                   format_real(x) + " at mode " + std::to_string(q + 1) +
                   "; mode numbers must be integers of magnitude at most " +
                   format_int(static_cast<std::int64_t>(max_vmec_mode_number)));
  }
}

}  // namespace

std::string vmec_file_name(const vmec_stuff_t& vmec) {
  // Cuts the name to 1000 characters before dropping trailing blanks; leading blanks stay, and a
  // name of blanks only becomes empty and falls back to "wout.nc".
  std::string name = vmec.netcdffile.substr(0, 1000);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) name = "wout.nc";
  return name;
}

void new_allocate_vmec_stuff() {
  vmec_stuff_t& vmec = vmec_stuff();
  // A second allocation without an intervening release ends the run rather than reallocating.
  if (vmec.allocated) {
    stop_with_message("Attempting to allocate already allocated variable 'axm'");
  }
  const std::string filename = vmec_file_name(vmec);
  nc_file file;
  // Unlike nc_open, the status-returning open lets this function print its own three-line message
  // before stopping.
  int status = nc_try_open(filename, file);
  if (status != 0) {
    print_line("new_allocate_vmec_stuff: could not find VMEC NetCDF file");
    print_line(nc_error_message(status));
    print_line(filename);
    stop_after_output();
  }
  // The netCDF library would read the missing end of a cut file as zeros.
  if (std::optional<nc_missing_data> missing = nc_find_missing_data(filename)) {
    print_and_stop("new_allocate_vmec_stuff: " + filename + " is truncated: the data of variable " +
                   missing->variable + " end at byte " + std::to_string(missing->end) +
                   ", but the file has " + std::to_string(missing->file_size) + " bytes");
  }
  // nc_inq_dim_2 gives the mode count first and the surface count second, the reverse of the data
  // shape that nc_get_double_2 reports.
  std::array<int, 2> dims = nc_inq_dim_2(file, "lmns");
  vmec.nper = nc_get_int_0(file, "nfp");
  double rmajor = nc_get_double_0(file, "Rmajor_p");
  // The file is closed here; vmecin opens it again by the same name.
  nc_close(file);

  vmec.nstrm = dims[0];
  vmec.nsurfm = dims[1];
  // Lambda's half grid needs two surfaces, the mode tables at least one mode.
  if (vmec.nsurfm < 2 || vmec.nstrm < 1) {
    print_and_stop("new_allocate_vmec_stuff: " + filename + " has " + std::to_string(vmec.nsurfm) +
                   " flux surfaces and " + std::to_string(vmec.nstrm) +
                   " Fourier modes; at least 2 surfaces and 1 mode are needed");
  }
  if (vmec.nsurfm > max_vmec_dimension || vmec.nstrm > max_vmec_dimension) {
    print_and_stop("new_allocate_vmec_stuff: " + filename + " has " + std::to_string(vmec.nsurfm) +
                   " flux surfaces and " + std::to_string(vmec.nstrm) + " Fourier modes; at most " +
                   std::to_string(max_vmec_dimension) + " of each are supported");
  }
  // The field period divides the toroidal angle: zero or negative periods
  // have no meaning.
  if (vmec.nper < 1) {
    print_and_stop("new_allocate_vmec_stuff: variable nfp of " + filename + " holds " +
                   std::to_string(vmec.nper) + "; the number of field periods must be at least 1");
  }
  // kpar is the index of the last surface, so every per-surface array has kpar + 1 entries.
  vmec.kpar = vmec.nsurfm - 1;
  // Only vmec_rz_scale is applied here, so rmajor is not converted to cm, unlike the R and Z
  // tables in vmecin.
  vmec.rmajor = rmajor * vmec.vmec_rz_scale;

  const std::size_t n_modes = static_cast<std::size_t>(vmec.nstrm);
  const std::size_t n_surf = static_cast<std::size_t>(vmec.kpar) + 1;
  allocate_zeroed(vmec.axm, {n_modes}, allocation_failure::names("axm"));
  allocate_zeroed(vmec.axn, {n_modes}, allocation_failure::names("axn"));
  allocate_zeroed(vmec.aiota, {n_surf}, allocation_failure::names("aiota"));
  allocate_zeroed(vmec.sps, {n_surf}, allocation_failure::names("sps"));
  allocate_zeroed(vmec.phi, {n_surf}, allocation_failure::names("phi"));
  allocate_zeroed(vmec.s, {n_surf}, allocation_failure::names("s"));
  allocate_zeroed(vmec.rmnc, {n_modes, n_surf}, allocation_failure::names("rmnc"));
  allocate_zeroed(vmec.zmns, {n_modes, n_surf}, allocation_failure::names("zmns"));
  allocate_zeroed(vmec.rmns, {n_modes, n_surf}, allocation_failure::names("rmns"));
  allocate_zeroed(vmec.zmnc, {n_modes, n_surf}, allocation_failure::names("zmnc"));
  allocate_zeroed(vmec.almns, {n_modes, n_surf}, allocation_failure::names("almns"));
  allocate_zeroed(vmec.almnc, {n_modes, n_surf}, allocation_failure::names("almnc"));
  // The flag is set only after every array is allocated.
  vmec.allocated = true;
}

void new_deallocate_vmec_stuff() {
  vmec_stuff_t& vmec = vmec_stuff();
  // Releasing twice is harmless, because the flag is cleared after the first call.
  if (!vmec.allocated) return;
  for (std::vector<double>* array :
       {&vmec.axm, &vmec.axn, &vmec.aiota, &vmec.sps, &vmec.phi, &vmec.s, &vmec.rmnc, &vmec.zmns,
        &vmec.rmns, &vmec.zmnc, &vmec.almns, &vmec.almnc}) {
    // Swapping with an empty vector releases the storage itself, which clear() would keep as
    // capacity.
    std::vector<double>().swap(*array);
  }
  vmec.allocated = false;
}

void vmecin() {
  vmec_stuff_t& vmec = vmec_stuff();
  vector_potential_t& potential = vector_potential();
  // kpar and nstrm come from new_allocate_vmec_stuff, which must run first and size sps, s and the
  // lambda targets.
  const int kpar = vmec.kpar;
  const std::size_t n_surf = static_cast<std::size_t>(kpar) + 1;
  const std::size_t n_modes = static_cast<std::size_t>(vmec.nstrm);

  // sps holds each surface index as a double: 0, 1, …, kpar.
  for (int i = 0; i <= kpar; ++i) vmec.sps[i] = static_cast<double>(i);

  nc_file file = nc_open(vmec_file_name(vmec));
  // Only the value 1 selects the non-symmetric arrays; any other value is read as symmetric.
  const int lasym = nc_get_int_0(file, "lasym__logical__");

  // Toroidal flux per radian with the sign flipped, in G cm^2; s from 0 on
  // the axis to exactly 1 at the boundary.
  vmec.phi = read_vector(file, "phi", n_surf);
  for (double& p : vmec.phi) p = -p / two_pi_truncated;
  // The factor 1e4 converts tesla to gauss and 100 converts metres to cm, each times the user
  // scale.
  const double flux_scale = 1.0e4 * vmec.vmec_B_scale;
  const double length_scale = 100.0 * vmec.vmec_rz_scale;
  // torflux is taken from the sign-flipped boundary value before phi itself is scaled. Both use
  // the same product, so s[kpar] comes out as exactly 1. For a file flux of 0.5 and unit scales,
  // torflux = -0.5/two_pi_truncated * 1e4 * 1e4.
  potential.torflux = vmec.phi[kpar] * flux_scale * (length_scale * length_scale);
  for (double& p : vmec.phi) p = p * flux_scale * (length_scale * length_scale);
  // If phi[0] is zero, s[0] is exactly 0. Dividing by the signed torflux makes s rise towards 1
  // whether the file's flux is positive or negative.
  for (std::size_t i = 0; i < n_surf; ++i) vmec.s[i] = vmec.phi[i] / potential.torflux;

  vmec.axm = read_vector(file, "xm", n_modes);
  vmec.axn = read_vector(file, "xn", n_modes);
  // The mode numbers are checked right after reading, before anything uses them to size grids or
  // index tables.
  check_mode_numbers(vmec.axm, "xm", vmec_file_name(vmec));
  check_mode_numbers(vmec.axn, "xn", vmec_file_name(vmec));
  vmec.aiota = read_vector(file, "iotaf", n_surf);
  read_modes(file, "rmnc", n_surf, n_modes, vmec.rmnc);
  read_modes(file, "zmns", n_surf, n_modes, vmec.zmns);
  std::vector<double> lambda_sin, lambda_cos;
  read_modes(file, "lmns", n_surf, n_modes, lambda_sin);
  // For symmetric files, the non-symmetric tables are zero-filled at full size, so later code and
  // almnc can treat both cases alike.
  if (lasym == 1) {
    read_modes(file, "rmns", n_surf, n_modes, vmec.rmns);
    read_modes(file, "zmnc", n_surf, n_modes, vmec.zmnc);
    read_modes(file, "lmnc", n_surf, n_modes, lambda_cos);
  } else {
    vmec.rmns.assign(n_modes * n_surf, 0.0);
    vmec.zmnc.assign(n_modes * n_surf, 0.0);
    lambda_cos.assign(n_modes * n_surf, 0.0);
  }

  lambda_to_full_grid(lambda_sin, vmec.almns, n_modes, kpar);
  lambda_to_full_grid(lambda_cos, vmec.almnc, n_modes, kpar);

  // No major radius in the file: take the axis value of the first R mode.
  if (std::abs(vmec.rmajor) < 1e-10) vmec.rmajor = vmec.rmnc[0];

  // Lambda is not scaled here because it is not a length.
  for (std::vector<double>* array : {&vmec.rmnc, &vmec.zmns, &vmec.rmns, &vmec.zmnc}) {
    for (double& value : *array) value *= length_scale;
  }

  nc_close(file);
}

}  // namespace quor
