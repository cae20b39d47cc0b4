#include "shaing_callen/shaing_callen_integration.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "utils/constants.h"
#include "utils/integrate.h"
#include "utils/stop.h"
#include "utils/utils.h"

namespace quor {

namespace {

// The tolerance of a negative first grid point, relative to eta_b.
constexpr double negative_eta_rtol = single_1e_15;

constexpr std::string_view eta_grid_error = "Error in integrate_over_eta_grid: ";

[[noreturn]] void eta_grid_stop(std::string_view text) {
  print_line(std::string(eta_grid_error) + std::string(text));
  stop_after_output();
}

}  // namespace

std::vector<double> get_eta_integration_grid(double eta_b, std::int32_t n_eta) {
  // n_eta + 1 in 64 bits: the largest n_eta must not wrap into a small count.
  const std::int64_t n_t = static_cast<std::int64_t>(n_eta) + 1;
  const std::vector<double> t =
      linspace(std::pow(eta_b, 0.25), 0.0, n_t > 2147483647 ? 2147483647 : static_cast<int>(n_t));
  const std::size_t n = t.size() - 1;
  std::vector<double> eta(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t2 = t[i] * t[i];
    eta[i] = eta_b - t2 * t2;
  }
  return eta;
}

double check_eta_integration_grid(std::span<const double> eta_grid) {
  const std::size_t n = eta_grid.size();
  if (n < 2) eta_grid_stop("need at least 2 eta points.");

  const double big_n = static_cast<double>(n);
  const double big_n4 = std::pow(big_n, 4.0);
  const double eta_b = big_n4 / (big_n4 - 1.0) * eta_grid[n - 1];

  // Largest grid value, NaN entries ignored.
  double max_eta = std::nan("");
  for (double e : eta_grid) {
    if (std::isnan(e)) continue;
    if (std::isnan(max_eta) || e > max_eta) max_eta = e;
  }
  // A grid point above eta_b would get the power of a negative number as its
  // weight. A point equal to it gets weight 0, which is also the rounding of
  // its true weight: on a grid of n points the last one lies eta_b n^-4 below
  // eta_b, and from n of about 10^4 on that gap and the factor
  // n^4 / (n^4 - 1) both round away, so eta_b and the last point coincide.
  if (eta_b < max_eta) {
    print_line(std::string(eta_grid_error) + "reconstructed eta_b not larger than all eta_grid.");
    print_line("eta_b = " + format_real(eta_b) + ", max(eta_grid) = " + format_real(max_eta));
    stop_after_output();
  }
  if (eta_b <= 0.0) {
    print_line(std::string(eta_grid_error) + "reconstructed eta_b must be postitiv.");
    print_values("eta_b =", {eta_b});
    stop_after_output();
  }
  const double lowest_allowed = -(eta_b * negative_eta_rtol);
  for (double e : eta_grid) {
    if (e < lowest_allowed) {
      print_line(std::string(eta_grid_error) + "eta_grid must be non-negativ.");
      std::string line = "eta_grid =";
      for (double v : eta_grid) line += " " + format_real(v);
      print_line(line);
      stop_after_output();
    }
  }
  return eta_b;
}

double integrate_over_eta_grid(std::span<const double> eta_grid,
                               std::span<const double> integrand) {
  const std::size_t n = eta_grid.size();
  if (n < 2) eta_grid_stop("need at least 2 eta points.");
  if (integrand.size() != n) eta_grid_stop("size mismatch between eta_grid and integrand.");
  const double eta_b = check_eta_integration_grid(eta_grid);

  // Weights of the trapezoidal rule in t: d eta = 4 t^3 dt.
  double sum = 0.0;
  double first_term = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double w = 4.0 * std::pow(eta_b - eta_grid[k], 0.75);
    const double term = integrand[k] * w;
    if (k == 0) first_term = term;
    sum += term;
  }
  return std::pow(eta_b, 0.25) / static_cast<double>(n) * (sum - 0.5 * first_term);
}

std::vector<double> get_phi_integration_grid(const fieldline_t& fieldline, std::int32_t n_phi) {
  const std::vector<double> t = linspace(0.0, pi, n_phi);
  const double phi1 = fieldline.phi_max[0];
  const double phi2 = fieldline.phi_max[1];
  std::vector<double> phi(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    phi[i] = std::cos(t[i]) * (phi1 - phi2) / 2.0 + (phi1 + phi2) / 2.0;
  }
  // cos(0) = 1 and cos(pi) = -1 land on the maxima up to rounding of the
  // half-sum; pin them so the grid starts and ends on them exactly.
  phi.front() = phi1;
  phi.back() = phi2;
  return phi;
}

double integrate_over_phi_grid(std::span<const double> phi_grid,
                               std::span<const double> integrand) {
  const std::size_t n = phi_grid.size();
  const std::vector<double> t = linspace(0.0, pi, static_cast<int>(n));
  // A integrand of another length is refused by the trapezoidal sum.
  if (integrand.size() != n) return sum_trapez_1d(t, integrand);
  const double h = (phi_grid[0] - phi_grid[n - 1]) * 0.5;
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = integrand[i] * (-std::sin(t[i]) * h);
  return sum_trapez_1d(t, y);
}

}  // namespace quor
