#include "vmec/vmec_state.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "utils/stop.h"

namespace quor {

namespace {

struct vmec_module_state {
  vmec_stuff_t stuff;
  vector_potential_t potential;
};

vmec_module_state& state() {
  static vmec_module_state instance;
  return instance;
}

}  // namespace

vmec_stuff_t& vmec_stuff() { return state().stuff; }
vector_potential_t& vector_potential() { return state().potential; }

void reset_vmec_state() { state() = vmec_module_state{}; }

void allocate_array(std::vector<double>& array, std::initializer_list<std::size_t> extents,
                    std::string_view where) {
  constexpr std::size_t max_count = std::numeric_limits<std::size_t>::max() / sizeof(double);
  std::size_t count = 1;
  for (std::size_t n : extents) {
    if (n != 0 && count > max_count / n) {
      stop_with_message("Integer overflow when calculating the amount of memory to allocate");
    }
    count *= n;
  }
  try {
    array.assign(count, 0.0);
  } catch (const std::bad_alloc&) {
    stop_with_message("Error allocating " + std::to_string(count * sizeof(double)) + " bytes (" +
                      std::string(where) + ")");
  } catch (const std::length_error&) {
    stop_with_message("Error allocating " + std::to_string(count * sizeof(double)) + " bytes (" +
                      std::string(where) + ")");
  }
}

}  // namespace quor
