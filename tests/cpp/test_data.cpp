/*
 * Looks up sample files in the two folders named by macros, test data first, and words the skip
 * message when neither folder has the file.
 */
#include "test_data.h"

#include <filesystem>

namespace quor::testing {

std::optional<std::string> find_data_file(const std::string& name) {
  for (const char* folder : {QUOR_TEST_DATA_DIR, QUOR_SHARED_DATA_DIR}) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    std::error_code ignored;
    // The error_code overload stops an absent or unreadable folder from throwing, so it counts as
    // not found.
    if (std::filesystem::is_regular_file(path, ignored)) return path.string();
  }
  return std::nullopt;
}

std::string missing_data_file(const std::string& name) {
  return name + " is in neither " + QUOR_TEST_DATA_DIR + " nor " + QUOR_SHARED_DATA_DIR;
}

}  // namespace quor::testing
