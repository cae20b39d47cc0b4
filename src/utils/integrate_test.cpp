/*
 * Tests the one-dimensional integrators, the Gauss-Legendre rule and the trapezoidal sum against
 * closed forms, together with how often and where the integrand is sampled, nested use, and the
 * calls that end the process. Each stop case runs in a child process. Its exit status and standard
 * error are compared exactly. Only the listed prefix of each standard output line is compared, so
 * numbers printed after a label need not match.
 */
#include "utils/integrate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "child_process.h"
#include "closeness.h"
#include "utils/constants.h"

namespace quor {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The requested relative accuracy is 1e-6; the 61-point rule does far better
// on smooth integrands, so this is a safe margin that still catches errors.
constexpr double rel_tol = 1e-9;
// Polynomials of low degree are integrated exactly, up to rounding.
using testing::tol::few_roundings;

TEST(Integrate1d, SmoothIntegrands) {
  struct smooth_case {
    const char* name;
    integrand_t f;
    double a, b, exact;
  };
  // Each exact value is the closed-form antiderivative: the cubic gives 81/4 - 9/2 + 3 = 18.75 on
  // [0, 3], and the peak 1/(eps^2 + x^2) with eps = 1e-2 gives (2/eps) atan(1/eps).
  const std::vector<smooth_case> cases = {
      {"sin over [0, pi]", [](double x) { return std::sin(x); }, 0.0, pi, 2.0},
      {"exp over [-1, 2]", [](double x) { return std::exp(x); }, -1.0, 2.0,
       std::exp(2.0) - std::exp(-1.0)},
      {"cubic", [](double x) { return x * x * x - x + 1.0; }, 0.0, 3.0, 81.0 / 4 - 4.5 + 3.0},
      {"reversed limits flip the sign", [](double x) { return std::exp(x); }, 2.0, -1.0,
       std::exp(-1.0) - std::exp(2.0)},
      {"sharp peak", [](double x) { return 1.0 / (1e-4 + x * x); }, -1.0, 1.0,
       2.0 * std::atan(1.0 / 1e-2) / 1e-2},
      {"a = b", [](double x) { return 1.0 / x; }, 0.5, 0.5, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tolerance scales with the exact value, so the a = b case, whose exact value is 0, must
    // come out as exactly zero.
    EXPECT_NEAR(integrate_1d(c.f, c.a, c.b), c.exact, rel_tol * std::abs(c.exact));
  }
}

TEST(Integrate1d, AnyCallableAndNesting) {
  // A lambda and a mutable function object go through the template overload.
  int calls = 0;
  // The lambda counts its calls through a captured reference, so the count shows how many
  // integrand evaluations one integration makes.
  const double r = integrate_1d(
      [&calls](double x) {
        ++calls;
        return x;
      },
      0.0, 2.0);
  EXPECT_NEAR(r, 2.0, few_roundings);
  EXPECT_EQ(calls % 61, 0);  // whole 61-point rules only
  EXPECT_GT(calls, 0);

  struct scaled {
    double factor;
    int evaluations = 0;
    double operator()(double x) {
      ++evaluations;
      return factor * x * x;
    }
  } g{3.0};
  // The test expects the counter of g itself to rise, so the integrator must call this object and
  // not a copy of it.
  EXPECT_NEAR(integrate_1d(g, 0.0, 1.0), 1.0, few_roundings);
  EXPECT_GT(g.evaluations, 0);

  // An integrand that integrates itself gets its own workspace.
  const double outer = integrate_1d(
      [](double y) { return integrate_1d([y](double x) { return x * y; }, 0.0, 1.0); }, 0.0, 2.0);
  // The inner integral of x y over [0, 1] is y/2, and that integrated over y in [0, 2] is 1; the
  // looser tolerance allows for the rounding of the inner results.
  EXPECT_NEAR(outer, 1.0, testing::tol::short_sums);
}

TEST(Integrate1dSubstituted, EndSingularitiesAndZeros) {
  struct case_t {
    const char* name;
    integrand_t f;
    double a, b, exact;
  };
  const double a = 0.3;
  const double b = 2.1;
  // With a = 0.3 and b = 2.1, b - a = 1.8, so the second exact value is pi * 1.8^2 / 8 = 0.405 pi;
  // the first integrand is infinite at both ends.
  const std::vector<case_t> cases = {
      {"1/sqrt((x-a)(b-x))", [a, b](double x) { return 1.0 / std::sqrt((x - a) * (b - x)); }, a, b,
       pi},
      {"sqrt((x-a)(b-x))", [a, b](double x) { return std::sqrt((x - a) * (b - x)); }, a, b,
       pi * (b - a) * (b - a) / 8.0},
      {"polynomial", [](double x) { return x * x; }, -1.0, 2.0, 3.0},
      {"a = b", [](double x) { return 1.0 / x; }, 1.0, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(integrate_1d_substituted(c.f, c.a, c.b), c.exact, rel_tol * std::abs(c.exact));
  }
  // The ends and the midpoint are never sampled when a < b.
  const double lambda_result = integrate_1d_substituted(
      [a, b](double x) {
        EXPECT_TRUE(x > a && x < b && x != 0.5 * (a + b)) << x;
        return 1.0;
      },
      a, b);
  // A constant 1 integrates to b - a = 1.8.
  EXPECT_NEAR(lambda_result, b - a, few_roundings);
}

TEST(GaussLegendreRule, IntegratesPolynomialsUpToDegree2nMinus1Exactly) {
  for (const int n : {1, 5, 32}) {
    SCOPED_TRACE(n);
    // The nodes lie in (0, 1): each moment sum is compared with int_0^1 x^d dx = 1/(d + 1), so the
    // weights sum to 1.
    const quadrature_rule rule = gauss_legendre_rule(n);
    ASSERT_EQ(rule.nodes.size(), static_cast<std::size_t>(n));
    // An n-point rule is exact through degree 2n - 1; for n = 1 that forces one node at 0.5 with
    // weight 1.
    for (int degree = 0; degree < 2 * n; ++degree) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += rule.weights[i] * std::pow(rule.nodes[i], degree);
      EXPECT_CLOSE(sum, 1.0 / (degree + 1), testing::tol::short_sums) << degree;
    }
    for (double x : rule.nodes) EXPECT_TRUE(x > 0.0 && x < 1.0) << x;
  }
}

TEST(SumTrapez1d, Sums) {
  // Trapezoids on x = {0, 1, 3} with y = 1 give 0.5 (1*2 + 2*2) = 3; reversing x makes every width
  // negative, hence -3.
  EXPECT_EQ(sum_trapez_1d(std::vector<double>{0, 1, 3}, std::vector<double>{1, 1, 1}), 3.0);
  EXPECT_EQ(sum_trapez_1d(std::vector<double>{3, 1, 0}, std::vector<double>{1, 1, 1}), -3.0);
  EXPECT_EQ(sum_trapez_1d(std::vector<double>{0, 2}, std::vector<double>{1, 3}), 4.0);
  // 0.5 * ((1-0)(0+1) + (2-1)(1+4)) = 3
  EXPECT_EQ(sum_trapez_1d(std::vector<double>{0, 1, 2}, std::vector<double>{0, 1, 4}), 3.0);
}

// One call that must end the process, with its exact standard error and the prefixes of its
// standard output lines.
struct stop_case {
  const char* name;
  std::function<void()> call;
  // Expected standard output, line by line: each line starts with the given
  // text (the whole line where no numbers follow).
  std::vector<std::string> out;
  std::string err;  // expected standard error, exactly
};

// Splits at each newline; a final newline adds no empty line and empty text gives none, so
// "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class Stops : public ::testing::TestWithParam<stop_case> {};

TEST_P(Stops, WritesItsLinesAndEndsWithStatus1) {
  const stop_case& c = GetParam();
  // If the call returned instead of stopping, the extra "returned" line would make the line count
  // differ.
  const auto r = testing::run_in_child([&c] {
    c.call();
    std::printf("returned\n");
  });
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, c.err);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), c.out.size()) << r.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the listed prefix is compared, so numbers after a label such as "absolute error = " go
    // unchecked.
    EXPECT_EQ(lines[i].substr(0, c.out[i].size()), c.out[i]) << r.out;
  }
  // Every case lists at least one line, so the size check above has made r.out non-empty here.
  EXPECT_EQ(r.out.back(), '\n');
}

