#include "shaing_callen/shaing_callen_wrappers.h"

#include <bit>
#include <cmath>

#include "fieldline/fieldline_integrands.h"
#include "utils/integrate.h"

namespace quor {

namespace {

// A NaN with a payload that std::bit_cast of a non-NaN double never gives.
constexpr std::uint64_t empty_key = 0x7ff8dead0000beefULL;
constexpr std::size_t initial_capacity = 1024;  // a power of two
constexpr int initial_shift = 64 - 10;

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
      keys_(initial_capacity, empty_key),
      values_(initial_capacity),
      shift_(initial_shift) {}

double field_along_line::B(double phi) {
  if (std::isnan(phi)) {
    ++evaluations_;
    return field_.compute_B_mod(fieldline_.get_theta_scalar(phi), phi);
  }
  const std::uint64_t key = std::bit_cast<std::uint64_t>(phi);
  const std::size_t mask = keys_.size() - 1;
  std::size_t slot = slot_of(key, shift_);
  while (keys_[slot] != empty_key) {
    if (keys_[slot] == key) return values_[slot];
    slot = (slot + 1) & mask;
  }
  const double b = field_.compute_B_mod(fieldline_.get_theta_scalar(phi), phi);
  ++evaluations_;
  keys_[slot] = key;
  values_[slot] = b;
  if (2 * ++size_ > keys_.size()) grow();
  return b;
}

void field_along_line::grow() {
  std::vector<std::uint64_t> old_keys(keys_.size() * 2, empty_key);
  std::vector<double> old_values(values_.size() * 2);
  old_keys.swap(keys_);
  old_values.swap(values_);
  --shift_;
  const std::size_t mask = keys_.size() - 1;
  for (std::size_t i = 0; i < old_keys.size(); ++i) {
    if (old_keys[i] == empty_key) continue;
    std::size_t slot = slot_of(old_keys[i], shift_);
    while (keys_[slot] != empty_key) slot = (slot + 1) & mask;
    keys_[slot] = old_keys[i];
    values_[slot] = old_values[i];
  }
}

double bounce_integral_lambda_over_b_squared(field_along_line& line_field, double eta) {
  // The same arithmetic as lambda_over_b_squared, on the remembered B.
  auto integrand = [&line_field, eta](double phi) {
    const double b = line_field.B(phi);
    const double lambda_squared = calc_lambda_squared(b, eta);
    return std::sqrt(lambda_squared) / (b * b);
  };
  const fieldline_t& line = line_field.fieldline();
  return integrate_1d_substituted(integrand, line.phi_max[0], line.phi_max[1]);
}

}  // namespace quor
