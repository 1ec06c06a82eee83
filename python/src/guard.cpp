// SPDX-License-Identifier: MIT
// _core.Guard: this process's handle of one cross-process guard. Creates and
// closes are serialised by one lock for the process's guard table; the waits
// run without the GIL, in slices, so that a long wait still sees signals
// (Ctrl-C) and a writer kept out by readers tries again until its time is up.

#include "binding.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "videzurariv/gen_semnv.h"

namespace vz {

namespace {

using clock_type = std::chrono::steady_clock;

std::mutex &table_lock() {
  static std::mutex m;
  return m;
}

// Longest single wait in the library before this module looks at signals.
constexpr int64_t slice_ms = 100;

class guard_handle {
public:
  explicit guard_handle(const std::string &name) {
    if (name.find('\0') != std::string::npos)
      value_error("a guard name cannot hold a NUL character");
    call_record rec("gen__semnv_create");
    int32_t st;
    {
      py::gil_scoped_release nogil;
      std::lock_guard table(table_lock());
      int32_t id = -1;
      st = gen__semnv_create(name.c_str(), &id);
      if (st == 0) {
        id_ = id;
        open_ = true;
      }
    }
    rec.finish(st);
  }

  ~guard_handle() {
    if (open_) {
      std::lock_guard table(table_lock());
      std::unique_lock use(use_);
      gen__semnv_close(id_);
      open_ = false;
    }
  }

  guard_handle(const guard_handle &) = delete;
  guard_handle &operator=(const guard_handle &) = delete;

  void close() {
    call_record rec("gen__semnv_close");
    int32_t st = 0;
    {
      py::gil_scoped_release nogil;
      std::lock_guard table(table_lock());
      std::unique_lock use(use_);
      if (open_) {
        st = gen__semnv_close(id_);
        open_ = false;
      }
    }
    rec.finish(st);
  }

  bool closed() const { return !open_; }
  int32_t id() const { return id_; }

  // timeout_ms < 0: no limit. Returns the wait result: 0 or 128 admitted,
  // 258 not admitted within the time.
  uint32_t wait_read(int64_t timeout_ms) {
    return admit(false, timeout_ms, false);
  }

  uint32_t wait_write(int64_t timeout_ms, bool is_reader) {
    return admit(true, timeout_ms, is_reader);
  }

  void done_read() {
    once("gen__semnv_donereading", [&] { return gen__semnv_donereading(id_); });
  }

  void done_write() {
    once("gen__semnv_donewriting", [&] { return gen__semnv_donewriting(id_); });
  }

private:
  template <typename F> void once(const char *function, F &&f) {
    call_record rec(function);
    int32_t st = 0;
    bool was_closed = false;
    {
      py::gil_scoped_release nogil;
      std::shared_lock use(use_);
      if (!open_)
        was_closed = true;
      else
        st = f();
    }
    if (was_closed) {
      rec.finish(0);
      value_error("operation on a closed Guard");
    }
    rec.finish(st);
  }

  uint32_t admit(bool write, int64_t timeout_ms, bool is_reader) {
    const bool limited = timeout_ms >= 0;
    const clock_type::time_point deadline =
        limited ? clock_type::now() + std::chrono::milliseconds(timeout_ms)
                : clock_type::time_point::max();
    auto backoff = std::chrono::microseconds(500);
    for (;;) {
      int64_t left_ms = slice_ms;
      if (limited) {
        auto left = deadline - clock_type::now();
        left_ms = std::max<int64_t>(
            0, std::chrono::ceil<std::chrono::milliseconds>(left).count());
        left_ms = std::min(left_ms, slice_ms);
      }
      uint32_t result = GEN_SEMNV_TIMEOUT;
      once(write ? "gen__semnv_wait2write" : "gen__semnv_wait2read", [&] {
        return write ? gen__semnv_wait2write(id_, is_reader ? 1 : 0,
                                             uint32_t(left_ms), &result)
                     : gen__semnv_wait2read(id_, uint32_t(left_ms), &result);
      });
      if (result != GEN_SEMNV_TIMEOUT)
        return result;
      if (limited && clock_type::now() >= deadline)
        return result;
      if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
      if (write) {
        // Readers keep a writer out without waiting; look again shortly.
        py::gil_scoped_release nogil;
        auto pause = limited ? std::min<clock_type::duration>(
                                   backoff, deadline - clock_type::now())
                             : clock_type::duration(backoff);
        if (pause > clock_type::duration::zero())
          std::this_thread::sleep_for(pause);
        backoff = std::min(backoff * 2, std::chrono::microseconds(20000));
      }
    }
  }

  std::shared_mutex use_; // shared by every operation, exclusive for close
  bool open_ = false;
  int32_t id_ = -1;
};

} // namespace

void bind_guard(py::module_ &m) {
  py::class_<guard_handle>(
      m, "Guard", "This process's handle of one guard (see videzurariv.Guard).")
      .def(py::init<const std::string &>(), py::arg("name"))
      .def("close", &guard_handle::close)
      .def_property_readonly("closed", &guard_handle::closed)
      .def_property_readonly("id", &guard_handle::id)
      .def("wait_read", &guard_handle::wait_read, py::arg("timeout_ms"))
      .def("wait_write", &guard_handle::wait_write, py::arg("timeout_ms"),
           py::arg("is_reader"))
      .def("done_read", &guard_handle::done_read)
      .def("done_write", &guard_handle::done_write);
}

} // namespace vz
