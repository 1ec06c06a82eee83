// SPDX-License-Identifier: MIT
// _core.Index: one box index of the library through the C++ interface's
// Index (which keeps the current boxes and answers exactly), its calls
// serialised by a lock of its own under the shared registry lock, every
// call run without the GIL.

#include "binding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "videzurariv/videzurariv.hpp"

namespace vz {

namespace cxx = ::videzurariv;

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
    value_error(std::string(what) + " must have shape (n,)", what);
  auto r = a.unchecked<1>();
  std::vector<int32_t> out(size_t(r.shape(0)));
  for (py::ssize_t i = 0; i < r.shape(0); i++) {
    int64_t v = r(i);
    if (v < 0 || v > INT32_MAX)
      value_error(std::string(what) + " row " + std::to_string(i) + ": " +
                      std::to_string(v) + " is outside 0..2147483647",
                  what, py::int_(v));
    out[size_t(i)] = int32_t(v);
  }
  return out;
}

cxx::Box to_cxx(const box16 &b) { return {b.x1, b.y1, b.x2, b.y2}; }

py::tuple box_tuple(const cxx::Box &b) {
  return py::make_tuple(b.x1, b.y1, b.x2, b.y2);
}

// Runs f; a std::system_error of the library's category becomes its status,
// std::bad_alloc the status of memory not obtained. No Python here: this
// runs without the GIL.
template <typename F> int32_t status_of(F &&f) {
  try {
    f();
    return 0;
  } catch (const std::system_error &e) {
    return e.code().category() == cxx::category() ? e.code().value()
                                                  : GEN_2D_BAD_ARG;
  } catch (const std::bad_alloc &) {
    return GEN_2D_NO_MEMORY;
  }
}

// Result lists of this thread's last query, copied out under the index lock.
thread_local std::vector<int32_t> scratch;

class index_handle {
public:
  index_handle(std::optional<std::vector<uint32_t>> groups,
               std::array<int32_t, 4> params) {
    cxx::IndexOptions o;
    if (groups)
      o.size_groups = *groups;
    o.build_thresh = params[0], o.merge_thresh = params[1];
    o.b_quant = params[2], o.index_quant = params[3];
    call_record rec("gen__2d_create");
    int32_t st;
    {
      py::gil_scoped_release nogil;
      std::unique_lock reg(registry_lock());
      st = status_of([&] { ix_.emplace(o); });
      if (st == 0) {
        id_ = ix_->id();
        open_ = true;
      }
    }
    rec.finish(st);
  }

  ~index_handle() {
    if (open_) {
      std::unique_lock reg(registry_lock());
      ix_.reset();
      open_ = false;
    }
  }

  index_handle(const index_handle &) = delete;
  index_handle &operator=(const index_handle &) = delete;

  void close() {
    call_record rec("gen__2d_delete");
    {
      py::gil_scoped_release nogil;
      std::unique_lock reg(registry_lock());
      std::lock_guard own(m_);
      if (open_) {
        ix_.reset();
        open_ = false;
      }
      list_ = cxx::ResultList();
    }
    rec.finish(0);
  }

  bool closed() const { return !open_; }
  int32_t id() const { return id_; }

  std::unique_ptr<index_handle> copy() {
    call_record rec("gen__2d_dup");
    int32_t st = 0;
    bool was_closed = false;
    std::optional<cxx::Index> dup;
    {
      py::gil_scoped_release nogil;
      std::unique_lock reg(registry_lock());
      std::lock_guard own(m_);
      if (!open_)
        was_closed = true;
      else
        st = status_of([&] { dup.emplace(ix_->copy()); });
    }
    if (was_closed)
      closed_error(rec);
    rec.finish(st);
    return std::unique_ptr<index_handle>(new index_handle(std::move(*dup)));
  }

