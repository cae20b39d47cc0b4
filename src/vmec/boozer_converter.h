// Transformation of the splined VMEC equilibrium to Boozer coordinates.
//
// Boozer angles (theta_B, phi_B) = (theta + dtheta, phi + dphi) are the
// angles in which the covariant field components are flux functions,
// B_theta = I(s) and B_phi = G(s) (plus a radial part), and field lines are
// straight. The shifts come from the generating function w with
// dw/dtheta = B_theta^V - I and dw/dphi = B_phi^V - G: requiring I and G in
// the shifted angles gives w = I dtheta + G dphi, and with
// dtheta = lambda + iota dphi,
//   dphi = (w - I lambda) / (G + iota I).
//
// On every radial node the field is sampled on the VMEC angle grid, the
// shifts are formed, and all per-point quantities are carried to the Boozer
// grid by two one-dimensional Lagrange inversions (theta, then phi). The
// results are kept as batch splines over (rho, theta_B, phi_B) with
// rho = sqrt(s): |B|, the radial covariant component and |grad s|; the
// surface functions I and G over rho; A_phi over s; and the angle shifts.
// Units as in the VMEC splines: cm, gauss, G cm^2.
//
// The transformation state exists once per process (boozer_coordinates()
// and the splines behind splint_boozer_coord); a new transformation replaces
// the previous one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quor {

// Grid parameters and switches of the transformation.
struct boozer_coordinates_t {
  std::int32_t ns_s_B = 0;   // radial spline order
  std::int32_t ns_tp_B = 0;  // angular spline order
  std::int32_t ns_B = 0;     // radial nodes
  std::int32_t n_theta_B = 0;
  std::int32_t n_phi_B = 0;
  double hs_B = 0.0;  // radial step in rho
  double h_theta_B = 0.0;
  double h_phi_B = 0.0;
  bool use_B_r = false;       // also build B_s and |grad s|
  bool use_del_tp_B = false;  // also keep the shifts over the Boozer angles
  // The surface functions of every radial node: I at (ns_s_B + 1) * (2 i),
  // G at (ns_s_B + 1) * (2 i + 1).
  std::vector<double> s_Bcovar_tp_B;
};

boozer_coordinates_t& boozer_coordinates();

// What the evaluation needs of the transformation, synchronised after it.
struct boozer_state_t {
  double torflux = 0.0;
  std::int32_t nper = 1;
  bool use_B_r = false;
  std::int32_t num_field_quantities = 0;
};

const boozer_state_t& boozer_state();

// Diagnostics touched by the evaluation: the call counter (counted while
// dodiag is set) and the flag raised when a non-positive s was asked for.
struct boozer_diagnostics_t {
  bool dodiag = false;
  std::int64_t icounter = 0;
  std::int32_t rnegflag = 0;
};

boozer_diagnostics_t& boozer_diagnostics();

// Builds the Boozer data. With a file name the VMEC splines are built first
// from it (orders and refinement default to 5 each); the orders must be
// 3..5 and the refinement at least 1, checked before the file is read.
// Without a file the VMEC splines in memory are used.
void get_boozer_coordinates(std::optional<std::string> vmec_file = std::nullopt,
                            std::optional<std::int32_t> radial_spline_order = std::nullopt,
                            std::optional<std::int32_t> angular_spline_order = std::nullopt,
                            std::optional<std::int32_t> grid_refinement = std::nullopt);

// Everything known at a point (s, theta_B, phi_B). Derivative triples are
// (s, theta_B, phi_B); second derivatives (ss, s theta, s phi, theta theta,
// theta phi, phi phi).
struct boozer_point {
  double A_theta, A_phi, dA_theta_ds, dA_phi_ds, d2A_phi_ds2, d3A_phi_ds3;
  double B_theta, dB_theta_ds, d2B_theta_ds2;  // I
  double B_phi, dB_phi_ds, d2B_phi_ds2;        // G
  double Bmod;
  std::array<double, 3> dBmod;
  std::array<double, 6> d2Bmod;
  double B_r;  // covariant component with respect to s
  std::array<double, 3> dB_r;
  std::array<double, 6> d2B_r;
  std::optional<double> nabla_s;  // |grad s|, when asked for and built
};

