// Plausibility check of a nearly omnigenous field: its origin
// theta = phi = 0 should sit at the bottom of the magnetic well.
#pragma once

#include <optional>

#include "field/field_base.h"

namespace quor {

// Walks the test line theta = pi phi through the origin over one period of
// the helical phase M theta - N phi and answers whether B at the origin lies
// more than 30 % of the B range (error bars included) above the minimum of
// the well. tol is a relative uncertainty of B (flock construction passes the
// symmetry violation). Prints its explanation when the answer is true; stops
// when |M pi - N| < 1e-8 (single precision).
bool suspect_omnigenous_origin_not_minimum(const field_t& field, double m_pol, double n_tor,
                                           std::optional<double> tol = std::nullopt);

}  // namespace quor