  void update(py::handle ind, py::handle box) {
    int32_t i = int32_t(to_int(ind, "ind", 0, INT32_MAX));
    cxx::Box b = to_cxx(to_box(box, "box"));
    run("gen__2d_update", [&](cxx::Index &ix) { ix.update(i, b); });
  }

  void update_many(const py::array_t<int64_t> &inds,
                   const py::array_t<int64_t> &boxes) {
    std::vector<int32_t> is = to_inds(inds, "inds");
    std::vector<box16> raw = to_boxes(boxes, "boxes");
    if (is.size() != raw.size())
      value_error("inds has " + std::to_string(is.size()) +
                      " rows but boxes has " + std::to_string(raw.size()),
                  "boxes");
    std::vector<cxx::Box> bs(raw.size());
    std::transform(raw.begin(), raw.end(), bs.begin(), to_cxx);
    size_t done = 0;
    run(
        "gen__2d_update",
        [&](cxx::Index &ix) {
          ix.update_many(is.data(), bs.data(), is.size(), &done);
        },
        &done);
  }

  void remove(py::handle ind) {
    int32_t i = int32_t(to_int(ind, "ind", 0, INT32_MAX));
    run("gen__2d_remove", [&](cxx::Index &ix) { ix.remove(i); });
  }

  void remove_many(const py::array_t<int64_t> &inds) {
    std::vector<int32_t> is = to_inds(inds, "inds");
    // The largest number goes first: when the index refuses it, nothing
    // has been removed.
    size_t done = 0;
    run(
        "gen__2d_remove",
        [&](cxx::Index &ix) {
          ix.remove_many(is);
          done = is.size();
        },
        &done);
  }

  void build(bool free_pending) {
    run("gen__2d_sort", [&](cxx::Index &ix) { ix.build(free_pending); });
  }

  void clear() {
    run("gen__2d_clear", [&](cxx::Index &ix) { ix.clear(); });
  }

  void set_init_quant(py::handle quant) {
    int32_t q = int32_t(to_int(quant, "quant", 1, 2147483600));
    run("gen__2d_set_init_quant",
        [&](cxx::Index &ix) { ix.set_init_quant(q); });
  }

  void enable_sort(bool on) {
    run("gen__2d_enable_sort",
        [&](cxx::Index &ix) { ix.enable_auto_build(on); });
  }

  py::tuple info() {
    cxx::IndexInfo v;
    run("gen__2d_get_info", [&](cxx::Index &ix) { v = ix.info(); });
    return py::make_tuple(v.num_index, v.alloc_index, v.num_d_groups,
                          v.num_pending, v.alloc_pending, v.built,
                          v.build_time);
  }

  py::tuple memory() {
    cxx::MemoryUse m;
    run("gen__2d_get_alloc_info", [&](cxx::Index &ix) { m = ix.memory(); });
    return py::make_tuple(m.held, m.used, m.boxes);
  }

  // --- what the index holds ---

  size_t size() {
    size_t n = 0;
    run("size", [&](cxx::Index &ix) { n = ix.size(); });
    return n;
  }

  bool contains(int64_t ind) {
    bool in = false;
    if (ind < 0 || ind > INT32_MAX)
      return false;
    run("contains", [&](cxx::Index &ix) { in = ix.contains(int32_t(ind)); });
    return in;
  }

  py::object box(py::handle ind) {
    int32_t i = int32_t(to_int(ind, "ind", 0, INT32_MAX));
    std::optional<cxx::Box> b;
    run("box", [&](cxx::Index &ix) { b = ix.box(i); });
    return b ? py::object(box_tuple(*b)) : py::object(py::none());
  }

  py::object bounds() {
    std::optional<cxx::Box> b;
    run("bounds", [&](cxx::Index &ix) { b = ix.bounds(); });
    return b ? py::object(box_tuple(*b)) : py::object(py::none());
  }

