// SPDX-License-Identifier: MIT
// _core.Index: one box index of the library, its calls serialised by a lock
// of its own under the shared registry lock, every call run without the GIL.

#include "binding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "videzurariv/gen_2d.h"

namespace vz {

namespace {

// Hands a vector to NumPy without a copy.
template <typename T>
py::array_t<T> to_numpy(std::unique_ptr<std::vector<T>> v) {
  std::vector<T> *raw = v.release();
  py::capsule owner(raw,
                    [](void *p) { delete static_cast<std::vector<T> *>(p); });
  return py::array_t<T>({py::ssize_t(raw->size())}, {py::ssize_t(sizeof(T))},
                        raw->data(), owner);
}

py::array_t<int32_t> copy_to_numpy(const std::vector<int32_t> &v) {
  py::array_t<int32_t> out(py::ssize_t(v.size()));
  if (!v.empty())
    std::memcpy(out.mutable_data(), v.data(), v.size() * sizeof(int32_t));
  return out;
}

std::vector<int32_t> to_inds(const py::array_t<int64_t> &a, const char *what) {
  if (a.ndim() != 1)
    value_error(std::string(what) + " must have shape (n,)");
  auto r = a.unchecked<1>();
  std::vector<int32_t> out(size_t(r.shape(0)));
  for (py::ssize_t i = 0; i < r.shape(0); i++) {
    int64_t v = r(i);
    if (v < 0 || v > INT32_MAX)
      value_error(std::string(what) + " row " + std::to_string(i) + ": " +
                  std::to_string(v) + " is outside 0..2147483647");
    out[size_t(i)] = int32_t(v);
  }
  return out;
}

// Result lists of this thread's last query, copied out under the index lock.
thread_local std::vector<int32_t> scratch;

class index_handle {
public:
  index_handle(std::optional<std::vector<uint32_t>> groups,
               std::array<int32_t, 4> params) {
    call_record rec("gen__2d_create");
    int32_t st;
    {
      py::gil_scoped_release nogil;
      std::unique_lock reg(registry_lock());
      uint32_t id = 0;
      st = gen__2d_create(groups ? groups->data() : nullptr,
                          groups ? int32_t(groups->size()) : 0, params.data(),
                          &id);
      if (st == 0) {
        id_ = int32_t(id);
        open_ = true;
      }
    }
    rec.finish(st);
  }

  ~index_handle() {
    if (open_) {
      std::unique_lock reg(registry_lock());
      gen__2d_delete(id_);
      open_ = false;
    }
    gen__sort_ind_list_free(&list_);
  }

  index_handle(const index_handle &) = delete;
  index_handle &operator=(const index_handle &) = delete;

  void close() {
    call_record rec("gen__2d_delete");
    int32_t st = 0;
    {
      py::gil_scoped_release nogil;
      std::unique_lock reg(registry_lock());
      if (open_) {
        st = gen__2d_delete(id_);
        open_ = false;
      }
      std::lock_guard own(m_);
      gen__sort_ind_list_free(&list_);
    }
    rec.finish(st);
  }

  bool closed() const { return !open_; }
  int32_t id() const { return id_; }

  std::unique_ptr<index_handle> copy() {
    call_record rec("gen__2d_dup");
    int32_t st = 0;
    bool was_closed = false;
    uint32_t new_id = 0;
    {
      py::gil_scoped_release nogil;
      std::unique_lock reg(registry_lock());
      if (!open_)
        was_closed = true;
      else
        st = gen__2d_dup(id_, &new_id);
    }
    if (was_closed)
      closed_error(rec);
    rec.finish(st);
    return std::unique_ptr<index_handle>(new index_handle(int32_t(new_id)));
  }

  void update(py::handle ind, py::handle box) {
    int32_t i = int32_t(to_int(ind, "ind", 0, INT32_MAX));
    box16 b = to_box(box, "box");
    run("gen__2d_update", [&](int32_t id) {
      return gen__2d_update(id, b.x1, b.y1, b.x2, b.y2, i);
    });
  }

