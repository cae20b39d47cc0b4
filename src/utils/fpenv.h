// Saves the caller's floating-point environment for the lifetime of the guard.
//
// On entry the exception flags are cleared and traps are off (feholdexcept);
// on exit the saved environment comes back and the flags raised inside stay
// raised (feupdateenv).
#pragma once

#include <cfenv>

namespace quor {

class fp_env_guard {
 public:
  fp_env_guard() { std::feholdexcept(&saved_); }
  ~fp_env_guard() { std::feupdateenv(&saved_); }
  fp_env_guard(const fp_env_guard&) = delete;
  fp_env_guard& operator=(const fp_env_guard&) = delete;

 private:
  std::fenv_t saved_;
};

// Runs f with the caller's floating-point environment saved around it and
// returns its result.
template <class F>
auto with_saved_fp_environment(F&& f) {
  const fp_env_guard guard;
  return f();
}

}  // namespace quor
