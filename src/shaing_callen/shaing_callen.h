// The Shaing-Callen coefficient lambda_LC of one flux surface, from the
// effective trapped-particle fraction of a flock, and the non-omnigenous
// remainder, a preliminary proxy for the deviation of lambda_LC from the
// true Shaing-Callen coefficient caused by non-omnigeneity.
//
// Averages here are plain sums over the field lines divided by the common
// denominator W = sum_i int 1/B^2 dphi (the label spacing cancels). Bounce
// integrals int sqrt(1 - eta B) / B^2 dphi are taken along every line for
// every eta of the grid of shaing_callen_integration.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "field/field_base.h"
#include "fieldline/fieldline.h"

namespace quor {

// lambda_LC = (B_phi M + B_theta N) / (M iota - N) * dr_datheta * f_t.
// M iota - N = 0 is not refused: the result is then infinite or NaN.
double calc_lambda_lc(const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta,
                      double dr_datheta);

// lambda_LC of calc_lambda_lc from a trapped fraction f_t already computed
// on the flock (calc_trapped_fraction): the same arithmetic, so a caller that
// needs f_t as well gets lambda_LC without a second pass of bounce integrals.
double lambda_lc_of_trapped_fraction(const flock_of_fieldlines_t& flock, const field_t& field,
                                     double f_t, double dr_datheta);

// -(A - 3/4 G) nfp / (M iota - N) (iota B_theta + B_phi) dr_datheta with
// A = calc_avg_normalized_b_squared_dphimax_dxi0 and
// G = int_0^eta_b <(lambda/lambda_max) dphi_1/dxi_0> <B^2>/<lambda> eta d eta.
double get_non_omnigenous_remainder(const flock_of_fieldlines_t& flock, const field_t& field,
                                    std::int32_t n_eta, double dr_datheta);

// f_t = 1 - 3/4 <B^2> int_0^eta_b eta d eta / <sqrt(1 - eta B)>.
double calc_trapped_fraction(const flock_of_fieldlines_t& flock, const field_t& field,
                             std::int32_t n_eta);

// f_t of calc_trapped_fraction and the remainder of
// get_non_omnigenous_remainder from one pass of bounce integrals by a fixed
// rule instead of the adaptive quadrature: after the same end-point
// substitution, the Gauss-Legendre rule of `nodes_per_half` nodes on each
// half of every line, B evaluated once per node for all eta, checked against
// the rule of half as many nodes; an integral where the two differ by more
// than `tolerance` relative is summed again by the rule of twice as many
// nodes, taken where that agrees with the first within `tolerance`, and
// otherwise by the adaptive quadrature (calc_bounce_integrals_fixed_rule).
// The integrands are smooth after the substitution except near an inner
// maximum of B almost as high as the bounding ones, so few integrals need
// the finer rule and fewer the adaptive quadrature; the eta
// grid, the averages and the eta integrals are those of the adaptive
// functions. Stops as they do, and when nodes_per_half < 1.
struct trapped_fraction_and_remainder {
  double trapped_fraction;
  double remainder;
};
trapped_fraction_and_remainder calc_trapped_fraction_and_remainder_fixed_rule(
    const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta, double dr_datheta,
    std::int32_t nodes_per_half, double tolerance);

// <B^2> / <sqrt(1 - eta B)> for every eta. Stops when <lambda/B^2> is not
// positive for some eta.
std::vector<double> calc_avg_b_squared_over_avg_lambda(const field_t& field,
                                                       const flock_of_fieldlines_t& flock,
                                                       std::span<const double> eta);

// <(lambda / lambda_max) dphi_1/dxi_0> for every eta, lambda_max the pitch
// parameter at the lower maximum b_max(1) of each line.
std::vector<double> calc_avg_normalized_lambda_dphimax_dxi0(const field_t& field,
                                                            const flock_of_fieldlines_t& flock,
                                                            std::span<const double> eta);

// <(B / B_max)^2 dphi_1/dxi_0> = sum_i L_i phi'_i / B_max,i^2 / W.
double calc_avg_normalized_b_squared_dphimax_dxi0(const flock_of_fieldlines_t& flock);

// int sqrt(1 - eta_k B) / B^2 dphi along one field line, for every eta_k.
std::vector<double> calc_avg_lambda_over_b_squared(const field_t& field,
                                                   const fieldline_t& fieldline,
                                                   std::span<const double> eta);

// Central differences of y over a periodic equidistant grid x that covers one
// period of 2 pi without repeating its first point. Needs at least four
// points ("calc_periodic_dydx needs n > 3 points!"); x must be equidistant
// and have the right end points (checked first).
std::vector<double> calc_periodic_dydx(std::span<const double> x, std::span<const double> y);

}  // namespace quor
