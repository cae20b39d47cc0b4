// Functions of field lines, flocks and maxima: the flock factory, the
// constructors and finalisers, the field and array accessors, and access to
// the field lines of a flock by index (counted from 1).
#include <cstdint>
#include <memory>
#include <typeinfo>

#include "binding.h"
#include "fieldline/field_along_fieldline.h"
#include "fieldline/fieldline.h"
#include "fieldline/make_fieldline.h"

namespace quor::py {
namespace {

using quor::fieldline_t;
using quor::flock_of_fieldlines_t;
using quor::maxima_t;

// --- the flock factory ----------------------------------------------------------

// Finds the field line of `flock` stored at `address`, so that item handles
// (views into the flock) resolve while the flock lives.
std::function<void*(std::uintptr_t, const std::type_info&)> fieldline_finder(
    flock_of_fieldlines_t* flock) {
  return [flock](std::uintptr_t address, const std::type_info& type) -> void* {
    if (type != typeid(fieldline_t) || flock->fieldlines.empty()) return nullptr;
    const auto first = reinterpret_cast<std::uintptr_t>(flock->fieldlines.data());
    if (address < first) return nullptr;
    const std::uintptr_t offset = address - first;
    if (offset % sizeof(fieldline_t) != 0) return nullptr;
    const std::size_t index = offset / sizeof(fieldline_t);
    return index < flock->fieldlines.size() ? &flock->fieldlines[index] : nullptr;
  };
}

PyObject* make_flock_of_fieldlines(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_make_fieldline__make_flock_of_fieldlines", args, kwargs,
              {"max_n_fieldlines", "iota", "field", "m_pol", "n_tor", "nfp", "split_maxima"});
  copy_back_list copy_back;
  auto max_n_fieldlines = to_int(a.required(0), "max_n_fieldlines", copy_back);
  auto iota = to_real(a.required(1), "iota", copy_back);
  field_t& field = resolve_field(a.required(2), "field");
  auto m_pol = to_real(a.required(3), "m_pol", copy_back);
  auto n_tor = to_real(a.required(4), "n_tor", copy_back);
  auto nfp = to_real(a.required(5), "nfp", copy_back);
  // Output only: whatever is passed in is overwritten.
  auto split_maxima =
      a.absent(6) ? scalar<std::int32_t>(0) : to_logical(a[6], "split_maxima", copy_back, false);

  auto flock = std::make_unique<flock_of_fieldlines_t>();
  const quor::flock_result result =
      quor::make_flock_of_fieldlines(*flock, *max_n_fieldlines, *iota, field, *m_pol, *n_tor, *nfp);
  *split_maxima = result.split_maxima ? 1 : 0;
  copy_back.commit();

  // The flag first: once registered, the flock must reach the caller.
  object_ref split(to_python(*split_maxima));
  flock_of_fieldlines_t* raw = flock.get();
  object_ref handle(new_handle(std::move(flock), fieldline_finder(raw)));
  return tuple_of(std::move(handle), std::move(split));
}

// --- constructors and finalisers ------------------------------------------------

PyObject* fieldline_initialise(PyObject*, PyObject*) {
  return new_handle(std::make_unique<fieldline_t>());
}

PyObject* maxima_initialise(PyObject*, PyObject*) {
  return new_handle(std::make_unique<maxima_t>());
}

PyObject* fieldline_finalise(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_fieldline_mod__fieldline_t_finalise", args, kwargs, {"this"});
  finalise<fieldline_t>(a.required(0), "this");
  return none();
}

PyObject* flock_finalise(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise", args, kwargs, {"this"});
  // Releasing the record releases its field lines; views into it become
  // invalid and are refused from then on.
  finalise<flock_of_fieldlines_t>(a.required(0), "this",
                                  [](flock_of_fieldlines_t& f) { f.fieldlines.clear(); });
  return none();
}

PyObject* maxima_finalise(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_make_fieldline__maxima_t_finalise", args, kwargs, {"this"});
  finalise<maxima_t>(a.required(0), "this");
  return none();
}

// --- array accessors --------------------------------------------------------------

template <auto Member, fixed_string Name>
PyObject* fieldline_array(PyObject* args, PyObject* kwargs) {
  arguments a(Name.value, args, kwargs, {"handle"});
  fieldline_t& line = resolve_accessor<fieldline_t>(a.required(0));
  const auto& values = line.*Member;
  return array_descriptor(values.data(), values.size());
}

template <auto Member, fixed_string Name>
PyObject* maxima_array(PyObject* args, PyObject* kwargs) {
  arguments a(Name.value, args, kwargs, {"handle"});
  maxima_t& maxima = resolve_accessor<maxima_t>(a.required(0));
  const auto& values = maxima.*Member;
  return array_descriptor(values.data(), values.size());
}

// --- field lines of a flock ---------------------------------------------------------

// The 0-based position of `index` (counted from 1) among the flock's lines,
// after the checks of the item functions.
std::size_t item_position(const flock_of_fieldlines_t& flock, std::int32_t index) {
  if (flock.fieldlines.empty()) abort_with("derived type array not allocated");
  if (index < 1 || static_cast<std::size_t>(index) > flock.fieldlines.size())
    abort_with("array index out of range");
  return static_cast<std::size_t>(index) - 1;
}

PyObject* flock_len(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7", args, kwargs,
              {"handle"});
  const auto& flock = resolve_accessor<flock_of_fieldlines_t>(a.required(0));
  return to_python(static_cast<std::int32_t>(flock.fieldlines.size()));
}

