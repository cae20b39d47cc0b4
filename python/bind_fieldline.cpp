// Functions of field lines, flocks and maxima: the flock factory, the
// constructors and finalisers, the field and array accessors, and access to
// the field lines of a flock by index (counted from 1).
#include <cstdint>
#include <memory>

#include "fieldline/field_along_fieldline.h"
#include "fieldline/fieldline.h"
#include "fieldline/make_fieldline.h"
#include "table.h"

namespace quor::py {

using quor::fieldline_t;
using quor::flock_of_fieldlines_t;
using quor::maxima_t;

// A flock owns its field lines: item handles are views into it, valid while
// the flock lives.
template <>
struct record_elements<flock_of_fieldlines_t> {
  using element_type = fieldline_t;
  // Takes a 0-based position and returns null instead of aborting when the position lies past the
  // end. With three lines, positions 0 to 2 give a line and 3 gives nullptr. The address points
  // into the flock's vector, so anything that reallocates that vector moves the lines it points
  // to.
  static fieldline_t* at(flock_of_fieldlines_t& flock, std::size_t i) {
    return i < flock.fieldlines.size() ? &flock.fieldlines[i] : nullptr;
  }
};

namespace {

// split_maxima is both written through the flag_out and returned as the tuple's second element.
// Only split_maxima is taken from the library's result; the flock itself carries the rest.
std::tuple<new_record<flock_of_fieldlines_t>, std::int32_t> make_flock_of_fieldlines(
    std::int32_t max_n_fieldlines, double iota, const field_t& field, double m_pol, double n_tor,
    double nfp, flag_out split_maxima) {
  // The flock is allocated here and filled in place by the library call; only then is it wrapped
  // in a record.
  auto flock = std::make_unique<flock_of_fieldlines_t>();
  const quor::flock_result result =
      quor::make_flock_of_fieldlines(*flock, max_n_fieldlines, iota, field, m_pol, n_tor, nfp);
  *split_maxima.value = result.split_maxima ? 1 : 0;
  // The second element is read back from split_maxima, so the returned value and the output flag
  // always agree: 1 when maxima were split, 0 otherwise.
  return {new_record<flock_of_fieldlines_t>{std::move(flock)}, *split_maxima.value};
}

// --- constructors and finalisers ------------------------------------------------

// Takes no argument; whatever is passed is ignored.
template <class T>
new_record<T> initialise() {
  // One template serves both fieldline_t and maxima_t in the table; the record takes sole
  // ownership of the default-constructed object.
  return {std::make_unique<T>()};
}

template <class T>
void finalise(finalising<T> self) {
  // No cleanup beyond releasing the record. A flock uses flock_finalise instead, which clears its
  // lines first.
  self();
}

void flock_finalise(finalising<flock_of_fieldlines_t> self) {
  // Releasing the record releases its field lines; views into it become
  // invalid and are refused from then on.
  self([](flock_of_fieldlines_t& f) { f.fieldlines.clear(); });
}

// --- field lines of a flock ---------------------------------------------------------

// The 0-based position of `index` (counted from 1) among the flock's lines,
// after the checks of the item functions.
std::size_t item_position(const flock_of_fieldlines_t& flock, std::int32_t index) {
  // Checked before the range, so an empty flock gets its own message: index 1 on a flock with no
  // lines aborts with "not allocated", not "out of range".
  if (flock.fieldlines.empty()) abort_with("derived type array not allocated");
  // Indices run from 1 to the number of lines. With 4 lines, indices 0 and 5 abort, and index 4
  // gives position 3. The cast to size_t is reached only once index is at least 1, so a negative
  // index never wraps to a huge value.
  if (index < 1 || static_cast<std::size_t>(index) > flock.fieldlines.size())
    abort_with("array index out of range");
  return static_cast<std::size_t>(index) - 1;
}

std::int32_t flock_len(const flock_of_fieldlines_t& flock) {
  // The number of lines as an int32, the integer type the item functions take as their index.
  return static_cast<std::int32_t>(flock.fieldlines.size());
}

element_of flock_getitem(record_ref<flock_of_fieldlines_t> flock, std::int32_t index) {
  // Returns the record's id with the 0-based position rather than a pointer. record_elements::at
  // above takes such a position and returns null once it lies past the end, for example after
  // flock_finalise has cleared the lines.
  return {flock.id, item_position(flock.record, index)};
}

void flock_setitem(flock_of_fieldlines_t& flock, std::int32_t index, const fieldline_t& value) {
  // Copy-assigns value over the line at that position, after the same checks as getitem. The
  // flock's length never changes here, so positions handed out earlier keep pointing at a line.
  flock.fieldlines[item_position(flock, index)] = value;
}

// The flock is released through flock_finalise, while field lines and maxima use the generic
// finalise. Flocks get scalar accessors only; their lines are reached through the three item
// functions at the end.
constexpr function_def table[] = {
    def<&make_flock_of_fieldlines>(
        "f90wrap_make_fieldline__make_flock_of_fieldlines",
        "(max_n_fieldlines, iota, field, m_pol, n_tor, nfp, split_maxima=None)",
        "Build a flock of field lines spanning the region between neighbouring maxima contours "
        "centered around the minima contours through the field origin"),

    def<&initialise<fieldline_t>>("f90wrap_fieldline_mod__fieldline_t_initialise", "()",
                                  "Automatically generated constructor for fieldline_t"),
    def<&finalise<fieldline_t>>("f90wrap_fieldline_mod__fieldline_t_finalise", "(this)",
                                "Automatically generated destructor for fieldline_t"),
    def<&flock_finalise>("f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise", "(this)",
                         "Automatically generated destructor for flock_of_fieldlines_t"),
    def<&initialise<maxima_t>>("f90wrap_make_fieldline__maxima_t_initialise", "()",
                               "Automatically generated constructor for maxima_t"),
    def<&finalise<maxima_t>>("f90wrap_make_fieldline__maxima_t_finalise", "(this)",
                             "Automatically generated destructor for maxima_t"),

    QUOR_ACCESSORS("fieldline_mod", flock_of_fieldlines_t, iota),
    QUOR_ACCESSORS("fieldline_mod", flock_of_fieldlines_t, m_pol),
    QUOR_ACCESSORS("fieldline_mod", flock_of_fieldlines_t, n_tor),
    QUOR_ACCESSORS("fieldline_mod", flock_of_fieldlines_t, nfp),
    QUOR_ACCESSORS("fieldline_mod", flock_of_fieldlines_t, iota_p),
    QUOR_ACCESSORS("fieldline_mod", flock_of_fieldlines_t, i_ref),
    QUOR_ACCESSORS("fieldline_mod", flock_of_fieldlines_t, eta_b),

    QUOR_ACCESSORS("fieldline_mod", fieldline_t, xi_0),
    QUOR_ACCESSORS("fieldline_mod", fieldline_t, theta_0),
    QUOR_ACCESSORS("fieldline_mod", fieldline_t, phi_0),
    QUOR_ACCESSORS("fieldline_mod", fieldline_t, iota),
    QUOR_ACCESSORS("fieldline_mod", fieldline_t, eta_b),
    QUOR_ACCESSORS("fieldline_mod", fieldline_t, delta_eta),
    QUOR_ACCESSORS_NAMED("f90wrap_fieldline_mod__fieldline_t__get__integral_lambda_b_35fa",
                         "f90wrap_fieldline_mod__fieldline_t__set__integral_lambda_b_3ad8",
                         fieldline_t, integral_lambda_b_over_b_squared),
    QUOR_ACCESSORS("fieldline_mod", fieldline_t, delta_aspect_ratio),
    QUOR_ACCESSORS_NAMED("f90wrap_fieldline_mod__fieldline_t__get__integral_one_over_a7fb",
                         "f90wrap_fieldline_mod__fieldline_t__set__integral_one_over_c570",
                         fieldline_t, integral_one_over_b_squared),
    QUOR_ACCESSORS("fieldline_mod", fieldline_t, radial_drift),
    QUOR_ACCESSORS_NAMED("f90wrap_fieldline_mod__fieldline_t__get__integral_nabla_s_o78e4",
                         "f90wrap_fieldline_mod__fieldline_t__set__integral_nabla_s_o728f",
                         fieldline_t, integral_nabla_s_over_b_squared),

    QUOR_ACCESSORS("make_fieldline", maxima_t, n),

    QUOR_ARRAY_ACCESSOR("fieldline_mod", fieldline_t, phi_max),
    QUOR_ARRAY_ACCESSOR("fieldline_mod", fieldline_t, phi_max_error),
    QUOR_ARRAY_ACCESSOR("fieldline_mod", fieldline_t, b_max),
    QUOR_ARRAY_ACCESSOR("make_fieldline", maxima_t, phi),
    QUOR_ARRAY_ACCESSOR("make_fieldline", maxima_t, b),
    QUOR_ARRAY_ACCESSOR("make_fieldline", maxima_t, b_error),
    QUOR_ARRAY_ACCESSOR("make_fieldline", maxima_t, phi_error),

    def<&flock_len>("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7", "(handle)",
                    "Module helper for fieldlines"),
    def<&flock_getitem>("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5",
                        "(handle, index)", "Module helper for fieldlines"),
    def<&flock_setitem>("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_setitemca52",
                        "(handle, index, value)", "Module helper for fieldlines"),
};

}  // namespace

// Entry point of this file: hands out the table above.
function_table fieldline_functions() { return bind<table>(); }

}  // namespace quor::py
