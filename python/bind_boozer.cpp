// Functions of the Boozer field: a VMEC equilibrium loaded once per process,
// transformed to Boozer coordinates and evaluated on one flux surface.
#include <algorithm>
#include <memory>
#include <tuple>

#include "field/boozer_field.h"
#include "field_operations.h"
#include "table.h"

namespace quor::py {
namespace {

using quor::boozer_field_t;

// boozer_field_init or its axisymmetric form. Omitted orders reach the
// library as 0, which it refuses with a message before reading the file.
template <auto Init>
void boozer_field_init(boozer_field_t& self, const file_name& vmec_file,
                       or_zero<std::int32_t> radial_spline_order,
                       or_zero<std::int32_t> angular_spline_order,
                       or_zero<std::int32_t> grid_refinement) {
  // The template argument picks the library initialiser, so this one wrapper serves both the plain
  // and the axisymmetric table entries; self is filled in place, and only the file name's value
  // and the three orders are passed on.
  Init(self, vmec_file.value, *radial_spline_order, *angular_spline_order, *grid_refinement);
}

// The four empty same_array entries carry no data; the evaluation's vectors reach the caller only
// through the out_array buffers, which this function writes before returning.
std::tuple<double, double, same_array<2>, same_array<3>, same_array<4>, same_array<5>> evaluate(
    const boozer_field_t& self, const boozer_point& x, out_array<3> bder, out_array<3> hcovar,
    out_array<3> hctrvr, out_array<3> hcurl) {
  // One call to evaluate at the point's coordinates yields B, sqrtg and all four vectors, so the
  // field is evaluated once per binding call.
  const boozer_field_evaluation e = self.evaluate(x.x);
  // std::copy checks no sizes: each buffer must hold at least as many values as the matching
  // component array of e, and it is written from its first value on.
  std::copy(e.bder.begin(), e.bder.end(), bder.values.begin());
  std::copy(e.hcovar.begin(), e.hcovar.end(), hcovar.values.begin());
  std::copy(e.hctrvr.begin(), e.hctrvr.end(), hctrvr.values.begin());
  std::copy(e.hcurl.begin(), e.hcurl.end(), hcurl.values.begin());
  // B and sqrtg come back by value; the other four tuple entries stay empty.
  return {e.B, e.sqrtg, {}, {}, {}, {}};
}

// The rotational transform is finite on the axis too.
double get_iota(const boozer_field_t& self, radial_position stor) { return self.get_iota(stor.s); }

// Same argument type as get_iota, so either can be called with the same radial position; the
// library function takes the field and the s value of stor.
double surface_iota(const boozer_field_t& self, radial_position stor) {
  return quor::boozer_field_surface_iota(self, stor.s);
}

// Takes a surface_label rather than a radial_position; later field operations on self evaluate on
// this surface, and the benchmark makes one such call before timing because the first forms the
// surface's sums.
void fix_to_surface(boozer_field_t& self, surface_label stor) { self.fix_to_surface(stor.s); }

// Takes no argument; whatever is passed is ignored.
new_record<boozer_field_t> boozer_field_initialise() {
  // The returned field is default-constructed and must still go through one of the init entries
  // before evaluate or any field operation.
  return {std::make_unique<boozer_field_t>()};
}

// Nothing of its own to release: the loaded equilibrium stays in memory.
void boozer_field_finalise(finalising<boozer_field_t> self) { self(); }

// Each entry binds a function to an exported name, an argument signature and a docstring;
// QUOR_FIELD_OPERATIONS adds the field operations under the six names given, and QUOR_ACCESSORS
// adds access to one member each.
constexpr function_def table[] = {
    def<&boozer_field_init<&quor::boozer_field_init>>(
        "f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826",
        "(self, vmec_file, radial_spline_order=None, angular_spline_order=None, "
        "grid_refinement=None)",
        "Binding alias for boozer_field_init"),
    def<&boozer_field_init<&quor::boozer_field_init_axisymmetric>>(
        "quor_boozer_field_init_axisymmetric",
        "(self, vmec_file, radial_spline_order=None, angular_spline_order=None, "
        "grid_refinement=None)",
        "boozer_field_init that also takes an axisymmetric equilibrium (ntor = 0): the field is "
        "splined over a small periodic phi grid of equal values (helicity M = 1, N = 0); other "
        "equilibria load as with boozer_field_init"),
    def<&evaluate>("f90wrap_boozer_field__evaluate__binding__boozer_field_t",
                   "(self, x, bder, hcovar, hctrvr, hcurl)", "Binding alias for evaluate"),
    def<&get_iota>("f90wrap_boozer_field__get_iota__binding__boozer_field_t", "(self, stor)",
                   "Binding alias for get_iota"),
    def<&surface_iota>("quor_boozer_field_surface_iota", "(self, stor)",
                       "get_iota's value bit for bit, from the one-dimensional splines alone (no "
                       "spline cell of |B| is formed)"),
    def<&fix_to_surface>("f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t",
                         "(self, stor)", "Binding alias for fix_to_surface"),
    QUOR_FIELD_OPERATIONS("f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t",
                          "f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea",
                          "f90wrap_boozer_field__compute_b_sqrtg_db_dx__binding__booze2b3f",
                          "f90wrap_boozer_field__compute_nabla_s__binding__boozer_field_t",
                          "f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t",
                          "f90wrap_boozer_field__get_covariant_components__binding__bo0dee"),
    def<&boozer_field_initialise>("f90wrap_boozer_field__boozer_field_t_initialise", "()",
                                  "Automatically generated constructor for boozer_field_t"),
    def<&boozer_field_finalise>("f90wrap_boozer_field__boozer_field_t_finalise", "(this)",
                                "Automatically generated destructor for boozer_field_t"),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, fixed_to_surface),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, fixed_stor),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, nfp),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, psi_tor_edge),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, r),
};

}  // namespace

// Every binding of this file goes through table; a new function needs an entry there to be
// reachable.
function_table boozer_functions() { return bind<table>(); }

}  // namespace quor::py