double one(double) { return 1.0; }

// Test names come from each case's name field, so the names must be distinct.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stops,
    ::testing::Values(
        stop_case{"NanLowerLimit",
                  [] { (void)integrate_1d(one, nan, 1.0); },
                  {" Integration limits must not be NaN!", " a = NAN b = 1.0000000000000000E+00"},
                  ""},
        stop_case{"NanUpperLimit",
                  [] { (void)integrate_1d(one, 0.0, nan); },
                  {" Integration limits must not be NaN!", " a = 0.0000000000000000E+00 b = NAN"},
                  ""},
        // The NaN limit passes the substituted form's own test and stops in
        // integrate_1d, which shows the limits in t.
        stop_case{"SubstitutedNanLimit",
                  [] { (void)integrate_1d_substituted(one, 0.0, nan); },
                  {" Integration limits must not be NaN!", " a = 0.0000000000000000E+00 b = NAN"},
                  ""},
        stop_case{"SubstitutedBBelowA",
                  [] { (void)integrate_1d_substituted(one, 1.0, 0.5); },
                  {" Error in integrate_1d_substituted: b < a"},
                  ""},
        // At a = b the integrand is still sampled, with weight zero.
        stop_case{"NanAtDegenerateInterval",
                  [] { (void)integrate_1d([](double) { return nan; }, 0.5, 0.5); },
                  {" Integration warning: error = 3", " Integration result is NaN!"},
                  "    3 abnormal return from dqag \n"},
        stop_case{
            "SubstitutedInfiniteAtDegenerateEnd",
            [] { (void)integrate_1d_substituted([](double x) { return 1.0 / x; }, 0.0, 0.0); },
            {" Integration warning: error = 3", " Integration result is NaN!"},
            "    3 abnormal return from dqag \n"},
        // Zero within rounding, but the error estimate is not exactly zero:
        // with no absolute tolerance the accuracy cannot be met.
        stop_case{"ZeroWithinRounding",
                  [] { (void)integrate_1d([](double x) { return std::sin(x); }, 0.0, 2 * pi); },
                  {" Integration warning: absolute error = ", " bigger than required ",
                   " relative error ", " Integration warning: error = 2"},
                  "    2 abnormal return from dqag \n"},
        // Too many sign changes for 500 subintervals.
        stop_case{"SubdivisionLimit",
                  [] { (void)integrate_1d([](double x) { return std::sin(1e6 * x); }, 0.0, 1.0); },
                  {" Integration warning: absolute error = ", " bigger than required ",
                   " relative error ", " Integration warning: error = 1"},
                  "    1 abnormal return from dqag \n"},
        stop_case{"TrapezLengthsDiffer",
                  [] {
                    (void)sum_trapez_1d(std::vector<double>{0.0}, std::vector<double>{1.0, 2.0});
                  },
                  {" Error in sum_trapez_1d: x and y need to have same length!"},
                  ""},
        stop_case{"TrapezOnePoint",
                  [] { (void)sum_trapez_1d(std::vector<double>{0.0}, std::vector<double>{1.0}); },
                  {" Error in sum_trapez_1d: len(x) must be at least 2!"},
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor
