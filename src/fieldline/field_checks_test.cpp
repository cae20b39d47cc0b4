/*
 * Runs the origin check in a child process, so its printed explanation can be read from standard
 * output alongside a marker line carrying the answer. A table of wells covers a minimum, a
 * maximum, a flank and a near-top origin, a forgiving tolerance and a helical test line. Two
 * further tests pin the order of the explanation lines and the stop on a resonant test line.
 */
#include "fieldline/field_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "expect_stop.h"
#include "test_fields.h"

namespace quor {
namespace {

using quor::testing::expect_stop_after_output;

using quor::testing::harmonic;
using quor::testing::harmonic_field_t;

// 1 - 0.1 cos(5 phi - shift) = 1 - 0.1 cos(x + shift) with x = -5 phi.
std::vector<harmonic> shifted_well(double shift) {
  // Expands cos(x + shift) into its cos(shift) and sin(shift) parts, so a single (0, 5) mode moves
  // the well's minimum away from the origin.
  return {{0, 0, 1.0}, {0, 5, -0.1 * std::cos(shift), 0.1 * std::sin(shift)}};
}

// One table row: the field's modes, the helical numbers, an optional tolerance, the expected
// answer and a fragment of expected output.
struct origin_case {
  const char* name;
  std::vector<harmonic> modes;
  double m_pol, n_tor;
  std::optional<double> tol;
  bool suspect;
  const char* text;  // expected on stdout, "" for none
};

class SuspectOrigin : public ::testing::TestWithParam<origin_case> {};

TEST_P(SuspectOrigin, AnswerAndExplanation) {
  const origin_case& c = GetParam();
  // Run in a child to capture standard output.
  const auto r = quor::testing::run_in_child([&] {
    const harmonic_field_t field(c.modes);
    const bool suspect = suspect_omnigenous_origin_not_minimum(field, c.m_pol, c.n_tor, c.tol);
    std::printf("answer=%d\n", suspect ? 1 : 0);
  });
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(c.suspect ? "answer=1" : "answer=0"), std::string::npos) << r.out;
  // Every line the check prints starts with a space, while "answer=0" has none. A space anywhere
  // therefore means something was printed.
  if (*c.text == '\0') {
    EXPECT_EQ(r.out.find(" "), std::string::npos) << r.out;
  } else {
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

// Shift 1.0 puts B(0) ≈ 0.946, only 0.046 above the 0.9 minimum, which is below 0.06, so no
// suspicion. Shift 2.5 gives ≈ 0.180 and is suspected.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuspectOrigin,
    ::testing::Values(
        origin_case{
            "minimum_at_origin", {{0, 0, 1.0}, {0, 5, -0.1}}, 0, 5, std::nullopt, false, ""},
        origin_case{"maximum_at_origin",
                    {{0, 0, 1.0}, {0, 5, 0.1}},
                    0,
                    5,
                    std::nullopt,
                    true,
                    " Warning in suspect_omnigenous_origin_not_minimum: No local dB_dphifound "
                    "in well around origin! \n"},
        origin_case{"origin_on_the_flank", shifted_well(1.0), 0, 5, std::nullopt, false, ""},
        origin_case{"origin_near_the_top", shifted_well(2.5), 0, 5, std::nullopt, true,
                    " 3.0000000000000000E+01% of the total B range!\n"},
        origin_case{"tolerance_excuses_the_top", shifted_well(2.5), 0, 5, 1.0, false, ""},
        origin_case{
            "helical_test_line", {{0, 0, 1.0}, {1, 3, -0.1}}, 1, 3, std::nullopt, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The explanation must appear with its lines in this order.
TEST(SuspectOrigin, ExplanationOfAHighOrigin) {
  const auto r = quor::testing::run_in_child([] {
    const harmonic_field_t field(shifted_well(2.5));
    suspect_omnigenous_origin_not_minimum(field, 0, 5);
  });
  const char* lines[] = {" Detected that B at origin of provided field is\n",
                         " significantly above the minimum B i.e. difference > \n",
                         " (B_at_origin - B_min) = ",
                         " with estimated error = ",
                         " B_max = ",
                         " B_min = ",
                         " (B_max-B_min) = ",
                         " with estimated error = "};
  std::size_t pos = 0;
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // Searching from the previous match, not past it, still finds the second "with estimated
    // error" after "(B_max-B_min)". This enforces order without skipping text.
    const std::size_t found = r.out.find(line, pos);
    ASSERT_NE(found, std::string::npos) << r.out;
    pos = found;
  }
}

// M = N = 0 makes M pi - N exactly zero, so the check prints both lines and stops.
TEST(SuspectOrigin, ResonantTestLineStops) {
  expect_stop_after_output(
      [] {
        const harmonic_field_t field({{0, 0, 1.0}});
        suspect_omnigenous_origin_not_minimum(field, 0, 0);
      },
      " Error: (M_pol*pi - N_tor) must not be (close) zero.\n"
      " abs(M_pol*iota - N_tor) = 0.0000000000000000E+00\n");
}

}  // namespace
}  // namespace quor
