// Functions of the Fourier field and of the sanity-check registry.

#include "field/error_handling.h"
#include "field/fourier_field.h"
#include "field_operations.h"
#include "table.h"

namespace quor::py {
namespace {

using quor::fourier_field_t;

// f90wrap_n0..2 are ignored: the lengths come from the arrays themselves.
new_record<fourier_field_t> fourier_field_init(ignored, ignored, ignored, in_array<std::int32_t> m,
                                               in_array<std::int32_t> n, in_array<double> b_mn,
                                               double b_theta_covariant, double b_phi_covariant,
                                               or_zero<std::int32_t> nfp,
                                               or_zero<std::int32_t> n_grid) {
  // The synthesis reads m(k) and n(k) for every amplitude.
  if (m.values.size() < b_mn.values.size() || n.values.size() < b_mn.values.size()) {
    // Only shorter m or n are refused; longer ones pass the check. For example, m of 3 elements
    // with n and b_mn of 4 each raises with the text "(got 3, 4 and 4)".
    raise(PyExc_ValueError, "Arguments m and n must hold at least as many elements as b_mn (got " +
                                std::to_string(m.values.size()) + ", " +
                                std::to_string(n.values.size()) + " and " +
                                std::to_string(b_mn.values.size()) + ")");
  }
  // Allocated only after the length check, so a refused call leaves nothing behind.
  auto field = std::make_unique<fourier_field_t>();
  // The field is initialised in place through the reference. The arrays go in as their values, and
  // nfp and n_grid go in as the integers their or_zero wrappers hold.
  quor::fourier_field_init(*field, m.values, n.values, b_mn.values, b_theta_covariant,
                           b_phi_covariant, *nfp, *n_grid);
  // Ownership moves into the returned record, and the local pointer is empty afterwards.
  return {std::move(field)};
}

// Unlike the plain finalisers of the other records, this one runs the field's own finalise()
// inside the lambda before the record is let go.
void fourier_field_finalise(finalising<fourier_field_t> self) {
  self([](fourier_field_t& f) { f.finalise(); });
}

// truth carries the flag; its plain value is what the library setter takes.
void set_unsafe_mode(truth value) { quor::set_unsafe_mode(value.value); }

// QUOR_FIELD_OPERATIONS takes its six names in a fixed order: B, B with dB/dx, B sqrtg dB/dx,
// nabla s, the relative accuracy of B, and the covariant components. bind_view.cpp passes
// type-independent names in that same order.
constexpr function_def table[] = {
    def<&fourier_field_init>(
        "f90wrap_fourier_field__fourier_field_init",
        "(f90wrap_n0=None, f90wrap_n1=None, f90wrap_n2=None, m=None, n=None, b_mn=None, "
        "b_theta_covariant=None, b_phi_covariant=None, nfp=None, n_grid=None)",
        "Initialise magnetic field from flat Fourier mode lists and evaluated via 2D spline "
        "interpolation"),
    QUOR_FIELD_OPERATIONS("f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t",
                          "f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9",
                          "f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51",
                          "f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29",
                          "f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t",
                          "f90wrap_fourier_field__get_covariant_components__binding__f0a87"),
    def<&fourier_field_finalise>("f90wrap_fourier_field__fourier_field_t_finalise", "(this)",
                                 "Automatically generated destructor for fourier_field_t"),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, initialized),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, nfp),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, b_theta_covariant),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, b_phi_covariant),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, n_grid),
    QUOR_ACCESSORS("fourier_field", fourier_field_t, mn_max),
    def<&set_unsafe_mode>("f90wrap_error_handling__set_unsafe_mode", "(value)",
                          "Toggle unsafe mode for sanity checks"),
    def<&quor::reset_failed_check_counter>("f90wrap_error_handling__reset_failed_check_counter",
                                           "()", "Reset the failed sanity check counter to zero"),
    def<&quor::did_fail_any_sanity_check>(
        "f90wrap_error_handling__did_fail_any_sanity_check", "()",
        "Return .true. if any sanity check has failed since the last reset"),
};

}  // namespace

// Entry point of this file: hands out the table above.
function_table field_functions() { return bind<table>(); }

}  // namespace quor::py
