#include "shaing_callen/shaing_callen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "fieldline/fieldline_integrands.h"
#include "shaing_callen/shaing_callen_integration.h"
#include "shaing_callen/shaing_callen_wrappers.h"
#include "utils/fourier.h"
#include "utils/fpenv.h"
#include "utils/integrate.h"
#include "utils/stop.h"

namespace quor {

namespace {

// The fewest points calc_periodic_dydx accepts. Central differences exist
// for three points, but with three lines each derivative is just the
// difference of the other two, which says nothing about a smooth variation
// over the label; four is the least that the message promises.
constexpr std::size_t min_periodic_points = 4;

// Bounce integrals of every line (outer index) for every eta (inner index).
struct bounce_table {
  std::size_t n_eta = 0;
  std::vector<double> values;  // n_lines * n_eta
  std::span<const double> line(std::size_t i) const {
    return std::span<const double>(values).subspan(i * n_eta, n_eta);
  }
};

bounce_table calc_bounce_table(const field_t& field, const flock_of_fieldlines_t& flock,
                               std::span<const double> eta) {
  bounce_table table;
  table.n_eta = eta.size();
  table.values.reserve(flock.fieldlines.size() * eta.size());
  for (const auto& line : flock.fieldlines) {
    const std::vector<double> integrals = calc_avg_lambda_over_b_squared(field, line, eta);
    table.values.insert(table.values.end(), integrals.begin(), integrals.end());
  }
  return table;
}

// W: the common denominator of the averages.
double sum_one_over_b_squared(const flock_of_fieldlines_t& flock) {
  double w = 0.0;
  for (const auto& line : flock.fieldlines) w += line.integral_one_over_b_squared;
  return w;
}

// <B^2> / <lambda> from the bounce integrals of all lines.
std::vector<double> b_squared_over_lambda_from(const flock_of_fieldlines_t& flock,
                                               const bounce_table& table) {
  const std::size_t n_eta = table.n_eta;
  std::vector<double> avg_lambda_over_b_squared(n_eta, 0.0);
  double total_length = 0.0;
  for (std::size_t i = 0; i < flock.fieldlines.size(); ++i) {
    const std::span<const double> integrals = table.line(i);
    for (std::size_t k = 0; k < n_eta; ++k) avg_lambda_over_b_squared[k] += integrals[k];
    const auto& line = flock.fieldlines[i];
    total_length += line.phi_max[1] - line.phi_max[0];
  }
  for (double v : avg_lambda_over_b_squared) {
    if (v <= 0.0) {
      print_line("Error in calc_avg_B_squared_over_avg_lambda: average lambda/B^2 is not positiv");
      std::string values = "avg_lambda_over_B_squared:";
      for (double a : avg_lambda_over_b_squared) values += " " + format_real(a);
      print_line(values);
      stop_after_output();
    }
  }
  std::vector<double> values(n_eta);
  for (std::size_t k = 0; k < n_eta; ++k) values[k] = total_length / avg_lambda_over_b_squared[k];
  return values;
}

// dphi_1/dxi_0 of every line: the slope M / nfp plus the periodic derivative
// of phi_1 - slope * xi_0 over the labels.
std::vector<double> dphimax_dxi0(const flock_of_fieldlines_t& flock) {
  const std::size_t n = flock.fieldlines.size();
  const double slope = flock.m_pol / flock.nfp;
  std::vector<double> xi(n), a(n);
  for (std::size_t i = 0; i < n; ++i) {
    xi[i] = flock.fieldlines[i].xi_0;
    a[i] = flock.fieldlines[i].phi_max[0] - slope * xi[i];
  }
  std::vector<double> d = calc_periodic_dydx(xi, a);
  for (double& v : d) v += slope;
  return d;
}

// <(lambda / lambda_max) dphi_1/dxi_0> for every eta. line_integrals(i)
// gives the bounce integrals of line i for every eta; it is asked for after
// lambda_max of that line has been checked.
template <class LineIntegrals>
std::vector<double> normalized_lambda_dphimax_dxi0_of(const flock_of_fieldlines_t& flock,
                                                      std::span<const double> eta,
                                                      LineIntegrals&& line_integrals) {
  const std::vector<double> dphi = dphimax_dxi0(flock);
  const std::size_t n_eta = eta.size();
  std::vector<double> values(n_eta, 0.0);
  std::vector<double> lambda_max(n_eta);
  for (std::size_t i = 0; i < flock.fieldlines.size(); ++i) {
    const double b_max = flock.fieldlines[i].b_max[0];
    for (std::size_t k = 0; k < n_eta; ++k) {
      lambda_max[k] = std::sqrt(calc_lambda_squared(b_max, eta[k]));
    }
    const auto integrals = line_integrals(i);
    for (std::size_t k = 0; k < n_eta; ++k) {
      values[k] += integrals[k] * dphi[i] / lambda_max[k];
    }
  }
  const double w = sum_one_over_b_squared(flock);
  for (double& v : values) v /= w;
  return values;
}

// The bounce integrals of every line by a fixed rule (`finer` for those that
// fail its check, see calc_bounce_integrals_fixed_rule).
bounce_table calc_bounce_table_fixed_rule(const field_t& field, const flock_of_fieldlines_t& flock,
                                          std::span<const double> eta, const quadrature_rule& rule,
                                          const quadrature_rule& check, double tolerance,
                                          const quadrature_rule& finer) {
  bounce_table table;
  table.n_eta = eta.size();
  table.values.resize(flock.fieldlines.size() * eta.size());
  for (std::size_t i = 0; i < flock.fieldlines.size(); ++i) {
    calc_bounce_integrals_fixed_rule(
        field, flock.fieldlines[i], eta, rule, check, tolerance,
        std::span<double>(table.values).subspan(i * table.n_eta, table.n_eta), &finer);
  }
  return table;
}

// f_t = 1 - 3/4 int_0^eta_b eta <B^2>/<sqrt(1 - eta B)> d eta from the ratio
// on the grid.
double trapped_fraction_from(std::span<const double> eta_grid, std::span<const double> ratio) {
  std::vector<double> integrand(eta_grid.size());
  for (std::size_t k = 0; k < eta_grid.size(); ++k) integrand[k] = eta_grid[k] * ratio[k];
  return 1.0 - 0.75 * integrate_over_eta_grid(eta_grid, integrand);
}

// The non-omnigenous remainder from the bounce integrals on the grid and the
// ratio <B^2>/<sqrt(1 - eta B)> they give.
double remainder_from(const flock_of_fieldlines_t& flock, const field_t& field,
                      std::span<const double> eta_grid, const bounce_table& table,
                      std::span<const double> ratio, double dr_datheta) {
  const std::vector<double> c = normalized_lambda_dphimax_dxi0_of(
      flock, eta_grid, [&](std::size_t i) { return table.line(i); });
  std::vector<double> integrand(eta_grid.size());
  for (std::size_t k = 0; k < eta_grid.size(); ++k) {
    integrand[k] = c[k] * ratio[k] * eta_grid[k];
  }
  const double a = calc_avg_normalized_b_squared_dphimax_dxi0(flock);
  const double g = integrate_over_eta_grid(eta_grid, integrand);
  const covariant_components b = field.get_covariant_components();
  const double iota = flock.iota;
  return -(a - 0.75 * g) * flock.nfp / (flock.m_pol * iota - flock.n_tor) *
         (iota * b.B_theta + b.B_phi) * dr_datheta;
}

}  // namespace

std::vector<double> calc_periodic_dydx(std::span<const double> x, std::span<const double> y) {
  check_is_equidistant(x);
  check_has_correct_endpoints(x);
  const std::size_t n = x.size();
  if (n < min_periodic_points) {
    print_line("calc_periodic_dydx needs n > 3 points!");
    print_line("provided n: " + format_int(static_cast<std::int64_t>(n)));
    stop_after_output();
  }
  if (y.size() != n) {
    print_and_stop("Error in calc_periodic_dydx: x and y need to have same length!");
  }
  const double h = x[1] - x[0];
  std::vector<double> dydx(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double before = i == 0 ? y[n - 1] : y[i - 1];
    const double after = i + 1 == n ? y[0] : y[i + 1];
    dydx[i] = (after - before) * 0.5 / h;
  }
  return dydx;
}

std::vector<double> calc_avg_lambda_over_b_squared(const field_t& field,
                                                   const fieldline_t& fieldline,
                                                   std::span<const double> eta) {
  fp_env_guard fp_guard;
  bounce_integrals_along_line integrals(field, fieldline);
  std::vector<double> values(eta.size());
  for (std::size_t k = 0; k < eta.size(); ++k) {
    values[k] = integrals.integrate(eta[k]);
  }
  return values;
}

std::vector<double> calc_avg_b_squared_over_avg_lambda(const field_t& field,
                                                       const flock_of_fieldlines_t& flock,
                                                       std::span<const double> eta) {
  return b_squared_over_lambda_from(flock, calc_bounce_table(field, flock, eta));
}

std::vector<double> calc_avg_normalized_lambda_dphimax_dxi0(const field_t& field,
                                                            const flock_of_fieldlines_t& flock,
                                                            std::span<const double> eta) {
  // Line by line: lambda_max of the line is checked before its bounce integrals.
  return normalized_lambda_dphimax_dxi0_of(flock, eta, [&](std::size_t i) {
    return calc_avg_lambda_over_b_squared(field, flock.fieldlines[i], eta);
  });
}

double calc_avg_normalized_b_squared_dphimax_dxi0(const flock_of_fieldlines_t& flock) {
  const std::vector<double> dphi = dphimax_dxi0(flock);
  double sum = 0.0;
  for (std::size_t i = 0; i < flock.fieldlines.size(); ++i) {
    const auto& line = flock.fieldlines[i];
    const double length = line.phi_max[1] - line.phi_max[0];
    sum += length * dphi[i] / (line.b_max[0] * line.b_max[0]);
  }
  return sum / sum_one_over_b_squared(flock);
}

double calc_trapped_fraction(const flock_of_fieldlines_t& flock, const field_t& field,
                             std::int32_t n_eta) {
  fp_env_guard fp_guard;
  const std::vector<double> eta_grid = get_eta_integration_grid(flock.eta_b, n_eta);
  // A grid that integrate_over_eta_grid would refuse is refused before the
  // lines x eta bounce integrals, not after them.
  check_eta_integration_grid(eta_grid);
  const std::vector<double> ratio = calc_avg_b_squared_over_avg_lambda(field, flock, eta_grid);
  return trapped_fraction_from(eta_grid, ratio);
}

double calc_lambda_lc(const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta,
                      double dr_datheta) {
  fp_env_guard fp_guard;
  const double f_t = calc_trapped_fraction(flock, field, n_eta);
  return lambda_lc_of_trapped_fraction(flock, field, f_t, dr_datheta);
}

double lambda_lc_of_trapped_fraction(const flock_of_fieldlines_t& flock, const field_t& field,
                                     double f_t, double dr_datheta) {
  const covariant_components b = field.get_covariant_components();
  const double m = flock.m_pol, n = flock.n_tor;
  return (b.B_phi * m + b.B_theta * n) / (m * flock.iota - n) * dr_datheta * f_t;
}

double get_non_omnigenous_remainder(const flock_of_fieldlines_t& flock, const field_t& field,
                                    std::int32_t n_eta, double dr_datheta) {
  fp_env_guard fp_guard;
  const std::vector<double> eta_grid = get_eta_integration_grid(flock.eta_b, n_eta);
  check_eta_integration_grid(eta_grid);

  // Both averages over eta rest on the same bounce integrals: one pass.
  const bounce_table table = calc_bounce_table(field, flock, eta_grid);
  const std::vector<double> ratio = b_squared_over_lambda_from(flock, table);
  return remainder_from(flock, field, eta_grid, table, ratio, dr_datheta);
}

trapped_fraction_and_remainder calc_trapped_fraction_and_remainder_fixed_rule(
    const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta, double dr_datheta,
    std::int32_t nodes_per_half, double tolerance) {
  fp_env_guard fp_guard;
  const std::vector<double> eta_grid = get_eta_integration_grid(flock.eta_b, n_eta);
  check_eta_integration_grid(eta_grid);
  const quadrature_rule rule = gauss_legendre_rule(nodes_per_half);
  const quadrature_rule check = gauss_legendre_rule(std::max(nodes_per_half / 2, 1));
  const quadrature_rule finer = gauss_legendre_rule(2 * nodes_per_half);
  const bounce_table table =
      calc_bounce_table_fixed_rule(field, flock, eta_grid, rule, check, tolerance, finer);
  const std::vector<double> ratio = b_squared_over_lambda_from(flock, table);
  return {trapped_fraction_from(eta_grid, ratio),
          remainder_from(flock, field, eta_grid, table, ratio, dr_datheta)};
}

}  // namespace quor
