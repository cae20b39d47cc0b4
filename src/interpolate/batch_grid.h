// Internal to the batch spline modules: periodic reduction of a coordinate,
// location of its grid cell, and checked allocation of coefficient arrays.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "utils/stop.h"

namespace quor::batch_grid {

// x_min + r with r = d - trunc(d / P) * P (+ P when negative), d = x - x_min.
inline double wrap_trunc(double x, double x_min, double period) {
  const double d = x - x_min;
  double r = d - std::trunc(d / period) * period;
  if (r < 0.0) r += period;
  return x_min + r;
}

// Remainder with the sign of the period: a - floor(a / p) * p, computed
// exactly through fmod.
inline double modulo(double a, double p) {
  double r = std::fmod(a, p);
  if (r != 0.0 && ((r < 0.0) != (p < 0.0))) r += p;
  return r;
}

// x_min + modulo(x - x_min, P).
inline double wrap_modulo(double x, double x_min, double period) {
  return x_min + modulo(x - x_min, period);
}

// As wrap_modulo, but coordinates already inside [x_min, x_min + P) are
// returned unchanged.
inline double wrap_modulo_if_outside(double x, double x_min, double period) {
  if (x >= x_min && x < x_min + period) return x;
  return wrap_modulo(x, x_min, period);
}

struct cell_t {
  int index;  // zero-based lower grid point, 0..num_points-2
  double t;   // offset from that grid point, physical units
};

// Cell of the normalised coordinate x_norm = (x - x_min) / h: trunc(x_norm)
// clamped to the cells of the grid (end cells extrapolate). A coordinate
// that is not finite lands in a valid cell with a non-finite offset, so the
// result is NaN instead of an access outside the coefficients.
inline cell_t locate(double x_norm, double h, int num_points) {
  double fi = std::trunc(x_norm);
  const double last = static_cast<double>(num_points - 2);
  if (!(fi >= 0.0)) {
    fi = 0.0;
  } else if (fi > last) {
    fi = last;
  }
  const int i = static_cast<int>(fi);
  return {i, (x_norm - static_cast<double>(i)) * h};
}

// Product of non-negative extents; false on overflow of size_t.
inline bool checked_count(std::initializer_list<std::int64_t> extents, std::size_t& count) {
  std::size_t total = 1;
  for (std::int64_t e : extents) {
    if (e < 0) e = 0;
    if (__builtin_mul_overflow(total, static_cast<std::size_t>(e), &total)) return false;
  }
  if (__builtin_mul_overflow(total, sizeof(double), &count)) return false;
  count = total;
  return true;
}

// Resizes v to the product of the extents, or stops with the message when
// the memory cannot be had.
inline void allocate_or_stop(std::vector<double>& v, std::initializer_list<std::int64_t> extents,
                             std::string_view message) {
  std::size_t count = 0;
  if (!checked_count(extents, count)) stop_with_message(message);
  try {
    v.resize(count);
  } catch (const std::bad_alloc&) {
    stop_with_message(message);
  } catch (const std::length_error&) {
    stop_with_message(message);
  }
}

// Releases the memory of v (clear() would keep the capacity).
inline void release(std::vector<double>& v) { std::vector<double>().swap(v); }

}  // namespace quor::batch_grid
