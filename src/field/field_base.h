// The abstract magnetic field on one flux surface.
//
// Everything above the field models reads B through these six operations,
// so field-line construction, the integrals and the coefficients run
// unchanged on a Fourier field and on a Boozer field. The poloidal angle
// theta has period 2 pi, the toroidal angle phi period 2 pi / nfp; gradients
// are ordered (dB/ds, dB/dtheta, dB/dphi).
#pragma once

#include <array>
#include <memory>

namespace quor {

struct B_and_gradient {
  double B;
  std::array<double, 3> dB_dx;
};

struct B_sqrtg_and_gradient {
  double B;
  double sqrtg;
  std::array<double, 3> dB_dx;
};

struct covariant_components {
  double B_theta;
  double B_phi;
};

class field_t {
 public:
  virtual ~field_t() = default;

  // The six operations, in dispatch order.
  virtual B_and_gradient compute_B_and_dB_dx(double theta, double phi) const = 0;
  virtual double compute_B_mod(double theta, double phi) const = 0;
  virtual B_sqrtg_and_gradient compute_B_sqrtg_dB_dx(double theta, double phi) const = 0;
  virtual double rel_accuracy_B() const = 0;
  virtual covariant_components get_covariant_components() const = 0;
  virtual double compute_nabla_s(double theta, double phi) const = 0;

  // Deep copy with the dynamic type preserved.
  virtual std::unique_ptr<field_t> clone() const = 0;

 protected:
  field_t() = default;
  field_t(const field_t&) = default;
  field_t& operator=(const field_t&) = default;
};

}  // namespace quor
