// Checks of the library's fatal stops. A stop ends the whole process, so the
// code runs in a forked child (child_process.h) and the checks look at how
// the child ended. Both checks are non-fatal expectations that name the
// caller's line, and return the child's result for further checks.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "child_process.h"

namespace quor::testing {

// The text a stop must write on its stream: a plain string is a part of the
// stream; exactly(text) is all of it; starting_with(text) is its beginning.
class stop_text {
 public:
  enum class where_in_stream { anywhere, whole, start };

  stop_text(const char* text) : text_(text) {}
  stop_text(std::string text) : text_(std::move(text)) {}
  stop_text(std::string_view text) : text_(text) {}

  bool found_in(const std::string& stream) const;
  std::string describe() const;

 private:
  friend stop_text exactly(std::string_view text);
  friend stop_text starting_with(std::string_view text);
  stop_text(std::string_view text, where_in_stream where) : text_(text), where_(where) {}

  std::string text_;
  where_in_stream where_ = where_in_stream::anywhere;
};

// The stream holds this text and nothing else.
stop_text exactly(std::string_view text);
// The stream begins with this text.
stop_text starting_with(std::string_view text);

// body ends the process with exit status 1, and `message` is what it wrote
// on standard error (a stop with a message).
child_result expect_stop(const std::function<void()>& body, const stop_text& message,
                         std::source_location where = std::source_location::current());

// body ends the process with exit status 1, and `text` is what it wrote on
// standard output (a stop after diagnostic lines).
child_result expect_stop_after_output(const std::function<void()>& body, const stop_text& text,
                                      std::source_location where = std::source_location::current());

}  // namespace quor::testing
