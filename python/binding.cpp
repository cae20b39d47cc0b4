/*
 * Implements the argument layer declared in binding.h. It matches a call's positional and keyword
 * arguments to the keyword slots of its table line, and converts Python numbers, strings and NumPy
 * arrays into the doubles, 32-bit integers and byte strings the library reads. Converted copies of
 * caller arrays are queued so results can be copied back on commit. A process-wide registry maps
 * 64-bit identities to live records and to element views inside them, and encodes each identity as
 * a four-integer handle list and decodes it back. Errors set a Python exception and throw
 * python_error, and records resolved during a call are pinned to the current call_scope so a
 * finaliser run mid-call cannot free them.
 */
#include <cxxabi.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <unordered_map>

#include "field/field_base.h"
#include "table.h"

namespace quor::py {

// ---------------------------------------------------------------------------
// Errors

void raise(PyObject* type, const std::string& message) {
  // The exception is set before the throw, so whatever catches python_error only has to return
  // NULL.
  PyErr_SetString(type, message.c_str());
  throw python_error{};
}

void abort_with(std::string_view message) {
  // The library's error hook: it may be reached from deep inside a call, so
  // it takes the interpreter lock itself (valid on the thread holding it).
  PyGILState_STATE state = PyGILState_Ensure();
  // Trailing blanks are stripped: "abc   " gives end 2 and the text "abc". An empty or all-blank
  // message gives npos and the fixed text.
  std::size_t end = message.find_last_not_of(' ');
  std::string text = end == std::string_view::npos ? std::string("f90wrap_abort called")
                                                   : std::string(message.substr(0, end + 1));
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
  // The lock is released before throwing, so the Ensure above stays balanced whichever handler
  // catches the error.
  PyGILState_Release(state);
  throw python_error{};
}

// Mode 'r' gives the shortest round-tripping text, and Py_DTSF_ADD_DOT_0 keeps integral values
// visibly real: 2.0 gives "2.0", not "2".
std::string repr(double x) {
  std::unique_ptr<char, void (*)(void*)> text(
      PyOS_double_to_string(x, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr), PyMem_Free);
  // A NULL result means Python failed and has already set the exception.
  if (!text) throw python_error{};
  return text.get();
}

namespace {

std::string argument(std::string_view name) { return "Argument " + std::string(name); }

}  // namespace

// ---------------------------------------------------------------------------
// Argument parsing

static_assert(parse_signature("()").size == 0);
// These assertions run the parser at compile time, so a change to parse_signature that breaks them
// fails the build.
static_assert(parse_signature("(self, theta, phi)").items[2].name == "phi");
static_assert(parse_signature("(handle, n_grid=None)").items[1].listed_optional);
static_assert(!parse_signature("(handle, n_grid=None)").items[0].listed_optional);

// Slots are filled first from the positional tuple, then from keywords. Every slot holds a
// borrowed reference that the caller's tuple and dict keep alive for the call.
call::call(const function_def& def, PyObject* args, PyObject* kwargs) : def_(def) {
  const std::size_t n_keywords = def.keywords.size;
  const Py_ssize_t n_positional = args ? PyTuple_GET_SIZE(args) : 0;
  // This bound also keeps the indices below within values_, since a keyword list never exceeds
  // max_keywords. For example, "(handle, n_grid=None)" called with three positionals reports
  // "takes at most 2 arguments (3 given)".
  if (n_positional > static_cast<Py_ssize_t>(n_keywords)) {
    raise(PyExc_TypeError, std::string(def.name) + "() takes at most " +
                               std::to_string(n_keywords) + " arguments (" +
                               std::to_string(n_positional) + " given)");
  }
  for (Py_ssize_t i = 0; i < n_positional; ++i) values_[i] = PyTuple_GET_ITEM(args, i);
  if (!kwargs) return;

  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    // A non-string key and a string that fails to encode both end in the same TypeError.
    const char* key_text = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
    if (!key_text) raise(PyExc_TypeError, "keywords must be strings");
    const std::string_view key_name(key_text);
    std::size_t index = 0;
    while (index < n_keywords && def.keywords.items[index].name != key_name) ++index;
    if (index == n_keywords) {
      raise(PyExc_TypeError, std::string(def.name) + "() got an unexpected keyword argument '" +
                                 std::string(key_name) + "'");
    }
    // A dict cannot repeat a key, so a filled slot here can only come from a positional. For
    // example, f(1, handle=2) with handle first reports "given by name ('handle') and position
    // (1)".
    if (values_[index]) {
      raise(PyExc_TypeError, std::string("argument for ") + def.name + "() given by name ('" +
                                 std::string(key_name) + "') and position (" +
                                 std::to_string(index + 1) + ")");
    }
    values_[index] = value;
  }
}

