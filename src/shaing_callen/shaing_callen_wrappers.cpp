#include "shaing_callen/shaing_callen_wrappers.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "fieldline/fieldline_integrands.h"
#include "utils/integrate.h"
#include "utils/stop.h"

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

namespace {

// sum_j w_j 2 t_j / B_j^2 sqrt(1 - eta_k B_j) over both halves of a line for
// every eta_k, B evaluated at the rule's nodes.
void sum_fixed_rule(const field_t& field, const fieldline_t& fieldline, std::span<const double> eta,
                    const quadrature_rule& rule, std::span<double> out) {
  const double a = fieldline.phi_max[0];
  const double b = fieldline.phi_max[1];
  const double h = std::sqrt((b - a) * 0.5);
  const std::size_t n = rule.nodes.size();
  // B at the nodes of both halves, and the factor h w 2t / B^2 of each node.
  std::vector<double> b_node(2 * n), factor(2 * n);
  for (std::size_t j = 0; j < n; ++j) {
    const double t = h * rule.nodes[j];
    const double phi_lower = a + t * t;
    const double phi_upper = b - t * t;
    b_node[j] = field.compute_B_mod(fieldline.get_theta_scalar(phi_lower), phi_lower);
    b_node[n + j] = field.compute_B_mod(fieldline.get_theta_scalar(phi_upper), phi_upper);
    const double jacobian = h * rule.weights[j] * 2.0 * t;
    factor[j] = jacobian / (b_node[j] * b_node[j]);
    factor[n + j] = jacobian / (b_node[n + j] * b_node[n + j]);
  }
  std::fill(out.begin(), out.end(), 0.0);
  const std::size_t n_eta = eta.size();
  const double* e = eta.data();
  double* sum = out.data();
  for (std::size_t j = 0; j < 2 * n; ++j) {
    const double b_j = b_node[j];
    const double c_j = factor[j];
    bool any_negative = false;
    for (std::size_t k = 0; k < n_eta; ++k) any_negative |= 1.0 - b_j * e[k] < 0.0;
    if (any_negative) {
      // reported and stopped by the integrand's own check
      for (std::size_t k = 0; k < n_eta; ++k) calc_lambda_squared(b_j, e[k]);
    }
    // independent over eta: vector instructions, the same rounding as scalar
    for (std::size_t k = 0; k < n_eta; ++k) sum[k] += c_j * std::sqrt(1.0 - b_j * e[k]);
  }
}

}  // namespace

void calc_bounce_integrals_fixed_rule(const field_t& field, const fieldline_t& fieldline,
                                      std::span<const double> eta, const quadrature_rule& rule,
                                      const quadrature_rule& check, double tolerance,
                                      std::span<double> out, const quadrature_rule* finer) {
  if (fieldline.phi_max[1] < fieldline.phi_max[0]) {
    print_line("Error in calc_bounce_integrals_fixed_rule: phi_max(2) < phi_max(1)");
    print_values("phi_max =", {fieldline.phi_max[0], fieldline.phi_max[1]});
    stop_after_output();
  }
  sum_fixed_rule(field, fieldline, eta, rule, out);
  std::vector<double> coarse(eta.size());
  sum_fixed_rule(field, fieldline, eta, check, coarse);
  auto agrees = [tolerance](double value, double other) {
    return std::abs(value - other) <= tolerance * std::abs(value);
  };
  std::vector<std::size_t> failed;
  for (std::size_t k = 0; k < eta.size(); ++k) {
    if (!agrees(out[k], coarse[k])) failed.push_back(k);
  }
  if (failed.empty()) return;
  // The integrals that failed the check, by the finer rule where it agrees
  // with `rule` as `rule` did not with `check`: one set of B at its nodes for
  // all of them, instead of an adaptive quadrature each.
  std::vector<std::size_t> adaptive_left;
  if (finer == nullptr) {
    adaptive_left = std::move(failed);
  } else {
    std::vector<double> eta_failed(failed.size()), fine(failed.size());
    for (std::size_t j = 0; j < failed.size(); ++j) eta_failed[j] = eta[failed[j]];
    sum_fixed_rule(field, fieldline, eta_failed, *finer, fine);
    for (std::size_t j = 0; j < failed.size(); ++j) {
      if (agrees(fine[j], out[failed[j]])) {
        out[failed[j]] = fine[j];
      } else {
        adaptive_left.push_back(failed[j]);
      }
    }
  }
  std::optional<bounce_integrals_along_line> adaptive;
  for (std::size_t k : adaptive_left) {
    if (!adaptive) adaptive.emplace(field, fieldline);
    out[k] = adaptive->integrate(eta[k]);
  }
}

}  // namespace quor
