// The process-wide sanity-check registry.
//
// A plausibility check that fails (implausible but computable input) prints
// its explanation on standard output and calls failed_sanity_check(): in the
// default mode that ends the process, in unsafe mode it is only counted.
#pragma once

#include <cstdint>

namespace quor {

struct sanity_check_registry {
  bool unsafe_mode = false;
  std::int32_t failed_check_counter = 0;
};

// The one registry of the process.
sanity_check_registry& sanity_checks();

void set_unsafe_mode(bool value);
void reset_failed_check_counter();
bool did_fail_any_sanity_check();

// Stops the process (exit status 1, no text of its own) unless unsafe mode is
// on, in which case the counter goes up by one.
void failed_sanity_check();

}  // namespace quor
