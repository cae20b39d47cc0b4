// One comparison of computed numbers, with named tolerances.
//
// EXPECT_CLOSE(actual, expected, tol) holds when
//   |actual - expected| <= tol * max(1, |actual|, |expected|):
// relative for values above one, absolute below, so one tolerance serves
// values and derivatives of different sizes. EXPECT_NEAR stays the check
// for a plainly absolute bound.
#pragma once

#include <gtest/gtest.h>

namespace quor::testing {

namespace tol {

// Two routes to the same number of order one, by how many roundings lie
// between them: one or two operations (a few units in the last place) ...
inline constexpr double last_bits = 1e-15;
// ... a handful of operations, or a quadrature rule exact for the integrand ...
inline constexpr double few_roundings = 1e-14;
// ... a sum or recurrence of some tens of terms ...
inline constexpr double short_sums = 1e-13;
// ... a few hundred roundings (another summation order, a shifted
// coordinate, a spline built line by line).
inline constexpr double rounding = 1e-12;

// Results of the adaptive quadrature, which stops once its error estimate is
// below a relative single-precision 1e-6.
inline constexpr double quadrature = 1e-6;

// Interpolation error of an order-5 spline of a few smooth periods on 40 to
// 60 points per period, with margin.
inline constexpr double order5_spline = 1e-6;

}  // namespace tol

::testing::AssertionResult assert_close(const char* actual_expr, const char* expected_expr,
                                        const char* tol_expr, double actual, double expected,
                                        double tol);

}  // namespace quor::testing

#define EXPECT_CLOSE(actual, expected, tol) \
  EXPECT_PRED_FORMAT3(::quor::testing::assert_close, actual, expected, tol)
#define ASSERT_CLOSE(actual, expected, tol) \
  ASSERT_PRED_FORMAT3(::quor::testing::assert_close, actual, expected, tol)
