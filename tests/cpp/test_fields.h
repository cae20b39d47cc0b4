// Analytic fields for the tests of the field-line subsystem: B as a sum of
// harmonics of (theta, phi) with exact gradients, so the tests do not depend
// on the spline behind the Fourier field.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "field/field_base.h"

namespace quor::testing {

struct harmonic {
  double m;              // poloidal mode number
  double n;              // toroidal mode number (per 2 pi, not per period)
  double cos_amp;        // amplitude of cos(m theta - n phi)
  double sin_amp = 0.0;  // amplitude of sin(m theta - n phi)
};

// B(theta, phi) = sum_k cos_amp_k cos(m_k theta - n_k phi) + sin_amp_k sin(...).
class harmonic_field_t final : public field_t {
 public:
  std::vector<harmonic> modes;
  double accuracy = 0.0;  // returned by rel_accuracy_B
  double b_theta = 0.0;
  double b_phi = 1.0;
  double nabla_s = 1.0;

  explicit harmonic_field_t(std::vector<harmonic> m) : modes(std::move(m)) {}

  B_and_gradient compute_B_and_dB_dx(double theta, double phi) const override {
    B_and_gradient r{0.0, {0.0, 0.0, 0.0}};
    for (const harmonic& h : modes) {
      const double x = h.m * theta - h.n * phi;
      const double c = std::cos(x), s = std::sin(x);
      r.B += h.cos_amp * c + h.sin_amp * s;
      const double dx = -h.cos_amp * s + h.sin_amp * c;  // d/dx of the term
      r.dB_dx[1] += h.m * dx;
      r.dB_dx[2] += -h.n * dx;
    }
    return r;
  }
  double compute_B_mod(double theta, double phi) const override {
    return compute_B_and_dB_dx(theta, phi).B;
  }
  B_sqrtg_and_gradient compute_B_sqrtg_dB_dx(double theta, double phi) const override {
    const B_and_gradient g = compute_B_and_dB_dx(theta, phi);
    return {g.B, 1.0, g.dB_dx};
  }
  double rel_accuracy_B() const override { return accuracy; }
  covariant_components get_covariant_components() const override { return {b_theta, b_phi}; }
  double compute_nabla_s(double, double) const override { return nabla_s; }
  std::unique_ptr<field_t> clone() const override {
    return std::make_unique<harmonic_field_t>(*this);
  }
};

}  // namespace quor::testing
