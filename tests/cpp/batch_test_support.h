// Helpers shared by the batch-spline tests.
#pragma once

#include <limits>

#include "closeness.h"
#include "expect_stop.h"

namespace quor::batch_test {

using testing::expect_stop;

// Two routes to the same spline differ only by rounding in the last bits;
// derivatives carry factors 1/h^k, so they are compared with EXPECT_CLOSE,
// relative to the larger value.
constexpr double kRounding = testing::tol::rounding;
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace quor::batch_test
