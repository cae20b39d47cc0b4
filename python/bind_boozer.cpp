// Functions of the Boozer field: a VMEC equilibrium loaded once per process,
// transformed to Boozer coordinates and evaluated on one flux surface.
#include <string>

#include "binding.h"
#include "field/boozer_field.h"
#include "field_operations.h"

namespace quor::py {
namespace {

using quor::boozer_field_t;

// The bytes of the `vmec_file` argument: str (UTF-8), bytes, or a NumPy array
// of fixed-width byte strings (its first item, without NumPy's NUL padding).
std::string to_file_name(PyObject* obj) {
  if (obj == Py_None) raise(PyExc_TypeError, "Argument vmec_file cannot be None");
  if (PyBytes_Check(obj)) {
    return std::string(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
  }
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) throw python_error{};
    return std::string(data, static_cast<std::size_t>(size));
  }
  if (PyArray_Check(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_TYPE(arr) != NPY_STRING) {
      raise(PyExc_TypeError, "Argument vmec_file must be a string array");
    }
    // A contiguous copy, so the first item's bytes are where we read them.
    object_ref contiguous(checked(PyArray_FROM_OF(obj, NPY_ARRAY_C_CONTIGUOUS)));
    auto* c = reinterpret_cast<PyArrayObject*>(contiguous.get());
    if (PyArray_SIZE(c) == 0) return std::string();
    std::string name(static_cast<const char*>(PyArray_DATA(c)),
                     static_cast<std::size_t>(PyArray_ITEMSIZE(c)));
    while (!name.empty() && name.back() == '\0') name.pop_back();
    return name;
  }
  raise(PyExc_TypeError, "Argument vmec_file must be str, bytes, or numpy array");
}

// --- type-bound operations of boozer_field_t ---------------------------------------

PyObject* boozer_field_init(PyObject* args, PyObject* kwargs) {
  arguments a(
      "f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826", args, kwargs,
      {"self", "vmec_file", "radial_spline_order", "angular_spline_order", "grid_refinement"});
  copy_back_list copy_back;
  boozer_field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  const std::string vmec_file = to_file_name(a.required(1));
  // Omitted orders reach the library as 0, which it refuses with a message
  // before reading the file.
  auto radial = to_optional_int(a, 2, copy_back);
  auto angular = to_optional_int(a, 3, copy_back);
  auto refinement = to_optional_int(a, 4, copy_back);
  quor::boozer_field_init(field, vmec_file, *radial, *angular, *refinement);
  copy_back.commit();
  return none();
}

// The same for an axisymmetric equilibrium (ntor = 0): the toroidal angle gets
// a small periodic grid of equal values.
PyObject* boozer_field_init_axisymmetric(PyObject* args, PyObject* kwargs) {
  arguments a(
      "quor_boozer_field_init_axisymmetric", args, kwargs,
      {"self", "vmec_file", "radial_spline_order", "angular_spline_order", "grid_refinement"});
  copy_back_list copy_back;
  boozer_field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  const std::string vmec_file = to_file_name(a.required(1));
  auto radial = to_optional_int(a, 2, copy_back);
  auto angular = to_optional_int(a, 3, copy_back);
  auto refinement = to_optional_int(a, 4, copy_back);
  quor::boozer_field_init_axisymmetric(field, vmec_file, *radial, *angular, *refinement);
  copy_back.commit();
  return none();
}

PyObject* evaluate(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_boozer_field__evaluate__binding__boozer_field_t", args, kwargs,
              {"self", "x", "bder", "hcovar", "hctrvr", "hcurl"});
  copy_back_list copy_back;
  const boozer_field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  auto x = to_real_array(a.required(1), "x", nullptr);
  auto bder = to_real_array(a.required(2), "bder", &copy_back);
  auto hcovar = to_real_array(a.required(3), "hcovar", &copy_back);
  auto hctrvr = to_real_array(a.required(4), "hctrvr", &copy_back);
  auto hcurl = to_real_array(a.required(5), "hcurl", &copy_back);
  x.require_size(3, "x");
  bder.require_size(3, "bder");
  hcovar.require_size(3, "hcovar");
  hctrvr.require_size(3, "hctrvr");
  hcurl.require_size(3, "hcurl");
  const std::span<double> point = x.span();
  const boozer_field_evaluation e = field.evaluate({point[0], point[1], point[2]});
  std::copy(e.bder.begin(), e.bder.end(), bder.span().begin());
  std::copy(e.hcovar.begin(), e.hcovar.end(), hcovar.span().begin());
  std::copy(e.hctrvr.begin(), e.hctrvr.end(), hctrvr.span().begin());
  std::copy(e.hcurl.begin(), e.hcurl.end(), hcurl.span().begin());
  copy_back.commit();
  return tuple_of(
      object_ref(to_python(e.B)), object_ref(to_python(e.sqrtg)),
      object_ref(same_object(bder.original())), object_ref(same_object(hcovar.original())),
      object_ref(same_object(hctrvr.original())), object_ref(same_object(hcurl.original())));
}

