// SPDX-License-Identifier: MIT
// The record of one call into the library, the log sink that feeds it, and
// argument conversion with the errors callers see.
//
// The sink runs on the thread that called the library, often without the
// GIL, so it never touches Python: it appends the line to that thread's
// current call_record, or, for a line logged outside any call of this
// module, to a process-wide queue that the next finish() drains.

#include "binding.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "dudizevidor/gen_services.h"

namespace vz {

namespace {

// Head of this thread's chain of records: a new call_record notes the one it displaces in outer_
// and puts it back later, so records may nest. Null means that no call of this module is being
// recorded on the thread, and sink() then queues the line in orphans.
thread_local call_record *current = nullptr;

std::mutex orphan_mutex;
// Guarded by orphan_mutex. have_orphans changes under the same mutex, and lets finish() see
// without locking that there is nothing to drain.
std::vector<log_line> orphans;
std::atomic<bool> have_orphans{false};

extern "C" void sink(void *, const char *category, int32_t severity,
                     const char *line) {
  // No exception may leave this function, since it would unwind through the frames of the library
  // that called it.
  try {
    // A std::string cannot be built from a null pointer, so a null category or line is stored as
    // an empty string.
    log_line l{category ? category : "", severity, line ? line : ""};
    if (current) {
      current->lines.push_back(std::move(l));
      return;
    }
    std::lock_guard<std::mutex> lock(orphan_mutex);
    orphans.push_back(std::move(l));
    have_orphans.store(true);
  } catch (...) {
    // Out of memory while logging: the line is lost, the call goes on.
  }
}

// Log lines are bytes; a byte that is not UTF-8 becomes U+FFFD.
py::str decode(const std::string &s) {
  PyObject *u = PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "replace");
  if (!u)
    throw py::error_already_set();
  // The decoder returned a new reference; stealing it hands that reference to the py::str without
  // another increment, which would leak the object.
  return py::reinterpret_steal<py::str>(u);
}

py::list to_python(const std::vector<log_line> &lines) {
  py::list out;
  for (const log_line &l : lines)
    out.append(py::make_tuple(decode(l.category), l.severity, decode(l.text)));
  return out;
}

std::string str_of(py::handle v) {
  // str() can run the __str__ of a caller's object, and that may raise. The question mark lets the
  // error being worded still reach the caller. repr_of() does the same.
  try {
    return py::str(v).cast<std::string>();
  } catch (py::error_already_set &) {
    return "?";
  }
}

// repr(v), cut to 60 characters.
std::string repr_of(py::handle v) {
  try {
    std::string r = py::repr(v).cast<std::string>();
    return r.size() > 60 ? r.substr(0, 57) + "..." : r;
  } catch (py::error_already_set &) {
    return "?";
  }
}

} // namespace

// outer_ is initialised before the body overwrites current. The links hold only if records of one
// thread end in the reverse order of their construction, as local variables do.
call_record::call_record(const char *function)
    : function_(function), outer_(current) {
  current = this;
}

call_record::~call_record() { current = outer_; }

