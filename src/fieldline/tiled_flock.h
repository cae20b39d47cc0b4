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

// Sub-wells: maxima of B strictly inside the wells of a flock, between its
// bounding maxima. Each traps particles that the per-line integrals count
// as trapped in the whole well. The depth of a sub-well is the prominence
// of its maximum (its height above the higher of the lowest points of B on
// either side within the well) over the depth of the well (lower bounding
// maximum minus the lowest B in the well); the share of the well's trapped
// particles that bounce inside it grows like the square root of that ratio.
struct sub_wells_t {
  std::int32_t n_lines = 0;  // lines with at least one sub-well
  double max_depth = 0.0;    // deepest relative sub-well of the flock
  double weight = 0.0;       // mean over all lines of sqrt(relative depth of the deepest)
};
sub_wells_t measure_sub_wells(const flock_of_fieldlines_t& flock, const field_t& field);

struct tiled_flock_result {
  bool split_maxima = false;       // as make_flock_of_fieldlines
  std::int32_t n_split_lines = 0;  // lines with more than two maxima in their window
  std::int32_t n_moved = 0;        // boundaries moved to the higher maximum
  // Of those, boundaries between two maxima of equal height (within the
  // pick's tolerance) equally far from the middle between the two minima:
  // the boundaries that symmetry maps onto themselves.
  std::int32_t n_ties = 0;
  flock_coverage_t library;  // coverage of make_flock_of_fieldlines' flock
  flock_coverage_t tiled;    // coverage of the flock returned
  sub_wells_t sub_wells;     // of the flock returned
};

// The flock of make_flock_of_fieldlines (same labels, checks, output and
// stops), with every boundary between consecutive wells on which the two
// wells picked different maxima moved to the higher one before the flock is
// completed.
//
// Which maximum. Two positions are one maximum (found from two lines, or a
// flat top) when B does not dip between them by more than the pick's
// tolerance and they lie within 1e-4 of a period; such boundaries are left
// as they are. Of two distinct maxima, the higher. Of two of equal height
// (within the tolerance), or the two ends of a plateau, the one nearer the
// middle between the two minima; equally near when the distances agree
// within the searches' errors and, for two distinct tops, the caps on which
// a search may place each (B falls by the tolerance within
// sqrt(2 tol B / |B''|) of a top), so that the rounding of B does not decide.
//
// Symmetry. On a stellarator-symmetric field the flock of
// make_flock_of_fieldlines is symmetric: the map (theta, phi) -> (-theta,
// -phi) takes every well to a well of the flock, which the sine parts of
// delta_eta and delta_aspect_ratio over the label test (calc_deviation).
// Both rules above keep that symmetry: the map takes a pair of maxima to a
// pair of the same heights and the same distances from the middle. A
// boundary that the map takes to itself has two maxima of exactly equal
// height, mirror images of each other at equal distances; it must end at
// one of them (or leave the stretch between them in no well, as the flock
// of make_flock_of_fieldlines does; done while such stretches add up to
// less than 1e-3 of the lines' length), and the flock is then not symmetric although
// the field is:
// one well of the closed line is longer by the stretch between the two,
// its mirror image shorter. On such a flock a sine part of
// delta_aspect_ratio (or of delta_eta) measures that choice, not a
// violation of the field's symmetry; n_ties counts these boundaries. The
// surface averages (f_t, lambda_LC) do not depend on where a well ends,
// only on the lines being covered; the offsets and the deviation, built
// from per-line quantities, do.
tiled_flock_result make_tiled_flock_of_fieldlines(flock_of_fieldlines_t& flock,
                                                  std::int32_t max_n_fieldlines, double iota,
                                                  const field_t& field, double m_pol, double n_tor,
                                                  double nfp);

}  // namespace quor
