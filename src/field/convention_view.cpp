/*
 * Answers every field query by evaluating a deep-copied base field at mapped angles, then fixing
 * signs. theta_of and phi_of carry a view point (theta, phi) to the base point. Each evaluator
 * calls the base there and flips the components that the mirror or the reversal turns over.
 * to_view and result_sign carry inputs into the view's convention and results back out. The
 * constructor rejects bad arguments before any of this runs.
 */
#include "field/convention_view.h"

#include <cmath>
#include <string>

#include "utils/constants.h"
#include "utils/stop.h"

namespace quor {

convention_view_t::convention_view_t(const field_t& base, double nfp,
                                     convention_operations operations)
    : base_(base.clone()), nfp_(nfp), operations_(operations) {
  // Written as a negated comparison so that a NaN nfp fails the check too.
  if (!(nfp >= 1.0)) {
    stop_with_message("convention_view: nfp must be at least 1, got " + format_real(nfp));
  }
  // A NaN or infinite origin would make every mapped angle non-finite.
  for (double origin : {operations.origin_theta, operations.origin_phi}) {
    if (!std::isfinite(origin)) {
      stop_with_message("convention_view: origin angles must be finite, got " +
                        format_real(origin));
    }
  }
  // theta_of and phi_of test the shifts only for being non-zero, so a 2 would act as a 1 without
  // this check.
  for (int shift : {operations.shift_theta, operations.shift_phi}) {
    if (shift != 0 && shift != 1) {
      stop_with_message("convention_view: origin shifts must be 0 or 1, got " +
                        std::to_string(shift));
    }
  }
}

// Clones the base so each copy owns its own base; clone() depends on this constructor.
convention_view_t::convention_view_t(const convention_view_t& other)
    : field_t(other),
      base_(other.base_->clone()),
      nfp_(other.nfp_),
      operations_(other.operations_) {}

double convention_view_t::theta_of(double theta) const {
  // Example: shift_theta = 1 and theta = 0.4 give 0.4 + pi, with origin_theta added afterwards.
  const double shifted = operations_.shift_theta ? theta + pi : theta;
  return operations_.origin_theta != 0.0 ? shifted + operations_.origin_theta : shifted;
}

double convention_view_t::phi_of(double phi) const {
  // Order is mirror, then half-period shift, then origin. With nfp = 3, mirror and shift_phi = 1,
  // phi = 0.3 maps to -0.3 + pi/3, about 0.747.
  const double mirrored = operations_.mirror ? -phi : phi;
  const double shifted = operations_.shift_phi ? mirrored + pi / nfp_ : mirrored;
  return operations_.origin_phi != 0.0 ? shifted + operations_.origin_phi : shifted;
}

B_and_gradient convention_view_t::compute_B_and_dB_dx(double theta, double phi) const {
  B_and_gradient result = base_->compute_B_and_dB_dx(theta_of(theta), phi_of(phi));
  // Chain rule: d/dphi of B(-phi) is -dB/dphi. The constant shifts leave every derivative as it
  // is.
  if (operations_.mirror) result.dB_dx[2] = -result.dB_dx[2];
  return result;
}

double convention_view_t::compute_B_mod(double theta, double phi) const {
  return base_->compute_B_mod(theta_of(theta), phi_of(phi));
}

B_sqrtg_and_gradient convention_view_t::compute_B_sqrtg_dB_dx(double theta, double phi) const {
  B_sqrtg_and_gradient result = base_->compute_B_sqrtg_dB_dx(theta_of(theta), phi_of(phi));
  // Under the mirror, sqrtg flips sign along with dB/dphi.
  if (operations_.mirror) {
    result.dB_dx[2] = -result.dB_dx[2];
    result.sqrtg = -result.sqrtg;  // (s, theta, -phi) has the other handedness
  }
  return result;
}

// The view reads the same base, so its accuracy is the base's.
double convention_view_t::rel_accuracy_B() const { return base_->rel_accuracy_B(); }

covariant_components convention_view_t::get_covariant_components() const {
  covariant_components c = base_->get_covariant_components();
  if (operations_.reverse) {
    c.B_theta = -c.B_theta;
    c.B_phi = -c.B_phi;
  }
  // T3 negates G alone, so with both operations on, B_phi comes back to its original sign.
  if (operations_.mirror) c.B_phi = -c.B_phi;
  return c;
}

double convention_view_t::compute_nabla_s(double theta, double phi) const {
  return base_->compute_nabla_s(theta_of(theta), phi_of(phi));
}

std::unique_ptr<field_t> convention_view_t::clone() const {
  return std::make_unique<convention_view_t>(*this);
}

surface_inputs convention_view_t::to_view(const surface_inputs& user) const {
  surface_inputs v = user;
  // psi_tor_edge flips under each of T2 and T3, so with both set it keeps its sign. m_pol is never
  // changed.
  if (operations_.reverse) v.psi_tor_edge = -v.psi_tor_edge;
  if (operations_.mirror) {
    v.iota = -v.iota;
    v.n_tor = -v.n_tor;
    v.sign_sqrtg = -v.sign_sqrtg;
    v.psi_tor_edge = -v.psi_tor_edge;
  }
  return v;
}

// Only the reversal changes a result's sign; the mirror never does.
double convention_view_t::result_sign(view_result quantity) const {
  switch (quantity) {
    case view_result::dr_datheta:
    case view_result::d_A:
    case view_result::d_B:
      return operations_.reverse ? -1.0 : 1.0;
  }
  // Reached only for a value outside the listed cases.
  return 1.0;
}

}  // namespace quor
