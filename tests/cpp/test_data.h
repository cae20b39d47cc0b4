// Sample equilibria for the tests: the small public files kept with the
// repository in tests/data, and the larger ones in the shared data folder
// beside it (which a clone of the repository alone does not have).
#pragma once

#include <optional>
#include <string>

namespace quor::testing {

// Path of the named file in tests/data, else in the shared data folder;
// nothing when it is in neither.
std::optional<std::string> find_data_file(const std::string& name);

// What a test that needs the file says when it skips without it.
std::string missing_data_file(const std::string& name);

}  // namespace quor::testing
