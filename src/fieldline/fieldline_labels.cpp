#include "fieldline/fieldline_labels.h"

#include <cmath>
#include <cstddef>
#include <span>

#include "utils/constants.h"
#include "utils/diophantine.h"
#include "utils/fourier.h"
#include "utils/stop.h"
#include "utils/utils.h"

namespace quor {

namespace {

constexpr double default_2pi_tolerance = single_0_03;

}  // namespace

double calc_iota_p(double iota, double m_pol, double n_tor, double nfp) {
  const double d = iota * m_pol - n_tor;
  if (std::abs(d) < 1e-10) stop_with_message("iota*M_pol - N_tor must not be zero (resonant)!");
  const double s = m_pol * m_pol + n_tor * n_tor;
  if (s < 1e-10) stop_with_message("M_pol**2 + N_tor**2 must not be zero!");
  return ((n_tor * iota + m_pol) * nfp / d + m_pol) * (std::copysign(pi, d) / s);
}

double calc_iota(double iota_p, double m_pol, double n_tor, double nfp,
                 std::optional<double> sign_hint) {
  const double big_d = (m_pol * m_pol + n_tor * n_tor) * iota_p / pi;
  // Branch d = iota M - N >= 0.
  auto positive_branch = [&] {
    const double u = big_d - m_pol;
    return (n_tor * u + nfp * m_pol) / (u * m_pol - nfp * n_tor);
  };
  // Branch d < 0.
  auto negative_branch = [&] {
    const double u = -big_d - m_pol;
    return (n_tor * u + nfp * m_pol) / (m_pol * u - nfp * n_tor);
  };
  if (sign_hint) return *sign_hint < 0.0 ? negative_branch() : positive_branch();
  const double iota = positive_branch();
  if (m_pol * iota - n_tor < 0.0) return negative_branch();
  return iota;
}

labels_t get_labels(std::int32_t max_n_fieldlines, double iota, double m_pol, double n_tor,
                    double nfp) {
  const double iota_p = calc_iota_p(iota, m_pol, n_tor, nfp);
  const rational pq = rational_approx(iota_p / two_pi, max_n_fieldlines);
  const double iota_p_rational = static_cast<double>(pq.num) * two_pi / pq.den;

  labels_t labels;
  // The caller's sign of iota M - N selects the branch of the inverse, so a
  // rational iota_p maps back next to the iota asked for.
  labels.iota_out = calc_iota(iota_p_rational, m_pol, n_tor, nfp, iota * m_pol - n_tor);
  const std::int32_t n = max_n_fieldlines - max_n_fieldlines % pq.den;
  labels.xi_0 = linspace(0.0, two_pi, n, /*endpoint=*/false);
  return labels;
}

bool is_multiple_of_2pi(double x, std::optional<double> tol) {
  const double t = tol.value_or(default_2pi_tolerance);
  const double r = std::abs(std::fmod(x, two_pi));
  return r < t || std::abs(r - two_pi) < t;
}

void allocate_modes(modes_t& modes, std::int32_t n) {
  const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
  modes.cos_part.assign(size, 0.0);
  modes.sin_part.assign(size, 0.0);
  modes.mode_number.resize(size);
  for (std::size_t i = 0; i < size; ++i) modes.mode_number[i] = static_cast<double>(i);
}

void fourier_transform_over_label(const flock_of_fieldlines_t& flock, fieldline_modes_t& fmodes) {
  const auto& lines = flock.fieldlines;
  const std::size_t n = lines.size();
  fmodes = fieldline_modes_t{};
  const auto n_modes = static_cast<std::int32_t>(n / 2 + 1);
  allocate_modes(fmodes.radial_drift, n_modes);
  allocate_modes(fmodes.delta_aspect_ratio, n_modes);
  allocate_modes(fmodes.delta_eta, n_modes);
  // A flock without lines has nothing to transform: its single mode stays 0.
  if (n == 0) return;

  std::vector<double> x(n), y(n);
  auto transform = [&](modes_t& modes) { real_ft(x, y, modes.cos_part, modes.sin_part); };

  for (std::size_t i = 0; i < n; ++i) {
    x[i] = lines[i].xi_0;
    y[i] = lines[i].radial_drift;
  }
  transform(fmodes.radial_drift);

  for (std::size_t i = 0; i < n; ++i) y[i] = lines[i].delta_aspect_ratio;
  transform(fmodes.delta_aspect_ratio);

  // delta_eta belongs to the lower maximum of a line, whose label lies
  // iota_p below the line's own. The transform is 2 pi periodic, so the shift
  // is taken modulo 2 pi: a large iota_p (128.8 for M = 1, N = 0, nfp = 4,
  // iota = 0.1) would otherwise cost the shifted labels so many bits that
  // they fail the equidistance check.
  const double shift = std::fmod(flock.iota_p, two_pi);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = lines[i].xi_0 - shift;
    y[i] = lines[i].delta_eta;
  }
  transform(fmodes.delta_eta);
}

}  // namespace quor
