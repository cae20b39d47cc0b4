// Real discrete Fourier transform of samples over one period of 2 pi, and the
// checks of the angular grid it needs.
#pragma once

#include <span>

namespace quor {

// Grid spacings equal to within single-precision 1e-13 relative and 1e-14
// absolute; otherwise prints "Input x has to be equidistant!" and stops.
void check_is_equidistant(std::span<const double> x);

// The grid spans (1 - 1/n) * 2 pi; otherwise prints "Input x has wrong
// endpoints!" with the actual and required end points and stops.
void check_has_correct_endpoints(std::span<const double> x);

// Cosine and sine coefficients k = 0 .. n/2 of the samples y at x (arrays of
// n/2 + 1 values supplied by the caller), so that
// y_j = sum_k cos_coef_k cos(k x_j) + sin_coef_k sin(k x_j).
// Direct summation, the phase factor advanced multiplicatively; for even n
// the Nyquist term is halved. Runs both grid checks first. y must have n
// entries and the coefficient arrays at least n/2 + 1 (only those are
// written); otherwise prints an "Error in real_ft: ..." line and stops.
void real_ft(std::span<const double> x, std::span<const double> y, std::span<double> cos_coef,
             std::span<double> sin_coef);

}  // namespace quor
