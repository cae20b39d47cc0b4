// Field-line records: one field line between two maxima of B, and the flock
// of field lines that samples a flux surface.
//
// A field line is the straight line theta(phi) = theta_0 + iota (phi - phi_0)
// in the angle plane, labelled by xi_0 along the curve of minimal B through
// the field origin.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace quor {

struct fieldline_t {
  double xi_0 = 0.0;     // label in [0, 2 pi)
  double theta_0 = 0.0;  // start point: N xi_0 / nfp
  double phi_0 = 0.0;    //              M xi_0 / nfp
  double iota = 0.0;
  std::array<double, 2> phi_max{};        // bounding maxima, below and above phi_0
  std::array<double, 2> phi_max_error{};  // their uncertainties
  std::array<double, 2> b_max{};          // B at the (inward-shifted) maxima
  double eta_b = 0.0;
  double delta_eta = 0.0;  // 1 / b_max(1) - eta_b
  double integral_lambda_b_over_b_squared = 0.0;
  double delta_aspect_ratio = 0.0;  // sqrt(i_ref / I) - 1
  double integral_one_over_b_squared = 0.0;
  double radial_drift = 0.0;
  double integral_nabla_s_over_b_squared = 0.0;

  // theta along the line at toroidal angle phi.
  double get_theta_scalar(double phi) const { return (phi - phi_0) * iota + theta_0; }
  std::vector<double> get_theta_array(std::span<const double> phi) const {
    std::vector<double> theta(phi.size());
    for (std::size_t k = 0; k < phi.size(); ++k) theta[k] = theta_0 + iota * (phi[k] - phi_0);
    return theta;
  }
};

struct flock_of_fieldlines_t {
  std::vector<fieldline_t> fieldlines;  // in label order
  double iota = 0.0;                    // after the rational adjustment
  double m_pol = 0.0;
  double n_tor = 0.0;
  double nfp = 0.0;
  double iota_p = 0.0;
  double i_ref = 0.0;  // (n / sum_j I_j^(-1/2))^2
  double eta_b = 0.0;
};

// Fourier modes of one quantity over the field-line label.
struct modes_t {
  std::vector<double> cos_part;  // mode 0 first
  std::vector<double> sin_part;
  std::vector<double> mode_number;  // 0, 1, ..., n_modes - 1
};

struct fieldline_modes_t {
  modes_t radial_drift;
  modes_t delta_eta;
  modes_t delta_aspect_ratio;
};

}  // namespace quor
