// A field read from a VMEC equilibrium and evaluated in Boozer coordinates
// (s, theta_B, phi_B), s being the normalised toroidal flux.
//
// The record is small: the equilibrium lives in the process-wide state of the
// VMEC subsystem, filled once by boozer_field_init through the Boozer
// transformation. Only one equilibrium can be loaded in the life of the
// process; a second boozer_field_init stops. A record is initialised, then
// fixed to one flux surface with fix_to_surface; from then on the six field
// operations evaluate on that surface. Results are in SI units (tesla,
// tesla metre, 1/metre); the equilibrium inside is kept in gauss and cm.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "field/field_base.h"

namespace quor {

// Everything evaluate returns at one point.
struct boozer_field_evaluation {
  double B;                      // |B| in T
  double sqrtg;                  // Boozer Jacobian
  std::array<double, 3> bder;    // (d/ds, d/dtheta_B, d/dphi_B) of |B|, divided by |B|
  std::array<double, 3> hcovar;  // covariant components of the unit vector B/|B|
  std::array<double, 3> hctrvr;  // contravariant components (the first is 0)
  std::array<double, 3> hcurl;   // curl of the unit vector
};

class boozer_field_t final : public field_t {
 public:
  bool fixed_to_surface = false;
  double fixed_stor = 0.0;    // s of the fixed surface
  double nfp = 0.0;           // number of field periods
  double psi_tor_edge = 0.0;  // toroidal flux per radian at the boundary, Wb
  double r = 0.0;             // major radius, m

  boozer_field_t() = default;
  boozer_field_t(const boozer_field_t&) = default;
  boozer_field_t& operator=(const boozer_field_t&) = default;

  // The field operations on the fixed surface. Each stops with
  // "<operation>: call fix_stor first" ("compute_nabla_s: call
  // fix_to_surface first") when no surface is fixed.
  B_and_gradient compute_B_and_dB_dx(double theta, double phi) const override;
  double compute_B_mod(double theta, double phi) const override;
  B_sqrtg_and_gradient compute_B_sqrtg_dB_dx(double theta, double phi) const override;
  double rel_accuracy_B() const override;  // 1e-9
  covariant_components get_covariant_components() const override;
  double compute_nabla_s(double theta, double phi) const override;
  // Copies the five fields; the equilibrium is shared process state.
  std::unique_ptr<field_t> clone() const override;

  // The field at x = (s, theta_B, phi_B), on any surface. Stops when no
  // equilibrium has been loaded.
  boozer_field_evaluation evaluate(const std::array<double, 3>& x) const;
  // Fixes the surface s = stor (not checked).
  void fix_to_surface(double stor);
  // Rotational transform on the surface s = stor.
  double get_iota(double stor) const;
};

// Loads the equilibrium from a VMEC netCDF file and fills the record. The
// spline orders (3..5) and the grid refinement (>= 1) default to 5 each; they
// are checked before the file is read. A second call in the same process
// stops: "boozer_field_init: a Boozer field is already loaded; only one can
// be active at a time (singleton)."
void boozer_field_init(boozer_field_t& self, const std::string& vmec_file,
                       std::optional<std::int32_t> radial_spline_order = std::nullopt,
                       std::optional<std::int32_t> angular_spline_order = std::nullopt,
                       std::optional<std::int32_t> grid_refinement = std::nullopt);

// boozer_field_init for an axisymmetric equilibrium (ntor = 0, which
// boozer_field_init refuses with "Phi period of 1"): the toroidal angle gets a
// small periodic grid of equal values, so B, I, G and |grad s| come out
// independent of phi (helicity M = 1, N = 0). Equilibria with toroidal modes
// load exactly as with boozer_field_init. The one-field-per-process rule holds.
void boozer_field_init_axisymmetric(boozer_field_t& self, const std::string& vmec_file,
                                    std::optional<std::int32_t> radial_spline_order = std::nullopt,
                                    std::optional<std::int32_t> angular_spline_order = std::nullopt,
                                    std::optional<std::int32_t> grid_refinement = std::nullopt);

// get_iota(stor) of the field, bit for bit, from the one-dimensional splines
// alone: get_iota also evaluates |B| at (stor, 0, 0), which forms the
// spline coefficients of the radial cells around stor (a large share of the
// cost of a new surface when nothing else needs them).
double boozer_field_surface_iota(const boozer_field_t& self, double stor);

// True once an equilibrium has been loaded in this process.
bool boozer_field_loaded();

// Clears the loaded flag (tests only: the equilibrium itself stays).
void reset_boozer_field_loaded_flag();

}  // namespace quor
