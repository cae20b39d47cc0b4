/*
 * Implements the check behind EXPECT_CLOSE and ASSERT_CLOSE as a gtest assertion result whose
 * failure message names both expressions, their values, the difference and the scaled bound.
 */
#include "closeness.h"

#include <algorithm>
#include <cmath>

namespace quor::testing {

::testing::AssertionResult assert_close(const char* actual_expr, const char* expected_expr,
                                        const char* tol_expr, double actual, double expected,
                                        double tol) {
  // Example: actual 0.001 and expected 0.002 give scale 1, an absolute bound; actual 300 and
  // expected 301 give scale 301, so tol 1e-12 allows about 3e-10.
  const double scale = std::max({1.0, std::abs(actual), std::abs(expected)});
  const double difference = std::abs(actual - expected);
  if (difference <= tol * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual_expr << " = " << ::testing::PrintToString(actual) << " and " << expected_expr
         << " = " << ::testing::PrintToString(expected) << " differ by "
         << ::testing::PrintToString(difference) << ", more than " << tol_expr << " = "
         << ::testing::PrintToString(tol) << " times " << ::testing::PrintToString(scale);
}

}  // namespace quor::testing
