/*
 * Tests element counting and zeroed allocation: products of mixed integer extents, the refusal of
 * byte sizes beyond size_t, and the stop message of each allocation_failure kind, read through
 * expect_stop or from a child process's stderr.
 */
#include "utils/allocate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "expect_stop.h"

namespace quor {
namespace {

// A count that fits the address range but no vector: allocation fails at
// once, deterministically, without touching memory.
constexpr std::int64_t beyond_vector = std::int64_t{1} << 60;

// Returns the whole text when it has no newline, since find then gives npos.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ElementCount, ProductOfExtentsOfAnyIntegerType) {
  EXPECT_EQ(element_count({6, 6, 200, 200}), 1440000u);
  EXPECT_EQ(element_count({std::size_t{3}, 4, std::int64_t{5}}), 60u);
  // An empty list keeps the product at its start value 1.
  EXPECT_EQ(element_count({}), 1u);
  // A negative or zero extent makes the array empty, wherever it stands.
  EXPECT_EQ(element_count({6, -1}), 0u);
  EXPECT_EQ(element_count({0, std::int64_t{1} << 62}), 0u);
  EXPECT_EQ(checked_element_count({7, 0}), std::optional<std::size_t>(0));
}

TEST(ElementCount, ByteSizeBeyondTheAddressRangeIsRefused) {
  // 2^40 times 2^40 is 2^80, which is beyond 64 bits.
  EXPECT_FALSE(checked_element_count({std::int64_t{1} << 40, std::int64_t{1} << 40}));
  // With 8-byte doubles and a 64-bit size_t, the limit is 2^61 - 1 elements, so 2^61 is refused
  // and one less is accepted.
  EXPECT_FALSE(checked_element_count({std::size_t{1} << 61}));
  EXPECT_TRUE(checked_element_count({(std::size_t{1} << 61) - 1}));
  // An unsigned extent is never read as negative.
  EXPECT_FALSE(checked_element_count({static_cast<std::size_t>(-1)}));
}

TEST(ElementCount, OverflowStops) {
  testing::expect_stop(
      [] {
        (void)element_count({1LL << 40, 1LL << 40});
      },
      "Integer overflow when calculating the amount of memory to allocate");
}

TEST(AllocateZeroed, SizesAndZeroesEveryElement) {
  // Starting non-empty, with every element 7.0, shows that the call both resizes and zeroes.
  std::vector<double> v(5, 7.0);
  allocate_zeroed(v, {3, 4}, allocation_failure::names("v"));
  ASSERT_EQ(v.size(), 12u);
  for (double x : v) EXPECT_EQ(x, 0.0);
  // The extent -4 counts as 0, so v empties; release then drops any capacity that assign left
  // behind.
  allocate_zeroed(v, {3, -4}, allocation_failure::here());
  EXPECT_TRUE(v.empty());
  release(v);
  EXPECT_EQ(v.capacity(), 0u);
}

TEST(AllocateZeroed, CountsBytesOfTheElementType) {
  struct pair_t {
    double re, im;
  };
  std::vector<pair_t> v;
  allocate_zeroed(v, {std::size_t{3}}, allocation_failure::names("pairs"));
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[2].re, 0.0);
  EXPECT_EQ(v[2].im, 0.0);
  // 2^60 doubles fit the address range, 2^60 pairs do not.
  EXPECT_TRUE(checked_element_count({beyond_vector}, sizeof(double)));
  // pair_t holds two doubles, so its element limit is at most half the limit for doubles.
  EXPECT_FALSE(checked_element_count({beyond_vector}, sizeof(pair_t)));
  testing::expect_stop(
      [] {
        std::vector<pair_t> w;
        // 2^59 pairs pass the count check but need 2^63 bytes, which is beyond_vector * 8. The
        // vector cannot hold that many, so out_of_memory reports this size.
        allocate_zeroed(w, {beyond_vector / 2}, allocation_failure::names("phase table"));
      },
      testing::starting_with("Error allocating " +
                             std::to_string(static_cast<std::uint64_t>(beyond_vector) * 8) +
                             " bytes (phase table)\n"));
}

struct failure_case {
  const char* name;
  std::int64_t extent_1, extent_2;
  // A factory, so each case builds its allocation_failure inside the allocate_zeroed call
  // expression.
  allocation_failure (*failure)();
  const char* expected;  // the whole first line of stderr
};

TEST(AllocateZeroed, FailuresStopWithTheCallersMessage) {
  // The byte size for beyond_vector doubles: 2^60 * 8 = 2^63.
  static const std::string bytes = std::to_string(static_cast<std::uint64_t>(beyond_vector) * 8);
  const failure_case cases[] = {
      {"overflow, named", 1LL << 40, 1LL << 40, [] { return allocation_failure::names("rmnc"); },
       "Integer overflow when calculating the amount of memory to allocate"},
      {"overflow, own message", 1LL << 40, 1LL << 40,
       [] { return allocation_failure::says("build: Allocation failed for coeff"); },
       "build: Allocation failed for coeff"},
      {"no memory, named", beyond_vector, 1, [] { return allocation_failure::names("rmnc"); },
       nullptr},
      {"no memory, own message", beyond_vector, 1,
       [] { return allocation_failure::says("build: Allocation failed for coeff"); },
       "build: Allocation failed for coeff"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null expected text stands for the named report built from bytes.
    const std::string expected =
        c.expected ? c.expected : "Error allocating " + bytes + " bytes (rmnc)";
    testing::expect_stop(
        [&] {
          std::vector<double> v;
          allocate_zeroed(v, {c.extent_1, c.extent_2}, c.failure());
        },
        testing::starting_with(expected + "\n"));
  }
}

TEST(AllocateZeroed, ExhaustedMemoryNamesTheCallersLine) {
  int line = 0;
  auto r = testing::run_in_child([&] {
    std::vector<double> v;
    // The default argument of here() records the file and line of the allocate_zeroed call below.
    line = __LINE__ + 1;
    allocate_zeroed(v, {beyond_vector}, allocation_failure::here());
  });
  EXPECT_EQ(r.exit_status, 1);
  const std::string err = first_line(r.err);
  EXPECT_EQ(
      err.rfind("Error allocating " +
                    std::to_string(static_cast<std::uint64_t>(beyond_vector) * 8) + " bytes (",
                0),
      0u)
      << err;
  // Only the end of the file name is matched, because source_location may include a directory.
  EXPECT_NE(err.find("allocate_test.cpp, line "), std::string::npos) << err;
}

}  // namespace
}  // namespace quor