void call_record::finish(int32_t status, int64_t rows_done) {
  // Done before any Python runs below, so that lines logged by calls made from the logging code do
  // not land in this record. The destructor repeats the assignment, with the same value.
  current = outer_;
  std::vector<log_line> all;
  // Queued lines go ahead of this call's own. A line queued just after this check waits for a
  // later finish().
  if (have_orphans.load()) {
    std::lock_guard<std::mutex> lock(orphan_mutex);
    all.swap(orphans);
    have_orphans.store(false);
  }
  if (all.empty())
    all.swap(lines);
  else
    all.insert(all.end(), lines.begin(), lines.end());
  py::list py_lines = to_python(all);
  if (!all.empty()) {
    // After a successful call an exception from the logging code goes to the caller. After a
    // failed one it is reported as unraisable, so that it cannot hide the error for the status.
    try {
      py::module_::import("videzurariv._log").attr("emit")(py_lines);
    } catch (py::error_already_set &e) {
      if (status == 0)
        throw;
      e.discard_as_unraisable("videzurariv: logging a library line");
    }
  }
  if (status == 0)
    return;
  py::object exc =
      py::module_::import("videzurariv._errors")
          .attr("make_error")(function_, status, py_lines, rows_done);
  // The Python side builds the exception instance, so its class is read from the object;
  // error_already_set then picks up the error that was just set.
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

void install_log_sink() { gen__log_set_sink(sink, nullptr); }

namespace {

[[noreturn]] void input_error(const char *kind, const std::string &what,
                              const char *argument, py::object value) {
  py::object exc =
      py::module_::import("videzurariv._errors")
          .attr("input_error")(kind, what,
                               argument ? py::object(py::str(argument))
                                        : py::object(py::none()),
                               value);
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

} // namespace

void value_error(const std::string &what, const char *argument,
                 py::object value) {
  input_error("value", what, argument, std::move(value));
}

void type_error(const std::string &what, const char *argument,
                py::object value) {
  input_error("type", what, argument, std::move(value));
}

int64_t to_int(py::handle v, const char *what, int64_t lo, int64_t hi,
               bool clamp) {
  py::object given = py::reinterpret_borrow<py::object>(v);
  // bool is a subclass of int, so without this test True would pass as 1.
  if (PyBool_Check(v.ptr()))
    type_error(std::string(what) + " must be an integer, not bool", what,
               given);
  // Only objects with __index__ get through: 2.0 is refused although its value is whole. The error
  // set by Python is cleared and replaced by one that names the argument.
  PyObject *idx = PyNumber_Index(v.ptr());
  if (!idx) {
    PyErr_Clear();
    type_error(std::string(what) + " must be an integer, not " +
                   Py_TYPE(v.ptr())->tp_name + " (" + repr_of(v) + ")",
               what, given);
  }
  int overflow = 0;
  // On overflow the result is -1 and the sign goes into overflow, so both paths below test
  // overflow before they trust x. With clamp, 10**30 gives hi and -10**30 gives lo.
  long long x = PyLong_AsLongLongAndOverflow(idx, &overflow);
  Py_DECREF(idx);
  if (clamp) {
    if (overflow)
      return overflow < 0 ? lo : hi;
    return std::min<int64_t>(std::max<int64_t>(x, lo), hi);
  }
  if (overflow || x < lo || x > hi)
    value_error(std::string(what) + " (" + str_of(v) + ") is outside " +
                    std::to_string(lo) + ".." + std::to_string(hi),
                what, given);
  return x;
}

namespace {

const char *const corner_names[4] = {"x1", "y1", "x2", "y2"};

// The message for the first fault of a box, or empty.
std::string box_fault(const int64_t v[4]) {
  // Range comes before order: for (40000, 0, 1, 0) the message is about x1 being outside the
  // range, not about x1 > x2.
  for (int j = 0; j < 4; j++)
    if (v[j] < INT16_MIN || v[j] > INT16_MAX)
      return std::string(corner_names[j]) + " (" + std::to_string(v[j]) +
             ") is outside -32768..32767";
  return order_fault(v);
}

} // namespace

std::string order_fault(const int64_t v[4]) {
  if (v[0] > v[2])
    return "x1 (" + std::to_string(v[0]) + ") > x2 (" + std::to_string(v[2]) +
           ")";
  if (v[1] > v[3])
    return "y1 (" + std::to_string(v[1]) + ") > y2 (" + std::to_string(v[3]) +
           ")";
  return {};
}

box16 to_box(py::handle v, const char *what) {
  PyObject *seq = PySequence_Fast(v.ptr(), "");
  if (!seq) {
    PyErr_Clear();
    type_error(std::string(what) +
                   " must be a sequence of four integers x1, y1, x2, y2, not " +
                   Py_TYPE(v.ptr())->tp_name,
               what, py::reinterpret_borrow<py::object>(v));
  }
  // The items read below are borrowed from seq, which may be a temporary list made from v, so it
  // has to live until the last one is converted.
  py::object hold = py::reinterpret_steal<py::object>(seq);
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  if (n != 4)
    value_error(std::string(what) +
                    " must have four values x1, y1, x2, y2, not " +
                    std::to_string(n),
                what, py::reinterpret_borrow<py::object>(v));
  int64_t c[4];
  for (int j = 0; j < 4; j++) {
    std::string name = std::string(what) + " " + corner_names[j];
    c[j] = to_int(PySequence_Fast_GET_ITEM(seq, j), name.c_str(), INT16_MIN,
                  INT16_MAX);
  }
  std::string fault = box_fault(c);
  if (!fault.empty())
    value_error(std::string(what) + ": " + fault, what,
                py::reinterpret_borrow<py::object>(v));
  return {int16_t(c[0]), int16_t(c[1]), int16_t(c[2]), int16_t(c[3])};
}

std::array<int64_t, 4> to_corners(py::handle v, const char *what, bool points) {
  py::object given = py::reinterpret_borrow<py::object>(v);
  const char *shape =
      points ? " must be a point (x, y) or a window (x1, y1, x2, y2)"
             : " must be a sequence of four integers x1, y1, x2, y2";
  const char *count = points
                          ? " must have two values x, y or four x1, y1, x2, y2"
                          : " must have four values x1, y1, x2, y2";
  PyObject *seq = PySequence_Fast(v.ptr(), "");
  if (!seq) {
    PyErr_Clear();
    type_error(std::string(what) + shape + ", not " + Py_TYPE(v.ptr())->tp_name,
               what, given);
  }
  py::object hold = py::reinterpret_steal<py::object>(seq);
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  if (n != 4 && !(points && n == 2))
    value_error(std::string(what) + count + ", not " + std::to_string(n), what,
                given);
  int64_t c[4];
  for (Py_ssize_t j = 0; j < n; j++) {
    std::string name =
        std::string(what) + " " + (n == 2 ? (j ? "y" : "x") : corner_names[j]);
    c[j] = to_int(PySequence_Fast_GET_ITEM(seq, j), name.c_str(), INT64_MIN,
                  INT64_MAX, true);
  }
  // A point becomes a window whose corners coincide. This also fills c[2] and c[3], which the loop
  // left unset and order_fault() reads.
  if (n == 2)
    c[2] = c[0], c[3] = c[1];
  // Order is checked before the values are held to 32 bits. With x1 = 5000000000 and x2 =
  // 4000000000 both would become 2147483647, and the fault would go unseen.
  std::string fault = order_fault(c);
  if (!fault.empty())
    value_error(std::string(what) + ": " + fault, what, given);
  std::array<int64_t, 4> out;
  for (int j = 0; j < 4; j++)
    out[size_t(j)] =
        std::min<int64_t>(std::max<int64_t>(c[j], INT32_MIN), INT32_MAX);
  return out;
}

std::vector<box16> to_boxes(const py::array_t<int64_t> &a, const char *what) {
  if (a.ndim() != 2 || a.shape(1) != 4)
    value_error(std::string(what) + " must have shape (n, 4)", what);
  // unchecked access tests neither dimensions nor bounds, so it relies on the shape test above.
  // Zero rows give an empty vector.
  auto r = a.unchecked<2>();
  std::vector<box16> out;
  out.reserve(size_t(r.shape(0)));
  for (py::ssize_t i = 0; i < r.shape(0); i++) {
    int64_t c[4] = {r(i, 0), r(i, 1), r(i, 2), r(i, 3)};
    std::string fault = box_fault(c);
    if (!fault.empty())
      value_error(
          std::string(what) + " row " + std::to_string(i) + ": " + fault, what);
    out.push_back({int16_t(c[0]), int16_t(c[1]), int16_t(c[2]), int16_t(c[3])});
  }
  return out;
}

registry_mutex &registry_lock() {
  static registry_mutex m;
  return m;
}

} // namespace vz