PyObject* flock_getitem(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5", args, kwargs,
              {"handle", "index"});
  copy_back_list copy_back;
  auto& flock = resolve_accessor<flock_of_fieldlines_t>(a.required(0));
  auto index = to_int(a.required(1), "index", copy_back);
  const std::size_t i = item_position(flock, *index);
  copy_back.commit();
  return handle_of(&flock.fieldlines[i]);
}

PyObject* flock_setitem(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_setitemca52", args, kwargs,
              {"handle", "index", "value"});
  copy_back_list copy_back;
  auto& flock = resolve_accessor<flock_of_fieldlines_t>(a.required(0));
  auto index = to_int(a.required(1), "index", copy_back);
  const auto& value = *static_cast<const fieldline_t*>(
      find_record(decode_handle(a.required(2), value_messages()), typeid(fieldline_t), "value"));
  const std::size_t i = item_position(flock, *index);
  flock.fieldlines[i] = value;
  copy_back.commit();
  return none();
}

#define QUOR_FIELDLINE_ARRAY(FIELD)                                                      \
  QUOR_FUNCTION("f90wrap_fieldline_mod__fieldline_t__array__" #FIELD,                    \
                (fieldline_array<&fieldline_t::FIELD,                                    \
                                 "f90wrap_fieldline_mod__fieldline_t__array__" #FIELD>), \
                "(handle)", "Array helper for " #FIELD)

#define QUOR_MAXIMA_ARRAY(FIELD)                                                            \
  QUOR_FUNCTION(                                                                            \
      "f90wrap_make_fieldline__maxima_t__array__" #FIELD,                                   \
      (maxima_array<&maxima_t::FIELD, "f90wrap_make_fieldline__maxima_t__array__" #FIELD>), \
      "(handle)", "Array helper for " #FIELD)

constexpr function_def table[] = {
    QUOR_FUNCTION("f90wrap_make_fieldline__make_flock_of_fieldlines", make_flock_of_fieldlines,
                  "(max_n_fieldlines, iota, field, m_pol, n_tor, nfp, split_maxima=None)",
                  "Build a flock of field lines spanning the region between neighbouring maxima "
                  "contours centered around the minima contours through the field origin"),

    QUOR_FUNCTION("f90wrap_fieldline_mod__fieldline_t_initialise", fieldline_initialise, "()",
                  "Automatically generated constructor for fieldline_t"),
    QUOR_FUNCTION("f90wrap_fieldline_mod__fieldline_t_finalise", fieldline_finalise, "(this)",
                  "Automatically generated destructor for fieldline_t"),
    QUOR_FUNCTION("f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise", flock_finalise, "(this)",
                  "Automatically generated destructor for flock_of_fieldlines_t"),
    QUOR_FUNCTION("f90wrap_make_fieldline__maxima_t_initialise", maxima_initialise, "()",
                  "Automatically generated constructor for maxima_t"),
    QUOR_FUNCTION("f90wrap_make_fieldline__maxima_t_finalise", maxima_finalise, "(this)",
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

    QUOR_FIELDLINE_ARRAY(phi_max),
    QUOR_FIELDLINE_ARRAY(phi_max_error),
    QUOR_FIELDLINE_ARRAY(b_max),
    QUOR_MAXIMA_ARRAY(phi),
    QUOR_MAXIMA_ARRAY(b),
    QUOR_MAXIMA_ARRAY(b_error),
    QUOR_MAXIMA_ARRAY(phi_error),

    QUOR_FUNCTION("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7", flock_len,
                  "(handle)", "Module helper for fieldlines"),
    QUOR_FUNCTION("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5", flock_getitem,
                  "(handle, index)", "Module helper for fieldlines"),
    QUOR_FUNCTION("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_setitemca52", flock_setitem,
                  "(handle, index, value)", "Module helper for fieldlines"),
};

}  // namespace

function_table fieldline_functions() { return table; }

}  // namespace quor::py
