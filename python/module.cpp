// Entry point of the _quor extension module: imports the NumPy C API and
// builds the one flat function table from the tables of the binding files.
#define QUOR_BINDING_IMPORTS_NUMPY
#include "binding.h"

namespace {

using quor::py::bound_function;
using quor::py::function_table;

std::vector<function_table> tables() {
  return {quor::py::field_functions(), quor::py::fieldline_functions(),
          quor::py::coefficient_functions(), quor::py::boozer_functions(),
          quor::py::view_functions()};
}

// The method table, with each docstring "name(signature)\n--\n\ntext": the
// first part is the signature that help() and inspect show.
std::vector<PyMethodDef>& method_table() {
  static std::vector<std::string> docs;
  static std::vector<PyMethodDef> methods = [] {
    std::vector<PyMethodDef> all;
    for (function_table table : tables()) {
      for (const bound_function& f : table) {
        docs.push_back(std::string(f.def->name) + f.def->signature + "\n--\n\n" + f.def->doc);
      }
    }
    std::size_t k = 0;
    for (function_table table : tables()) {
      for (const bound_function& f : table) {
        all.push_back({f.def->name,
                       reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f.entry)),
                       METH_VARARGS | METH_KEYWORDS, docs[k++].c_str()});
      }
    }
    all.push_back({nullptr, nullptr, 0, nullptr});
    return all;
  }();
  return methods;
}

// `__binding_table__`: one tuple per function, (name, ((keyword, type,
// listed optional, may be omitted), ...), result type, docstring), the types
// as the stub generator spells them.
PyObject* binding_table() {
  using quor::py::checked;
  using quor::py::object_ref;
  std::vector<object_ref> lines;
  for (function_table table : tables()) {
    for (const bound_function& f : table) {
      const quor::py::line_types types = f.def->describe(*f.def);
      object_ref parameters(checked(PyTuple_New(static_cast<Py_ssize_t>(types.parameters.size()))));
      for (std::size_t i = 0; i < types.parameters.size(); ++i) {
        const quor::py::keyword& k = f.def->keywords.items[i];
        PyTuple_SET_ITEM(parameters.get(), static_cast<Py_ssize_t>(i),
                         checked(Py_BuildValue(
                             "(s#sOO)", k.name.data(), static_cast<Py_ssize_t>(k.name.size()),
                             types.parameters[i].c_str(), k.listed_optional ? Py_True : Py_False,
                             types.omittable[i] ? Py_True : Py_False)));
      }
      lines.emplace_back(checked(Py_BuildValue("(sOss)", f.def->name, parameters.get(),
                                               types.result.c_str(), f.def->doc)));
    }
  }
  object_ref all(checked(PyTuple_New(static_cast<Py_ssize_t>(lines.size()))));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PyTuple_SET_ITEM(all.get(), static_cast<Py_ssize_t>(i), lines[i].release());
  }
  return all.release();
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
  try {
    module_definition.m_methods = method_table().data();
    quor::py::object_ref module(quor::py::checked(PyModule_Create(&module_definition)));
    quor::py::object_ref table(binding_table());
    if (PyModule_AddObjectRef(module.get(), "__binding_table__", table.get()) < 0) return nullptr;
    return module.release();
  } catch (const quor::py::python_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  }
}