  void update_many(const py::array_t<int64_t> &inds,
                   const py::array_t<int64_t> &boxes) {
    std::vector<int32_t> is = to_inds(inds, "inds");
    std::vector<box16> bs = to_boxes(boxes, "boxes");
    if (is.size() != bs.size())
      value_error("inds has " + std::to_string(is.size()) +
                  " rows but boxes has " + std::to_string(bs.size()));
    size_t done = 0;
    run(
        "gen__2d_update",
        [&](int32_t id) {
          for (; done < is.size(); done++) {
            const box16 &b = bs[done];
            int32_t st = gen__2d_update(id, b.x1, b.y1, b.x2, b.y2, is[done]);
            if (st != 0)
              return st;
          }
          return 0;
        },
        &done);
  }

  void remove(py::handle ind) {
    int32_t i = int32_t(to_int(ind, "ind", 0, INT32_MAX));
    run("gen__2d_remove", [&](int32_t id) { return gen__2d_remove(id, i); });
  }

  void remove_many(const py::array_t<int64_t> &inds) {
    std::vector<int32_t> is = to_inds(inds, "inds");
    if (is.empty())
      return;
    // The largest number first: if the index refuses it, it refuses none of
    // the others, and nothing has been removed.
    size_t top = size_t(std::max_element(is.begin(), is.end()) - is.begin());
    std::swap(is[0], is[top]);
    size_t done = 0;
    run(
        "gen__2d_remove",
        [&](int32_t id) {
          for (; done < is.size(); done++) {
            int32_t st = gen__2d_remove(id, is[done]);
            if (st != 0)
              return st;
          }
          return 0;
        },
        &done);
  }

  void build(bool free_pending) {
    run("gen__2d_sort",
        [&](int32_t id) { return gen__2d_sort(id, free_pending ? 1 : 0); });
  }

  void clear() {
    run("gen__2d_clear", [&](int32_t id) { return gen__2d_clear(id); });
  }

  void set_init_quant(py::handle quant) {
    int32_t q = int32_t(to_int(quant, "quant", 1, 2147483600));
    run("gen__2d_set_init_quant",
        [&](int32_t id) { return gen__2d_set_init_quant(id, q); });
  }

  void enable_sort(bool on) {
    run("gen__2d_enable_sort",
        [&](int32_t id) { return gen__2d_enable_sort(id, on ? 1 : 0); });
  }

  py::tuple info() {
    uint32_t v[GEN_2D_NUM_INFO] = {};
    run("gen__2d_get_info",
        [&](int32_t id) { return gen__2d_get_info(id, v); });
    py::tuple t(GEN_2D_NUM_INFO);
    for (int i = 0; i < GEN_2D_NUM_INFO; i++)
      t[size_t(i)] = py::int_(v[i]);
    return t;
  }

  py::tuple memory() {
    uint32_t held = 0, used = 0;
    run("gen__2d_get_alloc_info",
        [&](int32_t id) { return gen__2d_get_alloc_info(id, &held, &used); });
    return py::make_tuple(held, used);
  }

  py::array_t<int32_t> find(py::handle window, bool sort) {
    box16 w = to_box(window, "window");
    return query("gen__2d_find", [&](int32_t id, sort_ind_list *l) {
      return gen__2d_find(id, w.x1, w.y1, w.x2, w.y2, sort, l);
    });
  }

  py::array_t<int32_t> locate(py::handle window, bool sort) {
    box16 w = to_box(window, "window");
    return query("gen__2d_locate", [&](int32_t id, sort_ind_list *l) {
      return gen__2d_locate(id, w.x1, w.y1, w.x2, w.y2, sort, l);
    });
  }

  py::array_t<int32_t> pick(py::handle x, py::handle y, bool sort) {
    int32_t pt[2] = {caller(x, "x"), caller(y, "y")};
    return query("gen__2d_find_p", [&](int32_t id, sort_ind_list *l) {
      return gen__2d_find_p(id, pt, sort, l);
    });
  }

  py::array_t<int32_t> find_exact(py::handle x, py::handle y, bool sort) {
    int32_t pt[2] = {caller(x, "x"), caller(y, "y")};
    return query("gen__2d_find_exact_p", [&](int32_t id, sort_ind_list *l) {
      return gen__2d_find_exact_p(id, pt, sort, l);
    });
  }

