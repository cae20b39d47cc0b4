// The field restricted to one field line, as a function of the toroidal angle
// phi alone, and the search for the maxima of B that bound a field line.
//
// Along the line theta(phi) = theta_0 + iota (phi - phi_0). The searches of
// find_extrema pass only phi to their callback, so the field and the line
// travel in the closure returned by b_mod_along_fieldline_function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "field/field_base.h"
#include "fieldline/fieldline.h"
#include "utils/find_extrema.h"

namespace quor {

// B(i) = B at (theta(phi(i)), phi(i)) of the line, i in order. B must be at
// least as long as phi.
void b_mod_along_fieldline(const field_t& field, const fieldline_t& fieldline,
                           std::span<const double> phi, std::span<double> B);

// dB/dphi along the line: iota dB/dtheta + dB/dphi at each phi(i).
void db_dphi_along_fieldline(const field_t& field, const fieldline_t& fieldline,
                             std::span<const double> phi, std::span<double> dB_dphi);

// The vectorised callback of b_mod_along_fieldline for the extremum search.
// It refers to field and fieldline, which must outlive it.
sampled_function b_mod_along_fieldline_function(const field_t& field, const fieldline_t& fieldline);

// Lines of the diagnostic blocks about the maxima of a field line: three
// rules of 57 hyphens, and one line of a label (with its trailing blank)
// followed by any number of values separated by blanks; the label stands
// alone, trailing blank included, when there are no values.
void print_hyphen_rules();
void print_label_and_values(std::string_view label, std::span<const double> values);

// The maxima of B found on one field line, ascending in phi.
struct maxima_t {
  std::int32_t n = 0;
  std::vector<double> phi;
  std::vector<double> b;
  std::vector<double> b_error;    // |dB/dphi| at the maximum times phi_error
  std::vector<double> phi_error;  // uncertainty of the position
};

// All local maxima of B along the line strictly inside interval, with their
// heights and uncertainties. Replaces whatever maxima held.
void find_maxima_along_fieldline(const field_t& field, const fieldline_t& fieldline,
                                 std::array<double, 2> interval, maxima_t& maxima);

// Among the maxima allowed by mask, the one closest to phi_0 among those whose
// height cannot be told apart from the highest (within both error bars plus
// 2 tol b). Returns a 0-based index. Prints an error and stops when no entry
// with a finite height is allowed by mask.
std::size_t pick_maximum(std::span<const double> phi, std::span<const double> b, double phi_0,
                         std::span<const double> b_error, double tol, std::span<const bool> mask);

struct bounding_maxima {
  std::array<double, 2> phi_max;  // below, above phi_0
  std::array<double, 2> phi_max_error;
};

// One maximum strictly below and one strictly above phi_0, each chosen by
// pick_maximum. A side without any maximum is reported (block on standard
// output) and stops the process.
bounding_maxima pick_maximum_on_each_side(const maxima_t& maxima, double phi_0, double tol);

// Moves phi_max inward by phi_max_error on both sides and sets b_max to B
// at the shifted positions.
void nudge_maxima_inward(const field_t& field, fieldline_t& fieldline);

}  // namespace quor
