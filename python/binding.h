// The argument layer of the _quor extension module: parsing a call's
// arguments against the keywords of its table line (table.h), converting
// scalars and arrays with copy-back, and the records designated by handles.
//
// Converters raise Python exceptions by throwing `python_error` after the
// exception is set; the entry point turns that into a NULL return. The core
// library itself never throws: its fatal conditions end the process.
//
// Records created by the library are designated in Python by handles: lists
// of four integers. The first two carry the low and high 32-bit halves (as
// signed values) of the record's identity, the last two are 0. An identity
// is drawn once per record from a per-process sequence and never reused, so
// a handle of a finalised record stays refused when its memory is reused,
// and a handle from another process or a forged one designates nothing.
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
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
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

// Python's repr of a double ("nan", "1e+30", "0.5"), for messages.
std::string repr(double x);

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

// ---------------------------------------------------------------------------
// The keyword list of a table line, read from its signature text
// "(a, b=None, c)" at compile time.

inline constexpr std::size_t max_keywords = 12;

struct keyword {
  std::string_view name;
  bool listed_optional = false;  // shown as `name=None`
};

struct keyword_list {
  std::array<keyword, max_keywords> items{};
  std::size_t size = 0;
};

// A malformed signature is a compile error (the throw is not a constant
// expression).
constexpr keyword_list parse_signature(std::string_view signature) {
  if (signature.size() < 2 || signature.front() != '(' || signature.back() != ')')
    throw "a signature is a parenthesised keyword list";
  keyword_list list;
  std::string_view rest = signature.substr(1, signature.size() - 2);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    keyword k;
    constexpr std::string_view none = "=None";
    if (item.size() > none.size() && item.substr(item.size() - none.size()) == none) {
      item.remove_suffix(none.size());
      k.listed_optional = true;
    }
    for (char c : item) {
      if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
        throw "a keyword is an identifier, optionally followed by =None";
    }
    if (item.empty()) throw "empty keyword";
    if (list.size == max_keywords) throw "too many keywords: raise max_keywords";
    k.name = item;
    list.items[list.size++] = k;
  }
  return list;
}

struct function_def;

// The Python and stub types of a table line, as the module lists them in
// `__binding_table__` for the stub generator.
struct line_types {
  std::vector<std::string> parameters;
  std::vector<bool> omittable;  // omitted or None reaches the library as 0
  std::string result;
};

using invoker = PyObject* (*)(const function_def&, PyObject* args, PyObject* kwargs);
using describer = line_types (*)(const function_def&);

struct function_def {
  const char* name;
  const char* signature;  // "(keyword, ...)", shown by help() and inspect
  const char* doc;
  keyword_list keywords;
  invoker invoke;
  describer describe;
};

// A function of the module: its table line and its entry point.
struct bound_function {
  const function_def* def;
  PyCFunctionWithKeywords entry;
};

using function_table = std::span<const bound_function>;

// Tables contributed by the binding files, concatenated by the module.
function_table field_functions();
function_table fieldline_functions();
function_table coefficient_functions();
function_table boozer_functions();
function_table view_functions();

// ---------------------------------------------------------------------------
// Arguments of one call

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

// The arguments of one call matched to the keywords of its table line, in
// order. Each slot holds a borrowed reference, or nullptr when omitted.
class call {
 public:
  call(const function_def& def, PyObject* args, PyObject* kwargs);

  std::string_view name(std::size_t i) const { return def_.keywords.items[i].name; }
  // The argument, which the caller must supply (None counts as supplied).
  PyObject* required(std::size_t i) const;
  // True when the argument is omitted or None.
  bool absent(std::size_t i) const { return values_[i] == nullptr || values_[i] == Py_None; }
  PyObject* operator[](std::size_t i) const { return values_[i]; }
  copy_back_list& copy_back() { return copy_back_; }

 private:
  const function_def& def_;
  std::array<PyObject*, max_keywords> values_{};
  copy_back_list copy_back_;
};

// ---------------------------------------------------------------------------
// Scalars and arrays

// A scalar argument: a Python number, or a NumPy array of exactly one
// element. For an array, `value()` aliases its converted element, so what the
// library writes reaches the caller's array (directly, or by copy-back when
// the conversion made a separate array).
template <class T>
class scalar {
 public:
  explicit scalar(T v) : local_(v) {}
  explicit scalar(T* element) : ptr_(element) {}
  scalar(const scalar& other)
      : local_(other.local_), ptr_(other.is_local() ? &local_ : other.ptr_) {}
  scalar& operator=(const scalar&) = delete;

