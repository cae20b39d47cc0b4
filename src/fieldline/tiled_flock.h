// A flock whose wells tile every field line, and the coverage of any flock.
//
// A rational flock samples closed field lines: going forward along a line,
// the well of line i is followed by the well of line j = following(i), which
// starts one period of the contours of B later (label 2 iota_p higher). The
// wells of a line cover it when each ends where the next begins. The flock of
// make_flock_of_fieldlines picks, for every line on its own, the biggest
// maximum of B in each half of its search window; where a line has several
// maxima per period (a hump, coil ripple), two consecutive wells may pick
// different maxima for their common boundary, and the stretch between the two
// lies in no well (or in two). The tiled construction builds that flock, then
// ends both wells of every such boundary at the higher of the two maxima: the
// highest point of B between the two minima, the one maximum that separates
// the trapped-particle classes of the two wells (a particle reflected there
// is reflected on both sides; every lower maximum bounds only a sub-well
// inside one of them). Boundaries where both wells already picked the same
// maximum are left as they are, so on a flock that covers its lines the
// result is the flock of make_flock_of_fieldlines, bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "field/field_base.h"
#include "fieldline/fieldline.h"
#include "fieldline/make_fieldline.h"

namespace quor {

// The well that follows each well of a flock along its field line.
struct following_wells_t {
  std::vector<std::size_t> index;  // line j whose well follows line i's
  std::vector<double> offset;      // phi in line i's frame = phi in line j's + offset
  double period = 0.0;             // 2 pi / |N - iota M|: one well's share of a line, in phi
};

// The following wells of a flock with labels set (theta_0, phi_0, iota,
// iota_p, helicity). Empty index when they cannot be identified: no lines,
// or a label step 2 iota_p that is not a whole number of label spacings
// (a flock not built on get_labels' rational iota).
following_wells_t find_following_wells(const flock_of_fieldlines_t& flock);

// How much of the field lines the wells of a flock cover, from phi_max as
// the flock holds it (after the inward nudge, whose shifts of a few
// phi_max_error count as uncovered). NaN when the following wells cannot be
// identified.
struct flock_coverage_t {
  double coverage = 0.0;    // length inside at least one well / length of the lines
  double overlap = 0.0;     // length inside two wells / length of the lines
  double worst_line = 0.0;  // smallest coverage of one closed field line
  std::int32_t n_gaps = 0;  // boundaries where two consecutive wells do not meet
};
flock_coverage_t measure_flock_coverage(const flock_of_fieldlines_t& flock);

struct tiled_flock_result {
  bool split_maxima = false;       // as make_flock_of_fieldlines
  std::int32_t n_split_lines = 0;  // lines with more than two maxima in their window
  std::int32_t n_moved = 0;        // boundaries moved to the higher maximum
  std::int32_t n_ties = 0;  // of those, between maxima of equal height (within the pick tolerance)
  flock_coverage_t specified;  // coverage of make_flock_of_fieldlines' flock
  flock_coverage_t tiled;      // coverage of the flock returned
};

// The flock of make_flock_of_fieldlines (same labels, checks, output and
// stops), with every boundary between consecutive wells on which the two
// wells picked different maxima moved to the higher one before the flock is
// completed.
//
// Symmetry. On a stellarator-symmetric field the flock of
// make_flock_of_fieldlines is symmetric: the map (theta, phi) -> (-theta,
// -phi) takes every well to a well of the flock, which the sine parts of
// delta_eta and delta_aspect_ratio over the label test (calc_deviation).
// The higher-maximum rule keeps that symmetry for every boundary whose two
// maxima differ in height, since the map takes the pair to a pair of the
// same heights. A boundary that the map takes to itself has two maxima of
// exactly equal height, mirror images of each other; it must end at one of
// them, and the flock is then not symmetric although the field is: one
// well of the closed line is longer by the stretch between the two, its
// mirror image shorter. On such a flock a sine part of delta_aspect_ratio
// (or of delta_eta) measures that choice, not a violation of the field's
// symmetry; n_ties counts the boundaries where a choice between equal
// heights was made. The surface averages (f_t, lambda_LC) do not depend on
// where a well ends, only on the lines being covered; the offsets and the
// deviation, built from per-line quantities, do.
tiled_flock_result make_tiled_flock_of_fieldlines(flock_of_fieldlines_t& flock,
                                                  std::int32_t max_n_fieldlines, double iota,
                                                  const field_t& field, double m_pol, double n_tor,
                                                  double nfp);

}  // namespace quor
