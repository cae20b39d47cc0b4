// Functions of surface averages and transport coefficients: the surface
// averages of a flock (with the record's constructor, finaliser and
// accessors), the Shaing-Callen coefficient and remainder, the offset
// coefficients, the effective-radius scaling factor, the finite boundary
// layer correction, the critical collisionality and the deviation.
#include <memory>
#include <tuple>

#include "fieldline/fieldline.h"
#include "fieldline/surface_average.h"
#include "offset/coefficients.h"
#include "offset/deviation.h"
#include "shaing_callen/shaing_callen.h"
#include "table.h"

namespace quor::py {

using quor::flock_of_fieldlines_t;
using quor::surface_average_t;

// Specialisation that presents an offset_coefficients_t as a tuple of its two fields: lambda_A
// first, lambda_B second. That is the order named in the calc_offset_coefficients entry of the
// table below.
template <>
struct tuple_view<offset_coefficients_t> {
  static auto of(const offset_coefficients_t& c) { return std::tuple{c.lambda_A, c.lambda_B}; }
};

// Same for deviation_t: the tuple is (d_A, d_B), so swapping the fields here swaps the values a
// caller unpacks.
template <>
struct tuple_view<deviation_t> {
  static auto of(const deviation_t& d) { return std::tuple{d.d_A, d.d_B}; }
};

namespace {

// Wraps the library's result in a new record that owns it. No check is made on the flock here; it
// goes to the library as given.
new_record<surface_average_t> calc_surface_averages(const flock_of_fieldlines_t& flock) {
  // Qualified with quor:: on purpose. Unqualified, the name would find this wrapper first, since
  // it has the same parameter type, and call itself.
  return make_record(quor::calc_surface_averages(flock));
}

// Values unspecified until set or computed: zero. Takes no argument.
new_record<surface_average_t> surface_average_initialise() {
  // The record takes sole ownership of the new object through the unique_ptr. Unlike
  // calc_surface_averages, no flock is read and nothing is computed.
  return {std::make_unique<surface_average_t>()};
}

// Calls self() with no cleanup step of its own. fourier_field_finalise, by contrast, passes a
// lambda that runs finalise() on the field first.
void surface_average_finalise(finalising<surface_average_t> self) { self(); }

// The coefficient functions keep the caller's floating-point environment
// (fp_guarded).
constexpr function_def table[] = {
    def<&calc_surface_averages>(
        "f90wrap_surface_average_mod__calc_surface_averages", "(flock)",
        "Compute bounce-averaged surface quantities from a flock of field lines"),
    def<&surface_average_initialise>("f90wrap_surface_average_mod__surface_average_t_initialise",
                                     "()",
                                     "Automatically generated constructor for surface_average_t"),
    def<&surface_average_finalise>("f90wrap_surface_average_mod__surface_average_t_finalise",
                                   "(this)",
                                   "Automatically generated destructor for surface_average_t"),
    QUOR_ACCESSORS_NAMED("f90wrap_surface_average_mod__surface_average_t__get__normalb3be",
                         "f90wrap_surface_average_mod__surface_average_t__set__normal3fe3",
                         surface_average_t, normalization),
    QUOR_ACCESSORS("surface_average_mod", surface_average_t, b_squared),
    QUOR_ACCESSORS("surface_average_mod", surface_average_t, lambda_b),
    QUOR_ACCESSORS("surface_average_mod", surface_average_t, nabla_s),
    def<fp_guarded<&quor::calc_lambda_lc>>(
        "f90wrap_shaing_callen_mod__calc_lambda_lc", "(flock, field, n_eta, dr_datheta)",
        "Shaing-Callen lambda_LC: computed from the trapped particle fraction"),
    def<fp_guarded<&quor::get_non_omnigenous_remainder>>(
        "f90wrap_shaing_callen_mod__get_non_omnigenous_remainder",
        "(flock, field, n_eta, dr_datheta)",
        "Preliminary proxy to estimate the deviation of Lambda_LC from the true Shaing-Callen "
        "coefficient due to non-omnigeneity"),
    def<fp_guarded<&quor::calc_nu_star_crit>>(
        "f90wrap_coefficients__calc_nu_star_crit", "(flock, r)",
        "Critical collisionality marking the lower limit of validity for the asymptotic model. "
        "Collisionality is defined by major radius R"),
    def<fp_guarded<&quor::calc_offset_coefficients>>(
        "f90wrap_coefficients__calc_offset_coefficients", "(flock, r, dr_datheta)",
        "Compute offset coefficients Lambda_A and Lambda_B"),
    def<fp_guarded<&quor::calc_gradient_scaling_factor_r_eff>>(
        "f90wrap_coefficients__calc_gradient_scaling_factor_r_eff",
        "(flock, psi_tor_edge, sign_sqrtg)",
        "Scaling factor dr/dA_theta for choice of effective radius"),
    def<fp_guarded<&quor::calc_finite_boundary_layer_correction>>(
        "f90wrap_coefficients__calc_finite_boundary_layer_correction",
        "(flock, field, r, dr_datheta)",
        "Finite boundary layer correction Lambda_S to the bootstrap current"),
    def<&quor::calc_deviation>("f90wrap_deviation__calc_deviation", "(flock)",
                               "Wrapper for calc_deviation"),
};

}  // namespace

// The only function of this file outside the anonymous namespace. Every entry of table, and every
// wrapper it points to, is reached through what it returns.
function_table coefficient_functions() { return bind<table>(); }

}  // namespace quor::py
