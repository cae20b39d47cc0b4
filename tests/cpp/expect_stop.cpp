#include "expect_stop.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::testing {

namespace {

child_result expect_stop_writing(const std::function<void()>& body, std::string_view text,
                                 bool on_stdout, std::source_location where) {
  const ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()),
                                     "expected stop");
  child_result r = run_in_child(body);
  EXPECT_EQ(r.exit_status, 1) << "stdout: " << r.out << "\nstderr: " << r.err;
  const std::string& stream = on_stdout ? r.out : r.err;
  EXPECT_NE(stream.find(text), std::string::npos)
      << "expected on " << (on_stdout ? "stdout" : "stderr") << ": " << text
      << "\nstdout: " << r.out << "\nstderr: " << r.err;
  return r;
}

}  // namespace

child_result expect_stop(const std::function<void()>& body, std::string_view message,
                         std::source_location where) {
  return expect_stop_writing(body, message, /*on_stdout=*/false, where);
}

child_result expect_stop_after_output(const std::function<void()>& body, std::string_view text,
                                      std::source_location where) {
  return expect_stop_writing(body, text, /*on_stdout=*/true, where);
}

}  // namespace quor::testing
