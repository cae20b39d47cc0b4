// Entry point of the _quor extension module: imports the NumPy C API and
// builds the one flat function table from the tables of the binding files.
#define QUOR_BINDING_IMPORTS_NUMPY
#include "binding.h"

namespace {

std::vector<PyMethodDef>& method_table() {
  static std::vector<PyMethodDef> methods = [] {
    std::vector<PyMethodDef> all;
    for (quor::py::function_table table :
         {quor::py::field_functions(), quor::py::fieldline_functions(),
          quor::py::coefficient_functions(), quor::py::boozer_functions(),
          quor::py::view_functions()}) {
      for (const quor::py::function_def& f : table) {
        all.push_back({f.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f.impl)),
                       METH_VARARGS | METH_KEYWORDS, f.doc});
      }
    }
    all.push_back({nullptr, nullptr, 0, nullptr});
    return all;
  }();
  return methods;
}

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quor",
    "Direct-C wrapper for _quor module",
    -1,  // no per-module state
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__quor(void) {
  // NumPy's array-import protocol; on failure it prints the cause and raises
  // ImportError "numpy._core.multiarray failed to import".
  import_array();
  module_definition.m_methods = method_table().data();
  return PyModule_Create(&module_definition);
}
