// SPDX-License-Identifier: MIT
// Shared pieces of the extension module _core: the record of one call into
// the library (its log lines and its status), the locks that serialise the
// library's process-wide tables, and argument conversion.
//
// Lock discipline: a lock of this module is only ever taken with the GIL
// released, or by a destructor that runs no library code needing the GIL,
// and no lock holder ever asks for the GIL. So waiting for a lock while
// holding the GIL cannot deadlock, and threads blocked on a lock never stop
// other Python threads.
#ifndef VIDEZURARIV_PYTHON_BINDING_H
#define VIDEZURARIV_PYTHON_BINDING_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include "registry_lock.h"

namespace vz {

namespace py = pybind11;

// One line that the services library logged.
struct log_line {
  std::string category;
  int32_t severity;
  std::string text;
};

// Collects the lines the library logs on this thread while it lives, and
// turns the outcome of the call into Python: lines to the logger
// "videzurariv", a non-zero status into the matching videzurariv.Error.
// Constructed and finished with the GIL held; the library runs in between,
// with or without the GIL.
class call_record {
public:
  explicit call_record(const char *function);
  ~call_record();
  call_record(const call_record &) = delete;
  call_record &operator=(const call_record &) = delete;

  // Emits the lines; raises for a non-zero status. Call once, GIL held.
  // rows_done (if not -1) tells how many rows of a batch took effect.
  void finish(int32_t status, int64_t rows_done = -1);

  std::vector<log_line> lines;

private:
  const char *function_;
  call_record *outer_;
};

// Installs the log sink; called once at import.
void install_log_sink();

// Raise the package's errors for bad input: videzurariv.BadArgumentError
// (also a ValueError) and videzurariv.ArgumentTypeError (also a TypeError),
// naming the argument and carrying the value as given. GIL held.
[[noreturn]] void value_error(const std::string &what,
                              const char *argument = nullptr,
                              py::object value = py::none());
[[noreturn]] void type_error(const std::string &what,
                             const char *argument = nullptr,
                             py::object value = py::none());

// Python int (or anything with __index__) to a value in [lo, hi]; what
// names the argument in the error. With clamp, a value outside is taken as
// the nearer bound instead.
int64_t to_int(py::handle v, const char *what, int64_t lo, int64_t hi,
               bool clamp = false);

// A sequence of four integers x1, y1, x2, y2 with x1 <= x2 and y1 <= y2, in
// the signed 16-bit range.
struct box16 {
  int16_t x1, y1, x2, y2;
};
box16 to_box(py::handle v, const char *what);

// A window: four integers x1, y1, x2, y2 of any size with x1 <= x2 and
// y1 <= y2, each held in 32 bits (a value beyond lies off the plane as far
// as the bound); or, with points, also two integers x, y (a point). Returns
// x1, y1, x2, y2.
std::array<int64_t, 4> to_corners(py::handle v, const char *what,
                                  bool points = false);

// "x1 (5) > x2 (1)" for corners out of order, or empty.
std::string order_fault(const int64_t c[4]);

// Validates an (n, 4) int64 array row by row; the first bad row is named.
std::vector<box16> to_boxes(const py::array_t<int64_t> &a, const char *what);

// Registry lock: every operation on an index holds it shared, creation,
// duplication and deletion (which may move or change the registry) hold it
// exclusively. That is the library's threading rule (gen_2d.h): calls on
// different indexes may overlap, those that change the registry run alone;
// each index's own lock keeps the calls on one index apart. It lets a
// waiting creation, duplication or deletion in before new operations.
registry_mutex &registry_lock();

void bind_index(py::module_ &m);
void bind_guard(py::module_ &m);

} // namespace vz

#endif
