// The table of the _quor extension module.
//
// Every function of the module is one line of a table:
//
//   def<adapter>("name", "(keyword, keyword=None, ...)", "docstring")
//
// The line is the only place that names the function and its keywords. The
// adapter is a plain C++ function (often the core operation itself): the
// C++ types of its parameters choose how each argument is converted (a
// `double` is a real scalar, `const flock_of_fieldlines_t&` a handle of a
// flock, `out_array<3>` a NumPy array the operation writes, ...), and its
// return type chooses the Python result. The same types give the parameter
// and result types of the generated stub. Arguments are converted in order;
// the first failing conversion raises and the core is not called. Values
// copied into converted scalars and arrays go back into the caller's arrays
// after a successful call; new records are registered after that.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "binding.h"
#include "utils/fpenv.h"

namespace quor::py {

// ---------------------------------------------------------------------------
// Parameter types of adapters beyond double, std::int32_t and records

// An optional scalar: omitted or None reaches the library as 0.
template <class T>
struct or_zero {
  T value;
  T operator*() const { return value; }
};

// The truth value of a number (set_unsafe_mode).
struct truth {
  bool value;
};

// An optional logical that the operation writes (integer conversion).
struct flag_out {
  std::int32_t* value;
};

// A read-only array of at least N elements.
template <class T, std::size_t N = 0>
struct in_array {
  std::span<const T> values;
};

// An array that may be omitted or None (then empty).
template <class T>
struct optional_array {
  std::span<const T> values;
};

// A real array of at least N elements that the operation writes; it must be
// writeable, and converted copies go back into it.
template <std::size_t N>
struct out_array {
  std::span<double> values;
};

// In results: the caller's own array passed as argument I.
template <std::size_t I>
struct same_array {};

// A radial position s in [0, 1] (the axis included), and a flux-surface
// label s in (0, 1] (the axis, where radial derivatives are singular, left
// out).
struct radial_position {
  double s;
};
struct surface_label {
  double s;
};
// The point (s, theta_B, phi_B) of `evaluate`, with s a surface label.
struct boozer_point {
  std::array<double, 3> x;
};

// A file name: str (UTF-8), bytes, or a NumPy array of fixed-width byte
// strings.
struct file_name {
  std::string value;
};

// An argument that is accepted and not used.
struct ignored {};

// A record together with its identity (to hand out handles of elements).
template <class T>
struct record_ref {
  T& record;
  record_id id;
};

// A field that an operation keeps: the shared pointer keeps its record alive
// after it is finalised.
struct shared_field {
  std::shared_ptr<field_t> field;
};

// The `this` of a finaliser.
template <class T>
struct finalising {
  record_id id;
  std::string_view name;
  // Runs `own` on the record (unless a call in progress holds it) and
  // releases it.
  void operator()(const std::function<void(T&)>& own = {}) const {
    finalise_record(id, typeid(T), name, [&](void* p) {
      if (own) own(*static_cast<T*>(p));
    });
  }
};

// A new value of a record field, converted as the field setters do: the
// truth value for bool, the float conversion for double, the integer
// conversion (no truncation) for int.
template <class V>
struct member_value {
  V value;
};

// In results: a new record, and the handle of a record's element.
template <class T>
struct new_record {
  std::unique_ptr<T> record;
};
template <class T>
new_record<T> make_record(T&& value) {
  return {std::make_unique<T>(std::forward<T>(value))};
}
struct element_of {
  record_id owner;
  std::size_t index;
};

// (1, 11, (n,), address) describing a one-dimensional double array inside a
// record, so the Python side can build a NumPy view on it.
struct array_view {
  const double* data;
  std::size_t size;
};

// Result structs of the core shown as tuples specialise this with
// `static auto of(const T&)` returning a std::tuple.
template <class T>
struct tuple_view;

// ---------------------------------------------------------------------------
// Converting one parameter: holder types keep what a converted argument
// needs until the call returns; get() gives the adapter its value.

namespace detail {

template <class T>
inline constexpr bool is_new_record = false;
template <class T>
inline constexpr bool is_new_record<new_record<T>> = true;

template <class T>
struct value_holder {
  T value;
  T get() const { return value; }
};

template <class T>
struct scalar_holder {
  scalar<T> value;
  T get() { return *value; }
};

}  // namespace detail

// The kind of a parameter of type P (without cv and reference):
// `convert(call&, i)` gives the holder, `kind(name)` the stub type.
template <class P>
struct param;

// Parameters that may be omitted (or given as None): the library then sees
// 0. Their keywords must be listed optional.
template <class P>
inline constexpr bool omittable = false;
template <class T>
inline constexpr bool omittable<or_zero<T>> = true;
template <>
inline constexpr bool omittable<flag_out> = true;
template <>
inline constexpr bool omittable<ignored> = true;

template <>
struct param<double> {
  static detail::scalar_holder<double> convert(call& c, std::size_t i) {
    return {to_real(c.required(i), c.name(i), c.copy_back())};
  }
  static std::string kind(std::string_view) { return "Real"; }
};

template <>
struct param<std::int32_t> {
  static detail::scalar_holder<std::int32_t> convert(call& c, std::size_t i) {
    return {to_int(c.required(i), c.name(i), c.copy_back())};
  }
  static std::string kind(std::string_view) { return "Integer"; }
};

template <class T>
struct param<or_zero<T>> {
  struct holder {
    scalar<T> value;
    or_zero<T> get() { return {*value}; }
  };
  static holder convert(call& c, std::size_t i) {
    if (c.absent(i)) return {scalar<T>(T{})};
    if constexpr (std::is_same_v<T, double>) {
      return {to_real(c[i], c.name(i), c.copy_back())};
    } else {
      return {to_int(c[i], c.name(i), c.copy_back())};
    }
  }
  static std::string kind(std::string_view) {
    return std::is_same_v<T, double> ? "Real" : "Integer";
  }
};

template <>
struct param<truth> {
  struct holder {
    scalar<std::int32_t> value;
    truth get() { return {*value != 0}; }
  };
  static holder convert(call& c, std::size_t i) {
    return {to_logical(c.required(i), c.name(i), c.copy_back(), true)};
  }
  static std::string kind(std::string_view) { return "Logical"; }
};

template <>
struct param<flag_out> {
  struct holder {
    scalar<std::int32_t> value;
    flag_out get() { return {&value.value()}; }
  };
  // Output only: whatever is passed in is overwritten.
  static holder convert(call& c, std::size_t i) {
    if (c.absent(i)) return {scalar<std::int32_t>(0)};
    return {to_logical(c[i], c.name(i), c.copy_back(), false, access::write)};
  }
  static std::string kind(std::string_view) { return "LogicalOutput"; }
};

template <class T, std::size_t N>
struct param<in_array<T, N>> {
  struct holder {
    array<T> value;
    in_array<T, N> get() const { return {value.span()}; }
  };
  static holder convert(call& c, std::size_t i) {
    holder h{[&] {
      if constexpr (std::is_same_v<T, double>) {
        return to_real_array(c.required(i), c.name(i), nullptr);
      } else {
        return to_int_array(c.required(i), c.name(i));
      }
    }()};
    h.value.require_size(N, c.name(i));
    return h;
  }
  static std::string kind(std::string_view) {
    return std::is_same_v<T, double> ? "RealArray" : "IntegerArray";
  }
};

template <class T>
struct param<optional_array<T>> {
  struct holder {
    std::optional<array<T>> value;
    optional_array<T> get() const {
      return {value ? std::span<const T>(value->span()) : std::span<const T>()};
    }
  };
  static holder convert(call& c, std::size_t i) {
    if (c.absent(i)) return {};
    if constexpr (std::is_same_v<T, double>) {
      return {to_real_array(c[i], c.name(i), nullptr)};
    } else {
      return {to_int_array(c[i], c.name(i))};
    }
  }
  static std::string kind(std::string_view) {
    return std::is_same_v<T, double> ? "OptionalRealArray" : "OptionalIntegerArray";
  }
};

template <std::size_t N>
struct param<out_array<N>> {
  struct holder {
    array<double> value;
    out_array<N> get() const { return {value.span()}; }
    PyObject* original() const { return value.original(); }
  };
  static holder convert(call& c, std::size_t i) {
    holder h{to_real_array(c.required(i), c.name(i), &c.copy_back())};
    h.value.require_size(N, c.name(i));
    return h;
  }
  static std::string kind(std::string_view) { return "OutputArray"; }
};

// Refuse radial positions outside their range (ValueError naming the
// argument and the value).
double checked_radial_position(double s, std::string_view name);
double checked_surface_label(double s, std::string_view name);

template <>
struct param<radial_position> {
  static detail::value_holder<radial_position> convert(call& c, std::size_t i) {
    return {
        {checked_radial_position(*to_real(c.required(i), c.name(i), c.copy_back()), c.name(i))}};
  }
  static std::string kind(std::string_view) { return "RadialPosition"; }
};

template <>
struct param<surface_label> {
  static detail::value_holder<surface_label> convert(call& c, std::size_t i) {
    return {{checked_surface_label(*to_real(c.required(i), c.name(i), c.copy_back()), c.name(i))}};
  }
  static std::string kind(std::string_view) { return "SurfaceLabel"; }
};

template <>
struct param<boozer_point> {
  static detail::value_holder<boozer_point> convert(call& c, std::size_t i);
  static std::string kind(std::string_view) { return "BoozerPoint"; }
};

template <>
struct param<file_name> {
  static detail::value_holder<file_name> convert(call& c, std::size_t i);
  static std::string kind(std::string_view) { return "FileName"; }
};

template <>
struct param<ignored> {
  static detail::value_holder<ignored> convert(call&, std::size_t) { return {}; }
  static std::string kind(std::string_view) { return "Ignored"; }
};

// The setters' conversions of a new field value.
bool member_truth(PyObject* obj);
double member_real(PyObject* obj);
std::int32_t member_int(PyObject* obj, std::string_view name);

template <class V>
struct param<member_value<V>> {
  static detail::value_holder<member_value<V>> convert(call& c, std::size_t i) {
    PyObject* obj = c.required(i);
    if constexpr (std::is_same_v<V, bool>) {
      return {{member_truth(obj)}};
    } else if constexpr (std::is_same_v<V, double>) {
      return {{member_real(obj)}};
    } else {
      return {{static_cast<V>(member_int(obj, c.name(i)))}};
    }
  }
  static std::string kind(std::string_view) {
    if constexpr (std::is_same_v<V, bool>) return "Truth";
    if constexpr (std::is_same_v<V, double>) return "RealValue";
    return "IntegerValue";
  }
};

// Stub type of a handle parameter designating records of `type_name`.
std::string handle_kind(std::string_view parameter, std::string_view type_name);

// A record of type T (any class type not listed above).
template <class T>
requires std::is_class_v<T>
struct param<T> {
  struct holder {
    T* record;
    record_id id;
    T& get() const { return *record; }
  };
  static holder convert(call& c, std::size_t i) {
    const record_id id = decode_handle(c.required(i), c.name(i));
    return {static_cast<T*>(find_record(id, typeid(T), c.name(i))), id};
  }
  static std::string kind(std::string_view name) { return handle_kind(name, type_name(typeid(T))); }
};

template <class T>
struct param<record_ref<T>> {
  struct holder {
    typename param<T>::holder value;
    record_ref<T> get() const { return {*value.record, value.id}; }
  };
  static holder convert(call& c, std::size_t i) { return {param<T>::convert(c, i)}; }
  static std::string kind(std::string_view name) { return param<T>::kind(name); }
};

template <>
struct param<field_t> {
  struct holder {
    std::shared_ptr<field_t> value;
    field_t& get() const { return *value; }
  };
  static holder convert(call& c, std::size_t i) {
    return {find_field(decode_handle(c.required(i), c.name(i)), c.name(i))};
  }
  static std::string kind(std::string_view name) { return handle_kind(name, "field"); }
};

template <>
struct param<shared_field> {
  static detail::value_holder<shared_field> convert(call& c, std::size_t i) {
    return {{param<field_t>::convert(c, i).value}};
  }
  static std::string kind(std::string_view name) { return handle_kind(name, "field"); }
};

template <class T>
struct param<finalising<T>> {
  static detail::value_holder<finalising<T>> convert(call& c, std::size_t i) {
    return {{decode_handle(c.required(i), c.name(i)), c.name(i)}};
  }
  static std::string kind(std::string_view name) { return param<T>::kind(name); }
};

// ---------------------------------------------------------------------------
// Results

// Tuple of already-built results. Each item is a new reference, taken over
// as soon as it is built, so an item that fails to build releases the others.
PyObject* tuple(std::span<PyObject*> items);

PyObject* descriptor_of(const array_view& view);

template <class R>
struct result;

template <>
struct result<double> {
  template <class H>
  static PyObject* convert(double x, H&) {
    return checked(PyFloat_FromDouble(x));
  }
  static std::string kind(const function_def&) { return "float"; }
};

template <>
struct result<std::int32_t> {
  template <class H>
  static PyObject* convert(std::int32_t x, H&) {
    return checked(PyLong_FromLong(x));
  }
  static std::string kind(const function_def&) { return "int"; }
};

template <>
struct result<bool> {
  template <class H>
  static PyObject* convert(bool x, H&) {
    return checked(PyBool_FromLong(x));
  }
  static std::string kind(const function_def&) { return "bool"; }
};

template <class T>
struct result<new_record<T>> {
  template <class H>
  static PyObject* convert(new_record<T>& r, H&) {
    return new_handle(std::move(r.record));
  }
  static std::string kind(const function_def&) { return "NewHandle[" + type_name(typeid(T)) + "]"; }
};

template <>
struct result<element_of> {
  template <class H>
  static PyObject* convert(const element_of& e, H&) {
    return element_handle(e.owner, e.index);
  }
  static std::string kind(const function_def&) { return "ElementHandle"; }
};

template <>
struct result<array_view> {
  template <class H>
  static PyObject* convert(const array_view& v, H&) {
    return descriptor_of(v);
  }
  static std::string kind(const function_def&) { return "ArrayDescriptor"; }
};

template <std::size_t I>
struct result<same_array<I>> {
  template <class H>
  static PyObject* convert(same_array<I>, H& holders) {
    PyObject* obj = std::get<I>(holders).original();
    Py_INCREF(obj);
    return obj;
  }
  static std::string kind(const function_def& def) {
    return "Same[" + std::string(def.keywords.items[I].name) + "]";
  }
};

template <class... Items>
struct result<std::tuple<Items...>> {
  // New records are registered last, once every other item is built, so a
  // failing item cannot leave a registered record without its handle.
  template <class H>
  static PyObject* convert(std::tuple<Items...>& items, H& holders) {
    std::array<PyObject*, sizeof...(Items)> built{};
    try {
      auto build = [&]<std::size_t... I>(std::index_sequence<I...>, bool records) {
        ((detail::is_new_record<Items> == records
              ? void(built[I] = result<Items>::convert(std::get<I>(items), holders))
              : void()),
         ...);
      };
      build(std::index_sequence_for<Items...>{}, false);
      build(std::index_sequence_for<Items...>{}, true);
    } catch (...) {
      for (PyObject* item : built) Py_XDECREF(item);
      throw;
    }
    return tuple(built);
  }
  static std::string kind(const function_def& def) {
    std::string text = "tuple[";
    ((text += result<Items>::kind(def) + ", "), ...);
    text.resize(text.size() - 2);
    return text + "]";
  }
};

// A result struct shown as a tuple.
template <class T>
requires requires(const T& t) { tuple_view<T>::of(t); }
struct result<T> {
  using tuple_type = decltype(tuple_view<T>::of(std::declval<const T&>()));
  template <class H>
  static PyObject* convert(const T& value, H& holders) {
    tuple_type items = tuple_view<T>::of(value);
    return result<tuple_type>::convert(items, holders);
  }
  static std::string kind(const function_def& def) { return result<tuple_type>::kind(def); }
};

// ---------------------------------------------------------------------------
// Table lines

namespace detail {

// Parameter and result types of an adapter: a function, or a member
// function whose object comes first.
template <class F>
struct signature_of;
template <class R, class... Args>
struct signature_of<R (*)(Args...)> {
  using result_type = R;
  using parameters = std::tuple<Args...>;
};
template <class R, class... Args>
struct signature_of<R (*)(Args...) noexcept> : signature_of<R (*)(Args...)> {};
template <class R, class C, class... Args>
struct signature_of<R (C::*)(Args...)> {
  using result_type = R;
  using parameters = std::tuple<C&, Args...>;
};
template <class R, class C, class... Args>
struct signature_of<R (C::*)(Args...) const> {
  using result_type = R;
  using parameters = std::tuple<const C&, Args...>;
};

template <class T>
using bare = std::remove_cvref_t<T>;

template <class Parameters>
struct parameter_list;
template <class... Args>
struct parameter_list<std::tuple<Args...>> {
  static constexpr std::size_t size = sizeof...(Args);
  // Parameters that may be omitted must be listed optional.
  static constexpr std::array<bool, sizeof...(Args) + 1> may_be_omitted = {omittable<bare<Args>>...,
                                                                           false};

