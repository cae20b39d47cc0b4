#include "binding.h"

#include <cxxabi.h>

#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "field/field_base.h"

namespace quor::py {

// ---------------------------------------------------------------------------
// Errors

void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw python_error{};
}

void abort_with(std::string_view message) {
  // The library's error hook: it may be reached from deep inside a call, so
  // it takes the interpreter lock itself (valid on the thread holding it).
  PyGILState_STATE state = PyGILState_Ensure();
  std::size_t end = message.find_last_not_of(' ');
  std::string text = end == std::string_view::npos ? std::string("f90wrap_abort called")
                                                   : std::string(message.substr(0, end + 1));
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
  PyGILState_Release(state);
  throw python_error{};
}

// ---------------------------------------------------------------------------
// Argument parsing

arguments::arguments(const char* function_name, PyObject* args, PyObject* kwargs,
                     std::initializer_list<const char*> keywords)
    : function_name_(function_name), keywords_(keywords), values_(keywords.size(), nullptr) {
  const Py_ssize_t n_positional = args ? PyTuple_GET_SIZE(args) : 0;
  if (n_positional > static_cast<Py_ssize_t>(values_.size())) {
    raise(PyExc_TypeError, std::string(function_name_) + "() takes at most " +
                               std::to_string(values_.size()) + " arguments (" +
                               std::to_string(n_positional) + " given)");
  }
  for (Py_ssize_t i = 0; i < n_positional; ++i) values_[i] = PyTuple_GET_ITEM(args, i);
  if (!kwargs) return;

  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
    if (!name) raise(PyExc_TypeError, "keywords must be strings");
    std::size_t index = 0;
    while (index < keywords_.size() && std::string_view(keywords_[index]) != name) ++index;
    if (index == keywords_.size()) {
      raise(PyExc_TypeError, std::string(function_name_) +
                                 "() got an unexpected keyword argument '" + name + "'");
    }
    if (values_[index]) {
      raise(PyExc_TypeError, std::string("argument for ") + function_name_ +
                                 "() given by name ('" + name + "') and position (" +
                                 std::to_string(index + 1) + ")");
    }
    values_[index] = value;
  }
}

PyObject* arguments::required(std::size_t i) const {
  if (!values_[i]) {
    raise(PyExc_TypeError, std::string(function_name_) + "() missing required argument '" +
                               keywords_[i] + "' (pos " + std::to_string(i + 1) + ")");
  }
  return values_[i];
}

// ---------------------------------------------------------------------------
// Copy-back

void copy_back_list::add(PyObject* original, PyObject* converted) {
  Py_INCREF(converted);
  items_.push_back({original, object_ref(converted)});
}

void copy_back_list::commit() {
  for (auto& item : items_) {
    if (PyArray_CopyInto(reinterpret_cast<PyArrayObject*>(item.original),
                         reinterpret_cast<PyArrayObject*>(item.converted.get())) < 0) {
      throw python_error{};
    }
  }
  items_.clear();
}

// ---------------------------------------------------------------------------
// Scalars

