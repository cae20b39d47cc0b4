/*
 * Holds one process-wide registry, created on first use, with the unsafe-mode flag and the count
 * of failed sanity checks.
 */
#include "field/error_handling.h"

#include "utils/stop.h"

namespace quor {

sanity_check_registry& sanity_checks() {
  static sanity_check_registry registry;
  return registry;
}

void set_unsafe_mode(bool value) { sanity_checks().unsafe_mode = value; }

void reset_failed_check_counter() { sanity_checks().failed_check_counter = 0; }

bool did_fail_any_sanity_check() { return sanity_checks().failed_check_counter > 0; }

void failed_sanity_check() {
  auto& registry = sanity_checks();
  // Outside unsafe mode the process stops before the counter is raised.
  if (!registry.unsafe_mode) stop_after_output();
  ++registry.failed_check_counter;
}

}  // namespace quor