  py::tuple boxes() {
    std::vector<std::pair<int32_t, cxx::Box>> all;
    run("boxes", [&](cxx::Index &ix) { all = ix.boxes(); });
    py::array_t<int32_t> ids(py::ssize_t(all.size()));
    py::array_t<int32_t> bs({py::ssize_t(all.size()), py::ssize_t(4)});
    auto i = ids.mutable_unchecked<1>();
    auto b = bs.mutable_unchecked<2>();
    for (size_t k = 0; k < all.size(); k++) {
      const cxx::Box &x = all[k].second;
      py::ssize_t r = py::ssize_t(k);
      i(r) = all[k].first;
      b(r, 0) = x.x1, b(r, 1) = x.y1, b(r, 2) = x.x2, b(r, 3) = x.y2;
    }
    return py::make_tuple(ids, bs);
  }

  // --- queries ---

  py::array_t<int32_t> find(py::handle window, bool sort, bool exact) {
    cxx::Window w = to_window(window, "window");
    return query("gen__2d_find",
                 [&](cxx::Index &ix) { ix.find(w, list_, sort, exact); });
  }

  py::array_t<int32_t> pick(py::handle x, py::handle y, bool sort, bool exact) {
    int32_t px = to_coord(x, "x"), py_ = to_coord(y, "y");
    return query("gen__2d_find_exact_p",
                 [&](cxx::Index &ix) { ix.pick(px, py_, list_, sort, exact); });
  }

  py::tuple locate(py::handle window, bool sort, bool exact) {
    cxx::Window w = to_window(window, "window");
    int32_t nearest = -1;
    py::array_t<int32_t> hits = query("gen__2d_locate", [&](cxx::Index &ix) {
      nearest = ix.locate(w, list_, sort, exact);
    });
    return py::make_tuple(hits, nearest);
  }

  py::tuple nearest(py::handle target, py::handle k_arg) {
    cxx::Window t = to_target(target);
    size_t k = size_t(to_int(k_arg, "k", 0, INT32_MAX));
    auto ids = std::make_unique<std::vector<int32_t>>();
    auto dist = std::make_unique<std::vector<int32_t>>();
    run("gen__2d_find", [&](cxx::Index &ix) {
      std::vector<cxx::Neighbour> n = ix.nearest(t, k, cxx::Metric::gaps);
      ids->reserve(n.size());
      dist->reserve(n.size());
      for (const cxx::Neighbour &e : n)
        ids->push_back(int32_t(e.id)), dist->push_back(int32_t(e.distance));
    });
    return py::make_tuple(to_numpy(std::move(ids)), to_numpy(std::move(dist)));
  }

  py::tuple find_many(const py::array_t<int64_t> &windows, bool sort,
                      bool exact) {
    std::vector<cxx::Window> ws = to_windows(windows, "windows");
    auto offsets = std::make_unique<std::vector<int64_t>>();
    auto hits = std::make_unique<std::vector<int32_t>>();
    run("gen__2d_find", [&](cxx::Index &ix) {
      cxx::FoundMany f = ix.find_many(ws, sort, exact);
      *offsets = std::move(f.offsets);
      *hits = std::move(f.ids);
    });
    return py::make_tuple(to_numpy(std::move(offsets)),
                          to_numpy(std::move(hits)));
  }

private:
  explicit index_handle(cxx::Index &&adopted)
      : open_(true), id_(adopted.id()), ix_(std::move(adopted)) {}

  // A coordinate of a window or point: any integer, held in 32 bits (a
  // value beyond them lies as far off the plane as the bound).
  static int32_t to_coord(py::handle v, const char *what) {
    return int32_t(to_int(v, what, INT32_MIN, INT32_MAX, true));
  }

  static cxx::Window to_window(py::handle v, const char *what) {
    std::array<int64_t, 4> c = to_corners(v, what);
    return {int32_t(c[0]), int32_t(c[1]), int32_t(c[2]), int32_t(c[3])};
  }

  // A point (x, y) or a window (x1, y1, x2, y2).
  static cxx::Window to_target(py::handle v) {
    std::array<int64_t, 4> c = to_corners(v, "target", true);
    return {int32_t(c[0]), int32_t(c[1]), int32_t(c[2]), int32_t(c[3])};
  }