// None passes here as supplied. Only a slot left empty by both position and keyword raises, and
// the message gives the 1-based position.
PyObject* call::required(std::size_t i) const {
  if (!values_[i]) {
    raise(PyExc_TypeError, std::string(def_.name) + "() missing required argument '" +
                               std::string(name(i)) + "' (pos " + std::to_string(i + 1) + ")");
  }
  return values_[i];
}

// ---------------------------------------------------------------------------
// Copy-back

void copy_back_list::add(PyObject* original, PyObject* converted) {
  // object_ref steals its reference, so the extra one taken here lets the caller keep its own.
  Py_INCREF(converted);
  items_.push_back({original, object_ref(converted)});
}

// Meant to run only after the library call succeeded. Without commit, the destructors just drop
// the converted arrays and the caller's arrays stay untouched.
void copy_back_list::commit() {
  for (auto& item : items_) {
    auto* original = reinterpret_cast<PyArrayObject*>(item.original);
    // A read-only array can only have been read (arrays the operation
    // writes are refused read-only before the call): nothing goes back.
    if (!PyArray_ISWRITEABLE(original)) continue;
    // CopyInto casts back to the original's element type, so double results written into a
    // converted copy reach a float32 caller array.
    if (PyArray_CopyInto(original, reinterpret_cast<PyArrayObject*>(item.converted.get())) < 0) {
      throw python_error{};
    }
  }
  // Clearing makes a second commit copy nothing.
  items_.clear();
}

// ---------------------------------------------------------------------------
// Scalars

namespace {

// Forced cast of a NumPy argument into a column-major array of `type`.
object_ref convert_array(PyObject* obj, int type) {
  // NumPy returns the argument itself, as a new reference, when it already has the type and
  // layout. Callers rely on that identity to tell in-place work from a copy. FORCECAST allows
  // lossy casts such as real to int32.
  return object_ref(checked(PyArray_FROM_OTF(
      obj, type, NPY_ARRAY_F_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST)));
}

void require_writeable(PyObject* obj, std::string_view name) {
  if (!PyArray_ISWRITEABLE(reinterpret_cast<PyArrayObject*>(obj))) {
    raise(PyExc_ValueError,
          argument(name) + " must be a writeable NumPy array (the results are written into it)");
  }
}

[[noreturn]] void out_of_int32_range(std::string_view name, const std::string& detail = "") {
  raise(PyExc_OverflowError, argument(name) + " is out of range for a 32-bit integer" + detail);
}

// The elements of a NumPy argument as doubles, to check them before the cast
// to 32-bit integers (every 32-bit integer and every bound is exact in a
// double, so the checks decide exactly).
object_ref as_doubles(PyObject* obj) { return convert_array(obj, NPY_DOUBLE); }

// A one-element NumPy scalar argument: the element the library works on.
template <class T>
scalar<T> array_scalar(PyObject* obj, std::string_view name, int type, copy_back_list& copy_back,
                       access mode) {
  // Output arguments are refused before any conversion, so nothing is converted or queued for a
  // read-only array.
  if (mode == access::write) require_writeable(obj, name);
  // Integer targets are first read as doubles, because the forced cast would silently wrap values
  // out of range.
  if constexpr (std::is_same_v<T, std::int32_t>) {
    // The cast truncates a real value toward zero, as the interpreter's
    // integer conversion does; values it cannot represent are refused.
    object_ref values = as_doubles(obj);
    auto* arr = reinterpret_cast<PyArrayObject*>(values.get());
    // Only a single-element array is range-checked here. Other sizes are refused by the size check
    // below.
    if (PyArray_SIZE(arr) == 1) {
      const double x = *static_cast<const double*>(PyArray_DATA(arr));
      if (!std::isfinite(x)) {
        raise(PyExc_ValueError, argument(name) + " must be finite (got " + repr(x) + ")");
      }
      // The bound is checked on the truncated value: 2147483647.9 truncates to INT32_MAX and is
      // accepted, while -2147483649.0 is refused.
      if (std::trunc(x) < INT32_MIN || std::trunc(x) > INT32_MAX) out_of_int32_range(name);
    }
  }
  object_ref converted = convert_array(obj, type);
  auto* arr = reinterpret_cast<PyArrayObject*>(converted.get());
  if (PyArray_SIZE(arr) != 1) {
    raise(PyExc_ValueError, argument(name) + " must have exactly one element");
  }
  T* element = static_cast<T*>(PyArray_DATA(arr));
  // The conversion made a separate array. The library works on the copy, and commit carries the
  // result back to the caller.
  if (converted.get() != obj) {
    copy_back.add(obj, converted.get());  // the list keeps the converted array alive
    return scalar<T>(element);
  }
  // The caller's own array: work on its element in place unless it is
  // read-only (then it is only read).
  if (!PyArray_ISWRITEABLE(arr)) return scalar<T>(*element);
  return scalar<T>(element);
}

[[noreturn]] void not_a_scalar(std::string_view name) {
  raise(PyExc_TypeError, argument(name) + " must be a scalar number or NumPy array");
}

std::int32_t python_integer(PyObject* obj, std::string_view name) {
  // PyNumber_Long truncates toward zero, so 3.9 gives 3 and -3.9 gives -3. The interpreter itself
  // refuses NaN and infinities.
  object_ref as_long(checked(PyNumber_Long(obj)));
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(as_long.get(), &overflow);
  // -1 is also a legitimate value, so only a pending exception marks failure.
  if (value == -1 && PyErr_Occurred()) throw python_error{};
  // Overflow covers values beyond long long; the explicit bounds cover the rest of the range
  // outside 32 bits.
  if (overflow != 0 || value < INT32_MIN || value > INT32_MAX) out_of_int32_range(name);
  return static_cast<std::int32_t>(value);
}

}  // namespace

