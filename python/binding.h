// The argument layer of the _quor extension module.
//
// Every function of the module is a thin adapter: it parses its arguments
// (positional or by keyword), converts each with one of the converters below,
// calls exactly one operation of the core library and converts the results
// back. Converters raise Python exceptions by throwing `python_error` after
// the exception is set; `entry<Impl>` turns that into a NULL return at the
// module boundary. The core library itself never throws: its fatal conditions
// end the process.
//
// Records created by the library are designated in Python by handles: lists
// of four integers whose first two carry the low and high 32 bits of the
// record's address. The layer keeps a table of the live records it created,
// so a handle of the wrong type, of a finalised record, or a view into a
// flock that no longer exists is refused with an exception instead of being
// dereferenced.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifndef NPY_NO_DEPRECATED_API
#define NPY_NO_DEPRECATED_API NPY_1_20_API_VERSION
#endif
#define NPY_TARGET_VERSION NPY_1_20_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL quor_ARRAY_API
#ifndef QUOR_BINDING_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace quor {
class field_t;
}

namespace quor::py {

// ---------------------------------------------------------------------------
// Errors

// Thrown after a Python exception has been set.
struct python_error {};

[[noreturn]] void raise(PyObject* type, const std::string& message);

// The error hook of the library: raises RuntimeError with the message
// stripped of trailing blanks ("f90wrap_abort called" when empty).
[[noreturn]] void abort_with(std::string_view message);

// Owning reference to a Python object.
class object_ref {
 public:
  object_ref() = default;
  explicit object_ref(PyObject* steal) : ptr_(steal) {}
  object_ref(const object_ref&) = delete;
  object_ref& operator=(const object_ref&) = delete;
  object_ref(object_ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  object_ref& operator=(object_ref&& other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~object_ref() { Py_XDECREF(ptr_); }
  PyObject* get() const { return ptr_; }
  PyObject* release() { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  PyObject* ptr_ = nullptr;
};

// Throws python_error when a C-API call signalled failure with NULL.
inline PyObject* checked(PyObject* result) {
  if (!result) throw python_error{};
  return result;
}

// ---------------------------------------------------------------------------
// The function table

struct function_def {
  const char* name;
  PyCFunctionWithKeywords impl;
  const char* doc;
};

using function_table = std::span<const function_def>;

// Tables contributed by the binding files, concatenated by the module.
function_table field_functions();
function_table fieldline_functions();
function_table coefficient_functions();
function_table boozer_functions();
function_table view_functions();

// The records resolved by one call of the module, kept alive until the call
// returns. Converting a later argument can run Python code (a `__float__`, a
// `_handle` property, a garbage-collected wrapper's `__del__`) that finalises
// a record the call has already resolved; the record then leaves the table at
// once but is released only when the last call holding it returns.
class call_scope {
 public:
  call_scope() : outer_(current_) { current_ = this; }
  ~call_scope() { current_ = outer_; }
  call_scope(const call_scope&) = delete;
  call_scope& operator=(const call_scope&) = delete;

  // Keeps `record` alive for the innermost call in progress.
  static void pin(std::shared_ptr<void> record) {
    if (current_) current_->pins_.push_back(std::move(record));
  }

 private:
  static inline call_scope* current_ = nullptr;
  call_scope* outer_;
  std::vector<std::shared_ptr<void>> pins_;
};

// Adapter from a C++ implementation `PyObject* impl(PyObject* args, PyObject*
// kwargs)` that may throw python_error or std::bad_alloc.
template <PyObject* (*Impl)(PyObject*, PyObject*)>
PyObject* entry(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  try {
    const call_scope scope;
    return Impl(args, kwargs);
  } catch (const python_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Argument parsing

// Arguments of one call, matched to the keyword names of the function in
// order. Each slot holds a borrowed reference, or nullptr when omitted.
class arguments {
 public:
  arguments(const char* function_name, PyObject* args, PyObject* kwargs,
            std::initializer_list<const char*> keywords);

  PyObject* operator[](std::size_t i) const { return values_[i]; }
  const char* keyword(std::size_t i) const { return keywords_[i]; }

  // The argument, which the caller must supply (None counts as supplied).
  PyObject* required(std::size_t i) const;

  // True when the argument is omitted or None (optional arguments then reach
  // the library as present with the value 0).
  bool absent(std::size_t i) const { return values_[i] == nullptr || values_[i] == Py_None; }

 private:
  const char* function_name_;
  std::vector<const char*> keywords_;
  std::vector<PyObject*> values_;
};

// ---------------------------------------------------------------------------
// Scalars and arrays with copy-back

// Converted NumPy arguments whose values go back into the caller's array
// after a successful call. Release without commit drops them.
class copy_back_list {
 public:
  // Keeps a new reference to `converted`.
  void add(PyObject* original, PyObject* converted);
  void commit();  // copies every converted array into its original

 private:
  struct item {
    PyObject* original;  // borrowed: the caller's argument outlives the call
    object_ref converted;
  };
  std::vector<item> items_;
};

// A scalar argument: a Python number, or a NumPy array of exactly one
// element. For an array, `value()` aliases its converted element, so what the
// library writes reaches the caller's array (directly, or by copy-back when
// the conversion made a separate array).
template <class T>
class scalar {
 public:
  explicit scalar(T v) : local_(v) {}
  explicit scalar(T* element) : ptr_(element) {}
  scalar(const scalar& other) : local_(other.local_), ptr_(other.is_local() ? &local_ : other.ptr_) {}
  scalar& operator=(const scalar&) = delete;

  T& value() { return *ptr_; }
  T& operator*() { return *ptr_; }

 private:
  bool is_local() const { return ptr_ == &local_; }
  T local_{};
  T* ptr_ = &local_;
};

scalar<double> to_real(PyObject* obj, const char* name, copy_back_list& copy_back);
scalar<std::int32_t> to_int(PyObject* obj, const char* name, copy_back_list& copy_back);
// Logical scalar: a number gives its truth value (use_truth_value) or its
// integer value; the library sees a 32-bit integer, non-zero meaning true.
scalar<std::int32_t> to_logical(PyObject* obj, const char* name, copy_back_list& copy_back,
                                bool use_truth_value);

// The same for an optional argument: omitted or None gives 0.
scalar<double> to_optional_real(const arguments& a, std::size_t i, copy_back_list& copy_back);
scalar<std::int32_t> to_optional_int(const arguments& a, std::size_t i, copy_back_list& copy_back);

// An array argument converted (forced cast, column-major) to double or
// 32-bit integer elements. Arrays that the operation writes are registered
// for copy-back.
template <class T>
class array {
 public:
  array(PyObject* original, object_ref converted)
      : original_(original), converted_(std::move(converted)) {}

  std::span<T> span() const { return {static_cast<T*>(PyArray_DATA(arr())), size()}; }
  std::size_t size() const { return static_cast<std::size_t>(PyArray_SIZE(arr())); }
  PyObject* original() const { return original_; }

  // Raises ValueError "Argument <name> must hold at least <n> elements".
  void require_size(std::size_t n, const char* name) const;

 private:
  PyArrayObject* arr() const { return reinterpret_cast<PyArrayObject*>(converted_.get()); }
  PyObject* original_;
  object_ref converted_;
};

// copy_back: non-null for arrays the operation writes.
array<double> to_real_array(PyObject* obj, const char* name, copy_back_list* copy_back);
array<std::int32_t> to_int_array(PyObject* obj, const char* name, copy_back_list* copy_back);

// ---------------------------------------------------------------------------
// Records and handles

struct live_record {
  std::shared_ptr<void> object;      // owns the record
  const std::type_info* type;        // its dynamic type
  field_t* field;                    // non-null for field records
  // For records that own an array of others (a flock owns its field
  // lines): finds the element at an address, of the given type.
  std::function<void*(std::uintptr_t address, const std::type_info& type)> find_element;
};

// Human-readable record type name (without namespace).
std::string type_name(const std::type_info& type);

// Registers a new record and returns its handle.
PyObject* register_record(live_record record, const void* address);

template <class T>
PyObject* new_handle(std::unique_ptr<T> record,
                     std::function<void*(std::uintptr_t, const std::type_info&)> find_element = {}) {
  T* raw = record.get();
  field_t* field = nullptr;
  if constexpr (std::is_base_of_v<field_t, T>) field = raw;
  live_record entry{std::shared_ptr<void>(std::move(record)), &typeid(T), field,
                    std::move(find_element)};
  return register_record(std::move(entry), raw);
}

// Handle (list of four ints) for an address.
PyObject* handle_of(const void* address);

// How a handle parameter reports its problems.
struct handle_messages {
  std::string no_handle;      // neither _handle nor a sequence
  std::string not_sequence;   // cannot be turned into a sequence
  std::string bad_length;
  bool allow_handle_attribute = true;
};

// Messages of a handle parameter named `name` (self, this, flock, field).
handle_messages parameter_messages(const char* name);
// Messages of the `handle` parameter of accessors and flock item functions.
handle_messages accessor_messages();
// Messages of the `value` parameter of the flock item setter.
handle_messages value_messages();

// The address a handle designates, after the protocol checks.
std::uintptr_t decode_handle(PyObject* obj, const handle_messages& messages);

// Looks a record up by address and checks its type; `name` is used in the
// messages. Field-line views inside a live flock are found too.
void* find_record(std::uintptr_t address, const std::type_info& type, const char* name);
field_t* find_field(std::uintptr_t address, const char* name);

template <class T>
T& resolve(PyObject* obj, const char* name) {
  return *static_cast<T*>(find_record(decode_handle(obj, parameter_messages(name)), typeid(T), name));
}

template <class T>
T& resolve_accessor(PyObject* handle) {
  return *static_cast<T*>(find_record(decode_handle(handle, accessor_messages()), typeid(T), "handle"));
}

// A `field` (or `self` of a type-bound field operation): any field record.
field_t& resolve_field(PyObject* obj, const char* name);

// Finalises a record the layer created: runs its own finalisation, releases
// it and forgets its handle.
void finalise_record(std::uintptr_t address, const std::type_info& type, const char* name,
                     const std::function<void(void*)>& finaliser);

template <class T>
void finalise(PyObject* obj, const char* name,
              const std::function<void(T&)>& own_finaliser = {}) {
  finalise_record(decode_handle(obj, parameter_messages(name)), typeid(T), name,
                  [&](void* p) {
                    if (own_finaliser) own_finaliser(*static_cast<T*>(p));
                  });
}

// ---------------------------------------------------------------------------
// Results

inline PyObject* to_python(double x) { return checked(PyFloat_FromDouble(x)); }
inline PyObject* to_python(std::int32_t x) { return checked(PyLong_FromLong(x)); }
inline PyObject* to_python(bool x) { return checked(PyBool_FromLong(x)); }
inline PyObject* none() { Py_RETURN_NONE; }
// The caller's own array object, holding the results.
inline PyObject* same_object(PyObject* obj) {
  Py_INCREF(obj);
  return obj;
}

// Tuple of already-built results. Each item is a new reference, taken over
// as soon as it is built, so an item that fails to build releases the others.
PyObject* tuple(std::initializer_list<PyObject*> items);

template <class... Items>
  requires(std::is_same_v<Items, object_ref> && ...)
PyObject* tuple_of(Items... items) {
  return tuple({items.release()...});
}

// (1, 11, (n,), address) describing a one-dimensional double array inside a
// record, so the Python side can build a NumPy view on it.
PyObject* array_descriptor(const double* data, std::size_t n);

// ---------------------------------------------------------------------------
// Field accessors, generated from pointers to members

template <std::size_t N>
struct fixed_string {
  char value[N];
  constexpr fixed_string(const char (&s)[N]) { std::copy_n(s, N, value); }
};

template <class T, auto Member, fixed_string Name>
PyObject* get_member(PyObject* args, PyObject* kwargs) {
  arguments a(Name.value, args, kwargs, {"handle"});
  T& record = resolve_accessor<T>(a.required(0));
  using value_type = std::remove_cvref_t<decltype(record.*Member)>;
  if constexpr (std::is_same_v<value_type, bool>) {
    return to_python(static_cast<bool>(record.*Member));
  } else {
    return to_python(static_cast<value_type>(record.*Member));
  }
}

template <class T, auto Member, fixed_string Name, fixed_string Keyword>
PyObject* set_member(PyObject* args, PyObject* kwargs) {
  arguments a(Name.value, args, kwargs, {"handle", Keyword.value});
  T& record = resolve_accessor<T>(a.required(0));
  PyObject* value = a.required(1);
  using value_type = std::remove_cvref_t<decltype(record.*Member)>;
  if constexpr (std::is_same_v<value_type, bool>) {
    int truth = PyObject_IsTrue(value);
    if (truth < 0) throw python_error{};
    record.*Member = truth != 0;
  } else if constexpr (std::is_same_v<value_type, double>) {
    double x = PyFloat_AsDouble(value);
    if (x == -1.0 && PyErr_Occurred()) throw python_error{};
    record.*Member = x;
  } else {
    long x = PyLong_AsLong(value);
    if (x == -1 && PyErr_Occurred()) throw python_error{};
    if (x < INT32_MIN || x > INT32_MAX)
      raise(PyExc_OverflowError, std::string("Argument ") + Keyword.value +
                                     " is out of range for a 32-bit integer");
    record.*Member = static_cast<value_type>(x);
  }
  return none();
}

}  // namespace quor::py

// Table entries for the getter and setter of one record field. NAME_GET and
// NAME_SET are the function names; FIELD the member and keyword.
#define QUOR_ACCESSORS_NAMED(NAME_GET, NAME_SET, TYPE, FIELD)                               \
  ::quor::py::function_def{NAME_GET,                                                        \
                           &::quor::py::entry<&::quor::py::get_member<TYPE, &TYPE::FIELD, NAME_GET>>, \
                           NAME_GET "(handle)\n--\n\nModule helper for " #FIELD},            \
      ::quor::py::function_def {                                                             \
    NAME_SET, &::quor::py::entry<&::quor::py::set_member<TYPE, &TYPE::FIELD, NAME_SET, #FIELD>>, \
        NAME_SET "(handle, " #FIELD ")\n--\n\nModule helper for " #FIELD                     \
  }

// The usual names: f90wrap_{MODULE}__{TYPE}__get__{FIELD} and __set__.
#define QUOR_ACCESSORS(MODULE, TYPE, FIELD)                                                  \
  QUOR_ACCESSORS_NAMED("f90wrap_" MODULE "__" #TYPE "__get__" #FIELD,                       \
                       "f90wrap_" MODULE "__" #TYPE "__set__" #FIELD, TYPE, FIELD)

// One table entry: the name, its implementation (a function of (args,
// kwargs) that may throw python_error), the keyword signature shown by
// help() and inspect, and the docstring text.
#define QUOR_FUNCTION(NAME, IMPL, SIGNATURE, TEXT) \
  ::quor::py::function_def { NAME, &::quor::py::entry<&IMPL>, NAME SIGNATURE "\n--\n\n" TEXT }
