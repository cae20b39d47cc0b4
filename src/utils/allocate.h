// Checked allocation of the core's large arrays: the element count is
// computed without overflow, and a count that does not fit the address range
// or memory that cannot be had ends the process with the caller's message
// instead of an exception or a wrapped size.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace quor {

// One extent of an array, from any integer type; a negative extent counts as
// empty (zero elements).
class extent_t {
 public:
  template <std::integral T>
  constexpr extent_t(T n)  // NOLINT(google-explicit-constructor): brace lists of extents
      : value_(std::cmp_less(n, 0) ? 0 : static_cast<std::uint64_t>(n)) {}
  constexpr std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_;
};

// Number of elements in an array of the given extents, or nothing when its
// size in bytes (element_size bytes each) does not fit a size_t.
std::optional<std::size_t> checked_element_count(std::initializer_list<extent_t> extents,
                                                 std::size_t element_size = sizeof(double));

// The same count; a count beyond the address range ends the process with
// "Integer overflow when calculating the amount of memory to allocate".
std::size_t element_count(std::initializer_list<extent_t> extents);

// What a failed allocation reports before the process ends. The texts are
// held by reference: they must outlive the allocation call (a temporary in
// the call's own expression does).
class allocation_failure {
 public:
  // The same message for both failures.
  static allocation_failure says(std::string_view message) {
    return allocation_failure(kind::message, message, {});
  }
  // "Integer overflow when calculating the amount of memory to allocate" when
  // the count does not fit, "Error allocating <bytes> bytes (<what>)" when
  // the memory cannot be had.
  static allocation_failure names(std::string_view what) {
    return allocation_failure(kind::named, what, {});
  }
  // As names(), with the caller's file and line as <what>.
  static allocation_failure here(std::source_location where = std::source_location::current()) {
    return allocation_failure(kind::located, {}, where);
  }

  [[noreturn]] void count_overflow() const;
  [[noreturn]] void out_of_memory(std::size_t bytes) const;

 private:
  enum class kind { message, named, located };
  allocation_failure(kind k, std::string_view text, std::source_location where)
      : kind_(k), text_(text), where_(where) {}
  kind kind_;
  std::string_view text_;
  std::source_location where_;
};

// Sizes v to the product of the extents, every element zero
// (value-initialised).
template <class T>
void allocate_zeroed(std::vector<T>& v, std::initializer_list<extent_t> extents,
                     const allocation_failure& on_failure) {
  const std::optional<std::size_t> count = checked_element_count(extents, sizeof(T));
  if (!count) on_failure.count_overflow();
  try {
    v.assign(*count, T{});
  } catch (const std::bad_alloc&) {
    on_failure.out_of_memory(*count * sizeof(T));
  } catch (const std::length_error&) {
    // A count beyond what a vector can hold.
    on_failure.out_of_memory(*count * sizeof(T));
  }
}

// Releases the memory of v (clear() would keep the capacity).
template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace quor
