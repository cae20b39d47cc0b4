#include "shaing_callen/shaing_callen_wrappers.h"

#include <cmath>

#include "fieldline/fieldline_integrands.h"
#include "utils/integrate.h"

namespace quor {

namespace {

constexpr int initial_bits = 10;  // 1024 slots

std::size_t slot_of(std::uint64_t key, int shift) {
  // Fibonacci hashing: the top bits of key * 2^64 / golden ratio.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift);
}

}  // namespace

double wrapper_lambda_over_b_squared(const shaing_callen_context& context, double phi) {
  const double theta = context.this_fieldline.get_theta_scalar(phi);
  return lambda_over_b_squared(context.this_field, theta, phi, context.this_eta);
}

field_along_line::field_along_line(const field_t& field, const fieldline_t& fieldline)
    : field_(field),
      fieldline_(fieldline),
      slots_(std::size_t{1} << initial_bits, 0),
      shift_(64 - initial_bits) {
  keys_.reserve(std::size_t{1} << (initial_bits - 1));
  values_.reserve(std::size_t{1} << (initial_bits - 1));
}

std::size_t field_along_line::lookup(double phi, std::uint64_t key) {
  const bool remember = !std::isnan(phi);  // NaN bit patterns vary: never found again
  std::size_t slot = 0;
  if (remember) {
    const std::size_t mask = slots_.size() - 1;
    slot = slot_of(key, shift_);
    while (slots_[slot] != 0) {
      const std::size_t index = slots_[slot] - 1;
      if (keys_[index] == key) {
        next_ = index + 1;
        return index;
      }
      slot = (slot + 1) & mask;
    }
  }
  keys_.push_back(key);
  values_.push_back(field_.compute_B_mod(fieldline_.get_theta_scalar(phi), phi));
  const std::size_t index = keys_.size() - 1;
  next_ = index + 1;
  if (remember) {
    slots_[slot] = static_cast<std::uint32_t>(index + 1);
    if (2 * keys_.size() > slots_.size()) grow();
  }
  return index;
}

void field_along_line::grow() {
  slots_.assign(slots_.size() * 2, 0);
  --shift_;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (std::isnan(std::bit_cast<double>(keys_[i]))) continue;
    std::size_t slot = slot_of(keys_[i], shift_);
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

double bounce_integrals_along_line::integrate(double eta) {
  // The integrand at the common nodes in one pass (independent iterations,
  // which the compiler vectorises), valid up to the first node where
  // 1 - eta B < 0: that one, when the quadrature asks for it, goes through
  // calc_lambda_squared, which reports it and stops.
  const double* b = line_field_.values().data();
  const std::size_t n = common_nodes_;
  prepared_.resize(n);
  lambda_squared_.resize(n);
  double* l2 = lambda_squared_.data();
  double* v = prepared_.data();
  bool any_negative = false;
  for (std::size_t i = 0; i < n; ++i) {
    l2[i] = 1.0 - b[i] * eta;
    any_negative |= l2[i] < 0.0;
  }
  ready_ = n;
  if (any_negative) {
    ready_ = 0;
    while (!(l2[ready_] < 0.0)) ++ready_;
  }
  // Only up to the first negative 1 - eta B: a square root of a negative
  // value would raise the invalid-operation flag, which the direct integrand
  // never does (it stops first, or never samples that node).
  for (std::size_t i = 0; i < ready_; ++i) v[i] = std::sqrt(l2[i]) / (b[i] * b[i]);

  // lambda_over_b_squared on the remembered B.
  auto integrand = [this, eta](double phi) {
    const std::size_t i = line_field_.index_of(phi);
    if (i < ready_) return prepared_[i];
    const double b_i = line_field_.B_at(i);
    const double lambda_squared = calc_lambda_squared(b_i, eta);
    return std::sqrt(lambda_squared) / (b_i * b_i);
  };
  line_field_.restart();
  const fieldline_t& line = line_field_.fieldline();
  const double result = integrate_1d_substituted(integrand, line.phi_max[0], line.phi_max[1]);
  if (common_nodes_ == 0) common_nodes_ = line_field_.values().size();
  return result;
}

}  // namespace quor
