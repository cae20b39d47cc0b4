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

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "field/field_base.h"
#include "fieldline/fieldline.h"
#include "utils/integrate.h"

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
//
// The abscissae are numbered in the order of first use. A quadrature over the
// same interval asks for the same abscissae in the same order, so after
// restart() each request is first compared with the next remembered one (one
// comparison on the common path); any other abscissa is looked up in a hash
// table, which also resynchronises the sequence.
class field_along_line {
 public:
  field_along_line(const field_t& field, const fieldline_t& fieldline);

  // Number of phi, evaluating B there if it is new.
  std::size_t index_of(double phi) {
    const std::uint64_t key = std::bit_cast<std::uint64_t>(phi);
    if (next_ < keys_.size() && keys_[next_] == key) return next_++;
    return lookup(phi, key);
  }

  // B(theta(phi), phi) by compute_B_mod, or its remembered value.
  double B(double phi) { return values_[index_of(phi)]; }

  // B at the abscissa numbered i, and all of them in order.
  double B_at(std::size_t i) const { return values_[i]; }
  const std::vector<double>& values() const { return values_; }

  // Expect the abscissae from the first one again (start of an integral).
  void restart() { next_ = 0; }

  const fieldline_t& fieldline() const { return fieldline_; }

  // Number of field evaluations made so far.
  std::int64_t evaluations() const { return static_cast<std::int64_t>(values_.size()); }

 private:
  std::size_t lookup(double phi, std::uint64_t key);
  void grow();

  const field_t& field_;
  const fieldline_t& fieldline_;
  std::vector<std::uint64_t> keys_;  // bit patterns of phi, in order of first use
  std::vector<double> values_;       // B there
  std::size_t next_ = 0;             // the number expected next
  // Open-addressing table from key to number + 1 (0: empty slot).
  std::vector<std::uint32_t> slots_;
  int shift_ = 0;
};

// The bounce integrals int sqrt(1 - eta B) / B^2 dphi of one field line for
// one eta after another. Before each integral the integrand is computed in
// one pass at the abscissae that the first integral used (the nodes every
// later one starts with); the quadrature then reads those values, and
// computes any other abscissa when it asks for it. Same arithmetic, same
// bits as evaluating lambda_over_b_squared at every node.
class bounce_integrals_along_line {
 public:
  bounce_integrals_along_line(const field_t& field, const fieldline_t& fieldline)
      : line_field_(field, fieldline) {}

  double integrate(double eta);

  std::int64_t evaluations() const { return line_field_.evaluations(); }

 private:
  field_along_line line_field_;
  std::size_t common_nodes_ = 0;        // abscissae of the first integral
  std::vector<double> lambda_squared_;  // 1 - eta B at them
  std::vector<double> prepared_;        // the integrand at the first `ready_` of them
  std::size_t ready_ = 0;
};

// The bounce integrals int sqrt(1 - eta_k B) / B^2 dphi of one field line for
// every eta_k by a fixed rule: the substitution of integrate_1d_substituted
// (phi = phi_1 + t^2 below the midpoint, phi = phi_2 - t^2 above it), then
// `rule` (on [0, 1], scaled to each half) in t. B is evaluated once per node
// and shared by every eta; the sums run node by node over all eta at once, in
// the same order for every eta. Each integral is checked against the same sum
// by `check`, a coarser rule: where the two differ by more than `tolerance`
// relative to the finer one (a near-zero of 1 - eta B inside the line, where
// a fixed rule converges slowly), that integral is taken by the adaptive
// quadrature instead, as bounce_integrals_along_line takes it. With `finer`
// (a rule of more nodes), the integrals that fail the check are first summed
// by it, B evaluated once at its nodes for all of them, and its value is
// taken where it agrees with `rule`'s within `tolerance`; only the others go
// to the adaptive quadrature (the integrals that pass the check are the same
// with or without it). Where 1 - eta B < 0 at a node, stops with the
// pitch-parameter message of calc_lambda_squared; phi_max(2) < phi_max(1)
// stops. `out` gets one integral per eta.
void calc_bounce_integrals_fixed_rule(const field_t& field, const fieldline_t& fieldline,
                                      std::span<const double> eta, const quadrature_rule& rule,
                                      const quadrature_rule& check, double tolerance,
                                      std::span<double> out,
                                      const quadrature_rule* finer = nullptr);

}  // namespace quor