  using holders = std::tuple<decltype(param<bare<Args>>::convert(std::declval<call&>(), 0))...>;

  // Converts every argument, in order (a braced list evaluates left to
  // right).
  static holders convert(call& c) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return holders{param<bare<Args>>::convert(c, I)...};
    }
    (std::index_sequence_for<Args...>{});
  }

  static std::vector<std::string> kinds(const function_def& def) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::vector<std::string>{param<bare<Args>>::kind(def.keywords.items[I].name)...};
    }
    (std::index_sequence_for<Args...>{});
  }
};

template <auto Adapter>
PyObject* invoke(const function_def& def, PyObject* args, PyObject* kwargs) {
  using signature = signature_of<decltype(Adapter)>;
  using R = typename signature::result_type;
  using parameters = parameter_list<typename signature::parameters>;
  // Functions without parameters ignore whatever they are given.
  call c(def, parameters::size > 0 ? args : nullptr, parameters::size > 0 ? kwargs : nullptr);
  auto holders = parameters::convert(c);
  auto run = [&] {
    return std::apply([](auto&... h) -> decltype(auto) { return std::invoke(Adapter, h.get()...); },
                      holders);
  };
  if constexpr (std::is_void_v<R>) {
    run();
    c.copy_back().commit();
    Py_RETURN_NONE;
  } else {
    R value = run();
    c.copy_back().commit();
    return result<R>::convert(value, holders);
  }
}

