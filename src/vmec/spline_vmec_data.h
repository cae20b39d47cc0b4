// Splines of a VMEC equilibrium over the plasma volume.
//
// The raw Fourier data read by vmec_input are healed near the magnetic axis
// (each mode continued like rho^m), summed onto an angular grid and splined
// over (rho, theta, phi), so that R, Z and the stream function lambda can be
// evaluated with their first derivatives anywhere at the cost of one tensor
// polynomial per quantity, independent of the number of modes. The two flux
// functions of the vector potential come from the iota profile:
// A_theta = torflux s and A_phi = -torflux int_0^s iota ds'.
//
// On top of that evaluation: the metric tensor of (s, theta, phi) and the
// magnetic field in symmetry-flux coordinates (s, vartheta = theta + lambda,
// phi), which the Boozer transformation samples on its grid.
//
// s is the normalised toroidal flux, rho = sqrt(s), theta the VMEC poloidal
// angle, phi the geometric toroidal angle; the phase of a mode is
// m theta - n phi with n counting per turn (period number included). Lengths
// in cm, fluxes in G cm^2, B in gauss. State lives in vmec_state.h.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "vmec/vmec_state.h"

namespace quor {

// Everything splint_vmec_data returns at one point; derivatives with respect
// to s, theta and phi.
struct vmec_data_point {
  double A_phi, A_theta, dA_phi_ds, dA_theta_ds, aiota;
  double R, Z, alam;
  double dR_ds, dR_dt, dR_dp;
  double dZ_ds, dZ_dt, dZ_dp;
  double dl_ds, dl_dt, dl_dp;
};

// The field in symmetry-flux coordinates (s, vartheta, phi).
struct vmec_field_point {
  double A_theta, A_phi, dA_theta_ds, dA_phi_ds, aiota;
  double sqg;  // Jacobian of (s, vartheta, phi)
  double alam, dl_ds, dl_dt, dl_dp;
  double Bctrvr_vartheta, Bctrvr_varphi;            // contravariant components
  double Bcovar_r, Bcovar_vartheta, Bcovar_varphi;  // covariant components
};

// Metric of (s, theta, phi), symmetric, and its Jacobian.
struct vmec_metric {
  std::array<std::array<double, 3>, 3> g;
  double sqrtg;
};

struct vector_potential_point {
  double A_phi, A_theta, dA_phi_ds, dA_theta_ds;
};

// Builds all splines of the equilibrium named by vmec_stuff().netcdffile:
// read, flux splines, axis healing and Fourier synthesis, raw arrays
// released, then the angular and radial spline passes. Replaces any
// previous equilibrium. A file without toroidal modes (a single toroidal
// grid point) prints "Spline not supported for a Phi period of 1,
// exiting..." and ends the process with exit status -1.
void spline_vmec_data();

// The steps of spline_vmec_data, in their order.
void initialize_vmec_data_and_arrays();
void setup_poloidal_flux_splines();
void setup_angular_grid_and_fourier_synthesis();
void spline_over_phi();
void spline_over_theta();
void spline_over_s();

// Evaluation at (s, theta, phi); s > 0 (the radial derivatives divide by rho).
// Angles of any value are reduced to their periods.
vmec_data_point splint_vmec_data(double s, double theta, double varphi);
vmec_field_point vmec_field(double s, double theta, double varphi);
// The same from a splint_vmec_data result and its metric_tensor_vmec.
vmec_field_point vmec_field_from(const vmec_data_point& p, const vmec_metric& metric);
// R, Z and lambda with their derivatives at the points (s_i, theta_j, phi_k)
// of every s_i of s_values, theta_j of theta_values and phi_k of phi_values:
// what splint_vmec_data uses there, bit for bit, formed in one construction
// pass over the node values instead of one radial cell at a time. Twelve
// values per point, out[12 (j + n_theta (k + n_phi i)) + 4 q + c], q = R, Z,
// lambda and c = the value and its derivatives in rho, theta, phi.
void evaluate_vmec_splines_at(std::span<const double> s_values,
                              std::span<const double> theta_values,
                              std::span<const double> phi_values, std::vector<double>& out);
// splint_vmec_data at (s, theta, phi) from the twelve values there.
vmec_data_point splint_vmec_data_from(double s, double theta, double varphi, const double* rzl);

vmec_metric metric_tensor_vmec(double R, double dR_ds, double dR_dt, double dR_dp, double dZ_ds,
                               double dZ_dt, double dZ_dp);

// A_phi, A_theta and their s-derivatives at s, with ds the offset of s in the
// given interval of the A_phi spline. Builds the splines first when they do
// not exist yet.
vector_potential_point interpolate_vector_potential(double s, double ds, int interval);

// One contiguous table [0..order][n] (coefficient index fastest) handed to
// the regular or periodic coefficient solver.
void spline_1d_regular(std::span<double> coef, int order, int n, double h);
void spline_1d_periodic(std::span<double> coef, int order, int n, double h);

// Axis healing of one mode column. `in` holds the ns values of the file's
// uniform s grid, `out` receives nrho values on the uniform rho grid
// rho_j = j / (nrho - 1). The continuation below the healed points is a
// parabola (or a straight line, old_axis_healing false) in y = f / rho^m.
void s_to_rho_healaxis(int m, int ns, int nrho, int nheal, std::span<const double> in,
                       std::span<double> out);
// Number of points near the axis whose y = f / rho^m looks noisy.
int determine_nheal_for_axis(int m, int ns, std::span<const double> in);
// First point of the rho^m power-law continuation.
int axis_anchor_index(int ns);
void s_to_rho_power_law(int m, int ns, int nrho, int anchor, std::span<const double> in,
                        std::span<double> out);

}  // namespace quor