namespace {

// Forced cast of a NumPy argument into a column-major array of `type`.
object_ref convert_array(PyObject* obj, int type) {
  return object_ref(checked(PyArray_FROM_OTF(
      obj, type, NPY_ARRAY_F_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST)));
}

// A one-element NumPy scalar argument: the element the library works on.
template <class T>
scalar<T> array_scalar(PyObject* obj, const char* name, int type, copy_back_list& copy_back) {
  object_ref converted = convert_array(obj, type);
  auto* arr = reinterpret_cast<PyArrayObject*>(converted.get());
  if (PyArray_SIZE(arr) != 1) {
    raise(PyExc_ValueError, std::string("Argument ") + name + " must have exactly one element");
  }
  T* element = static_cast<T*>(PyArray_DATA(arr));
  if (converted.get() != obj) {
    copy_back.add(obj, converted.get());  // the list keeps the converted array alive
    return scalar<T>(element);
  }
  // The caller's own array: work on its element in place unless it is
  // read-only, in which case nothing can be written back anyway.
  if (!PyArray_ISWRITEABLE(arr)) return scalar<T>(*element);
  return scalar<T>(element);
}

[[noreturn]] void not_a_scalar(const char* name) {
  raise(PyExc_TypeError,
        std::string("Argument ") + name + " must be a scalar number or NumPy array");
}

std::int32_t narrow_to_int32(long long value, const char* name) {
  if (value < INT32_MIN || value > INT32_MAX) {
    raise(PyExc_OverflowError,
          std::string("Argument ") + name + " is out of range for a 32-bit integer");
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t python_integer(PyObject* obj, const char* name) {
  object_ref as_long(checked(PyNumber_Long(obj)));
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(as_long.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw python_error{};
  if (overflow != 0) value = overflow > 0 ? LLONG_MAX : LLONG_MIN;
  return narrow_to_int32(value, name);
}

}  // namespace

scalar<double> to_real(PyObject* obj, const char* name, copy_back_list& copy_back) {
  if (PyArray_Check(obj)) return array_scalar<double>(obj, name, NPY_DOUBLE, copy_back);
  if (!PyNumber_Check(obj)) not_a_scalar(name);
  double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) throw python_error{};
  return scalar<double>(value);
}

scalar<std::int32_t> to_int(PyObject* obj, const char* name, copy_back_list& copy_back) {
  if (PyArray_Check(obj)) return array_scalar<std::int32_t>(obj, name, NPY_INT32, copy_back);
  if (!PyNumber_Check(obj)) not_a_scalar(name);
  return scalar<std::int32_t>(python_integer(obj, name));
}

scalar<std::int32_t> to_logical(PyObject* obj, const char* name, copy_back_list& copy_back,
                                bool use_truth_value) {
  if (PyArray_Check(obj)) return array_scalar<std::int32_t>(obj, name, NPY_INT32, copy_back);
  if (!PyNumber_Check(obj)) not_a_scalar(name);
  if (use_truth_value) {
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) throw python_error{};
    return scalar<std::int32_t>(truth);
  }
  return scalar<std::int32_t>(python_integer(obj, name));
}

scalar<double> to_optional_real(const arguments& a, std::size_t i, copy_back_list& copy_back) {
  if (a.absent(i)) return scalar<double>(0.0);
  return to_real(a[i], a.keyword(i), copy_back);
}

scalar<std::int32_t> to_optional_int(const arguments& a, std::size_t i, copy_back_list& copy_back) {
  if (a.absent(i)) return scalar<std::int32_t>(0);
  return to_int(a[i], a.keyword(i), copy_back);
}

// ---------------------------------------------------------------------------
// Arrays

template <class T>
void array<T>::require_size(std::size_t n, const char* name) const {
  if (size() < n) {
    raise(PyExc_ValueError, std::string("Argument ") + name + " must hold at least " +
                                std::to_string(n) + " elements (got " +
                                std::to_string(size()) + ")");
  }
}

template class array<double>;
template class array<std::int32_t>;

namespace {

template <class T>
array<T> to_array(PyObject* obj, const char* name, int type, copy_back_list* copy_back) {
  if (!PyArray_Check(obj)) {
    raise(PyExc_TypeError, std::string("Argument ") + name + " must be a NumPy array");
  }
  int flags = NPY_ARRAY_F_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST;
  if (copy_back) flags |= NPY_ARRAY_WRITEABLE;
  object_ref converted(checked(PyArray_FROM_OTF(obj, type, flags)));
  if (copy_back && converted.get() != obj) copy_back->add(obj, converted.get());
  return array<T>(obj, std::move(converted));
}

}  // namespace

array<double> to_real_array(PyObject* obj, const char* name, copy_back_list* copy_back) {
  return to_array<double>(obj, name, NPY_DOUBLE, copy_back);
}

array<std::int32_t> to_int_array(PyObject* obj, const char* name, copy_back_list* copy_back) {
  return to_array<std::int32_t>(obj, name, NPY_INT32, copy_back);
}

// ---------------------------------------------------------------------------
// Records and handles

namespace {

// The records this module created and has not finalised, by address.
std::unordered_map<std::uintptr_t, live_record>& live_records() {
  static std::unordered_map<std::uintptr_t, live_record> records;
  return records;
}

std::string describe(const std::type_info& type) { return type_name(type); }

}  // namespace

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  std::size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

PyObject* handle_of(const void* address) {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xffffffffu));
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));
  return checked(Py_BuildValue("[iiii]", low, high, 0, 0));
}

PyObject* register_record(live_record record, const void* address) {
  object_ref handle(handle_of(address));
  live_records()[reinterpret_cast<std::uintptr_t>(address)] = std::move(record);
  return handle.release();
}

handle_messages parameter_messages(const char* name) {
  const std::string argument = std::string("Argument ") + name;
  return {argument + " must be a Fortran derived-type instance",
          argument + " must be a handle sequence", argument + " has an invalid handle length",
          true};
}

handle_messages accessor_messages() {
  return {"Handle must be a sequence", "Handle must be a sequence", "Unexpected handle length",
          false};
}

handle_messages value_messages() {
  return {"Value must be a handle sequence or object with _handle",
          "Argument value must be a handle sequence",
          "Argument value has an invalid handle length", true};
}