scalar<double> to_real(PyObject* obj, std::string_view name, copy_back_list& copy_back) {
  if (PyArray_Check(obj)) {
    // A real scalar is always read-only access, so a read-only array is accepted here.
    return array_scalar<double>(obj, name, NPY_DOUBLE, copy_back, access::read);
  }
  if (!PyNumber_Check(obj)) not_a_scalar(name);
  double value = PyFloat_AsDouble(obj);
  // -1.0 is a valid number; only a set exception signals a failed __float__.
  if (value == -1.0 && PyErr_Occurred()) throw python_error{};
  return scalar<double>(value);
}

scalar<std::int32_t> to_int(PyObject* obj, std::string_view name, copy_back_list& copy_back,
                            access mode) {
  if (PyArray_Check(obj)) return array_scalar<std::int32_t>(obj, name, NPY_INT32, copy_back, mode);
  if (!PyNumber_Check(obj)) not_a_scalar(name);
  return scalar<std::int32_t>(python_integer(obj, name));
}

scalar<std::int32_t> to_logical(PyObject* obj, std::string_view name, copy_back_list& copy_back,
                                bool use_truth_value, access mode) {
  if (PyArray_Check(obj)) return array_scalar<std::int32_t>(obj, name, NPY_INT32, copy_back, mode);
  if (!PyNumber_Check(obj)) not_a_scalar(name);
  // The two modes differ for fractions: 0.5 gives 1 as a truth value but 0 through the integer
  // conversion.
  if (use_truth_value) {
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) throw python_error{};
    return scalar<std::int32_t>(truth);
  }
  return scalar<std::int32_t>(python_integer(obj, name));
}

bool member_truth(PyObject* obj) {
  int truth = PyObject_IsTrue(obj);
  if (truth < 0) throw python_error{};
  return truth != 0;
}

double member_real(PyObject* obj) {
  double x = PyFloat_AsDouble(obj);
  if (x == -1.0 && PyErr_Occurred()) throw python_error{};
  return x;
}

std::int32_t member_int(PyObject* obj, std::string_view name) {
  // There is no PyNumber_Long step here, unlike python_integer, so no truncating conversion is
  // applied first.
  long x = PyLong_AsLong(obj);
  if (x == -1 && PyErr_Occurred()) throw python_error{};
  if (x < INT32_MIN || x > INT32_MAX) out_of_int32_range(name);
  return static_cast<std::int32_t>(x);
}

