/*
 * Keeps the equilibrium settings and flux functions in one function-local static that is created
 * on first use, so both accessors return references into the same object.
 */
#include "vmec/vmec_state.h"

#include "utils/parallel.h"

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

// Replaces both parts with default-constructed values, settings included.
void reset_vmec_state() { state() = vmec_module_state{}; }

int vmec_worker_threads() {
  const int threads = state().stuff.threads;
  return threads > 0 ? threads : available_cores();
}

}  // namespace quor