std::uintptr_t decode_handle(PyObject* obj, const handle_messages& messages) {
  // A tuple copy of the items: converting an item can run Python code
  // (`__index__`) that changes the caller's list under our feet.
  object_ref sequence;
  if (messages.allow_handle_attribute && PyObject_HasAttrString(obj, "_handle")) {
    object_ref attribute(PyObject_GetAttrString(obj, "_handle"));
    if (!attribute) throw python_error{};
    sequence = object_ref(PySequence_Tuple(attribute.get()));
    if (!sequence) raise(PyExc_TypeError, "Failed to access handle sequence");
  } else {
    if (!PySequence_Check(obj)) raise(PyExc_TypeError, messages.no_handle);
    sequence = object_ref(PySequence_Tuple(obj));
    if (!sequence) raise(PyExc_TypeError, messages.not_sequence);
  }
  if (PyTuple_GET_SIZE(sequence.get()) != 4) raise(PyExc_ValueError, messages.bad_length);

  std::array<std::uint32_t, 2> words{};
  for (Py_ssize_t i = 0; i < 4; ++i) {
    long long value = PyLong_AsLongLong(PyTuple_GET_ITEM(sequence.get(), i));
    if (value == -1 && PyErr_Occurred()) throw python_error{};
    if (i < 2) words[i] = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
  }
  return static_cast<std::uintptr_t>(words[0] | (static_cast<std::uint64_t>(words[1]) << 32));
}

void* find_record(std::uintptr_t address, const std::type_info& type, const char* name) {
  auto& records = live_records();
  if (auto it = records.find(address); it != records.end()) {
    if (*it->second.type == type) {
      call_scope::pin(it->second.object);
      return it->second.object.get();
    }
    raise(PyExc_TypeError, std::string("Argument ") + name + " designates a " +
                               describe(*it->second.type) + " record, not a " + describe(type));
  }
  // A view of an element inside a live record (a field line of a flock).
  for (auto& [owner_address, record] : records) {
    if (record.find_element) {
      if (void* element = record.find_element(address, type)) {
        call_scope::pin(record.object);  // the owner keeps its element alive
        return element;
      }
    }
  }
  raise(PyExc_ValueError, std::string("Argument ") + name + " does not designate a live " +
                              describe(type) + " record (finalised, or not created by _quor)");
}

field_t* find_field(std::uintptr_t address, const char* name) {
  auto& records = live_records();
  auto it = records.find(address);
  if (it == records.end()) {
    raise(PyExc_ValueError, std::string("Argument ") + name +
                                " does not designate a live field record (finalised, or not "
                                "created by _quor)");
  }
  if (!it->second.field) {
    raise(PyExc_TypeError, std::string("Argument ") + name + " designates a " +
                               describe(*it->second.type) + " record, not a field");
  }
  call_scope::pin(it->second.object);
  return it->second.field;
}

field_t& resolve_field(PyObject* obj, const char* name) {
  return *find_field(decode_handle(obj, parameter_messages(name)), name);
}

void finalise_record(std::uintptr_t address, const std::type_info& type, const char* name,
                     const std::function<void(void*)>& finaliser) {
  auto& records = live_records();
  auto it = records.find(address);
  if (it == records.end() || *it->second.type != type) {
    // Resolving gives the precise reason (wrong type, a view, finalised).
    void* element = find_record(address, type, name);
    if (element) {
      raise(PyExc_ValueError, std::string("Argument ") + name +
                                  " designates a record owned by another record; only its "
                                  "owner can be finalised");
    }
  }
  // A call still in progress that resolved the record (this finaliser ran
  // from Python code during its argument conversion) keeps it alive and
  // intact; the destructor then releases what the record owns when that
  // call returns.
  if (it->second.object.use_count() == 1) finaliser(it->second.object.get());
  records.erase(it);
}

// ---------------------------------------------------------------------------
// Results

PyObject* tuple(std::initializer_list<PyObject*> items) {
  PyObject* result = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (!result) {
    for (PyObject* item : items) Py_XDECREF(item);
    throw python_error{};
  }
  Py_ssize_t i = 0;
  for (PyObject* item : items) PyTuple_SET_ITEM(result, i++, item);
  return result;
}

PyObject* array_descriptor(const double* data, std::size_t n) {
  return checked(Py_BuildValue("(ii(n)K)", 1, 11, static_cast<Py_ssize_t>(n),
                               static_cast<unsigned long long>(
                                   reinterpret_cast<std::uintptr_t>(n ? data : nullptr))));
}

}  // namespace quor::py
