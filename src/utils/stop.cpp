/*
 * Ends the process on fatal conditions and writes the diagnostic lines that start with a blank;
 * standard output is flushed before anything that could overtake it on a pipe.
 */
#include "utils/stop.h"

#include <cstdio>
#include <cstdlib>

namespace quor {

[[noreturn]] void terminate_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit: no static destructors run while the interpreter above us is still
  // live; the stdio buffers were flushed above.
  std::_Exit(status);
}

[[noreturn]] void stop_with_message(std::string_view message) {
  std::fflush(stdout);
  // fwrite with the view's size, since a string_view need not end in a NUL and the message is
  // never used as a format.
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  terminate_process(1);
}

[[noreturn]] void stop_after_output() { terminate_process(1); }

[[noreturn]] void print_and_stop(std::string_view line) {
  print_line(line);
  terminate_process(1);
}

std::string format_real(double x) {
  char buffer[64];
  // %.16E gives one digit before the point and 16 after, 17 significant digits in all, for example
  // 1.0000000000000000E+00.
  std::snprintf(buffer, sizeof buffer, "%.16E", x);
  return buffer;
}

std::string format_int(std::int64_t x) { return std::to_string(x); }

void print_line(std::string_view text) {
  std::fputc(' ', stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_values(std::string_view label, std::initializer_list<double> values) {
  std::string line(label);
  for (double v : values) {
    line += ' ';
    line += format_real(v);
  }
  print_line(line);
}

}  // namespace quor
