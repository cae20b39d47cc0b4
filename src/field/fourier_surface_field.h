// A flux surface given by Fourier modes of B and of |grad s|.
//
// The Fourier field carries no radial metric (|grad s| = 1). A surface read
// from a Boozer spectrum or given by the user does have one, and dr/dA_theta
// (and everything scaled by it) depends on its average. This field keeps B
// and, when given, |grad s| as two Fourier fields sampled on the same grid,
// with cosine and optional sine parts; without |grad s| modes it returns 1
// like the Fourier field. Both are sampled by fourier_field_init_separable:
// equal to the Fourier field of the same modes to rounding, not bit for bit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "field/fourier_field.h"

namespace quor {

class fourier_surface_field_t final : public field_t {
 public:
  B_and_gradient compute_B_and_dB_dx(double theta, double phi) const override;
  double compute_B_mod(double theta, double phi) const override;
  B_sqrtg_and_gradient compute_B_sqrtg_dB_dx(double theta, double phi) const override;
  double rel_accuracy_B() const override;
  covariant_components get_covariant_components() const override;
  double compute_nabla_s(double theta, double phi) const override;
  // A copy that shares the sampled fields: they do not change once
  // initialised (fourier_surface_field_init gives a field new ones), and a
  // view of a surface takes a copy of it (two splines of 200 x 200 nodes,
  // some 22 MB, copied for every surface before).
  std::unique_ptr<field_t> clone() const override;

 private:
  struct sampled {
    fourier_field_t b;       // B; its covariant components are the surface's
    fourier_field_t grad_s;  // |grad s|, when has_grad_s
    bool has_grad_s = false;
  };
  std::shared_ptr<const sampled> fields_ = std::make_shared<const sampled>();

  friend void fourier_surface_field_init(fourier_surface_field_t&, std::span<const std::int32_t>,
                                         std::span<const std::int32_t>, std::span<const double>,
                                         std::span<const double>, std::span<const double>,
                                         std::span<const double>, double, double, std::int32_t,
                                         std::int32_t);
};

// Modes (m(k), n(k)) with n per field period, shared by all spectra; each
// spectrum is empty or as long as b_mn (grad_s_mn empty: |grad s| = 1).
void fourier_surface_field_init(fourier_surface_field_t& self, std::span<const std::int32_t> m,
                                std::span<const std::int32_t> n, std::span<const double> b_mn,
                                std::span<const double> b_mn_sin, std::span<const double> grad_s_mn,
                                std::span<const double> grad_s_mn_sin, double b_theta_covariant,
                                double b_phi_covariant, std::int32_t nfp, std::int32_t n_grid);

}  // namespace quor
