// The numerical constants shared by the core, each with its exact double
// value. Results are compared to rounding with reference computations, so
// these literals are the values those computations used, not approximations
// to be tidied: changing a digit moves results.
#pragma once

#include <limits>

namespace quor {

// --- pi ----------------------------------------------------------------------

inline constexpr double pi = 3.141592653589793;
inline constexpr double half_pi = 1.5707963267948966;
inline constexpr double two_pi = 6.283185307179586;

// 2 pi as the VMEC reader and the Boozer transformation write it: 15
// significant digits, 6.5e-15 below the double nearest 2 pi. The reference
// results of that chain were produced with this value; it divides the file's
// toroidal flux into flux per radian and is the period to which VMEC and
// Boozer angles are reduced, so the full value would move fluxes and reduced
// angles by about 1e-15 relative. The spline grids of the same chain use the
// full value (two_pi).
inline constexpr double two_pi_truncated = 6.28318530717958;

// --- machine precision ---------------------------------------------------------

// 2^-52, the spacing of doubles just above 1.
inline constexpr double machine_epsilon = 2.220446049250313e-16;

// --- tolerances held in single precision ----------------------------------------
//
// Several tolerances were written as single-precision literals (1e-8 as a
// float) and take part in double arithmetic after widening: their value is
// the float nearest the decimal number, widened exactly to double. Named
// single_<number>, e.g. single_1e_8 is 1e-8f as a double.

inline constexpr double single_0_03 = 0.029999999329447746;
inline constexpr double single_1e_3 = 0.0010000000474974513;
inline constexpr double single_1e_6 = 9.999999974752427e-07;
inline constexpr double single_1e_8 = 9.99999993922529e-09;
inline constexpr double single_1e_12 = 9.999999960041972e-13;
inline constexpr double single_1e_13 = 9.9999998245167e-14;
inline constexpr double single_1e_14 = 9.9999998245167e-15;
inline constexpr double single_1e_15 = 1.0000000036274937e-15;

static_assert(machine_epsilon == std::numeric_limits<double>::epsilon());
static_assert(single_0_03 == static_cast<double>(0.03f));
static_assert(single_1e_3 == static_cast<double>(1e-3f));
static_assert(single_1e_6 == static_cast<double>(1e-6f));
static_assert(single_1e_8 == static_cast<double>(1e-8f));
static_assert(single_1e_12 == static_cast<double>(1e-12f));
static_assert(single_1e_13 == static_cast<double>(1e-13f));
static_assert(single_1e_14 == static_cast<double>(1e-14f));
static_assert(single_1e_15 == static_cast<double>(1e-15f));

}  // namespace quor
