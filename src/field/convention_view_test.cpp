/*
 * Checks the view against its base for ten operation sets, comparing values exactly at the mapped
 * points. It also checks the covariant components, the inputs and the result signs against
 * hand-computed values. Two more tests cover ownership of the base and the arguments the
 * constructor refuses.
 */
#include "field/convention_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "closeness.h"
#include "expect_stop.h"
#include "field/fourier_field.h"
#include "utils/constants.h"

namespace quor {
namespace {

// Must match the nfp given to fourier_field_init in base_field.
constexpr double nfp = 3.0;

// A surface without any symmetry between the half periods, so that every
// operation shows in the values.
fourier_field_t base_field() {
  const std::vector<std::int32_t> m{0, 0, 1, 1, 2};
  // The modes with n = 1 and n = -1 break symmetry between half periods, so a wrong shift or
  // mirror changes B.
  const std::vector<std::int32_t> n{0, 1, 0, 1, -1};
  const std::vector<double> b{1.0, -0.1, 0.05, -0.02, 0.01};
  fourier_field_t field;
  // The covariant components are B_theta = 0.3 and B_phi = -1.7, with nfp 3 and a 64-point grid;
  // the checks below rely on those numbers.
  fourier_field_init(field, m, n, b, 0.3, -1.7, 3, 64);
  return field;
}

struct view_case {
  convention_operations ops;
};

class ConventionViewTest : public ::testing::TestWithParam<convention_operations> {};

TEST_P(ConventionViewTest, EvaluatesTheBaseFieldAtTheMappedPoint) {
  const fourier_field_t base = base_field();
  const convention_operations ops = GetParam();
  const convention_view_t view(base, nfp, ops);
  const double sign_phi = ops.mirror ? -1.0 : 1.0;
  for (double theta : {0.0, 0.4, 2.5, -1.1}) {
    for (double phi : {0.0, 0.3, 1.9, -0.7}) {
      // The mapped angles are built with the same additions in the same order as theta_of and
      // phi_of, which is why EXPECT_EQ can demand bitwise equality.
      const double theta_u = theta + ops.shift_theta * pi + ops.origin_theta;
      const double phi_u = sign_phi * phi + ops.shift_phi * pi / nfp + ops.origin_phi;
      const B_and_gradient expected = base.compute_B_and_dB_dx(theta_u, phi_u);
      const B_and_gradient got = view.compute_B_and_dB_dx(theta, phi);
      EXPECT_EQ(got.B, expected.B);
      EXPECT_EQ(view.compute_B_mod(theta, phi), expected.B);
      EXPECT_EQ(got.dB_dx[0], expected.dB_dx[0]);
      EXPECT_EQ(got.dB_dx[1], expected.dB_dx[1]);
      // Only dB/dphi picks up the mirror's sign; dB/ds and dB/dtheta pass through unchanged.
      EXPECT_EQ(got.dB_dx[2], sign_phi * expected.dB_dx[2]);
      EXPECT_EQ(view.compute_nabla_s(theta, phi), base.compute_nabla_s(theta_u, phi_u));
    }
  }
  EXPECT_EQ(view.rel_accuracy_B(), base.rel_accuracy_B());
}

TEST_P(ConventionViewTest, MapsCovariantComponentsInputsAndResults) {
  const fourier_field_t base = base_field();
  const convention_operations ops = GetParam();
  const convention_view_t view(base, nfp, ops);
  const covariant_components c = view.get_covariant_components();
  EXPECT_EQ(c.B_theta, ops.reverse ? -0.3 : 0.3);
  // Starts from -1.7; the sign flips once for the reversal and once for the mirror.
  EXPECT_EQ(c.B_phi, -1.7 * (ops.reverse ? -1 : 1) * (ops.mirror ? -1 : 1));

  // The fields are iota, m_pol, n_tor, sign_sqrtg and psi_tor_edge.
  const surface_inputs user{0.42, 1.0, -3.0, -1, 0.8};
  const surface_inputs v = view.to_view(user);
  EXPECT_EQ(v.iota, ops.mirror ? -0.42 : 0.42);
  EXPECT_EQ(v.m_pol, 1.0);
  EXPECT_EQ(v.n_tor, ops.mirror ? 3.0 : -3.0);
  EXPECT_EQ(v.sign_sqrtg, ops.mirror ? 1 : -1);
  // psi_tor_edge flips when exactly one of reverse and mirror is set.
  EXPECT_EQ(v.psi_tor_edge, ops.reverse != ops.mirror ? -0.8 : 0.8);
  // G + iota I changes sign under each of T2 and T3.
  const double c_user = -1.7 + 0.42 * 0.3;
  // Example, reverse only: 1.7 + 0.42 * (-0.3) = 1.574, the negative of c_user = -1.574. With both
  // set, -1.7 + (-0.42)(-0.3) gives c_user back.
  const double c_view = c.B_phi + v.iota * c.B_theta;
  EXPECT_NEAR(c_view, (ops.reverse != ops.mirror ? -1 : 1) * c_user, testing::tol::last_bits);

  for (view_result q : {view_result::dr_datheta, view_result::d_A, view_result::d_B}) {
    // All three results depend on the reversal alone.
    EXPECT_EQ(view.result_sign(q), ops.reverse ? -1.0 : 1.0);
  }
}

// Fields left out of each initializer keep their defaults, so only the last two cases move the
// origin by an arbitrary angle.
INSTANTIATE_TEST_SUITE_P(Operations, ConventionViewTest,
                         ::testing::Values(convention_operations{0, 0, false, false},
                                           convention_operations{1, 0, false, false},
                                           convention_operations{0, 1, false, false},
                                           convention_operations{1, 1, false, false},
                                           convention_operations{0, 0, true, false},
                                           convention_operations{0, 0, false, true},
                                           convention_operations{1, 1, true, true},
                                           convention_operations{0, 1, false, true},
                                           // the minimum of B at any point
                                           convention_operations{0, 0, false, false, 0.7, -0.2},
                                           convention_operations{0, 0, true, true, 2.9, 0.4}));

TEST(ConventionView, OwnsACopyOfItsBase) {
  fourier_field_t base = base_field();
  const convention_view_t view(base, nfp, {1, 0, false, false});
  const double before = view.compute_B_mod(0.3, 0.2);
  // finalise destroys the base's splines; the view and its clone must still return the earlier
  // value.
  base.finalise();  // the view keeps its own copy
  EXPECT_EQ(view.compute_B_mod(0.3, 0.2), before);
  const std::unique_ptr<field_t> copy = view.clone();
  EXPECT_EQ(copy->compute_B_mod(0.3, 0.2), before);
}

TEST(ConventionView, RefusesShiftsOtherThanHalfPeriods) {
  const fourier_field_t base = base_field();
  testing::expect_stop(
      [&] {
        convention_view_t view(base, nfp, {2, 0, false, false});
      },
      "convention_view: origin shifts must be 0 or 1, got 2");
  testing::expect_stop(
      [&] {
        // Matched by prefix only, since the text of the formatted NaN is left open.
        convention_view_t view(base, nfp, {0, 0, false, false, 0.0, std::nan("")});
      },
      testing::starting_with("convention_view: origin angles must be finite, got"));
}

}  // namespace
}  // namespace quor