// derivative_level 0: first derivatives (second derivatives and
// d3A_phi/ds3 are 0); 1: also the pure s second derivatives; 2: all second
// derivatives. A non-positive s is evaluated at |s| and raises rnegflag.
boozer_point splint_boozer_coord(double s, double theta_B, double phi_B, int derivative_level,
                                 bool with_nabla_s = false);

// |B| and its derivatives (s, theta_B, phi_B) on the surface s: the Bmod and
// dBmod of splint_boozer_coord(s, theta_B, phi_B, 0), bit for bit, with its
// diagnostics and stops, without the rest of its outputs. The sums over the
// radial powers are formed once per surface (the surfaces used last are
// kept), so what each call costs is a two-dimensional spline evaluation.
struct boozer_surface_bmod_t {
  double Bmod;
  std::array<double, 3> dBmod;
};
boozer_surface_bmod_t boozer_surface_bmod(double s, double theta_B, double phi_B);
// |grad s| on the surface s the same way: splint_boozer_coord's optional
// output (nothing when B_r was not built).
std::optional<double> boozer_surface_nabla_s(double s, double theta_B, double phi_B);

// Forms the radial sums of several surfaces in one pass of the spline
// construction, for boozer_surface_bmod and boozer_surface_nabla_s to find
// (the same bits as forming each on its first evaluation, at little more
// than the cost of one). Nothing is formed when the first surface of the
// list is kept already; otherwise it and the next surfaces of the list not
// kept yet, as many as fit in 96 MB of sums or in the memory the pass itself
// takes, whichever is more (at least one), replacing the
// surfaces used longest ago. Each s is taken as |s|. Returns how many were
// formed.
int boozer_form_surfaces(std::span<const double> s_list);

// The surface functions I and G on the surface s: splint_boozer_coord(s, 0,
// 0, 0)'s B_theta and B_phi, with its diagnostics and stops.
std::array<double, 2> boozer_surface_covariant(double s);

// The rotational transform on the surface s, -dA_phi/ds / dA_theta/ds of
// splint_boozer_coord(s, 0, 0, 0), bit for bit, with its diagnostics and
// stops. Only the one-dimensional splines are evaluated: the three-
// dimensional one, whose value splint_boozer_coord also returns, would form
// the spline coefficients of the radial cells around s.
double boozer_surface_iota(double s);

// Threads of the transformation and of forming spline coefficients; 0 (the
// default) means the cores available to the process. The results do not
// depend on it.
void set_boozer_threads(int threads);
// The number in use.
int boozer_threads();

// Destroys every batch spline and releases every grid.
void reset_boozer_batch_splines();

// Copies torflux, nper, use_B_r and the number of field quantities into the
// evaluation state.
void sync_boozer_state();

// Angle shifts and their angular derivatives.
struct boozer_shifts {
  double delta_theta, delta_phi;
  std::array<double, 2> ddelta_theta;  // d/dtheta, d/dphi
  std::array<double, 2> ddelta_phi;
};

// isw = 0: shifts over the VMEC angles at (sqrt(s), theta, phi) (all zero
// when not built); isw = 1: over the Boozer angles, which needs
// use_del_tp_B. Returns nothing (after a message) when the data are not
// kept or isw is unknown.
std::optional<boozer_shifts> delthe_delphi_BV(int isw, double s, double theta, double phi);

// VMEC angles to Boozer angles, reduced to their periods.
std::array<double, 2> vmec_to_boozer(double s, double theta, double phi);

// Boozer angles to VMEC angles by Newton iteration on the VMEC-grid shifts.
std::array<double, 2> boozer_to_vmec(double s, double theta_B, double phi_B);

// Lagrange coefficients on the nodes xp at x: coef[0][i] the basis
// polynomials, with nder = 1 also coef[1][i] their derivatives.
// Result layout: coef[d * npoi + i].
std::vector<double> plag_coeff(int npoi, int nder, double x, std::span<const double> xp);

// Bisection in the increasing p[nmin..nmax] (p[0] holds p[nmin]): the i with
// p[i - 1] <= xi < p[i]; xi <= p[nmin] gives nmin + 1, xi >= p[nmax] gives
// nmax.
int binsrc(std::span<const double> p, int nmin, int nmax, double xi);

// Back to the state at load (for tests).
void reset_boozer_converter();

}  // namespace quor
