// The bounce integrand of the Shaing-Callen integrals and its context.
//
// The adaptive quadrature integrates functions of phi alone, so the field,
// the field line and eta of one bounce integral travel in a small context
// object that the integrand closes over: a read-only view of the caller's
// field (no copy of its spline), the line and eta.
//
// Along one line the quadrature samples the same phi nodes for every eta
// unless it has to subdivide, so field_along_line remembers B by the exact
// abscissa at which it was computed. Reusing it across eta gives results
// identical bit for bit to evaluating the field every time.
#pragma once

#include <cstdint>
#include <vector>

#include "field/field_base.h"
#include "fieldline/fieldline.h"

namespace quor {

// Context of one bounce integral.
struct shaing_callen_context {
  const field_t& this_field;
  const fieldline_t& this_fieldline;
  double this_eta;
};

// sqrt(1 - eta B) / B^2 at phi on the context's line, theta = theta(phi);
// stops with the pitch-parameter message where 1 - eta B < 0.
double wrapper_lambda_over_b_squared(const shaing_callen_context& context, double phi);

// B along one field line, evaluated once per abscissa.
class field_along_line {
 public:
  field_along_line(const field_t& field, const fieldline_t& fieldline);

  // B(theta(phi), phi) by compute_B_mod, or its remembered value.
  double B(double phi);

  const fieldline_t& fieldline() const { return fieldline_; }

  // Number of field evaluations made so far (for benchmarks).
  std::int64_t evaluations() const { return evaluations_; }

 private:
  void grow();

  const field_t& field_;
  const fieldline_t& fieldline_;
  // Open-addressing table keyed by the bit pattern of phi; empty slots hold a
  // NaN pattern that no looked-up key can have (NaN abscissae bypass it).
  std::vector<std::uint64_t> keys_;
  std::vector<double> values_;
  std::size_t size_ = 0;
  int shift_ = 0;
  std::int64_t evaluations_ = 0;
};

// int sqrt(1 - eta B) / B^2 dphi between the line's maxima by the substituted
// adaptive quadrature, the bounce integral of one eta.
double bounce_integral_lambda_over_b_squared(field_along_line& line_field, double eta);

}  // namespace quor
