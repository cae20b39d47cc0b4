/*
 * Matches a stop's text against a captured stream in one of three ways, and runs the body in a
 * child through run_in_child. It then checks that the child exited with status 1 and that the
 * chosen stream holds the text. Both public checks share one helper and differ only in which
 * stream they search.
 */
#include "expect_stop.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::testing {

bool stop_text::found_in(const std::string& stream) const {
  // whole needs equality and start a prefix match, while anywhere breaks out to the substring
  // search below.
  switch (where_) {
    case where_in_stream::whole:
      return stream == text_;
    case where_in_stream::start:
      return stream.starts_with(text_);
    case where_in_stream::anywhere:
      break;
  }
  return stream.find(text_) != std::string::npos;
}

std::string stop_text::describe() const {
  switch (where_) {
    case where_in_stream::whole:
      return " exactly: " + text_;
    case where_in_stream::start:
      return " at the start: " + text_;
    case where_in_stream::anywhere:
      break;
  }
  return ": " + text_;
}

stop_text exactly(std::string_view text) { return {text, stop_text::where_in_stream::whole}; }

stop_text starting_with(std::string_view text) { return {text, stop_text::where_in_stream::start}; }

namespace {

child_result expect_stop_writing(const std::function<void()>& body, const stop_text& text,
                                 bool on_stdout, std::source_location where) {
  // The trace attaches the caller's file and line, taken by the default source_location argument,
  // to any failure reported in this helper.
  const ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()),
                                     "expected stop");
  child_result r = run_in_child(body);
  // Non-fatal, so the text check still runs after a wrong exit status; both streams are printed
  // for diagnosis.
  EXPECT_EQ(r.exit_status, 1) << "stdout: " << r.out << "\nstderr: " << r.err;
  const std::string& stream = on_stdout ? r.out : r.err;
  EXPECT_TRUE(text.found_in(stream))
      << "expected on " << (on_stdout ? "stdout" : "stderr") << text.describe()
      << "\nstdout: " << r.out << "\nstderr: " << r.err;
  return r;
}

}  // namespace

child_result expect_stop(const std::function<void()>& body, const stop_text& message,
                         std::source_location where) {
  return expect_stop_writing(body, message, /*on_stdout=*/false, where);
}

child_result expect_stop_after_output(const std::function<void()>& body, const stop_text& text,
                                      std::source_location where) {
  return expect_stop_writing(body, text, /*on_stdout=*/true, where);
}

}  // namespace quor::testing