// ---------------------------------------------------------------------------
// Radial positions

double checked_radial_position(double s, std::string_view name) {
  // The negated test also refuses NaN, since every comparison with NaN is false. For example, 1.0
  // passes and 1.0000001 is refused.
  if (!(s >= 0.0 && s <= 1.0)) {
    raise(PyExc_ValueError,
          argument(name) + " must be a radial position s in [0, 1] (got " + repr(s) + ")");
  }
  return s;
}

double checked_surface_label(double s, std::string_view name) {
  // Unlike checked_radial_position, 0 is excluded, and the message names the reason when the value
  // is exactly 0.
  if (!(s > 0.0 && s <= 1.0)) {
    raise(PyExc_ValueError,
          argument(name) + " must be a flux-surface label s in (0, 1] (got " + repr(s) + ")" +
              (s == 0.0 ? ": s = 0 is the magnetic axis, where the radial derivatives are singular"
                        : ""));
  }
  return s;
}

detail::value_holder<boozer_point> param<boozer_point>::convert(call& c, std::size_t i) {
  const std::string_view name = c.name(i);
  // A null copy-back list means the array is read-only input: no writeable check and no copy-back.
  const array<double> x = to_real_array(c.required(i), name, nullptr);
  // At least three elements are needed. Any extra elements are ignored.
  x.require_size(3, name);
  const std::span<double> v = x.span();
  // Only the first element, the flux-surface label, is range-checked; the other two are taken as
  // given.
  if (!(v[0] > 0.0 && v[0] <= 1.0)) {
    raise(
        PyExc_ValueError,
        argument(name) + " must hold a flux-surface label s in (0, 1] as its first element (got " +
            repr(v[0]) + ")" +
            (v[0] == 0.0 ? ": s = 0 is the magnetic axis, where the radial derivatives are singular"
                         : ""));
  }
  // The three values are copied out, so the point does not depend on the converted array after
  // this returns.
  return {{{v[0], v[1], v[2]}}};
}

// ---------------------------------------------------------------------------
// Strings

detail::value_holder<file_name> param<file_name>::convert(call& c, std::size_t i) {
  PyObject* obj = c.required(i);
  const std::string name(c.name(i));
  // None is refused by name, before the type tests would give a less specific message.
  if (obj == Py_None) raise(PyExc_TypeError, "Argument " + name + " cannot be None");
  if (PyBytes_Check(obj)) {
    // Bytes are taken verbatim, embedded NULs included.
    return {{std::string(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj)))}};
  }
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    // A string that cannot be encoded as UTF-8 leaves Python's exception set, which is propagated.
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) throw python_error{};
    return {{std::string(data, static_cast<std::size_t>(size))}};
  }
  if (PyArray_Check(obj)) {
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    // Only fixed-width byte-string arrays are accepted; unicode arrays fail this test.
    if (PyArray_TYPE(arr) != NPY_STRING) {
      raise(PyExc_TypeError, "Argument " + name + " must be a string array");
    }
    // A contiguous copy, so the first item's bytes are where we read them;
    // the first item without NumPy's NUL padding.
    object_ref contiguous(checked(PyArray_FROM_OF(obj, NPY_ARRAY_C_CONTIGUOUS)));
    auto* flat = reinterpret_cast<PyArrayObject*>(contiguous.get());
    // An empty array yields a default-constructed holder.
    if (PyArray_SIZE(flat) == 0) return {};
    std::string text(static_cast<const char*>(PyArray_DATA(flat)),
                     static_cast<std::size_t>(PyArray_ITEMSIZE(flat)));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return {{std::move(text)}};
  }
  raise(PyExc_TypeError, "Argument " + name + " must be str, bytes, or numpy array");
}

// ---------------------------------------------------------------------------
// Arrays

template <class T>
void array<T>::require_size(std::size_t n, std::string_view name) const {
  // This is a lower bound only; a longer array passes.
  if (size() < n) {
    raise(PyExc_ValueError, argument(name) + " must hold at least " + std::to_string(n) +
                                " elements (got " + std::to_string(size()) + ")");
  }
}

// The member is defined in this file, so both element types used by the layer are instantiated
// here.
template class array<double>;
template class array<std::int32_t>;

