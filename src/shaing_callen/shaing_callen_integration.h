// Grids and quadratures of the Shaing-Callen integrals.
//
// The pitch variable eta runs from 0 to the boundary value eta_b; its grid is
// uniform in t = (eta_b - eta)^(1/4), which clusters the points towards eta_b
// where the trapped-particle integrands vary fastest, and never reaches eta_b
// itself. The phi grid along a field line is a cosine grid clustered towards
// both bounding maxima.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fieldline/fieldline.h"

namespace quor {

// n_eta values eta_i = eta_b - t_i^4 with t = linspace(eta_b^(1/4), 0, n_eta + 1)
// (the last t, which would give eta_b, dropped): eta_1 = 0 up to rounding and
// eta_n = eta_b (1 - n^-4). n_eta < 1 stops in linspace.
std::vector<double> get_eta_integration_grid(double eta_b, std::int32_t n_eta);

// The checks integrate_over_eta_grid makes on its grid: at least two points,
// a reconstructed eta_b' = N^4 / (N^4 - 1) eta_n above every point and
// positive, no point below -eta_b' * 1e-15 (single precision). Each failure
// prints "Error in integrate_over_eta_grid: ..." (and its detail line) and
// stops. Callers with an expensive integrand check the grid before filling
// it. Returns eta_b'.
double check_eta_integration_grid(std::span<const double> eta_grid);

// int_0^eta_b f(eta) d eta for f sampled on a grid of get_eta_integration_grid:
// the trapezoidal rule in t, whose end term at eta = eta_b vanishes. eta_b is
// recovered from the last grid point, so only such grids are accepted. Stops
// on the failures of check_eta_integration_grid and when f does not have the
// grid's length.
double integrate_over_eta_grid(std::span<const double> eta_grid, std::span<const double> integrand);

// n_phi points phi_i = cos(t_i) (phi_1 - phi_2) / 2 + (phi_1 + phi_2) / 2 with
// t = linspace(0, pi, n_phi), from phi_max(1) to phi_max(2) of the line (both
// end points exact).
std::vector<double> get_phi_integration_grid(const fieldline_t& fieldline,
                                             std::int32_t n_phi = 200);

// int f dphi over a grid of get_phi_integration_grid: the trapezoidal rule in
// t of f |dphi/dt|; the end points get zero weight.
double integrate_over_phi_grid(std::span<const double> phi_grid, std::span<const double> integrand);

}  // namespace quor
