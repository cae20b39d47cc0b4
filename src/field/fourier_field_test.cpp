#include "field/fourier_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "expect_stop.h"
#include "field/fourier_surface_field.h"
#include "utils/constants.h"

namespace quor {
namespace {

// A spectrum that exercises the grouping by m: several modes per m, negative
// m and n, a repeated (m, n), the modes out of order, sine parts, and a mode
// list longer than the amplitudes (the extra entries are not modes).
struct spectrum {
  std::vector<std::int32_t> m{0, 2, 1, 0, 1, 2, -1, 1, 3, 7};
  std::vector<std::int32_t> n{0, -1, 1, 2, 0, 3, 2, 1, -2, 9};
  std::vector<double> cos{1.0, 0.03, -0.08, 0.01, 0.05, -0.004, 0.002, 0.01, 0.0007};
  std::vector<double> sin{0.0, -0.002, 0.01, 0.003, -0.02, 0.001, 0.0, 0.004, -0.0003};
  double sum_abs() const {
    double total = 0.0;
    for (std::size_t k = 0; k < cos.size(); ++k) total += std::fabs(cos[k]) + std::fabs(sin[k]);
    return total;
  }
};

constexpr std::int32_t nfp = 4;
constexpr std::int32_t n_grid = 40;

double series(const spectrum& sp, double theta, double phi) {
  double sum = 0.0;
  for (std::size_t k = 0; k < sp.cos.size(); ++k) {
    const double phase = sp.m[k] * theta - sp.n[k] * nfp * phi;
    sum += sp.cos[k] * std::cos(phase) + sp.sin[k] * std::sin(phase);
  }
  return sum;
}

TEST(FourierFieldSeparable, SamplesAreTheSeriesToRounding) {
  const spectrum sp;
  fourier_field_t separable, by_mode;
  fourier_field_init_separable(separable, sp.m, sp.n, sp.cos, sp.sin, 0.3, 1.2, nfp, n_grid);
  fourier_field_init_with_sines(by_mode, sp.m, sp.n, sp.cos, sp.sin, 0.3, 1.2, nfp, n_grid);
  const double rounding = 16.0 * 2.2e-16 * sp.sum_abs();
  // On the grid the spline passes through the samples.
  for (int j = 0; j < n_grid; j += 3) {
    for (int i = 0; i < n_grid; i += 3) {
      const double theta = i * two_pi / (n_grid - 1);
      const double phi = j * (two_pi / nfp) / (n_grid - 1);
      EXPECT_NEAR(separable.compute_B_mod(theta, phi), series(sp, theta, phi), rounding)
          << "theta " << theta << " phi " << phi;
    }
  }
  // Between the nodes both fields are the same spline of samples equal to
  // rounding, with the same metadata.
  for (int k = 0; k < 200; ++k) {
    const double theta = 0.37 * k, phi = 0.11 * k - 3.0;
    const B_and_gradient a = separable.compute_B_and_dB_dx(theta, phi);
    const B_and_gradient b = by_mode.compute_B_and_dB_dx(theta, phi);
    EXPECT_NEAR(a.B, b.B, 4.0 * rounding);
    EXPECT_NEAR(a.dB_dx[1], b.dB_dx[1], 1e3 * rounding);
    EXPECT_NEAR(a.dB_dx[2], b.dB_dx[2], 1e3 * rounding);
  }
  EXPECT_EQ(separable.mn_max, by_mode.mn_max);
  EXPECT_EQ(separable.rel_accuracy_B(), by_mode.rel_accuracy_B());
  EXPECT_EQ(separable.get_covariant_components().B_phi, 1.2);
}

TEST(FourierFieldSeparable, WithoutSinesIsTheCosineSeries) {
  spectrum sp;
  fourier_field_t separable, by_mode;
  fourier_field_init_separable(separable, sp.m, sp.n, sp.cos, {}, 0.0, 1.0, nfp, n_grid);
  fourier_field_init(by_mode, sp.m, sp.n, sp.cos, 0.0, 1.0, nfp, n_grid);
  for (int k = 0; k < 100; ++k) {
    const double theta = 0.61 * k, phi = -0.07 * k;
    EXPECT_NEAR(separable.compute_B_mod(theta, phi), by_mode.compute_B_mod(theta, phi),
                64.0 * 2.2e-16 * sp.sum_abs());
  }
}

TEST(FourierFieldSeparable, RefusesWhatTheModeByModeSumRefuses) {
  const spectrum sp;
  testing::expect_stop(
      [&] {
        fourier_field_t field;
        const std::vector<double> short_sin(sp.cos.size() - 1, 0.0);
        fourier_field_init_separable(field, sp.m, sp.n, sp.cos, short_sin, 0.0, 1.0, nfp, n_grid);
      },
      "fourier_field_init: b_mn_sin must hold as many entries as b_mn");
  testing::expect_stop(
      [&] {
        fourier_field_t field;
        const std::vector<std::int32_t> few(2, 0);
        fourier_field_init_separable(field, few, sp.n, sp.cos, {}, 0.0, 1.0, nfp, n_grid);
      },
      "fourier_field_init: m and n must hold at least as many entries as b_mn");
}

// A surface's B and |grad s| are the Fourier fields of their modes to
// rounding (both summed by the angle-sum formula).
TEST(FourierSurfaceField, BAndGradSAreTheirFourierFieldsToRounding) {
  const spectrum sp;
  std::vector<double> grad_s(sp.cos.size());
  for (std::size_t k = 0; k < grad_s.size(); ++k) grad_s[k] = 2.0 * sp.cos[k];
  fourier_surface_field_t surface;
  fourier_surface_field_init(surface, sp.m, sp.n, sp.cos, sp.sin, grad_s, sp.sin, 0.3, 1.2, nfp,
                             n_grid);
  fourier_field_t b, g;
  fourier_field_init_with_sines(b, sp.m, sp.n, sp.cos, sp.sin, 0.3, 1.2, nfp, n_grid);
  fourier_field_init_with_sines(g, sp.m, sp.n, grad_s, sp.sin, 0.0, 0.0, nfp, n_grid);
  for (int k = 0; k < 100; ++k) {
    const double theta = 0.29 * k, phi = 0.05 * k + 1.0;
    EXPECT_NEAR(surface.compute_B_mod(theta, phi), b.compute_B_mod(theta, phi),
                64.0 * 2.2e-16 * sp.sum_abs());
    EXPECT_NEAR(surface.compute_nabla_s(theta, phi), g.compute_B_mod(theta, phi),
                64.0 * 2.2e-16 * 2.0 * sp.sum_abs());
  }
}

// A copy (as a view takes one) evaluates as the original, bit for bit, and
// keeps the fields it was made with when the original is initialised anew
// or destroyed.
TEST(FourierSurfaceField, ACopyEvaluatesAsTheOriginalAndOutlivesIt) {
  const spectrum sp;
  std::vector<double> grad_s(sp.cos.size());
  for (std::size_t k = 0; k < grad_s.size(); ++k) grad_s[k] = 2.0 * sp.cos[k];
  auto surface = std::make_unique<fourier_surface_field_t>();
  fourier_surface_field_init(*surface, sp.m, sp.n, sp.cos, sp.sin, grad_s, sp.sin, 0.3, 1.2, nfp,
                             n_grid);
  const std::unique_ptr<field_t> copy = surface->clone();
  std::vector<double> b, g;
  for (int k = 0; k < 50; ++k) {
    const double theta = 0.29 * k, phi = 0.05 * k + 1.0;
    b.push_back(surface->compute_B_mod(theta, phi));
    g.push_back(surface->compute_nabla_s(theta, phi));
  }
  auto same_as_recorded = [&] {
    for (int k = 0; k < 50; ++k) {
      const double theta = 0.29 * k, phi = 0.05 * k + 1.0;
      EXPECT_EQ(copy->compute_B_mod(theta, phi), b[k]);
      EXPECT_EQ(copy->compute_nabla_s(theta, phi), g[k]);
    }
  };
  same_as_recorded();
  fourier_surface_field_init(*surface, sp.m, sp.n, grad_s, sp.sin, sp.cos, sp.sin, 0.3, 1.2, nfp,
                             n_grid);  // B and |grad s| exchanged
  EXPECT_NE(surface->compute_B_mod(0.29, 1.05), b[1]);
  same_as_recorded();
  surface.reset();
  same_as_recorded();
}

}  // namespace
}  // namespace quor
