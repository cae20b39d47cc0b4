// Process-wide state of the VMEC equilibrium: the reader settings, what was
// read from the wout file, and the splines built from it.
//
// The equilibrium exists once per process. The settings keep their values
// for the life of the process (the Boozer transformation overwrites the file
// name, the spline orders and the grid refinement before every read); the
// raw Fourier arrays live only while the splines are being built; the spline
// coefficients live until the next equilibrium replaces them.
//
// Units inside the VMEC subsystem are Gaussian: lengths in cm, B in gauss,
// fluxes in G cm^2. s is the normalised toroidal flux, rho = sqrt(s).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interpolate/node_spline_3d.h"

namespace quor {

// R, Z and lambda splined over (rho, theta, phi), kept as their node values.
// On the cell with lower corner (i_rho, i_theta, i_phi) a quantity is
//   sum_{k1,k2,k3} c(k1, k2, k3) drho^k1 dtheta^k2 dphi^k3
// with the offsets in physical units; the coefficients are those of the
// tensor-product construction (phi, then theta, then rho), formed from the
// node values where they are needed (interpolate/node_spline_3d.h): in full
// by one pass for the Boozer transformation, cell by cell for evaluations
// at other points. Every node, the last theta and phi nodes included (they
// repeat the first), is a cell corner.
struct vmec_spline_nodes {
  int order_s = 0;
  int order_tp = 0;
  int n_s = 0;
  int n_theta = 0;
  int n_phi = 0;
  // values[i_s + n_s (i_theta + n_theta (i_phi + n_phi q))], q = 0: R,
  // 1: Z, 2: lambda.
  std::vector<double> values;
  // Coefficients of the radial cell evaluated last (blocks of
  // interpolate/node_spline_3d.h with the three quantities).
  radial_cell_cache cells;

  std::size_t node_index(int i_s, int i_theta, int i_phi) const {
    return static_cast<std::size_t>(i_s) +
           static_cast<std::size_t>(n_s) *
               (static_cast<std::size_t>(i_theta) +
                static_cast<std::size_t>(n_theta) * static_cast<std::size_t>(i_phi));
  }
  std::size_t nodes() const {
    return static_cast<std::size_t>(n_s) * static_cast<std::size_t>(n_theta) *
           static_cast<std::size_t>(n_phi);
  }
};

// Module new_vmec_stuff_mod: settings, sizes and raw data of the equilibrium.
struct vmec_stuff_t {
  // Settings.
  std::string netcdffile;  // at most 1000 characters; blank means "wout.nc"
  double vmec_rz_scale = 1.0;
  double vmec_B_scale = 1.0;
  std::int32_t ns_A = 5;
  std::int32_t ns_s = 5;
  std::int32_t ns_tp = 5;
  std::int32_t multharm = 5;
  double rho_axis_heal = 0.1;
  bool old_axis_healing = true;
  bool old_axis_healing_boundary = true;
  bool axis_healing_power_law = false;
  // The toroidal grid is sized for at least this harmonic. 0: an equilibrium
  // without toroidal modes has a single phi point and cannot be splined.
  // 1: it gets a small periodic phi grid of equal values (axisymmetric input).
  std::int32_t min_grid_toroidal_harmonic = 0;
  // Threads that transform to Boozer coordinates and form spline
  // coefficients; 0: the cores available. Results do not depend on it.
  std::int32_t threads = 0;

  // Filled from the file.
  std::int32_t nper = 1;
  double rmajor = 1.0;
  std::int32_t nstrm = 0;
  std::int32_t nsurfm = 0;
  std::int32_t kpar = 0;

  // Raw arrays, between new_allocate_vmec_stuff and new_deallocate_vmec_stuff.
  // Per-mode arrays are stored mode by mode, the kpar + 1 surfaces contiguous:
  // rmnc[q * (kpar + 1) + i].
  bool allocated = false;
  std::vector<double> axm, axn;                              // [nstrm]
  std::vector<double> aiota, sps, phi, s;                    // [kpar + 1]
  std::vector<double> rmnc, zmns, rmns, zmnc, almns, almnc;  // [nstrm][kpar + 1]

  // Angular grid of the R, Z, lambda splines.
  std::int32_t n_theta = 0;
  std::int32_t n_phi = 0;
  double h_theta = 0.0;
  double h_phi = 0.0;

  // The splines of R, Z and lambda.
  vmec_spline_nodes rzl;
};

// Module vector_potentail_mod: the flux functions.
struct vector_potential_t {
  double torflux = 0.0;  // toroidal flux per radian at the boundary, sign flipped (G cm^2)
  std::int32_t ns = 0;   // radial points
  double hs = 0.0;       // radial step (in s and in rho)
  // Local polynomial coefficients of A_phi(s): sA_phi[k + (ns_A + 1) * i],
  // k = 0..ns_A, interval i = 0..ns - 1.
  std::vector<double> sA_phi;
  std::int32_t sA_phi_order = 0;
};

// The one instance of each module's state.
vmec_stuff_t& vmec_stuff();
vector_potential_t& vector_potential();

// Back to the state at load (for tests).
void reset_vmec_state();

// The threads setting resolved: vmec_stuff().threads, or the cores available
// when it is 0.
int vmec_worker_threads();

}  // namespace quor