  T& value() { return *ptr_; }
  T& operator*() { return *ptr_; }

 private:
  bool is_local() const { return ptr_ == &local_; }
  T local_{};
  T* ptr_ = &local_;
};

// Whether the operation writes the argument (an output scalar or array): a
// read-only NumPy array is then refused before the library runs.
enum class access { read, write };

scalar<double> to_real(PyObject* obj, std::string_view name, copy_back_list& copy_back);
// An integer scalar: a Python number is truncated by the interpreter's
// integer conversion, a NumPy element by the cast; values outside the 32-bit
// range (and NaN) are refused.
scalar<std::int32_t> to_int(PyObject* obj, std::string_view name, copy_back_list& copy_back,
                            access mode = access::read);
// Logical scalar: a number gives its truth value (use_truth_value) or its
// integer value; the library sees a 32-bit integer, non-zero meaning true.
scalar<std::int32_t> to_logical(PyObject* obj, std::string_view name, copy_back_list& copy_back,
                                bool use_truth_value, access mode = access::read);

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
  void require_size(std::size_t n, std::string_view name) const;

 private:
  PyArrayObject* arr() const { return reinterpret_cast<PyArrayObject*>(converted_.get()); }
  PyObject* original_;
  object_ref converted_;
};

// Real array; copy_back non-null for arrays the operation writes.
array<double> to_real_array(PyObject* obj, std::string_view name, copy_back_list* copy_back);
// Integer array (mode numbers): every element must be an integer in the
// 32-bit range, whatever the array's element type.
array<std::int32_t> to_int_array(PyObject* obj, std::string_view name);

// ---------------------------------------------------------------------------
// Records and handles

// Identity of a record, carried by its handle; 0 designates nothing.
using record_id = std::uint64_t;

struct live_record {
  std::shared_ptr<void> object;          // owns the record
  const std::type_info* type = nullptr;  // its dynamic type
  field_t* field = nullptr;              // non-null for field records
  // For records that own an array of others (a flock owns its field
  // lines): the elements' type and the element at an index (nullptr when
  // out of range). Handles of elements are views into the owner.
  const std::type_info* element_type = nullptr;
  std::function<void*(std::size_t)> element;
};

// Human-readable record type name (without namespace).
std::string type_name(const std::type_info& type);

// Records that own an array of other records specialise this with
// `element_type` and `static element_type* at(T&, std::size_t)` (nullptr
// when the index is out of range).
template <class T>
struct record_elements;

// Registers a new record and returns its handle.
PyObject* register_record(live_record record);

template <class T>
PyObject* new_handle(std::unique_ptr<T> record) {
  T* raw = record.get();
  live_record entry;
  entry.object = std::shared_ptr<void>(std::move(record));
  entry.type = &typeid(T);
  if constexpr (std::is_base_of_v<field_t, T>) entry.field = raw;
  if constexpr (requires { record_elements<T>::at(*raw, std::size_t{}); }) {
    entry.element_type = &typeid(typename record_elements<T>::element_type);
    entry.element = [raw](std::size_t i) -> void* { return record_elements<T>::at(*raw, i); };
  }
  return register_record(std::move(entry));
}

// Handle of element `index` (from 0) of the record `owner`: the same handle
// for the same element as long as the owner lives.
PyObject* element_handle(record_id owner, std::size_t index);

// The identity a handle designates, after the protocol checks; items that
// cannot belong to a handle this module made give 0. `name` is the
// parameter: "handle" (accessors: a plain sequence), "value" (the flock item
// setter) or any other (self, this, flock, field: a sequence or an object
// whose `_handle` holds one), each with its own messages.
record_id decode_handle(PyObject* obj, std::string_view name);

// Looks a record (or an element view) up and checks its type; `name` is used
// in the messages. The record stays alive until the call returns.
void* find_record(record_id id, const std::type_info& type, std::string_view name);
// Any field record, with the record that owns it.
std::shared_ptr<field_t> find_field(record_id id, std::string_view name);

// Finalises a record the layer created: runs its own finalisation, releases
// it and forgets its handle (and the handles of its elements).
void finalise_record(record_id id, const std::type_info& type, std::string_view name,
                     const std::function<void(void*)>& finaliser);

}  // namespace quor::py
