// Helpers shared by the batch-spline tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "child_process.h"

namespace quor::batch_test {

// Two routes to the same spline differ only by rounding in the last bits;
// derivatives carry factors 1/h^k, so compare relative to the larger value.
constexpr double kRounding = 1e-12;
constexpr double kInf = std::numeric_limits<double>::infinity();

inline bool near(double a, double b, double tol) {
  return std::abs(a - b) <= tol * std::max({1.0, std::abs(a), std::abs(b)});
}

// The body ends the process with exit status 1 and the message on stderr.
inline void expect_stop(const std::function<void()>& body, const std::string& message) {
  const auto r = quor::testing::run_in_child(body);
  EXPECT_EQ(r.exit_status, 1) << message;
  EXPECT_NE(r.err.find(message), std::string::npos) << "stderr: " << r.err;
}

}  // namespace quor::batch_test
