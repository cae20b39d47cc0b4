// The deviation of the bootstrap coefficient of a nearly omnigenous field
// from its omnigenous value, formed from the variation of per-line
// quantities over the field-line label.
//
// The Fourier modes over the label of radial_drift (R), delta_eta (E) and
// delta_aspect_ratio (D) are paired mode by mode and weighted with the fit
// functions s_a, s_b of the mode phase iota_p k:
//   d_A ~ pi sum_k s_a(iota_p k) R_sin,k D_cos,k,
//   d_B ~ pi sum_k s_b(iota_p k) R_sin,k E_cos,k.
#pragma once

#include "fieldline/fieldline.h"

namespace quor {

struct deviation_t {
  double d_A;
  double d_B;
};

// True when the sine parts of the modes are not negligible: relative to the
// cosine parts when those are not (both thresholds single-precision values).
bool has_sin_modes(const modes_t& modes);

// The sine parts of delta_eta and delta_aspect_ratio over the label, each
// sum |sin| / sum |cos| of its modes (where sum |cos| is negligible, sum
// |sin| scaled so that the same limit applies), and the limit above which
// calc_deviation counts a failed sanity check: has_sin_modes is true exactly
// when the measure exceeds the limit.
struct sine_parts_t {
  double delta_eta;
  double delta_aspect_ratio;
  double limit;
};
sine_parts_t measure_sine_parts(const flock_of_fieldlines_t& flock);

// d_A and d_B of the flock. Sine parts in the modes of delta_aspect_ratio or
// delta_eta (a field that is not stellarator symmetric) are a failed sanity
// check; a symmetric part of either deviation only prints a warning.
deviation_t calc_deviation(const flock_of_fieldlines_t& flock);

}  // namespace quor
