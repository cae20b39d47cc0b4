#include "field/fourier_field.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "utils/allocate.h"
#include "utils/constants.h"
#include "utils/stop.h"

namespace quor {

namespace {

// The periodic order-5 spline needs at least six samples per period.
constexpr std::int32_t min_grid_for_quintic = 6;

void require_initialized(const fourier_field_t& field, const char* message) {
  if (!field.initialized) stop_with_message(message);
}

enum class synthesis { mode_by_mode, separable };

void init_sampled(fourier_field_t& self, std::span<const std::int32_t> m,
                  std::span<const std::int32_t> n, std::span<const double> b_mn,
                  std::span<const double> b_mn_sin, double b_theta_covariant,
                  double b_phi_covariant, std::optional<std::int32_t> nfp,
                  std::optional<std::int32_t> n_grid, synthesis how);

// The samples y[i + N j] of sum_k b_mn(k) cos(p_k) + b_mn_sin(k) sin(p_k),
// p_k = m(k) theta_i - n(k) nfp phi_j, by the angle-sum formula: with
// a = m theta and c = n nfp phi,
//   b cos(a - c) + s sin(a - c) = cos a (b cos c - s sin c) + sin a (b sin c + s cos c),
// so the modes of one m are first gathered into C_m(phi_j) and S_m(phi_j)
// (K N sines and cosines), then y = sum_m C_m cos(m theta) + S_m sin(m theta)
// (distinct m times N^2 multiply-adds) instead of K N^2 cosines. The samples
// differ from the mode-by-mode sum by rounding only (a few ulps of sum |b|).
void synthesise_separable(std::span<const std::int32_t> m, std::span<const std::int32_t> n,
                          std::span<const double> b_mn, std::span<const double> b_mn_sin,
                          double nfp_real, const std::vector<double>& theta,
                          const std::vector<double>& phi, std::vector<double>& y) {
  const std::size_t N = theta.size();
  const std::size_t K = b_mn.size();
  std::vector<std::int32_t> ms(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(K));
  std::sort(ms.begin(), ms.end());
  ms.erase(std::unique(ms.begin(), ms.end()), ms.end());
  const std::size_t M = ms.size();
  std::vector<double> c(M * N, 0.0), s(M * N, 0.0);  // C_m(phi_j), S_m(phi_j) at [row m][j]
  for (std::size_t k = 0; k < K; ++k) {
    const std::size_t row =
        static_cast<std::size_t>(std::lower_bound(ms.begin(), ms.end(), m[k]) - ms.begin());
    const double b = b_mn[k];
    const double bs = b_mn_sin.empty() ? 0.0 : b_mn_sin[k];
    const double nn = static_cast<double>(n[k]) * nfp_real;
    for (std::size_t j = 0; j < N; ++j) {
      const double angle = nn * phi[j];
      const double cos_c = std::cos(angle);
      const double sin_c = std::sin(angle);
      c[row * N + j] += b * cos_c - bs * sin_c;
      s[row * N + j] += b * sin_c + bs * cos_c;
    }
  }
  std::vector<double> cos_a(N), sin_a(N);
  for (std::size_t row = 0; row < M; ++row) {
    const double mm = static_cast<double>(ms[row]);
    for (std::size_t i = 0; i < N; ++i) {
      cos_a[i] = std::cos(mm * theta[i]);
      sin_a[i] = std::sin(mm * theta[i]);
    }
    for (std::size_t j = 0; j < N; ++j) {
      const double cj = c[row * N + j];
      const double sj = s[row * N + j];
      double* out = y.data() + N * j;
      for (std::size_t i = 0; i < N; ++i) out[i] += cj * cos_a[i] + sj * sin_a[i];
    }
  }
}

}  // namespace

B_and_gradient fourier_field_t::compute_B_and_dB_dx(double theta, double phi) const {
  require_initialized(*this, "compute_B_and_dB_dx: fourier_field_t not initialized");
  // B goes straight into the returned record, without a copy on its way.
  B_and_gradient result;
  std::array<double, 2> dB;
  evaluate_splines_2d_der(spline, {theta, phi}, result.B, dB);
  result.dB_dx = {0.0, dB[0], dB[1]};
  return result;
}

double fourier_field_t::compute_B_mod(double theta, double phi) const {
  require_initialized(*this, "compute_B_and_dB_dx: fourier_field_t not initialized");
  // The value alone: the bits of compute_B_and_dB_dx's B, without the
  // gradient's share of the work.
  return evaluate_splines_2d(spline, {theta, phi});
}

B_sqrtg_and_gradient fourier_field_t::compute_B_sqrtg_dB_dx(double, double) const {
  require_initialized(*this, "compute_B_sqrtg_dB_dx: fourier_field_t not initialized");
  print_and_stop(
      "fourier_field_t does not provide sqrtg. Use compute_B_mod or compute_B_and_dB_dx "
      "instead!");
}

double fourier_field_t::rel_accuracy_B() const {
  const double x = static_cast<double>(mn_max) / static_cast<double>(n_grid);
  const double cube = x * x * x;
  return cube * cube;
}

covariant_components fourier_field_t::get_covariant_components() const {
  require_initialized(*this, "get_covariant_components: fourier_field_t not initialized");
  return {b_theta_covariant, b_phi_covariant};
}

double fourier_field_t::compute_nabla_s(double, double) const {
  require_initialized(*this, "compute_nabla_s: fourier_field_t not initialized");
  return 1.0;
}

std::unique_ptr<field_t> fourier_field_t::clone() const {
  return std::make_unique<fourier_field_t>(*this);
}

void fourier_field_t::finalise() { destroy_splines_2d(spline); }

void fourier_field_init(fourier_field_t& self, std::span<const std::int32_t> m,
                        std::span<const std::int32_t> n, std::span<const double> b_mn,
                        double b_theta_covariant, double b_phi_covariant,
                        std::optional<std::int32_t> nfp, std::optional<std::int32_t> n_grid) {
  fourier_field_init_with_sines(self, m, n, b_mn, {}, b_theta_covariant, b_phi_covariant, nfp,
                                n_grid);
}

void fourier_field_init_with_sines(fourier_field_t& self, std::span<const std::int32_t> m,
                                   std::span<const std::int32_t> n, std::span<const double> b_mn,
                                   std::span<const double> b_mn_sin, double b_theta_covariant,
                                   double b_phi_covariant, std::optional<std::int32_t> nfp,
                                   std::optional<std::int32_t> n_grid) {
  init_sampled(self, m, n, b_mn, b_mn_sin, b_theta_covariant, b_phi_covariant, nfp, n_grid,
               synthesis::mode_by_mode);
}

void fourier_field_init_separable(fourier_field_t& self, std::span<const std::int32_t> m,
                                  std::span<const std::int32_t> n, std::span<const double> b_mn,
                                  std::span<const double> b_mn_sin, double b_theta_covariant,
                                  double b_phi_covariant, std::optional<std::int32_t> nfp,
                                  std::optional<std::int32_t> n_grid) {
  init_sampled(self, m, n, b_mn, b_mn_sin, b_theta_covariant, b_phi_covariant, nfp, n_grid,
               synthesis::separable);
}

namespace {

void init_sampled(fourier_field_t& self, std::span<const std::int32_t> m,
                  std::span<const std::int32_t> n, std::span<const double> b_mn,
                  std::span<const double> b_mn_sin, double b_theta_covariant,
                  double b_phi_covariant, std::optional<std::int32_t> nfp,
                  std::optional<std::int32_t> n_grid, synthesis how) {
  if (!b_mn_sin.empty() && b_mn_sin.size() != b_mn.size())
    stop_with_message("fourier_field_init: b_mn_sin must hold as many entries as b_mn");
  // The synthesis reads m(k) and n(k) for every amplitude b_mn(k).
  if (m.size() < b_mn.size() || n.size() < b_mn.size())
    stop_with_message("fourier_field_init: m and n must hold at least as many entries as b_mn");

  self.b_theta_covariant = b_theta_covariant;
  self.b_phi_covariant = b_phi_covariant;

  if (nfp && *nfp < 1) print_and_stop("Error: nfp must be positive!");
  self.nfp = nfp ? static_cast<double>(*nfp) : 1.0;

  if (n_grid && *n_grid < 2) print_and_stop("Error: n_grid must be at least 2!");
  if (n_grid && *n_grid < min_grid_for_quintic)
    print_and_stop("Error: n_grid must be at least 6 for the order-5 periodic spline!");
  self.n_grid = n_grid ? *n_grid : 200;
  const int N = self.n_grid;

  // Largest absolute mode number; the running maximum starts at the smallest
  // int32, so empty lists leave it there. |INT32_MIN| saturates.
  std::int64_t mn_max = std::numeric_limits<std::int32_t>::min();
  for (std::int32_t v : m) mn_max = std::max<std::int64_t>(mn_max, std::llabs(v));
  for (std::int32_t v : n) mn_max = std::max<std::int64_t>(mn_max, std::llabs(v));
  self.mn_max = static_cast<std::int32_t>(
      std::min<std::int64_t>(mn_max, std::numeric_limits<std::int32_t>::max()));

  // Angular grids including both ends of each period.
  const double nfp_real = self.nfp;
  const double theta_step = two_pi / (N - 1);
  const double phi_step = (two_pi / nfp_real) / (N - 1);
  // Exhausted memory ends the process with "Error allocating <bytes> bytes".
  // The sample table first: it is the large one.
  std::vector<double> theta, phi, y;
  allocate_zeroed(y, {N, N}, allocation_failure::here());
  allocate_zeroed(theta, {N}, allocation_failure::here());
  allocate_zeroed(phi, {N}, allocation_failure::here());
  for (int i = 0; i < N; ++i) {
    theta[i] = static_cast<double>(i) * theta_step;
    phi[i] = static_cast<double>(i) * phi_step;
  }

  if (how == synthesis::separable) {
    synthesise_separable(m, n, b_mn, b_mn_sin, nfp_real, theta, phi, y);
  } else {
    // Synthesis, theta fastest, modes summed in input order (the sine part of
    // a mode right after its cosine part).
    const std::size_t K = b_mn.size();
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < N; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < K; ++k) {
          const double phase =
              static_cast<double>(m[k]) * theta[i] - static_cast<double>(n[k]) * nfp_real * phi[j];
          sum += b_mn[k] * std::cos(phase);
          if (!b_mn_sin.empty()) sum += b_mn_sin[k] * std::sin(phase);
        }
        y[static_cast<std::size_t>(i) + static_cast<std::size_t>(N) * j] = sum;
      }
    }
  }

  construct_splines_2d({0.0, 0.0}, {two_pi, two_pi / nfp_real}, y, {N, N}, {5, 5}, {true, true},
                       self.spline);
  self.initialized = true;
}

}  // namespace

}  // namespace quor