namespace {

void require_numpy_array(PyObject* obj, std::string_view name) {
  if (!PyArray_Check(obj)) raise(PyExc_TypeError, argument(name) + " must be a NumPy array");
}

}  // namespace

array<double> to_real_array(PyObject* obj, std::string_view name, copy_back_list* copy_back) {
  require_numpy_array(obj, name);
  if (copy_back) require_writeable(obj, name);
  object_ref converted = convert_array(obj, NPY_DOUBLE);
  // A copy is queued only when conversion made a new array. Otherwise the library writes straight
  // into the caller's buffer.
  if (copy_back && converted.get() != obj) copy_back->add(obj, converted.get());
  return array<double>(obj, std::move(converted));
}

array<std::int32_t> to_int_array(PyObject* obj, std::string_view name) {
  require_numpy_array(obj, name);
  // The cast would truncate 1.7 to 1 and wrap 2**32 + 1 to 1: check first.
  const object_ref values = as_doubles(obj);
  auto* arr = reinterpret_cast<PyArrayObject*>(values.get());
  const auto* x = static_cast<const double*>(PyArray_DATA(arr));
  for (npy_intp k = 0; k < PyArray_SIZE(arr); ++k) {
    // Every element is checked before the real cast, so 1.7 is refused with its index instead of
    // becoming 1.
    const std::string where = " (element " + std::to_string(k) + " is " + repr(x[k]) + ")";
    if (!std::isfinite(x[k]) || x[k] != std::trunc(x[k])) {
      raise(PyExc_ValueError, argument(name) + " must hold integers" + where);
    }
    if (x[k] < INT32_MIN || x[k] > INT32_MAX) out_of_int32_range(name, where);
  }
  // After the checks, the forced cast is exact for every element.
  return array<std::int32_t>(obj, convert_array(obj, NPY_INT32));
}

// ---------------------------------------------------------------------------
// Records and handles

namespace {

// The registry entry for one created record. element_ids is indexed by element position and only
// grows as element handles are requested.
struct registered {
  live_record record;
  std::vector<record_id> element_ids;  // handed out per element, 0 until then
};

// An element view names its owner's identity, not a pointer, so a view of a finalised owner cannot
// resolve.
struct element_view {
  record_id owner;
  std::size_t index;
};

// The records this module created and has not finalised, and the element
// views handed out for them, by identity.
struct record_registry {
  // records holds the owning entries; views map element identities back to an owner and index.
  std::unordered_map<record_id, registered> records;
  std::unordered_map<record_id, element_view> views;
  std::uint64_t key = process_key();
  std::uint64_t serial = 0;

  // Two 32-bit draws fill the 64-bit key. std::random_device may throw when no entropy source
  // exists, which the catch handles.
  static std::uint64_t process_key() {
    try {
      std::random_device device;
      return device() | (std::uint64_t{device()} << 32);
    } catch (const std::exception&) {
      // No entropy source: the clock still tells processes apart.
      return static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }

  // A new identity: a bijective mix of the next serial number, so no
  // identity repeats within the process, and of a per-process key, so
  // neighbouring or other processes' values designate nothing here.
  record_id next_identity() {
    record_id id = 0;
    // The loop skips the result 0, which designates nothing. The sum key + serial wraps modulo
    // 2^64.
    while (id == 0) {
      std::uint64_t z = key + ++serial;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
      id = z ^ (z >> 31);
    }
    return id;
  }
};

record_registry& registry() {
  // Created on first use and kept until process exit.
  static record_registry instance;
  return instance;
}

PyObject* handle_list(record_id id) {
  // The identity is split into signed halves: 0x00000001FFFFFFFF gives the list [-1, 1, 0, 0].
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(id & 0xffffffffu));
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(id >> 32));
  return checked(Py_BuildValue("[iiii]", low, high, 0, 0));
}

struct handle_messages {
  std::string no_handle;     // neither _handle nor a sequence
  std::string not_sequence;  // cannot be turned into a sequence
  std::string bad_length;
  bool allow_handle_attribute = true;
};

handle_messages messages_of(std::string_view name) {
  // The name "handle" switches off the _handle attribute lookup, so only a plain sequence is
  // accepted.
  if (name == "handle") {
    // Accessors and flock item functions: a plain sequence.
    return {"Handle must be a sequence", "Handle must be a sequence", "Unexpected handle length",
            false};
  }
  if (name == "value") {
    return {"Value must be a handle sequence or object with _handle",
            "Argument value must be a handle sequence",
            "Argument value has an invalid handle length", true};
  }
  return {argument(name) + " must be a Fortran derived-type instance",
          argument(name) + " must be a handle sequence",
          argument(name) + " has an invalid handle length", true};
}