template <auto Adapter>
line_types describe(const function_def& def) {
  using signature = signature_of<decltype(Adapter)>;
  using R = typename signature::result_type;
  using parameters = parameter_list<typename signature::parameters>;
  const auto& omittable = parameters::may_be_omitted;
  line_types types{parameters::kinds(def),
                   std::vector<bool>(omittable.begin(), omittable.end() - 1), "None"};
  if constexpr (!std::is_void_v<R>) types.result = result<R>::kind(def);
  return types;
}

}  // namespace detail

// One table line: the function's name, its keyword signature (optional
// keywords shown as `=None`), its docstring, and the adapter.
template <auto Adapter>
consteval function_def def(const char* name, const char* signature, const char* doc) {
  using parameters =
      detail::parameter_list<typename detail::signature_of<decltype(Adapter)>::parameters>;
  function_def line{name,
                    signature,
                    doc,
                    parse_signature(signature),
                    &detail::invoke<Adapter>,
                    &detail::describe<Adapter>};
  if (line.keywords.size != parameters::size)
    throw "the signature lists another number of keywords than the adapter takes";
  for (std::size_t i = 0; i < parameters::size; ++i) {
    if (parameters::may_be_omitted[i] && !line.keywords.items[i].listed_optional)
      throw "a keyword that may be omitted must be listed as optional (=None)";
  }
  return line;
}

