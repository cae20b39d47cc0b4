// The two fit functions of the bootstrap deviation, functions of the phase
// x = iota_p k of mode k over the field-line label.
//
// s_b is a square wave of amplitude 2 and period 2 pi (+2 on (0, pi), -2 on
// (pi, 2 pi)); s_a a sawtooth of slope 0.3 and period pi that jumps at the
// multiples of pi and vanishes at the odd multiples of pi/2. Both are odd and
// are 0 at the multiples of pi.
#pragma once

namespace quor {

double s_a(double x);
double s_b(double x);

// True when x is a multiple of pi within rounding: |x - k pi| below 1e-15 or,
// for larger |x|, below 64 machine epsilons of |x|. Phases iota_p k carry the
// rounding of iota_p multiplied by k, so a fixed absolute tolerance misses
// exact multiples once |x| exceeds about 10.
bool is_multiple_of_pi(double x);

}  // namespace quor
