#include "fieldline/fieldline_integrals.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fieldline/fieldline_integrands.h"
#include "utils/fpenv.h"
#include "utils/integrate.h"

namespace quor {

namespace {

// B at the nodes of one integration along the line, for reuse by later
// integrations over the same interval. The adaptive quadrature samples the
// same nodes in the same order for as long as its subdivision agrees between
// two integrands (always on the first pass), so the next recorded node is
// tried first; otherwise the node is looked up among all recorded ones, and
// B is computed afresh for a node never seen. A reused B is the value
// compute_B_mod returned at exactly that (theta(phi), phi) (nodes compare
// bit for bit), so the integrals are the same as with every integrand
// evaluating B itself.
class node_record {
 public:
  node_record(const field_t& field, const fieldline_t& line) : field_(field), line_(line) {}

  // B at phi, recorded.
  double record(double phi) {
    const double B = evaluate(phi);
    nodes_.push_back({key(phi), B});
    return B;
  }

  // Start replaying from the first recorded node.
  void rewind() { cursor_ = 0; }

  // B at phi, from the record when phi was recorded.
  double replay(double phi) {
    const std::uint64_t k = key(phi);
    if (cursor_ < nodes_.size() && nodes_[cursor_].key == k) return nodes_[cursor_++].B;
    if (sorted_.empty() && !nodes_.empty()) {
      sorted_ = nodes_;
      std::sort(sorted_.begin(), sorted_.end(),
                [](const node& x, const node& y) { return x.key < y.key; });
    }
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), k,
                                     [](const node& x, std::uint64_t v) { return x.key < v; });
    if (it != sorted_.end() && it->key == k) return it->B;
    return evaluate(phi);
  }

 private:
  struct node {
    std::uint64_t key;  // the bits of phi
    double B;
  };
  static std::uint64_t key(double phi) { return std::bit_cast<std::uint64_t>(phi); }
  double evaluate(double phi) const {
    return field_.compute_B_mod(line_.get_theta_scalar(phi), phi);
  }

  const field_t& field_;
  const fieldline_t& line_;
  std::vector<node> nodes_;   // in the order recorded
  std::vector<node> sorted_;  // by key, built at the first out-of-order node
  std::size_t cursor_ = 0;
};

}  // namespace

void calc_fieldline_integrals(const field_t& field, fieldline_t& fieldline) {
  const fp_env_guard fp_env;
  const fieldline_t& line = fieldline;
  const double a = line.phi_max[0];
  const double b = line.phi_max[1];
  const double eta = line.eta_b;

  const double radial_drift = integrate_1d_substituted(
      [&](double phi) { return local_radial_drift(field, line.get_theta_scalar(phi), phi, eta); },
      a, b);

  // The other three integrands need B alone at the same points.
  node_record nodes(field, line);
  const double lambda_b = integrate_1d_substituted(
      [&](double phi) {
        const double B = nodes.record(phi);
        return std::sqrt(calc_lambda_squared(B, eta)) / (B * B);
      },
      a, b);
  nodes.rewind();
  const double one_over_b_squared = integrate_1d_substituted(
      [&](double phi) {
        const double B = nodes.replay(phi);
        return 1.0 / (B * B);
      },
      a, b);
  nodes.rewind();
  const double nabla_s = integrate_1d_substituted(
      [&](double phi) {
        const double B = nodes.replay(phi);
        return field.compute_nabla_s(line.get_theta_scalar(phi), phi) / (B * B);
      },
      a, b);

  fieldline.radial_drift = radial_drift;
  fieldline.integral_lambda_b_over_b_squared = lambda_b;
  fieldline.integral_one_over_b_squared = one_over_b_squared;
  fieldline.integral_nabla_s_over_b_squared = nabla_s;
}

}  // namespace quor