namespace detail {

template <const auto& Table, std::size_t I>
PyObject* entry(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  try {
    const call_scope scope;
    return Table[I].invoke(Table[I], args, kwargs);
  } catch (const python_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& error) {
    // Nothing else is expected to throw; if it does, the caller gets an
    // exception instead of a terminated process.
    PyErr_SetString(PyExc_RuntimeError, error.what());
    return nullptr;
  }
}

}  // namespace detail

// The functions of a table, each with its entry point.
template <const auto& Table>
function_table bind() {
  static const auto functions = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bound_function, sizeof...(I)>{
        bound_function{&Table[I], &detail::entry<Table, I>}...};
  }
  (std::make_index_sequence<std::size(Table)>{});
  return functions;
}

// ---------------------------------------------------------------------------
// Adapters made from core functions

template <auto Operation>
struct keeping_fp_flags;
template <class R, class... Args, R (*Operation)(Args...)>
struct keeping_fp_flags<Operation> {
  static R run(Args... args) {
    return with_saved_fp_environment([&] { return Operation(args...); });
  }
};

// Operation with the same parameters, run with the caller's floating-point
// environment saved around it, so the flags raised during the call stay
// raised and nothing else of the environment changes.
template <auto Operation>
constexpr auto fp_guarded = &keeping_fp_flags<Operation>::run;

