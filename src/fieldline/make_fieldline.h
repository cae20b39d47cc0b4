// Construction of a flock of field lines for a field: labels, validation of
// the helicity, plausibility checks of the field, the two bounding maxima of
// every line, the common boundary eta_b, the field-line integrals and their
// normalisation across the flock.
//
// Admissible helicities are N = 0 with M = 1, or N = nfp with any integer M;
// M, N and nfp are reals that must hold integer values.
#pragma once

#include <cstdint>
#include <span>

#include "field/field_base.h"
#include "fieldline/field_along_fieldline.h"
#include "fieldline/fieldline.h"

namespace quor {

struct flock_result {
  bool split_maxima = false;       // some line had more than two maxima in its interval
  std::int32_t n_split_lines = 0;  // how many lines had
};

// Builds the flock with the labels of get_labels, that is with the adjusted
// iota whose iota_p / 2 pi is rational, not with the iota passed in. Refuses
// non-finite iota, M, N or nfp before choosing labels. The flock's previous
// contents are replaced.
flock_result make_flock_of_fieldlines(flock_of_fieldlines_t& flock, std::int32_t max_n_fieldlines,
                                      double iota, const field_t& field, double m_pol, double n_tor,
                                      double nfp);

// Builds the flock on the given labels xi_0 with this iota.
flock_result make_flock_from_labels(flock_of_fieldlines_t& flock, std::span<const double> xi_0,
                                    double iota, const field_t& field, double m_pol, double n_tor,
                                    double nfp);

// The two stages of make_flock_from_labels, for constructions that move the
// bounding maxima before the flock is completed. bound_flock_lines sets the
// flock's labels, iota, helicity and iota_p, runs the checks of the field and
// picks the two bounding maxima of every line (at the maxima found, not yet
// nudged), printing the warning about split maxima. complete_flock nudges the
// maxima inward and sets b_max, eta_b, the integrals, delta_eta, i_ref and
// delta_aspect_ratio.
flock_result bound_flock_lines(flock_of_fieldlines_t& flock, std::span<const double> xi_0,
                               double iota, const field_t& field, double m_pol, double n_tor,
                               double nfp);
void complete_flock(flock_of_fieldlines_t& flock, const field_t& field);
// bound_flock_lines on the labels of get_labels, after the refusal of
// non-finite input: make_flock_of_fieldlines without complete_flock.
flock_result bound_flock_of_fieldlines(flock_of_fieldlines_t& flock, std::int32_t max_n_fieldlines,
                                       double iota, const field_t& field, double m_pol,
                                       double n_tor, double nfp);

// Validates M, N, nfp and iota: prints one line per failing test, then the
// "Error: not valid input:" block, and stops; returns when all pass.
void check_if_valid_input(double m_pol, double n_tor, double nfp, double iota);

// True if |x - nint(x)| > tol, nint rounding half away from zero to int32.
bool is_not_integer(double x, double tol);

// max |B(theta, phi) - B(-theta, -phi)| / B(theta, phi) over 1000 points of
// the line theta = iota phi across one field period (NaN terms skipped; NaN
// when all are).
double estimate_symmetry_violation(const field_t& field, double iota, double nfp);

// Largest b_max over all lines and both ends (NaN skipped); the most
// negative double for a flock without lines.
double get_global_b_max(const flock_of_fieldlines_t& flock);

}  // namespace quor
