// Functions beyond the module's original interface that the quor package builds on:
// the threads of the Boozer transformation, the convention view over a field,
// the trapped-particle fraction of a flock,
// the failed-check count, and the field operations under type-independent
// names (any field record: Fourier, Boozer, a view), with B sampled at many
// points in one call.
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "field/convention_view.h"
#include "field/error_handling.h"
#include "field/field_base.h"
#include "field/fourier_surface_field.h"
#include "field_operations.h"
#include "fieldline/fieldline.h"
#include "fieldline/tiled_flock.h"
#include "offset/deviation.h"
#include "shaing_callen/shaing_callen.h"
#include "table.h"
#include "vmec/boozer_converter.h"

namespace quor::py {

// The order is iota, m_pol, n_tor, sign_sqrtg, psi_tor_edge. This is the order in which
// convention_view_to_view takes these inputs and in which the quor_convention_view_to_view
// docstring lists them.
template <>
struct tuple_view<surface_inputs> {
  static auto of(const surface_inputs& v) {
    return std::tuple{v.iota, v.m_pol, v.n_tor, v.sign_sqrtg, v.psi_tor_edge};
  }
};

// The order is coverage, overlap, worst_line, n_gaps, as the quor_measure_flock_coverage docstring
// states. Reordering here would swap the values a caller unpacks without any error.
template <>
struct tuple_view<flock_coverage_t> {
  static auto of(const flock_coverage_t& c) {
    return std::tuple{c.coverage, c.overlap, c.worst_line, c.n_gaps};
  }
};

// The order is delta_eta, delta_aspect_ratio, limit, as listed in the quor_measure_sine_parts
// docstring.
template <>
struct tuple_view<sine_parts_t> {
  static auto of(const sine_parts_t& p) {
    return std::tuple{p.delta_eta, p.delta_aspect_ratio, p.limit};
  }
};

// Gives (trapped_fraction, remainder), the (f_t, remainder) tuple that
// quor_calc_trapped_fraction_and_remainder_fixed_rule documents.
template <>
struct tuple_view<quor::trapped_fraction_and_remainder> {
  static auto of(const quor::trapped_fraction_and_remainder& v) {
    return std::tuple{v.trapped_fraction, v.remainder};
  }
};

namespace {

using quor::convention_view_t;

// --- the flock whose wells tile every line ------------------------------------

std::tuple<new_record<flock_of_fieldlines_t>, std::int32_t, std::int32_t, std::int32_t,
           std::int32_t, double, double, std::int32_t, double, double, double, std::int32_t, double,
           double>
make_tiled_flock_of_fieldlines(std::int32_t max_n_fieldlines, double iota, const field_t& field,
                               double m_pol, double n_tor, double nfp) {
  // Allocated here and filled in place by the library call, as in make_flock_of_fieldlines of
  // bind_fieldline.cpp.
  auto flock = std::make_unique<flock_of_fieldlines_t>();
  const quor::tiled_flock_result r = quor::make_tiled_flock_of_fieldlines(
      *flock, max_n_fieldlines, iota, field, m_pol, n_tor, nfp);
  // Flattens the result into fourteen values whose order must match the docstring of
  // quor_make_tiled_flock_of_fieldlines. The two coverage records are not read alike: from library
  // come coverage, worst_line and n_gaps; from tiled come coverage, worst_line and overlap.
  // split_maxima becomes 1 or 0, as in the untiled factory.
  return {new_record<flock_of_fieldlines_t>{std::move(flock)},
          r.split_maxima ? 1 : 0,
          r.n_split_lines,
          r.n_moved,
          r.n_ties,
          r.library.coverage,
          r.library.worst_line,
          r.library.n_gaps,
          r.tiled.coverage,
          r.tiled.worst_line,
          r.tiled.overlap,
          r.sub_wells.n_lines,
          r.sub_wells.max_depth,
          r.sub_wells.weight};
}

// --- bounce integrals by a fixed rule ---------------------------------------------

// The most nodes a half line may get: far beyond convergence (tens suffice),
// and a bound on the rule's table.
constexpr std::int32_t max_nodes_per_half = 1000;

// Checks tolerance and nodes_per_half, then hands every argument unchanged to the library. n_eta
// and dr_datheta are passed on without any check here.
quor::trapped_fraction_and_remainder trapped_fraction_and_remainder_fixed_rule(
    const quor::flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta,
    double dr_datheta, std::int32_t nodes_per_half, double tolerance) {
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // along with negative values. A tolerance of 0 passes.
  if (!(tolerance >= 0.0)) {
    raise(PyExc_ValueError, "Argument tolerance must be a number of at least 0 (got " +
                                std::to_string(tolerance) + ")");
  }
  // Both bounds are inclusive: 1 and 1000 pass, while 0 and 1001 raise.
  if (nodes_per_half < 1 || nodes_per_half > max_nodes_per_half) {
    raise(PyExc_ValueError, "Argument nodes_per_half must lie between 1 and " +
                                std::to_string(max_nodes_per_half) + " (got " +
                                std::to_string(nodes_per_half) + ")");
  }
  // The library gets nodes_per_half and tolerance exactly as they came in. In the table, this
  // whole function, checks included, runs inside fp_guarded.
  return quor::calc_trapped_fraction_and_remainder_fixed_rule(flock, field, n_eta, dr_datheta,
                                                              nodes_per_half, tolerance);
}

// --- threads of the Boozer transformation ---------------------------------------

void boozer_set_threads(std::int32_t threads) {
  // 0 is accepted and means the cores available, as the message says. Only negative counts such as
  // -1 are refused.
  if (threads < 0) {
    raise(PyExc_ValueError, "Argument threads must be 0 (the cores available) or more (got " +
                                std::to_string(threads) + ")");
  }
  // Forwarded unchanged once the count is known not to be negative.
  quor::set_boozer_threads(threads);
}

// Reads back the library's thread count; there is nothing to check.
std::int32_t boozer_threads() { return quor::boozer_threads(); }

// The radial sums of the loaded equilibrium's |B| on several surfaces, formed
// in one pass; the number formed.
std::int32_t boozer_form_surfaces(in_array<double> s) {
  // s goes in as its values, in the caller's order, and the count comes straight from the library.
  return quor::boozer_form_surfaces(s.values);
}

// --- convention view ----------------------------------------------------------

// The view owns a copy of the base field, so finalising the base afterwards
// leaves the view intact; a finalised base is refused when the view is made.
void require_whole_nfp(double nfp) {
  // The negated comparison also refuses NaN, and the floor test refuses fractions. For example,
  // 5.0 passes while 2.5 and 0.0 raise.
  if (!(nfp >= 1.0) || nfp != std::floor(nfp)) {
    raise(PyExc_ValueError,
          "Argument nfp must be a positive integer (got " + std::to_string(nfp) + ")");
  }
}

// Validates both shifts and nfp before anything is allocated, then builds the view from the field,
// nfp and the four operations.
new_record<convention_view_t> convention_view_init(const field_t& field, double nfp,
                                                   std::int32_t shift_theta, std::int32_t shift_phi,
                                                   truth reverse, truth mirror) {
  // Runs both shifts through one check, so their messages differ only in the name. Each pair is
  // copied, which costs no more than an int and a string literal.
  for (auto [value, name] :
       {std::pair{shift_theta, "shift_theta"}, std::pair{shift_phi, "shift_phi"}}) {
    // Only 0 and 1 are taken; a value of 2 raises.
    if (value != 0 && value != 1) {
      raise(PyExc_ValueError, std::string("Argument ") + name + " must be 0 or 1 (got " +
                                  std::to_string(value) + ")");
    }
  }
  // nfp is checked after the shifts, so a call with both wrong reports the shift.
  require_whole_nfp(nfp);
  // The four operations go in the aggregate's order: shift_theta, shift_phi, reverse, mirror. The
  // truth arguments are passed as their plain values.
  return {std::make_unique<convention_view_t>(
      field, nfp,
      quor::convention_operations{shift_theta, shift_phi, reverse.value, mirror.value})};
}

// A field without stellarator symmetry: its minimum of B, at (theta_0,
// phi_0) of the base field, becomes the origin.
new_record<convention_view_t> convention_view_init_at(const field_t& field, double nfp,
                                                      double theta_0, double phi_0, truth reverse,
                                                      truth mirror) {
  // isfinite refuses NaN and both infinities, so every origin that reaches the view is a finite
  // angle.
  for (auto [value, name] : {std::pair{theta_0, "theta_0"}, std::pair{phi_0, "phi_0"}}) {
    if (!std::isfinite(value)) {
      raise(PyExc_ValueError, std::string("Argument ") + name + " must be finite (got " +
                                  std::to_string(value) + ")");
    }
  }
  // The same nfp check as in convention_view_init, made after the origin checks.
  require_whole_nfp(nfp);
  // Both shifts are 0 here; the origin fields set next carry the move instead.
  quor::convention_operations operations{0, 0, reverse.value, mirror.value};
  operations.origin_theta = theta_0;
  operations.origin_phi = phi_0;
  // Built from the base field as in convention_view_init; only the operations differ.
  return {std::make_unique<convention_view_t>(field, nfp, operations)};
}

// No cleanup beyond releasing the record.
void convention_view_finalise(finalising<convention_view_t> self) { self(); }

surface_inputs convention_view_to_view(const convention_view_t& self, double iota, double m_pol,
                                       double n_tor, std::int32_t sign_sqrtg, double psi_tor_edge) {
  // Packs the five inputs into a surface_inputs in its field order; the result goes back as a
  // 5-tuple through the tuple_view above.
  return self.to_view({iota, m_pol, n_tor, sign_sqrtg, psi_tor_edge});
}

std::tuple<double, double, double> convention_view_result_signs(const convention_view_t& self) {
  using quor::view_result;
  // Always three factors, in the order dr_datheta, d_A, d_B that the
  // quor_convention_view_result_signs docstring lists.
  return {self.result_sign(view_result::dr_datheta), self.result_sign(view_result::d_A),
          self.result_sign(view_result::d_B)};
}

// --- Fourier surface with |grad s| ---------------------------------------------

// An optional spectrum is empty or as long as b_mn.
void check_spectrum(const optional_array<double>& values, std::string_view name, std::size_t n) {
  // With b_mn of 4 elements, lengths 0 and 4 pass and 3 raises. A spectrum passed as None counts
  // as empty, as the constructor's docstring says.
  if (values.values.size() != n && values.values.size() != 0) {
    raise(PyExc_ValueError,
          "Argument " + std::string(name) + " must be empty or hold as many elements as b_mn (" +
              std::to_string(n) + "), got " + std::to_string(values.values.size()));
  }
}

// Stricter than fourier_field_init of bind_field.cpp: m, n and b_mn must have exactly the same
// length, not merely at least as many elements.
new_record<quor::fourier_surface_field_t> fourier_surface_field_init(
    in_array<std::int32_t> m, in_array<std::int32_t> n, in_array<double> b_mn,
    optional_array<double> b_mn_sin, optional_array<double> grad_s_mn,
    optional_array<double> grad_s_mn_sin, double b_theta_covariant, double b_phi_covariant,
    std::int32_t nfp, std::int32_t n_grid) {
  // b_mn's length is the reference against which every other array is measured.
  const std::size_t size = b_mn.values.size();
  // For example, m and n of 5 elements with b_mn of 4 raise with "(got 5, 5 and 4)".
  if (m.values.size() != size || n.values.size() != size) {
    raise(PyExc_ValueError, "Arguments m, n and b_mn must have the same number of elements (got " +
                                std::to_string(m.values.size()) + ", " +
                                std::to_string(n.values.size()) + " and " + std::to_string(size) +
                                ")");
  }
  // Each optional spectrum is checked on its own and in this order, so the message names the first
  // one that is wrong.
  check_spectrum(b_mn_sin, "b_mn_sin", size);
  check_spectrum(grad_s_mn, "grad_s_mn", size);
  check_spectrum(grad_s_mn_sin, "grad_s_mn_sin", size);
  // Allocated only after every check, so a raised error leaves no half-built field.
  auto field = std::make_unique<quor::fourier_surface_field_t>();
  // The optional spectra go in as their values, which are empty when absent.
  quor::fourier_surface_field_init(*field, m.values, n.values, b_mn.values, b_mn_sin.values,
                                   grad_s_mn.values, grad_s_mn_sin.values, b_theta_covariant,
                                   b_phi_covariant, nfp, n_grid);
  // Ownership moves into the returned record.
  return {std::move(field)};
}

// No cleanup beyond releasing the record.
void fourier_surface_field_finalise(finalising<quor::fourier_surface_field_t> self) { self(); }

// --- checks and sampling ----------------------------------------------------------

std::int32_t failed_check_count() { return quor::sanity_checks().failed_check_counter; }

// B at the points (theta(k), phi(k)) into b(k).
same_array<3> compute_b_mod_at_points(const field_t& self, in_array<double> theta,
                                      in_array<double> phi, out_array<0> b) {
  // All three lengths must agree. For example, theta of 3, phi of 3 and b of 2 raise with "(got 3,
  // 3 and 2)".
  if (phi.values.size() != theta.values.size() || b.values.size() != theta.values.size()) {
    raise(PyExc_ValueError,
          "Arguments theta, phi and b must have the same number of elements (got " +
              std::to_string(theta.values.size()) + ", " + std::to_string(phi.values.size()) +
              " and " + std::to_string(b.values.size()) + ")");
  }
  for (std::size_t k = 0; k < b.values.size(); ++k) {
    // Each point is evaluated on its own through the field's compute_B_mod and written in place
    // into b. With zero points, nothing is called.
    b.values[k] = self.compute_B_mod(theta.values[k], phi.values[k]);
  }
  return {};
}

// These entries are named with quor_ rather than f90wrap_. Here QUOR_FIELD_OPERATIONS takes its
// six names in the same order that bind_field.cpp uses for the Fourier field.
constexpr function_def table[] = {
    def<&fourier_surface_field_init>(
        "quor_fourier_surface_field_init",
        "(m, n, b_mn, b_mn_sin, grad_s_mn, grad_s_mn_sin, b_theta_covariant, b_phi_covariant, "
        "nfp, n_grid)",
        "A flux surface from Fourier modes of B and of |grad s| (cosine amplitudes, optional sine "
        "amplitudes; an empty or None spectrum is absent, and without grad_s_mn |grad s| = 1), B "
        "= sum b cos(m theta - n nfp phi) + b_sin sin(...), sampled on an n_grid x n_grid grid and "
        "splined at order 5"),
    def<&fourier_surface_field_finalise>("quor_fourier_surface_field_finalise", "(this)",
                                         "Destructor for a Fourier surface field"),
    def<&convention_view_init>(
        "quor_convention_view_init", "(field, nfp, shift_theta, shift_phi, reverse, mirror)",
        "The field in the library's convention: origin moved to (shift_theta pi, shift_phi "
        "pi/nfp), field direction reversed (G, I and psi_tor_edge change sign), toroidal angle "
        "mirrored (phi -> -phi: G, iota, N, sign_sqrtg and psi_tor_edge change sign); the view "
        "owns a copy of the field"),
    def<&convention_view_init_at>(
        "quor_convention_view_init_at", "(field, nfp, theta_0, phi_0, reverse, mirror)",
        "The field in the library's convention with the origin moved to any point (theta_0, "
        "phi_0) of the field, in radians (for a field without stellarator symmetry, whose minimum "
        "of B lies at no symmetric point); reverse and mirror as in quor_convention_view_init"),
    def<&convention_view_finalise>("quor_convention_view_finalise", "(this)",
                                   "Destructor for a convention view"),
    def<&convention_view_to_view>("quor_convention_view_to_view",
                                  "(self, iota, m_pol, n_tor, sign_sqrtg, psi_tor_edge)",
                                  "The inputs of the user's field as the view needs them: tuple "
                                  "(iota, m_pol, n_tor, sign_sqrtg, psi_tor_edge)"),
    def<&convention_view_result_signs>(
        "quor_convention_view_result_signs", "(self)",
        "Factors (+1 or -1) taking dr/dA_theta, d_A and d_B computed in the view to the user's "
        "convention; every other result is unchanged"),
    def<&make_tiled_flock_of_fieldlines>(
        "quor_make_tiled_flock_of_fieldlines", "(max_n_fieldlines, iota, field, m_pol, n_tor, nfp)",
        "The flock of f90wrap_make_fieldline__make_flock_of_fieldlines (same labels, checks, "
        "output and stops) with every boundary on which two consecutive wells of a field line "
        "picked different maxima moved to the higher of the two, so that the wells tile every "
        "line; the same flock where they already do. Tuple (flock, split_maxima, n_split_lines, "
        "n_moved, n_ties, coverage_library, worst_line_library, n_gaps_library, coverage, "
        "worst_line, overlap, n_sub_well_lines, max_sub_well_depth, sub_well_weight): coverage is "
        "the share of the lines' length inside a well (NaN when the following wells cannot be "
        "identified), worst_line the smallest over the closed field lines, overlap the share "
        "inside two wells; n_ties counts the moved boundaries between maxima of equal height "
        "equally far from the middle between the minima (those that stellarator symmetry maps "
        "onto themselves: there the flock cannot stay symmetric); the sub-well measures are those "
        "of maxima strictly inside the wells: lines with one, the deepest relative to its well, "
        "and the mean over the lines of the square root of each line's deepest"),
    def<&quor::measure_flock_coverage>(
        "quor_measure_flock_coverage", "(flock)",
        "How much of its field lines the wells of a flock cover: tuple (coverage, overlap, "
        "worst_line, n_gaps) as shares of the lines' length (NaN when the following wells cannot "
        "be identified)"),
    def<&quor::measure_sine_parts>(
        "quor_measure_sine_parts", "(flock)",
        "Sine parts over the field-line label of delta_eta and delta_aspect_ratio, each sum |sin| "
        "/ sum |cos| of its modes, and the limit above which calc_deviation counts a failed "
        "sanity check: tuple (delta_eta, delta_aspect_ratio, limit)"),
    def<&failed_check_count>(
        "quor_failed_check_count", "()",
        "Number of failed sanity checks since the last reset (counted in unsafe mode)"),
    def<fp_guarded<&quor::calc_trapped_fraction>>(
        "quor_calc_trapped_fraction", "(flock, field, n_eta)",
        "Effective trapped-particle fraction f_t = 1 - 3/4 <B^2> int_0^eta_b eta deta / "
        "<sqrt(1 - eta B)> of a flock, the quantity behind lambda_LC; n_eta points of the pitch "
        "grid"),
    def<fp_guarded<&quor::lambda_lc_of_trapped_fraction>>(
        "quor_lambda_lc_of_trapped_fraction", "(flock, field, trapped_fraction, dr_datheta)",
        "lambda_LC = (B_phi M + B_theta N) / (M iota - N) * dr_datheta * f_t from the trapped "
        "fraction f_t of the flock (quor_calc_trapped_fraction): what calc_lambda_lc returns, "
        "without its second pass of bounce integrals"),
    def<fp_guarded<&trapped_fraction_and_remainder_fixed_rule>>(
        "quor_calc_trapped_fraction_and_remainder_fixed_rule",
        "(flock, field, n_eta, dr_datheta, nodes_per_half, tolerance)",
        "Tuple (f_t, remainder): the trapped fraction of quor_calc_trapped_fraction and the "
        "non-omnigenous remainder of get_non_omnigenous_remainder from one pass of bounce "
        "integrals by the Gauss-Legendre rule of nodes_per_half nodes on each half of every line "
        "(after the same end-point substitution) instead of the adaptive quadrature; an integral "
        "that differs from the rule of half as many nodes by more than tolerance (relative) is "
        "taken by the adaptive quadrature"),
    QUOR_FIELD_OPERATIONS("quor_field_compute_b_mod", "quor_field_compute_b_and_db_dx",
                          "quor_field_compute_b_sqrtg_db_dx", "quor_field_compute_nabla_s",
                          "quor_field_rel_accuracy_b", "quor_field_get_covariant_components"),
    def<&boozer_set_threads>(
        "quor_boozer_set_threads", "(threads)",
        "Threads that transform a VMEC equilibrium to Boozer coordinates and form the spline "
        "coefficients of a radial cell; 0 (the default) means the cores available to the process. "
        "The results do not depend on it"),
    def<&boozer_threads>("quor_boozer_threads", "()",
                         "Number of threads the Boozer transformation and the splines use"),
    def<&boozer_form_surfaces>(
        "quor_boozer_form_surfaces", "(s)",
        "Forms |B| of the loaded equilibrium on the surfaces s (a list, in the order they will be "
        "computed) in one pass of the spline construction, the same bits as forming each on its "
        "first evaluation: nothing when s[0] is formed already, else s[0] and the next surfaces "
        "not formed yet that fit in 96 MB or in the memory of the pass itself, whichever is more, "
        "replacing those used longest ago; returns how many "
        "were formed"),
    def<&compute_b_mod_at_points>(
        "quor_field_compute_b_mod_at_points", "(self, theta, phi, b)",
        "B at the points (theta[k], phi[k]) of any field, written into b (same length); returns "
        "b"),
};

}  // namespace

// Entry point of this file: hands out the table above.
function_table view_functions() { return bind<table>(); }

}  // namespace quor::py