  static std::vector<cxx::Window> to_windows(const py::array_t<int64_t> &a,
                                             const char *what) {
    if (a.ndim() != 2 || a.shape(1) != 4)
      value_error(std::string(what) + " must have shape (n, 4)", what);
    auto r = a.unchecked<2>();
    std::vector<cxx::Window> out;
    out.reserve(size_t(r.shape(0)));
    auto c32 = [](int64_t v) {
      return int32_t(
          std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
    };
    for (py::ssize_t i = 0; i < r.shape(0); i++) {
      int64_t c[4] = {r(i, 0), r(i, 1), r(i, 2), r(i, 3)};
      std::string fault = order_fault(c);
      if (!fault.empty())
        value_error(std::string(what) + " row " + std::to_string(i) + ": " +
                        fault,
                    what);
      out.push_back({c32(c[0]), c32(c[1]), c32(c[2]), c32(c[3])});
    }
    return out;
  }

  [[noreturn]] static void closed_error(call_record &rec) {
    rec.finish(0);
    value_error("operation on a closed Index");
  }

  // Runs f(index) with the GIL released and this index locked; raises for
  // a non-zero status. rows_done, when given, is reported with a failure.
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
        st = status_of([&] { f(*ix_); });
    }
    if (was_closed)
      closed_error(rec);
    rec.finish(st, rows_done ? int64_t(*rows_done) : -1);
  }

  template <typename F>
  py::array_t<int32_t> query(const char *function, F &&f) {
    run(function, [&](cxx::Index &ix) {
      f(ix);
      scratch.assign(list_.begin(), list_.end());
    });
    return copy_to_numpy(scratch);
  }

  std::mutex m_;
  bool open_ = false; // changed only under the exclusive registry lock
  int32_t id_ = 0;
  std::optional<cxx::Index> ix_;
  cxx::ResultList list_;
};

std::vector<uint32_t> fit(const py::array_t<int64_t> &boxes, size_t max_groups,
                          double group_cost) {
  std::vector<box16> raw = to_boxes(boxes, "boxes");
  std::vector<cxx::Box> bs(raw.size());
  std::transform(raw.begin(), raw.end(), bs.begin(), to_cxx);
  py::gil_scoped_release nogil;
  return cxx::fit_size_groups(bs, max_groups, group_cost);
}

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
      .def("size", &index_handle::size)
      .def("contains", &index_handle::contains, py::arg("ind"))
      .def("box", &index_handle::box, py::arg("ind"))
      .def("bounds", &index_handle::bounds)
      .def("boxes", &index_handle::boxes)
      .def("find", &index_handle::find, py::arg("window"), py::arg("sort"),
           py::arg("exact"))
      .def("locate", &index_handle::locate, py::arg("window"), py::arg("sort"),
           py::arg("exact"))
      .def("pick", &index_handle::pick, py::arg("x"), py::arg("y"),
           py::arg("sort"), py::arg("exact"))
      .def("nearest", &index_handle::nearest, py::arg("target"), py::arg("k"))
      .def(
          "find_many",
          [](index_handle &h, const array_i64 &windows, bool sort, bool exact) {
            return h.find_many(windows, sort, exact);
          },
          py::arg("windows"), py::arg("sort"), py::arg("exact"));
  m.def(
      "fit_params",
      [](size_t n) {
        cxx::IndexOptions o = cxx::fit_params(n);
        return std::make_tuple(o.merge_thresh, o.b_quant, o.index_quant);
      },
      py::arg("n"));
  m.def(
      "fit_size_groups",
      [](const array_i64 &boxes, size_t max_groups, double group_cost) {
        return fit(boxes, max_groups, group_cost);
      },
      py::arg("boxes"), py::arg("max_groups"), py::arg("group_cost"));
}

} // namespace vz
