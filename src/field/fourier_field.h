// A field given by Fourier modes of B over (theta, phi).
//
// The cosine series is sampled once on an n_grid x n_grid angular grid and
// afterwards evaluated through a periodic order-5 spline in both angles, so
// every evaluation costs the same whatever the number of modes. Only cosine
// terms exist, so the field is stellarator symmetric.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "field/field_base.h"
#include "interpolate/interpolate.h"

namespace quor {

class fourier_field_t final : public field_t {
 public:
  bool initialized = false;
  SplineData2D spline;  // B over (theta, phi)
  double nfp = 0.0;
  double b_theta_covariant = 0.0;
  double b_phi_covariant = 0.0;
  std::int32_t n_grid = 0;
  std::int32_t mn_max = 0;

  fourier_field_t() = default;
  fourier_field_t(const fourier_field_t&) = default;
  fourier_field_t& operator=(const fourier_field_t&) = default;

  B_and_gradient compute_B_and_dB_dx(double theta, double phi) const override;
  double compute_B_mod(double theta, double phi) const override;
  B_sqrtg_and_gradient compute_B_sqrtg_dB_dx(double theta, double phi) const override;
  double rel_accuracy_B() const override;
  covariant_components get_covariant_components() const override;
  double compute_nabla_s(double theta, double phi) const override;
  std::unique_ptr<field_t> clone() const override;

  // Releases the spline coefficients; the other fields keep their values.
  void finalise();
};

// Builds the field from the parallel mode lists m(k), n(k), b_mn(k):
//   B(theta, phi) = sum_k b_mn(k) cos(m(k) theta - n(k) nfp phi).
// n counts oscillations per field period. m and n must hold at least as
// many entries as b_mn. nfp defaults to 1 and n_grid to 200 when absent;
// nfp < 1 and n_grid < 2 (or a grid too small for the order-5 periodic
// spline) print their error and stop.
void fourier_field_init(fourier_field_t& self, std::span<const std::int32_t> m,
                        std::span<const std::int32_t> n, std::span<const double> b_mn,
                        double b_theta_covariant, double b_phi_covariant,
                        std::optional<std::int32_t> nfp = std::nullopt,
                        std::optional<std::int32_t> n_grid = std::nullopt);

// The same with sine amplitudes b_mn_sin(k) (empty, or as many as b_mn):
//   B = sum_k b_mn(k) cos(phase_k) + b_mn_sin(k) sin(phase_k),
// for surfaces without stellarator symmetry. With no sines it is
// fourier_field_init.
void fourier_field_init_with_sines(fourier_field_t& self, std::span<const std::int32_t> m,
                                   std::span<const std::int32_t> n, std::span<const double> b_mn,
                                   std::span<const double> b_mn_sin, double b_theta_covariant,
                                   double b_phi_covariant,
                                   std::optional<std::int32_t> nfp = std::nullopt,
                                   std::optional<std::int32_t> n_grid = std::nullopt);

// The same field with its samples summed by the angle-sum formula, m by m:
// tens of milliseconds instead of K n_grid^2 cosines (0.47 s for 512 modes on
// the 200 x 200 grid), the samples equal to rounding (a few ulps of
// sum |b_mn|), not bit for bit. The Fourier surfaces (Boozer spectra of
// files, the equilibrium's own |B|) are built with it.
void fourier_field_init_separable(fourier_field_t& self, std::span<const std::int32_t> m,
                                  std::span<const std::int32_t> n, std::span<const double> b_mn,
                                  std::span<const double> b_mn_sin, double b_theta_covariant,
                                  double b_phi_covariant,
                                  std::optional<std::int32_t> nfp = std::nullopt,
                                  std::optional<std::int32_t> n_grid = std::nullopt);

}  // namespace quor
