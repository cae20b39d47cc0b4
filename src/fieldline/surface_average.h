// Flux-surface averages formed from the field-line integrals of a flock.
//
// The average of a quantity Q over the surface is
//   <Q> = int dxi int Q / B^2 dphi  /  int dxi int 1 / B^2 dphi,
// with xi the field-line label xi_0 and phi running along each line between
// its bounding maxima. The integral over xi is a plain sum over the lines of
// the flock with the equal weight dxi (no end correction); dxi cancels in the
// averages and only enters the normalization.
#pragma once

#include "fieldline/fieldline.h"

namespace quor {

struct surface_average_t {
  double normalization;  // dxi * sum_i int 1/B^2 dphi, the surface integral of 1/B^2
  double b_squared;      // <B^2>
  double lambda_b;       // <lambda_b>, lambda_b = sqrt(1 - eta_b B)
  double nabla_s;        // <|grad s|>
};

// Averages over the lines of the flock (read only). Stops (lines on standard
// output, exit status 1) with fewer than two lines, a normalization below the
// machine epsilon in magnitude, <lambda_b> or <B^2> below the machine epsilon,
// or a NaN <|grad s|>. The caller's floating-point environment is restored on
// return, with the flags raised here left raised.
surface_average_t calc_surface_averages(const flock_of_fieldlines_t& flock);

}  // namespace quor
