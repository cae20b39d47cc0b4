/*
 * Counts elements against the size_t byte range and turns a refused count or a failed allocation
 * into a process stop whose message the caller's allocation_failure chooses.
 */
#include "utils/allocate.h"

#include <limits>
#include <string>

#include "utils/stop.h"

namespace quor {

namespace {

constexpr std::string_view count_overflow_message =
    "Integer overflow when calculating the amount of memory to allocate";

}  // namespace

std::optional<std::size_t> checked_element_count(std::initializer_list<extent_t> extents,
                                                 std::size_t element_size) {
  const std::uint64_t max_elements = std::numeric_limits<std::size_t>::max() / element_size;
  std::uint64_t count = 1;
  for (extent_t extent : extents) {
    const std::uint64_t e = extent.value();
    // A zero extent ends the loop before any later extent is checked, so {0, 2^62} gives 0.
    if (e == 0) return 0;
    // Comparing count with max_elements / e means count * e is never formed. With 8-byte elements
    // and a 64-bit size_t, the limit is 2^61 - 1 elements.
    if (e > max_elements || count > max_elements / e) return std::nullopt;
    count *= e;
  }
  return static_cast<std::size_t>(count);
}

std::size_t element_count(std::initializer_list<extent_t> extents) {
  const std::optional<std::size_t> count = checked_element_count(extents);
  if (!count) stop_with_message(count_overflow_message);
  return *count;
}

void allocation_failure::count_overflow() const {
  if (kind_ == kind::message) stop_with_message(text_);
  stop_with_message(count_overflow_message);
}

void allocation_failure::out_of_memory(std::size_t bytes) const {
  if (kind_ == kind::message) stop_with_message(text_);
  // This is reached only when says() did not supply the whole text. For example, names("v") with
  // 96 bytes gives "Error allocating 96 bytes (v)".
  std::string message = "Error allocating " + std::to_string(bytes) + " bytes (";
  if (kind_ == kind::named) {
    message += text_;
  } else {
    message += where_.file_name();
    message += ", line ";
    message += std::to_string(where_.line());
  }
  stop_with_message(message + ")");
}

}  // namespace quor
