// Runs a piece of code in a forked child and captures what it writes on
// standard output and standard error, and how it ends. Used to test the
// library's fatal stops, which end the whole process.
#pragma once

#include <functional>
#include <string>

namespace quor::testing {

struct child_result {
  int exit_status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs body in a forked child; returns when the child has ended and both of
// its streams are closed.
child_result run_in_child(const std::function<void()>& body);

}  // namespace quor::testing