// ---------------------------------------------------------------------------
// Field accessors, from pointers to members

template <auto Member>
struct member_of;
template <class T, class V, V T::*Member>
struct member_of<Member> {
  using record = T;
  using value = V;
};

template <auto Member>
auto get_member(const typename member_of<Member>::record& record) {
  return record.*Member;
}

template <auto Member>
void set_member(typename member_of<Member>::record& record,
                member_value<typename member_of<Member>::value> value) {
  record.*Member = value.value;
}

// Array fields (fixed or resizable) as descriptors of their storage.
template <auto Member>
array_view array_member(const typename member_of<Member>::record& record) {
  const auto& values = record.*Member;
  return {values.data(), values.size()};
}

}  // namespace quor::py

// Table lines of the getter and setter of one record field. NAME_GET and
// NAME_SET are the function names; FIELD the member and keyword.
#define QUOR_ACCESSORS_NAMED(NAME_GET, NAME_SET, TYPE, FIELD)                                  \
  ::quor::py::def<&::quor::py::get_member<&TYPE::FIELD>>(NAME_GET, "(handle)",                 \
                                                         "Module helper for " #FIELD),         \
      ::quor::py::def<&::quor::py::set_member<&TYPE::FIELD>>(NAME_SET, "(handle, " #FIELD ")", \
                                                             "Module helper for " #FIELD)

// The usual names: f90wrap_{MODULE}__{TYPE}__get__{FIELD} and __set__.
#define QUOR_ACCESSORS(MODULE, TYPE, FIELD)                           \
  QUOR_ACCESSORS_NAMED("f90wrap_" MODULE "__" #TYPE "__get__" #FIELD, \
                       "f90wrap_" MODULE "__" #TYPE "__set__" #FIELD, TYPE, FIELD)

// The table line of an array field: f90wrap_{MODULE}__{TYPE}__array__{FIELD}.
#define QUOR_ARRAY_ACCESSOR(MODULE, TYPE, FIELD)            \
  ::quor::py::def<&::quor::py::array_member<&TYPE::FIELD>>( \
      "f90wrap_" MODULE "__" #TYPE "__array__" #FIELD, "(handle)", "Array helper for " #FIELD)
