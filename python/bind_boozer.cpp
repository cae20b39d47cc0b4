// Functions of the Boozer field: a VMEC equilibrium loaded once per process,
// transformed to Boozer coordinates and evaluated on one flux surface.
#include <string>

#include "binding.h"
#include "field/boozer_field.h"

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
  arguments a("f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826", args, kwargs,
              {"self", "vmec_file", "radial_spline_order", "angular_spline_order",
               "grid_refinement"});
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
  return tuple({to_python(e.B), to_python(e.sqrtg), same_object(bder.original()),
                same_object(hcovar.original()), same_object(hctrvr.original()),
                same_object(hcurl.original())});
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

PyObject* get_covariant_components(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_boozer_field__get_covariant_components__binding__bo0dee", args, kwargs,
              {"self"});
  const field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  const covariant_components c = field.get_covariant_components();
  return tuple({to_python(c.B_theta), to_python(c.B_phi)});
}

PyObject* compute_b_sqrtg_db_dx(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_boozer_field__compute_b_sqrtg_db_dx__binding__booze2b3f", args, kwargs,
              {"self", "theta", "phi", "db_dx"});
  copy_back_list copy_back;
  const field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  auto db_dx = to_real_array(a.required(3), "db_dx", &copy_back);
  db_dx.require_size(3, "db_dx");
  const B_sqrtg_and_gradient result = field.compute_B_sqrtg_dB_dx(*theta, *phi);
  std::copy(result.dB_dx.begin(), result.dB_dx.end(), db_dx.span().begin());
  copy_back.commit();
  return tuple({to_python(result.B), to_python(result.sqrtg), same_object(db_dx.original())});
}

PyObject* compute_b_and_db_dx(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea", args, kwargs,
              {"self", "theta", "phi", "db_dx"});
  copy_back_list copy_back;
  const field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  auto db_dx = to_real_array(a.required(3), "db_dx", &copy_back);
  db_dx.require_size(3, "db_dx");
  const B_and_gradient result = field.compute_B_and_dB_dx(*theta, *phi);
  std::copy(result.dB_dx.begin(), result.dB_dx.end(), db_dx.span().begin());
  copy_back.commit();
  return tuple({to_python(result.B), same_object(db_dx.original())});
}

PyObject* compute_b_mod(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t", args, kwargs,
              {"self", "theta", "phi"});
  copy_back_list copy_back;
  const field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  const double B = field.compute_B_mod(*theta, *phi);
  copy_back.commit();
  return to_python(B);
}

PyObject* compute_nabla_s(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_boozer_field__compute_nabla_s__binding__boozer_field_t", args, kwargs,
              {"self", "theta", "phi"});
  copy_back_list copy_back;
  const field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  auto theta = to_real(a.required(1), "theta", copy_back);
  auto phi = to_real(a.required(2), "phi", copy_back);
  const double nabla_s = field.compute_nabla_s(*theta, *phi);
  copy_back.commit();
  return to_python(nabla_s);
}

PyObject* rel_accuracy_b(PyObject* args, PyObject* kwargs) {
  arguments a("f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t", args, kwargs,
              {"self"});
  const field_t& field = resolve<boozer_field_t>(a.required(0), "self");
  return to_python(field.rel_accuracy_B());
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

#define QUOR_DOC(NAME, SIGNATURE, TEXT) NAME SIGNATURE "\n--\n\n" TEXT

constexpr function_def table[] = {
    {"f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826",
     &entry<&boozer_field_init>,
     QUOR_DOC("f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826",
              "(self, vmec_file, radial_spline_order=None, angular_spline_order=None, "
              "grid_refinement=None)",
              "Binding alias for boozer_field_init")},
    {"f90wrap_boozer_field__evaluate__binding__boozer_field_t", &entry<&evaluate>,
     QUOR_DOC("f90wrap_boozer_field__evaluate__binding__boozer_field_t",
              "(self, x, bder, hcovar, hctrvr, hcurl)", "Binding alias for evaluate")},
    {"f90wrap_boozer_field__get_iota__binding__boozer_field_t", &entry<&get_iota>,
     QUOR_DOC("f90wrap_boozer_field__get_iota__binding__boozer_field_t", "(self, stor)",
              "Binding alias for get_iota")},
    {"f90wrap_boozer_field__get_covariant_components__binding__bo0dee",
     &entry<&get_covariant_components>,
     QUOR_DOC("f90wrap_boozer_field__get_covariant_components__binding__bo0dee", "(self)",
              "Binding alias for get_covariant_components")},
    {"f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t", &entry<&fix_to_surface>,
     QUOR_DOC("f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t", "(self, stor)",
              "Binding alias for fix_to_surface")},
    {"f90wrap_boozer_field__compute_b_sqrtg_db_dx__binding__booze2b3f",
     &entry<&compute_b_sqrtg_db_dx>,
     QUOR_DOC("f90wrap_boozer_field__compute_b_sqrtg_db_dx__binding__booze2b3f",
              "(self, theta, phi, db_dx)", "Binding alias for compute_b_sqrtg_db_dx")},
    {"f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea",
     &entry<&compute_b_and_db_dx>,
     QUOR_DOC("f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea",
              "(self, theta, phi, db_dx)", "Binding alias for compute_b_and_db_dx")},
    {"f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t", &entry<&compute_b_mod>,
     QUOR_DOC("f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t",
              "(self, theta, phi)", "Binding alias for compute_b_mod")},
    {"f90wrap_boozer_field__compute_nabla_s__binding__boozer_field_t", &entry<&compute_nabla_s>,
     QUOR_DOC("f90wrap_boozer_field__compute_nabla_s__binding__boozer_field_t",
              "(self, theta, phi)", "Binding alias for compute_nabla_s")},
    {"f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t", &entry<&rel_accuracy_b>,
     QUOR_DOC("f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t", "(self)",
              "Binding alias for rel_accuracy_b")},
    {"f90wrap_boozer_field__boozer_field_t_initialise", &entry<&boozer_field_initialise>,
     QUOR_DOC("f90wrap_boozer_field__boozer_field_t_initialise", "()",
              "Automatically generated constructor for boozer_field_t")},
    {"f90wrap_boozer_field__boozer_field_t_finalise", &entry<&boozer_field_finalise>,
     QUOR_DOC("f90wrap_boozer_field__boozer_field_t_finalise", "(this)",
              "Automatically generated destructor for boozer_field_t")},
    QUOR_ACCESSORS("boozer_field", boozer_field_t, fixed_to_surface),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, fixed_stor),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, nfp),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, psi_tor_edge),
    QUOR_ACCESSORS("boozer_field", boozer_field_t, r),
};

}  // namespace

function_table boozer_functions() { return table; }

}  // namespace quor::py
