// Fatal stops and diagnostic output.
//
// The library never throws and never returns error codes: a condition it
// cannot compute through ends the process with exit status 1, either with a
// message on standard error or after the failing routine has written its
// explanatory lines on standard output. Everything here flushes both streams
// before the process ends so that lines reach a pipe in the order written.
//
// Diagnostic lines on standard output start with one blank; numbers follow
// their label separated by a blank, doubles with 17 significant digits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quor {

// Message on standard error, then exit status 1.
[[noreturn]] void stop_with_message(std::string_view message);

// The caller has already written its lines on standard output: flush, exit 1.
[[noreturn]] void stop_after_output();

// One line on standard output (with the leading blank), then exit status 1.
[[noreturn]] void print_and_stop(std::string_view line);

// Flush both streams and end the process with the given status. Only for the
// few stops whose status is not 1.
[[noreturn]] void terminate_process(int status);

// Number formatting for diagnostic lines: 17 significant digits.
std::string format_real(double x);
std::string format_int(std::int64_t x);

// Writes " " + text + "\n" on standard output and flushes it.
void print_line(std::string_view text);

// Writes " label v1 v2 ..." (each value with format_real) on standard output.
void print_values(std::string_view label, std::initializer_list<double> values);

}  // namespace quor