[[noreturn]] void not_live(std::string_view name, const std::string& what) {
  raise(PyExc_ValueError, argument(name) + " does not designate a live " + what +
                              " record (finalised, or not created by _quor)");
}

[[noreturn]] void wrong_type(std::string_view name, const std::type_info& found,
                             const std::string& expected) {
  raise(PyExc_TypeError,
        argument(name) + " designates a " + type_name(found) + " record, not a " + expected);
}

}  // namespace

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  // If demangling fails, the mangled name is used. Qualifiers are cut at the last "::", so
  // "quor::field_t" gives "field_t".
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  std::size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string handle_kind(std::string_view parameter, std::string_view type_name) {
  return (parameter == "handle" ? "HandleSequence[" : "Handle[") + std::string(type_name) + "]";
}

PyObject* register_record(live_record record) {
  record_registry& r = registry();
  const record_id id = r.next_identity();
  // The list is built before the record is inserted, so a failed build leaves the registry
  // unchanged.
  object_ref handle(handle_list(id));
  r.records.emplace(id, registered{std::move(record), {}});
  return handle.release();
}

PyObject* element_handle(record_id owner, std::size_t index) {
  record_registry& r = registry();
  auto it = r.records.find(owner);
  // Python code run while converting a later argument may have finalised
  // the owner: its elements get no new handles.
  if (it == r.records.end()) {
    raise(PyExc_ValueError, "Argument handle designates a record finalised during the call");
  }
  std::vector<record_id>& ids = it->second.element_ids;
  // Growing with 0 marks elements not yet handed out. The index is not checked against the owner
  // here; lookup later refuses out-of-range views.
  if (ids.size() <= index) ids.resize(index + 1, 0);
  // Identities are drawn lazily and reused, so asking twice for one element returns equal handles.
  if (ids[index] == 0) {
    const record_id id = r.next_identity();
    r.views.emplace(id, element_view{owner, index});
    ids[index] = id;
  }
  return handle_list(ids[index]);
}

record_id decode_handle(PyObject* obj, std::string_view name) {
  const handle_messages messages = messages_of(name);
  // A tuple copy of the items: converting an item can run Python code
  // (`__index__`) that changes the caller's list under our feet.
  object_ref sequence;
  // PyObject_HasAttrString swallows errors raised while looking up the attribute and reports them
  // as absent.
  if (messages.allow_handle_attribute && PyObject_HasAttrString(obj, "_handle")) {
    object_ref attribute(PyObject_GetAttrString(obj, "_handle"));
    if (!attribute) throw python_error{};
    sequence = object_ref(PySequence_Tuple(attribute.get()));
    // A _handle value that is not a sequence is reported as this TypeError in place of Python's
    // own exception.
    if (!sequence) raise(PyExc_TypeError, "Failed to access handle sequence");
  } else {
    if (!PySequence_Check(obj)) raise(PyExc_TypeError, messages.no_handle);
    sequence = object_ref(PySequence_Tuple(obj));
    if (!sequence) raise(PyExc_TypeError, messages.not_sequence);
  }
  // Exactly four items, whatever the source.
  if (PyTuple_GET_SIZE(sequence.get()) != 4) raise(PyExc_ValueError, messages.bad_length);

  // Every item of a handle this module made is a signed 32-bit value, and
  // the last two are 0; anything else designates nothing.
  std::array<long long, 4> items{};
  bool valid = true;
  for (Py_ssize_t i = 0; i < 4; ++i) {
    int overflow = 0;
    items[i] = PyLong_AsLongLongAndOverflow(PyTuple_GET_ITEM(sequence.get(), i), &overflow);
    if (items[i] == -1 && PyErr_Occurred()) throw python_error{};
    // Range failures only mark the handle invalid, while a conversion error still raises at once.
    valid = valid && overflow == 0 && items[i] >= INT32_MIN && items[i] <= INT32_MAX;
  }
  // 0 is never issued by next_identity, so lookup reports such a handle as not live.
  if (!valid || items[2] != 0 || items[3] != 0) return 0;
  // This reverses handle_list: [-1, 1, 0, 0] gives 0x1FFFFFFFF.
  const auto low = static_cast<std::uint32_t>(static_cast<std::int32_t>(items[0]));
  const auto high = static_cast<std::uint32_t>(static_cast<std::int32_t>(items[1]));
  return static_cast<record_id>(low) | (static_cast<record_id>(high) << 32);
}

