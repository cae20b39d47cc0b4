/*
 * Tests the grid, NaN and tolerance helpers, including the lines they print before stopping; the
 * stop cases go through a helper that checks that the process ends after writing the given output.
 */
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "expect_stop.h"

namespace quor {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Linspace, EndpointIncludedOrExcluded) {
  // Quarter steps are exact in binary, so plain equality holds; fifths are not exact, hence
  // EXPECT_DOUBLE_EQ below.
  EXPECT_EQ(linspace(0.0, 1.0, 5), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  const std::vector<double> open = linspace(0.0, 1.0, 5, false);
  const std::vector<double> expected{0.0, 0.2, 0.4, 0.6, 0.8};
  ASSERT_EQ(open.size(), expected.size());
  for (std::size_t i = 0; i < open.size(); ++i) EXPECT_DOUBLE_EQ(open[i], expected[i]);
}

TEST(Linspace, ValuesAreIndexTimesStepPlusStart) {
  // Not accumulated: x(i) = (i - 1) * step + start, exactly.
  const double start = -2.5;
  const double stop = 7.1;
  const std::vector<double> x = linspace(start, stop, 1001);
  const double step = (stop - start) / 1000.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Recomputing with the same formula must agree bit for bit, which a step added up repeatedly
    // would not guarantee.
    EXPECT_EQ(x[i], static_cast<double>(i) * step + start) << i;
  }
}

TEST(Linspace, BufferEntriesBeyondNUnchanged) {
  std::vector<double> x(6, -1.0);
  linspace(1.0, 2.0, 3, x);
  // Only the first n = 3 entries are written, 1, 1.5 and 2 with step 0.5; the -1 fill after them
  // stays.
  EXPECT_EQ(x, (std::vector<double>{1.0, 1.5, 2.0, -1.0, -1.0, -1.0}));
}

TEST(Linspace, Stops) {
  struct stop_case {
    const char* name;
    std::function<void()> call;
    const char* text;
  };
  const std::vector<stop_case> cases = {
      {"n = 1", [] { linspace(0.0, 1.0, 1); }, "Error in linspace: n must be at least 2."},
      {"n = -3 into a buffer",
       [] {
         std::vector<double> x(4);
         linspace(0.0, 1.0, -3, x);
       },
       "Error in linspace: n must be at least 2."},
      {"short buffer",
       [] {
         std::vector<double> x(4);
         linspace(0.0, 1.0, 5, x);
       },
       "Error in linspace: output array size must be at least n."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // print_and_stop writes a blank, the text and a newline, and that is the whole expected
    // output.
    testing::expect_stop_after_output(c.call, testing::exactly(std::string(" ") + c.text + "\n"));
  }
}

TEST(ContainsNan, FindsNanAnywhereAndKeepsFlags) {
  EXPECT_FALSE(contains_nan(std::vector<double>{}));
  EXPECT_FALSE(contains_nan(std::vector<double>{1.0, INFINITY, -0.0}));
  EXPECT_TRUE(contains_nan(std::vector<double>{1.0, 2.0, nan}));
  EXPECT_TRUE(contains_nan(std::vector<double>{nan}));

  // Flags raised by the caller before the call stay raised afterwards.
  std::feclearexcept(FE_ALL_EXCEPT);
  // A flag the caller raised must survive the call, and the NaN scan must not raise the invalid
  // flag.
  std::feraiseexcept(FE_INEXACT);
  (void)contains_nan(std::vector<double>{1.0});
  EXPECT_TRUE(std::fetestexcept(FE_INEXACT));
  EXPECT_FALSE(std::fetestexcept(FE_INVALID));
  std::feclearexcept(FE_ALL_EXCEPT);
}

struct same_case {
  const char* name;
  double a;
  double b;
  std::optional<double> rtol;
  std::optional<double> atol;
  bool differ;
};

class NotSameScalar : public ::testing::TestWithParam<same_case> {};

TEST_P(NotSameScalar, Compares) {
  const same_case& c = GetParam();
  EXPECT_EQ(not_same_scalar(c.a, c.b, c.rtol, c.atol), c.differ);
}

// Each expectation follows |a - b| > |a| rtol + atol: AtolDefaultsToRtol gives 1e-12 > 1e-10,
// false; the scale cases give 1 > 0.6, true, and 1 > 1.2, false; ExplicitAtolOnly gives 0.5 > 1,
// false; ExplicitAtolTight gives 0.5 > 0.1, true.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotSameScalar,
    ::testing::Values(same_case{"RelativeWithinRtol", 1.0, 1.0 + 1e-12, 1e-10, std::nullopt, false},
                      // atol takes the value of rtol when absent.
                      same_case{"AtolDefaultsToRtol", 0.0, 1e-12, 1e-10, std::nullopt, false},
                      same_case{"NoToleranceExact", 1.0, 1.0, std::nullopt, std::nullopt, false},
                      same_case{"NoToleranceDiffers", 1.0, std::nextafter(1.0, 2.0), std::nullopt,
                                std::nullopt, true},
                      same_case{"BothNan", nan, nan, std::nullopt, std::nullopt, true},
                      same_case{"FirstNan", nan, 1.0, 1.0, 1.0, true},
                      same_case{"SecondNan", 1.0, nan, 1.0, 1.0, true},
                      // The scale is |a|, the first argument.
                      same_case{"ScaleIsFirstArgumentSmall", 1.0, 2.0, 0.6, 0.0, true},
                      same_case{"ScaleIsFirstArgumentLarge", 2.0, 1.0, 0.6, 0.0, false},
                      same_case{"ExplicitAtolOnly", 0.0, 0.5, std::nullopt, 1.0, false},
                      same_case{"ExplicitAtolTight", 0.0, 0.5, 1.0, 0.1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotSameArray, ComparesEntriesOfA) {
  const std::vector<double> a{1.0, 2.0, 3.0};
  EXPECT_FALSE(not_same_array(a, std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_TRUE(not_same_array(a, std::vector<double>{1.0, 2.0, 3.5}));
  // With rtol 0.2 and atol defaulting to it, the difference 0.5 is within 3 * 0.2 + 0.2 = 0.8.
  EXPECT_FALSE(not_same_array(a, std::vector<double>{1.0, 2.0, 3.5}, 0.2));
  // Extra entries of b are not compared, but a NaN anywhere counts.
  EXPECT_FALSE(not_same_array(a, std::vector<double>{1.0, 2.0, 3.0, 9.0}));
  EXPECT_TRUE(not_same_array(a, std::vector<double>{1.0, 2.0, 3.0, nan}));
  // A NaN differs whatever the tolerance.
  EXPECT_TRUE(not_same_array(std::vector<double>{nan}, std::vector<double>{1.0}, 1e300));
}

TEST(NotSameArray, ShorterBStops) {
  testing::expect_stop_after_output(
      [] {
        (void)not_same_array(std::vector<double>{1.0, 2.0}, std::vector<double>{1.0});
      },
      "Error in not_same_array: b must have at least as many entries as a.");
}

}  // namespace
}  // namespace quor