PyObject* get_iota(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_boozer_field__get_iota__binding__boozer_field_t", args, kwargs,
              {"self", "stor"});
  copy_back_list copy_back;
  const boozer_field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  auto stor = to_real(a.required(1), "stor", copy_back);
  const double iota = field.get_iota(*stor);
  copy_back.commit();
  return to_python(iota);
}

PyObject* fix_to_surface(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t", args, kwargs,
              {"self", "stor"});
  copy_back_list copy_back;
  boozer_field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  auto stor = to_real(a.required(1), "stor", copy_back);
  field.fix_to_surface(*stor);
  copy_back.commit();
  return none();
}

// --- constructor and finaliser ----------------------------------------------------

PyObject* boozer_field_initialise(PyObject*, PyObject*) {
  // Takes no argument; whatever is passed is ignored.
  return new_handle(std::make_unique<boozer_field_t>());
}

PyObject* boozer_field_finalise(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_boozer_field__boozer_field_t_finalise", args, kwargs, {"this"});
  // Nothing of its own to release: the loaded equilibrium stays in memory.
  finalise<boozer_field_t>(a.required(0), "this");
  return none();
}

constexpr function_def table[] = {
    QUOR_FUNCTION("f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826",
                  boozer_field_init,
                  "(self, vmec_file, radial_spline_order=None, angular_spline_order=None, "
                  "grid_refinement=None)",
                  "Binding alias for boozer_field_init"),
    QUOR_FUNCTION("quor_boozer_field_init_axisymmetric", boozer_field_init_axisymmetric,
                  "(self, vmec_file, radial_spline_order=None, angular_spline_order=None, "
                  "grid_refinement=None)",
                  "boozer_field_init that also takes an axisymmetric equilibrium (ntor = 0): "
                  "the field is splined over a small periodic phi grid of equal values "
                  "(helicity M = 1, N = 0); other equilibria load as with boozer_field_init"),
    QUOR_FUNCTION("f90wrap_boozer_field__evaluate__binding__boozer_field_t", evaluate,
                  "(self, x, bder, hcovar, hctrvr, hcurl)", "Binding alias for evaluate"),
    QUOR_FUNCTION("f90wrap_boozer_field__get_iota__binding__boozer_field_t", get_iota,
                  "(self, stor)", "Binding alias for get_iota"),
    QUOR_FUNCTION("f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t", fix_to_surface,
                  "(self, stor)", "Binding alias for fix_to_surface"),
    QUOR_FIELD_OPERATIONS("f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t",
                          "f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea",
                          "f90wrap_boozer_field__compute_b_sqrtg_db_dx__binding__booze2b3f",
                          "f90wrap_boozer_field__compute_nabla_s__binding__boozer_field_t",
                          "f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t",
                          "f90wrap_boozer_field__get_covariant_components__binding__bo0dee"),
    QUOR_FUNCTION("f90wrap_boozer_field__boozer_field_t_initialise", boozer_field_initialise, "()",
                  "Automatically generated constructor for boozer_field_t"),
    QUOR_FUNCTION("f90wrap_boozer_field__boozer_field_t_finalise", boozer_field_finalise, "(this)",
                  "Automatically generated destructor for boozer_field_t"),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, fixed_to_surface),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, fixed_stor),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, nfp),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, psi_tor_edge),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, r),
};

}  // namespace

function_table boozer_functions() { return table; }

}  // namespace quor::py
