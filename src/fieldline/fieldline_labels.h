// Label arithmetic of a flock: the transformed rotational transform iota_p,
// the choice of evenly spaced field-line labels with a rational iota_p / 2 pi,
// and the Fourier transform of per-line results over the label.
//
// M (m_pol) and N (n_tor) describe the helicity of the contours of B; along a
// field line the helical phase M theta - N phi advances at the rate
// iota M - N per radian of phi.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fieldline/fieldline.h"

namespace quor {

// iota_p = (copysign(pi, d) / (M^2 + N^2)) (M + nfp (N iota + M) / d) with
// d = iota M - N. Stops with "iota*M_pol - N_tor must not be zero
// (resonant)!" when |d| < 1e-10 and with "M_pol**2 + N_tor**2 must not be
// zero!" when M^2 + N^2 < 1e-10.
double calc_iota_p(double iota, double m_pol, double n_tor, double nfp);

// Inverse of calc_iota_p. iota_p does not determine the sign of
// d = iota M - N (for M = 1, N = 0 an iota in (-nfp/2, 0) and one in
// (nfp/2, nfp) share their iota_p), so:
//  - without sign_hint the branch d >= 0 is tried first and the other one
//    taken when the result has d < 0;
//  - with sign_hint the branch of that sign of d is used (>= 0: the d >= 0
//    branch), which makes calc_iota(calc_iota_p(iota, ...), ..., iota M - N)
//    return iota for either sign.
double calc_iota(double iota_p, double m_pol, double n_tor, double nfp,
                 std::optional<double> sign_hint = std::nullopt);

struct labels_t {
  std::vector<double> xi_0;  // n labels (i - 1) 2 pi / n
  double iota_out = 0.0;     // iota adjusted so that iota_p / 2 pi = p / q
};

// Chooses the labels of a flock: iota_p / 2 pi is approximated by p / q with
// q <= max_n_fieldlines, the flock gets the largest multiple of q lines not
// above max_n_fieldlines, and iota_out is the iota of p / q on the branch of
// the caller's iota.
labels_t get_labels(std::int32_t max_n_fieldlines, double iota, double m_pol, double n_tor,
                    double nfp);

// True when x lies within tol of a multiple of 2 pi (tol defaults to 0.03 in
// single precision).
bool is_multiple_of_2pi(double x, std::optional<double> tol = std::nullopt);

// n modes with zero coefficients and mode numbers 0 .. n - 1.
void allocate_modes(modes_t& modes, std::int32_t n);

// Real Fourier transform of radial_drift, delta_aspect_ratio (over xi_0) and
// delta_eta (over xi_0 - iota_p, the label of the lower maximum) of every
// line; n / 2 + 1 modes each.
void fourier_transform_over_label(const flock_of_fieldlines_t& flock, fieldline_modes_t& fmodes);

}  // namespace quor