  py::tuple find_many(const py::array_t<int64_t> &windows, bool sort) {
    std::vector<box16> ws = to_boxes(windows, "windows");
    auto offsets = std::make_unique<std::vector<int64_t>>();
    auto hits = std::make_unique<std::vector<int32_t>>();
    offsets->reserve(ws.size() + 1);
    offsets->push_back(0);
    run("gen__2d_find", [&](int32_t id) {
      for (const box16 &w : ws) {
        int32_t st = gen__2d_find(id, w.x1, w.y1, w.x2, w.y2, sort, &list_);
        if (st != 0)
          return st;
        hits->insert(hits->end(), list_.ind_array,
                     list_.ind_array + list_.num_ind);
        offsets->push_back(int64_t(hits->size()));
      }
      return 0;
    });
    return py::make_tuple(to_numpy(std::move(offsets)),
                          to_numpy(std::move(hits)));
  }

private:
  explicit index_handle(int32_t adopted) : open_(true), id_(adopted) {}

  static int32_t caller(py::handle v, const char *what) {
    return GEN_2D_CALLER(int16_t(to_int(v, what, INT16_MIN, INT16_MAX)));
  }

  [[noreturn]] static void closed_error(call_record &rec) {
    rec.finish(0);
    throw py::value_error("operation on a closed Index");
  }

  // Runs f(id) with the GIL released and this index locked; raises for a
  // non-zero status. rows_done, when given, is reported with a failure.
  template <typename F>
  void run(const char *function, F &&f, const size_t *rows_done = nullptr) {
    call_record rec(function);
    int32_t st = 0;
    bool was_closed = false;
    {
      py::gil_scoped_release nogil;
      std::shared_lock reg(registry_lock());
      std::lock_guard own(m_);
      if (!open_)
        was_closed = true;
      else
        st = f(id_);
    }
    if (was_closed)
      closed_error(rec);
    rec.finish(st, rows_done ? int64_t(*rows_done) : -1);
  }

  template <typename F>
  py::array_t<int32_t> query(const char *function, F &&f) {
    run(function, [&](int32_t id) {
      int32_t st = f(id, &list_);
      if (st == 0)
        scratch.assign(list_.ind_array, list_.ind_array + list_.num_ind);
      return st;
    });
    return copy_to_numpy(scratch);
  }

  std::mutex m_;
  bool open_ = false; // changed only under the exclusive registry lock
  int32_t id_ = 0;
  sort_ind_list list_{};
};

} // namespace

void bind_index(py::module_ &m) {
  using array_i64 =
      py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
  py::class_<index_handle>(
      m, "Index", "One box index of the library (see videzurariv.Index).")
      .def(py::init<std::optional<std::vector<uint32_t>>,
                    std::array<int32_t, 4>>(),
           py::arg("groups"), py::arg("params"))
      .def("close", &index_handle::close)
      .def_property_readonly("closed", &index_handle::closed)
      .def_property_readonly("id", &index_handle::id)
      .def("copy", &index_handle::copy)
      .def("update", &index_handle::update, py::arg("ind"), py::arg("box"))
      .def(
          "update_many",
          [](index_handle &h, const array_i64 &inds, const array_i64 &boxes) {
            h.update_many(inds, boxes);
          },
          py::arg("inds"), py::arg("boxes"))
      .def("remove", &index_handle::remove, py::arg("ind"))
      .def(
          "remove_many",
          [](index_handle &h, const array_i64 &inds) { h.remove_many(inds); },
          py::arg("inds"))
      .def("build", &index_handle::build, py::arg("free_pending"))
      .def("clear", &index_handle::clear)
      .def("set_init_quant", &index_handle::set_init_quant, py::arg("quant"))
      .def("enable_sort", &index_handle::enable_sort, py::arg("on"))
      .def("info", &index_handle::info)
      .def("memory", &index_handle::memory)
      .def("find", &index_handle::find, py::arg("window"), py::arg("sort"))
      .def("locate", &index_handle::locate, py::arg("window"), py::arg("sort"))
      .def("pick", &index_handle::pick, py::arg("x"), py::arg("y"),
           py::arg("sort"))
      .def("find_exact", &index_handle::find_exact, py::arg("x"), py::arg("y"),
           py::arg("sort"))
      .def(
          "find_many",
          [](index_handle &h, const array_i64 &windows, bool sort) {
            return h.find_many(windows, sort);
          },
          py::arg("windows"), py::arg("sort"));
}

} // namespace vz