void* find_record(record_id id, const std::type_info& type, std::string_view name) {
  record_registry& r = registry();
  if (auto it = r.records.find(id); it != r.records.end()) {
    const live_record& record = it->second.record;
    // A record of another type raises TypeError, not a "not live" message.
    if (*record.type != type) wrong_type(name, *record.type, type_name(type));
    call_scope::pin(record.object);
    return record.object.get();
  }
  // A view of an element inside a live record (a field line of a flock).
  if (auto view = r.views.find(id); view != r.views.end()) {
    // Views are erased together with their owner in finalise_record, so a found view's owner is
    // present.
    const live_record& owner = r.records.at(view->second.owner).record;
    if (*owner.element_type != type) wrong_type(name, *owner.element_type, type_name(type));
    // A nullptr result, meaning an index out of range for the owner, falls through to the "not
    // live" error.
    if (void* element = owner.element(view->second.index)) {
      call_scope::pin(owner.object);  // the owner keeps its element alive
      return element;
    }
  }
  not_live(name, type_name(type));
}

std::shared_ptr<field_t> find_field(record_id id, std::string_view name) {
  record_registry& r = registry();
  auto it = r.records.find(id);
  if (it == r.records.end()) {
    if (auto view = r.views.find(id); view != r.views.end()) {
      // The message names the element's type, so a field line handle passed as a field says what
      // it actually is.
      wrong_type(name, *r.records.at(view->second.owner).record.element_type, "field");
    }
    not_live(name, "field");
  }
  const live_record& record = it->second.record;
  if (!record.field) wrong_type(name, *record.type, "field");
  call_scope::pin(record.object);
  // The aliasing constructor points at the field but shares ownership with the whole record.
  return std::shared_ptr<field_t>(record.object, record.field);
}

void finalise_record(record_id id, const std::type_info& type, std::string_view name,
                     const std::function<void(void*)>& finaliser) {
  record_registry& r = registry();
  auto it = r.records.find(id);
  // For a missing or mistyped entry, find_record either raises the precise error or returns, which
  // means the identity is an element view.
  if (it == r.records.end() || *it->second.record.type != type) {
    // Resolving gives the precise reason (wrong type, finalised); what
    // resolves is an element view.
    if (find_record(id, type, name)) {
      raise(PyExc_ValueError,
            argument(name) +
                " designates a record owned by another record; only its owner can be finalised");
    }
  }
  // A call still in progress that resolved the record (this finaliser ran
  // from Python code during its argument conversion) keeps it alive and
  // intact; the destructor then releases what the record owns when that
  // call returns.
  registered& entry = it->second;
  // A count of 1 means only the registry holds the record. A pin from a running call leaves the
  // finaliser unrun and releases it later.
  if (entry.record.object.use_count() == 1) finaliser(entry.record.object.get());
  for (record_id element : entry.element_ids) {
    // Dropping the views makes every element handle refused from now on.
    if (element != 0) r.views.erase(element);
  }
  r.records.erase(it);
}

// ---------------------------------------------------------------------------
// Results

PyObject* tuple(std::span<PyObject*> items) {
  PyObject* result = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (!result) {
    // On failure the items' references are released, since the caller handed them over.
    for (PyObject* item : items) Py_XDECREF(item);
    throw python_error{};
  }
  Py_ssize_t i = 0;
  // SET_ITEM steals each reference, so the tuple takes ownership without any further increments.
  for (PyObject* item : items) PyTuple_SET_ITEM(result, i++, item);
  return result;
}

PyObject* descriptor_of(const array_view& view) {
  // The tuple holds two fixed integers, a one-element size tuple, and the data address as an
  // unsigned integer, which is 0 for an empty view.
  return checked(Py_BuildValue("(ii(n)K)", 1, 11, static_cast<Py_ssize_t>(view.size),
                               static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(
                                   view.size ? view.data : nullptr))));
}

}  // namespace quor::py
