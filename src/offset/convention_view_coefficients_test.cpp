// A Fourier surface and its images under the origin shift, the direction
// reversal, the toroidal mirror and their compositions: computed through the
// convention view, every coefficient of an image equals the surface's own,
// with dr/dA_theta, d_A and d_B changing sign under the reversal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "field/convention_view.h"
#include "field/fourier_field.h"
#include "fieldline/make_fieldline.h"
#include "fieldline/surface_average.h"
#include "offset/coefficients.h"
#include "offset/deviation.h"
#include "shaing_callen/shaing_callen.h"

namespace quor {
namespace {

constexpr std::int32_t nfp = 5;
// An odd grid size puts the half-period shifts on grid points, so the image
// is sampled at the points of the surface itself.
constexpr std::int32_t n_grid = 201;
const std::vector<std::int32_t> modes_m{0, 0, 1};
const std::vector<std::int32_t> modes_n{0, 1, 1};
const std::vector<double> modes_b{1.0, -0.1, -0.01};
constexpr double b_theta = 0.05, b_phi = 1.0, iota = 0.42, psi = 0.25, r = 1.0;
constexpr std::int32_t sign_sqrtg = 1;
constexpr double m_pol = 0.0, n_tor = 5.0;

// Relative tolerances. The remainder, Lambda_A, Lambda_B, d_A and d_B rest
// on the positions of the maxima and their derivative over the label, which
// the maxima search finds to its own tolerance: moving B00 of this surface by
// one ulp, without any view, moves them by up to 8e-7. The image is sampled
// at arguments that differ by rounding, so those five are held to 5e-6 and
// everything else to 1e-8.
const std::vector<double> tolerance{1e-8, 1e-8, 5e-6, 5e-6, 5e-6, 1e-8, 1e-8,
                                    1e-8, 1e-8, 1e-8, 1e-8, 5e-6, 5e-6};

struct coefficients {
  std::vector<double> values;  // f_t, lambda_LC, remainder, Lambda_A, Lambda_B, Lambda_S,
                               // nu*_crit, <B^2>, <lambda_b>, <|grad s|>, dr, d_A, d_B
};

coefficients compute(const field_t& field, const surface_inputs& in, double sign_dr = 1.0) {
  flock_of_fieldlines_t flock;
  make_flock_of_fieldlines(flock, 24, in.iota, field, in.m_pol, in.n_tor, nfp);
  const double dr = calc_gradient_scaling_factor_r_eff(flock, in.psi_tor_edge, in.sign_sqrtg);
  const offset_coefficients_t offsets = calc_offset_coefficients(flock, r, dr);
  const deviation_t d = calc_deviation(flock);
  const surface_average_t avg = calc_surface_averages(flock);
  return {{calc_trapped_fraction(flock, field, 40), calc_lambda_lc(flock, field, 40, dr),
           get_non_omnigenous_remainder(flock, field, 40, dr), offsets.lambda_A, offsets.lambda_B,
           calc_finite_boundary_layer_correction(flock, field, r, dr), calc_nu_star_crit(flock, r),
           avg.b_squared, avg.lambda_b, avg.nabla_s, sign_dr * dr, sign_dr * d.d_A,
           sign_dr * d.d_B}};
}

class ViewImageTest : public ::testing::TestWithParam<convention_operations> {};

TEST_P(ViewImageTest, ImageThroughTheViewGivesTheMappedCoefficients) {
  const convention_operations ops = GetParam();
  fourier_field_t surface;
  fourier_field_init(surface, modes_m, modes_n, modes_b, b_theta, b_phi, nfp, n_grid);
  const coefficients expected = compute(surface, {iota, m_pol, n_tor, sign_sqrtg, psi});

  // The image: the field whose view is the surface. B'(theta, phi) =
  // B(theta - a pi, +-(phi - b pi/nfp)): each mode picks up the sign
  // (-1)^(m a + n b) and, mirrored, the toroidal mode number -n.
  std::vector<std::int32_t> image_n = modes_n;
  std::vector<double> image_b = modes_b;
  for (std::size_t k = 0; k < modes_b.size(); ++k) {
    if ((modes_m[k] * ops.shift_theta + modes_n[k] * ops.shift_phi) % 2) image_b[k] = -image_b[k];
    if (ops.mirror) image_n[k] = -image_n[k];
  }
  const double rev = ops.reverse ? -1.0 : 1.0, mir = ops.mirror ? -1.0 : 1.0;
  fourier_field_t image;
  fourier_field_init(image, modes_m, image_n, image_b, rev * b_theta, rev * mir * b_phi, nfp,
                     n_grid);
  const surface_inputs user{mir * iota, m_pol, mir * n_tor,
                            static_cast<std::int32_t>(mir * sign_sqrtg), rev * mir * psi};

  const convention_view_t view(image, nfp, ops);
  const coefficients got =
      compute(view, view.to_view(user), view.result_sign(view_result::dr_datheta));
  ASSERT_EQ(got.values.size(), expected.values.size());
  for (std::size_t i = 0; i < expected.values.size(); ++i) {
    const double want = i >= 10 ? rev * expected.values[i] : expected.values[i];
    EXPECT_NEAR(got.values[i], want, tolerance[i] * std::abs(want)) << "coefficient " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ViewImageTest,
                         ::testing::Values(convention_operations{1, 0, false, false},
                                           convention_operations{0, 1, false, false},
                                           convention_operations{1, 1, false, false},
                                           convention_operations{0, 0, true, false},
                                           convention_operations{0, 0, false, true},
                                           convention_operations{0, 0, true, true},
                                           convention_operations{1, 1, true, false},
                                           convention_operations{1, 0, false, true},
                                           convention_operations{1, 1, true, true}));

}  // namespace
}  // namespace quor
