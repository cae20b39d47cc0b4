#include "field/boozer_field.h"

#include <cmath>
#include <limits>

#include "utils/stop.h"
#include "vmec/boozer_converter.h"
#include "vmec/vmec_state.h"

namespace quor {

namespace {

// Process-wide state of this module: whether the equilibrium is loaded.
struct boozer_field_module_state {
  bool loaded = false;
};

boozer_field_module_state& module() {
  static boozer_field_module_state instance;
  return instance;
}

// Gaussian units of the equilibrium to SI: gauss to tesla, cm to m.
constexpr double gauss_to_tesla = 1e-4;
constexpr double cm_to_m = 0.01;

void require_surface(const boozer_field_t& field, const char* message) {
  if (!field.fixed_to_surface) stop_with_message(message);
}

void require_loaded() {
  if (!module().loaded) {
    stop_with_message(
        "boozer_field_evaluate: field not initialized. Call boozer_field_init first!");
  }
}

}  // namespace

bool boozer_field_loaded() { return module().loaded; }

void reset_boozer_field_loaded_flag() { module().loaded = false; }

void boozer_field_init(boozer_field_t& self, const std::string& vmec_file,
                       std::optional<std::int32_t> radial_spline_order,
                       std::optional<std::int32_t> angular_spline_order,
                       std::optional<std::int32_t> grid_refinement) {
  if (module().loaded) {
    stop_with_message(
        "boozer_field_init: a Boozer field is already loaded; only one can be active at a time "
        "(singleton).");
  }
  boozer_coordinates().use_B_r = true;
  get_boozer_coordinates(vmec_file, radial_spline_order, angular_spline_order, grid_refinement);
  module().loaded = true;
  self.nfp = static_cast<double>(vmec_stuff().nper);
  self.psi_tor_edge = -vector_potential().torflux * 1e-4 * 1e-4;
  self.r = vmec_stuff().rmajor;
}

void boozer_field_init_axisymmetric(boozer_field_t& self, const std::string& vmec_file,
                                    std::optional<std::int32_t> radial_spline_order,
                                    std::optional<std::int32_t> angular_spline_order,
                                    std::optional<std::int32_t> grid_refinement) {
  // An equilibrium without toroidal modes synthesises the same values at
  // every phi, so a grid sized for the first toroidal harmonic holds a
  // phi-independent field. For an equilibrium with toroidal modes the grid
  // is sized by them and nothing changes.
  // Six or more phi intervals, as the periodic order-5 splines need.
  const std::int32_t refinement = grid_refinement.value_or(5);
  vmec_stuff().min_grid_toroidal_harmonic = refinement >= 1 ? (6 + refinement - 1) / refinement : 1;
  boozer_field_init(self, vmec_file, radial_spline_order, angular_spline_order, grid_refinement);
  vmec_stuff().min_grid_toroidal_harmonic = 0;
}

boozer_field_evaluation boozer_field_t::evaluate(const std::array<double, 3>& x) const {
  require_loaded();
  const boozer_point p = splint_boozer_coord(x[0], x[1], x[2], 0);
  const double bmod = p.Bmod;
  const double psi_prime = p.dA_theta_ds;
  const double iota = -p.dA_phi_ds / p.dA_theta_ds;
  const double I = p.B_theta, G = p.B_phi, B_s = p.B_r;

  // Boozer Jacobian, cgs.
  const double sqrtg = psi_prime * (iota * I + G) / (bmod * bmod);

  boozer_field_evaluation e;
  e.B = bmod * gauss_to_tesla;
  constexpr double sqrtg_to_si = cm_to_m * gauss_to_tesla;  // 1.0000000000000002e-06
  e.sqrtg = sqrtg * sqrtg_to_si;
  for (int j = 0; j < 3; ++j) e.bder[j] = p.dBmod[j] / bmod;
  e.hcovar = {B_s / bmod * cm_to_m, I / bmod * cm_to_m, G / bmod * cm_to_m};
  e.hctrvr = {0.0, iota * psi_prime / sqrtg / bmod / cm_to_m, psi_prime / sqrtg / bmod / cm_to_m};
  const double curl_scale = bmod * sqrtg;
  e.hcurl = {
      (I * e.bder[2] - G * e.bder[1]) / curl_scale / gauss_to_tesla,
      (G * e.bder[0] - B_s * e.bder[2] + p.dB_r[2] - p.dB_phi_ds) / curl_scale / gauss_to_tesla,
      (B_s * e.bder[1] - I * e.bder[0] + p.dB_theta_ds - p.dB_r[1]) / curl_scale / gauss_to_tesla,
  };
  return e;
}

void boozer_field_t::fix_to_surface(double stor) {
  fixed_stor = stor;
  fixed_to_surface = true;
}

double boozer_field_t::get_iota(double stor) const {
  const boozer_point p = splint_boozer_coord(stor, 0.0, 0.0, 0);
  return -p.dA_phi_ds / p.dA_theta_ds;
}

double boozer_field_surface_iota(const boozer_field_t&, double stor) {
  return boozer_surface_iota(stor);
}

// compute_B_and_dB_dx and compute_B_mod are evaluate's B and B bder on the
// fixed surface, computed from the surface's radial sums (boozer_surface_bmod:
// the same bits) without the rest of evaluate's outputs.
B_and_gradient boozer_field_t::compute_B_and_dB_dx(double theta, double phi) const {
  require_surface(*this, "compute_B_and_dB_dx: call fix_stor first");
  require_loaded();
  const boozer_surface_bmod_t p = boozer_surface_bmod(fixed_stor, theta, phi);
  const double B = p.Bmod * gauss_to_tesla;
  std::array<double, 3> bder;
  for (int j = 0; j < 3; ++j) bder[j] = p.dBmod[j] / p.Bmod;
  return {B, {B * bder[0], B * bder[1], B * bder[2]}};
}

double boozer_field_t::compute_B_mod(double theta, double phi) const {
  require_surface(*this, "compute_B_mod: call fix_stor first");
  require_loaded();
  return boozer_surface_bmod(fixed_stor, theta, phi).Bmod * gauss_to_tesla;
}

B_sqrtg_and_gradient boozer_field_t::compute_B_sqrtg_dB_dx(double theta, double phi) const {
  require_surface(*this, "compute_B_sqrtg_dB_dx: call fix_stor first");
  const boozer_field_evaluation e = evaluate({fixed_stor, theta, phi});
  return {e.B, e.sqrtg, {e.B * e.bder[0], e.B * e.bder[1], e.B * e.bder[2]}};
}

double boozer_field_t::rel_accuracy_B() const { return 1e-9; }

covariant_components boozer_field_t::get_covariant_components() const {
  require_surface(*this, "get_covariant_components: call fix_stor first");
  const std::array<double, 2> IG = boozer_surface_covariant(fixed_stor);
  return {IG[0] * cm_to_m * gauss_to_tesla, IG[1] * cm_to_m * gauss_to_tesla};
}

double boozer_field_t::compute_nabla_s(double theta, double phi) const {
  require_surface(*this, "compute_nabla_s: call fix_to_surface first");
  const std::optional<double> nabla_s = boozer_surface_nabla_s(fixed_stor, theta, phi);
  // |grad s| exists whenever the equilibrium was loaded by boozer_field_init.
  if (!nabla_s) return std::numeric_limits<double>::quiet_NaN();
  return *nabla_s / cm_to_m;
}

std::unique_ptr<field_t> boozer_field_t::clone() const {
  return std::make_unique<boozer_field_t>(*this);
}

}  // namespace quor
