// The small numeric kernels of spline evaluation, shared by the tensor-product
// splines, the batch splines and the VMEC splines: integer powers, Horner
// schemes, reduction of a periodic coordinate, and location of a grid cell.
//
// Each is written once, with its operations in a fixed order: callers'
// results are compared to rounding, so a kernel must not be rewritten into an
// algebraically equal but differently rounded form.
#pragma once

#include <cmath>

#if defined(__GNUC__)
#define QUOR_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QUOR_ALWAYS_INLINE inline
#endif

namespace quor {

// ---------------------------------------------------------------------------
// Integer power
// ---------------------------------------------------------------------------

// x^k for k >= 0 by repeated squaring (1 for k <= 0).
inline double integer_power(double x, int k) {
  double result = 1.0;
  while (k > 0) {
    if (k & 1) result *= x;
    x *= x;
    k >>= 1;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Horner schemes of one local polynomial of order o.
//
// Ascending storage: c[k] multiplies t^k, k = 0..o. Each scheme starts from
// the highest power, so an order known at compile time unrolls fully.
// ---------------------------------------------------------------------------

QUOR_ALWAYS_INLINE double horner(const double* c, int o, double t) {
  double s = c[o];
  for (int k = o - 1; k >= 0; --k) s = s * t + c[k];
  return s;
}

// Value and first derivative.
QUOR_ALWAYS_INLINE void horner_der(const double* c, int o, double t, double& s, double& ds) {
  s = c[o];
  ds = o * c[o];
  for (int k = o - 1; k >= 0; --k) {
    s = s * t + c[k];
    if (k >= 1) ds = ds * t + k * c[k];
  }
}

// Value, first and second derivative.
QUOR_ALWAYS_INLINE void horner_der2(const double* c, int o, double t, double& s, double& ds,
                                    double& d2s) {
  s = c[o];
  ds = o * c[o];
  d2s = (o * (o - 1)) * c[o];
  for (int k = o - 1; k >= 0; --k) {
    s = s * t + c[k];
    if (k >= 1) ds = ds * t + k * c[k];
    if (k >= 2) d2s = d2s * t + (k * (k - 1)) * c[k];
  }
}

// Descending storage: c[m] multiplies t^(o - m); the scheme walks forwards in
// memory.
QUOR_ALWAYS_INLINE double horner_desc(const double* c, int o, double t) {
  double s = c[0];
  for (int m = 1; m <= o; ++m) s = s * t + c[m];
  return s;
}

QUOR_ALWAYS_INLINE void horner_desc_der(const double* c, int o, double t, double& s, double& ds) {
  s = c[0];
  ds = o * c[0];
  for (int m = 1; m <= o; ++m) {
    s = s * t + c[m];
    if (m <= o - 1) ds = ds * t + (o - m) * c[m];
  }
}

QUOR_ALWAYS_INLINE void horner_desc_der2(const double* c, int o, double t, double& s, double& ds,
                                         double& d2s) {
  s = c[0];
  ds = o * c[0];
  d2s = (o * (o - 1)) * c[0];
  for (int m = 1; m <= o; ++m) {
    const int k = o - m;
    s = s * t + c[m];
    if (k >= 1) ds = ds * t + k * c[m];
    if (k >= 2) d2s = d2s * t + (k * (k - 1)) * c[m];
  }
}

// ---------------------------------------------------------------------------
// Periodic reduction
// ---------------------------------------------------------------------------

// x modulo the period, with the sign of the period, like Fortran's modulo:
// the result lies in [0, period) for a positive period, and a zero remainder
// gives a zero of the period's sign. fmod is exact, so the shortcuts for x
// within one period of [0, period) give the same bits as the general path:
// inside, fmod returns x; just below, x + period is what the general path
// adds; just above, x - period is exact (Sterbenz) and equals fmod's result.
QUOR_ALWAYS_INLINE double reduce_to_period(double x, double period) {
  if (x > 0.0 && x < period) return x;
  if (x < 0.0 && x >= -period) return x + period;
  if (x >= period && x < 2.0 * period) return x - period;
  double r = std::fmod(x, period);
  if (r != 0.0) {
    if ((r < 0.0) != (period < 0.0)) r += period;
  } else {
    r = std::copysign(0.0, period);
  }
  return r;
}

// The truncating form of the reduction: x - trunc(x / period) period, plus
// the period when negative. Unlike reduce_to_period it rounds (the quotient
// and the product are inexact); both agree to rounding.
QUOR_ALWAYS_INLINE double reduce_to_period_trunc(double x, double period) {
  double r = x - std::trunc(x / period) * period;
  if (r < 0.0) r += period;
  return r;
}

// How the batch splines bring a periodic coordinate into [x_min, x_min + P):
// the truncating reduction, the exact one, or the exact one applied only to
// coordinates outside that interval.
enum class wrap_mode { trunc, modulo, modulo_if_outside };

template <wrap_mode W>
QUOR_ALWAYS_INLINE double wrap_into_period(double x, double x_min, double period) {
  if constexpr (W == wrap_mode::trunc) {
    return x_min + reduce_to_period_trunc(x - x_min, period);
  } else {
    if constexpr (W == wrap_mode::modulo_if_outside) {
      if (x >= x_min && x < x_min + period) return x;
    }
    return x_min + reduce_to_period(x - x_min, period);
  }
}

// ---------------------------------------------------------------------------
// Cell location
// ---------------------------------------------------------------------------

// Cell of the normalised coordinate x_norm = (x - x_min) / h: floor(x_norm)
// clamped to the cells 0..last (end cells extrapolate). Compared in double
// before converting, so huge or non-finite values cannot overflow the int; a
// NaN lands in cell 0 (and gives a NaN offset, never an access outside the
// coefficients). A negative last (no cell) gives 0.
QUOR_ALWAYS_INLINE int cell_index(double x_norm, int last) {
  int index;
  if (x_norm >= static_cast<double>(last)) {
    index = last;
  } else if (x_norm > 0.0) {
    index = static_cast<int>(x_norm);
  } else {
    index = 0;
  }
  return index < 0 ? 0 : index;
}

struct cell_t {
  int index;  // zero-based lower grid point of the cell, 0..last
  double t;   // offset from that grid point, in the units of x
};

// Cell and offset (x_norm - index) h of the normalised coordinate.
QUOR_ALWAYS_INLINE cell_t locate_cell(double x_norm, double h, int last) {
  const int index = cell_index(x_norm, last);
  return {index, (x_norm - index) * h};
}

}  // namespace quor
