// Checks of the library's fatal stops. A stop ends the whole process, so the
// code runs in a forked child (child_process.h) and the checks look at how
// the child ended. Both checks are non-fatal expectations that name the
// caller's line, and return the child's result for further checks.
#pragma once

#include <functional>
#include <source_location>
#include <string_view>

#include "child_process.h"

namespace quor::testing {

// body ends the process with exit status 1, and `message` is a part of what
// it wrote on standard error (a stop with a message).
child_result expect_stop(const std::function<void()>& body, std::string_view message,
                         std::source_location where = std::source_location::current());

// body ends the process with exit status 1, and `text` is a part of what it
// wrote on standard output (a stop after diagnostic lines).
child_result expect_stop_after_output(const std::function<void()>& body, std::string_view text,
                                      std::source_location where = std::source_location::current());

}  // namespace quor::testing
