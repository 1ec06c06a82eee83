// SPDX-License-Identifier: MIT
// _core.Index: one box index of the library through the C++ interface's
// Index (which keeps the current boxes and answers exactly), its calls
// serialised by a lock of its own under the shared registry lock, every
// call run without the GIL.

#include "batch_order.h"
#include "binding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "videzurariv/videzurariv.hpp"

namespace vz {

namespace cxx = ::videzurariv;
namespace core = ::videzurariv::core;

namespace {

// Hands a vector to NumPy without a copy.
template <typename T>
py::array_t<T> to_numpy(std::unique_ptr<std::vector<T>> v) {
  // Ownership passes from the unique_ptr to the capsule, which deletes the vector when the last
  // array based on it is gone. Giving the array a base object is what makes it refer to the
  // vector's memory instead of copying it.
  std::vector<T> *raw = v.release();
  py::capsule owner(raw,
                    [](void *p) { delete static_cast<std::vector<T> *>(p); });
  return py::array_t<T>({py::ssize_t(raw->size())}, {py::ssize_t(sizeof(T))},
                        raw->data(), owner);
}

py::array_t<int32_t> copy_to_numpy(const std::vector<int32_t> &v) {
  py::array_t<int32_t> out(py::ssize_t(v.size()));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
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
    // Tested in 64 bits before the narrowing below, where 4294967296 would turn into 0 and name
    // another object. The first bad row stops the conversion, so callers get either the whole list
    // or an error.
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
    // Codes of other categories have their own numbering and could be mistaken for a status of the
    // library, so they are all reported as GEN_2D_BAD_ARG.
    return e.code().category() == cxx::category() ? e.code().value()
                                                  : GEN_2D_BAD_ARG;
  } catch (const std::bad_alloc &) {
    return GEN_2D_NO_MEMORY;
  }
}

// Result lists of this thread's last query, copied out under the index lock.
thread_local std::vector<int32_t> scratch;

// The object behind Python's Index. Most methods have three stages: arguments are converted with
// the GIL held, run() works on ix_ under the locks without the GIL, and the result is turned into
// Python objects once the GIL is back. Creating, copying and closing take the registry lock
// exclusively instead of going through run(). Where both locks are needed, the registry lock is
// taken before m_. ix_ holds an index exactly while open_ is true, outside the short steps that
// change the two together.
class index_handle {
public:
  index_handle(std::optional<std::vector<uint32_t>> groups,
               std::array<int32_t, 4> params, const std::string &coords,
               std::optional<std::array<double, 4>> frame,
               const std::string &keys) {
    // Fields that are not set here keep the defaults of IndexOptions; that includes size_groups
    // when groups is None.
    cxx::IndexOptions o;
    if (groups)
      o.size_groups = *groups;
    // params is positional: build_thresh, merge_thresh, b_quant, index_quant. Python callers must
    // keep to this order.
    o.build_thresh = params[0], o.merge_thresh = params[1];
    o.b_quant = params[2], o.index_quant = params[3];
    // parse() both tests the name and stores the result in o.coords, so it has to come before the
    // frame check, which reads that field.
    if (!core::parse(coords, o.coords))
      value_error("coords must be 'int16', 'int32' or 'float', not '" + coords +
                      "'",
                  "coords", py::str(coords));
    if (!core::parse(keys, o.keys))
      value_error("keys must be 'dense' or 'any', not '" + keys + "'", "keys",
                  py::str(keys));
    if (frame) {
      const core::Rect f{(*frame)[0], (*frame)[1], (*frame)[2], (*frame)[3]};
      if (o.coords != cxx::Coords::float_)
        value_error("frame is for coords='float' only", "frame");
      // frame_fault() gives the reason as text, or null when the frame is acceptable.
      if (const char *fault = core::frame_fault(f))
        value_error(std::string("frame: ") + fault, "frame");
      o.frame = cxx::Window{f.x1, f.y1, f.x2, f.y2};
    }
    call_record rec("gen__2d_create");
    int32_t st;
    {
      // The GIL is released before the lock is requested, and because locals are destroyed in
      // reverse order the lock is dropped before the GIL is taken back. Swapping these two
      // declarations would leave a thread waiting for the GIL while it holds the registry lock.
      // The other blocks of this kind depend on the same order.
      py::gil_scoped_release nogil;
      std::unique_lock reg(registry_lock());
      // If construction throws, ix_ stays empty and open_ stays false, so there is nothing to
      // delete; finish() then raises for the status.
      st = status_of([&] { ix_.emplace(o); });
      if (st == 0) {
        id_ = ix_->id();
        open_ = true;
      }
    }
    rec.finish(st);
  }

  // No call_record is made, since a destructor must not raise. Lines that the library logs here go
  // to a record already current on this thread, or else to the orphan queue. m_ is not needed, as
  // no method can still be running on an object that is being destroyed.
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
      // The exclusive lock waits until the operations in run() have left, on this index and on
      // others, before the index is deleted.
      std::unique_lock reg(registry_lock());
      std::lock_guard own(m_);
      // A second close() finds open_ false, deletes nothing and succeeds.
      if (open_) {
        ix_.reset();
        open_ = false;
      }
      // The reused result list is replaced by an empty one, so a closed handle does not keep the
      // hits of its last query.
      list_ = cxx::ResultList();
    }
    rec.finish(0);
  }

  bool closed() const { return !open_; }
  // close() leaves id_ alone, so the number can still be read afterwards.
  int32_t id() const { return id_; }

  std::unique_ptr<index_handle> copy() {
    call_record rec("gen__2d_dup");
    int32_t st = 0;
    bool was_closed = false;
    // The duplicate is first held here because the new handle can only be made once the status is
    // known to be good; on failure dup stays empty and finish() raises before it is dereferenced.
    std::optional<cxx::Index> dup;
    {
      py::gil_scoped_release nogil;
      std::unique_lock reg(registry_lock());
      std::lock_guard own(m_);
      // Only noted here: raising needs the GIL, which this block has given up.
      if (!open_)
        was_closed = true;
      else
        st = status_of([&] { dup.emplace(ix_->copy()); });
    }
    if (was_closed)
      closed_error(rec);
    rec.finish(st);
    // The adopting constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<index_handle>(new index_handle(std::move(*dup)));
  }

  void update(py::handle ind, py::handle box) {
    // Both arguments are converted before run() releases the GIL, because the conversion calls
    // into Python and may raise. Nothing has been changed if either is refused.
    int32_t i = int32_t(to_int(ind, "ind", 0, INT32_MAX));
    cxx::Box b = to_cxx(to_box(box, "box"));
    run("gen__2d_update", [&](cxx::Index &ix) { ix.update(i, b); });
  }

  void update_many(const py::array_t<int64_t> &inds,
                   const py::array_t<int64_t> &boxes) {
    // Both arrays are checked in full before the first row is applied, so a bad last row leaves
    // the index as it was.
    std::vector<int32_t> is = to_inds(inds, "inds");
    std::vector<box16> raw = to_boxes(boxes, "boxes");
    if (is.size() != raw.size())
      value_error("inds has " + std::to_string(is.size()) +
                      " rows but boxes has " + std::to_string(raw.size()),
                  "boxes");
    std::vector<cxx::Box> bs(raw.size());
    std::transform(raw.begin(), raw.end(), bs.begin(), to_cxx);
    size_t done = 0;
    // done is handed over by address because run() reads it only after the update has ended. If
    // the index fails partway, the error can then tell how many leading rows were reported as
    // done.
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
    // done is set only after remove_many() returns, so a failure is reported with 0 rows.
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
    // The upper bound fits in 32 bits, so the narrowing keeps the value.
    int32_t q = int32_t(to_int(quant, "quant", 1, 2147483600));
    run("gen__2d_set_init_quant",
        [&](cxx::Index &ix) { ix.set_init_quant(q); });
  }

  void enable_sort(bool on) {
    run("gen__2d_enable_sort",
        [&](cxx::Index &ix) { ix.enable_auto_build(on); });
  }

  py::tuple info() {
    // The record is copied out under the lock and the tuple is built after it, since making Python
    // objects needs the GIL.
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
    // Numbers outside the int32 range of objects are answered here, since the cast below would
    // wrap them: 4294967296 would ask about object 0.
    if (ind < 0 || ind > INT32_MAX)
      return false;
    run("contains", [&](cxx::Index &ix) { in = ix.contains(int32_t(ind)); });
    return in;
  }

  py::object box(py::handle ind) {
    int32_t i = int32_t(to_int(ind, "ind", 0, INT32_MAX));
    std::optional<cxx::Box> b;
    run("box", [&](cxx::Index &ix) { b = ix.box(i); });
    // An empty optional, meaning that the index has no box for the number, becomes None rather
    // than an error.
    return b ? py::object(box_tuple(*b)) : py::object(py::none());
  }

  py::object bounds() {
    std::optional<cxx::Box> b;
    run("bounds", [&](cxx::Index &ix) { b = ix.bounds(); });
    return b ? py::object(box_tuple(*b)) : py::object(py::none());
  }

  py::tuple boxes() {
    std::vector<std::pair<int32_t, cxx::Box>> all;
    // The pairs are copied out under the lock, and the arrays are allocated only afterwards, with
    // the GIL. Row k of the second array is the box of ids[k]; an empty index gives shapes (0,)
    // and (0, 4).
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
    // The lambda fills list_, which belongs to the handle; query() copies it before the index lock
    // is released.
    return query("gen__2d_find",
                 [&](cxx::Index &ix) { ix.find(w, list_, sort, exact); });
  }

  py::array_t<int32_t> pick(py::handle x, py::handle y, bool sort, bool exact) {
    // Coordinates beyond 32 bits are held at the bound, not refused. The second name ends in an
    // underscore because py is the pybind11 namespace here.
    int32_t px = to_coord(x, "x"), py_ = to_coord(y, "y");
    return query("gen__2d_find_exact_p",
                 [&](cxx::Index &ix) { ix.pick(px, py_, list_, sort, exact); });
  }

  py::tuple locate(py::handle window, bool sort, bool exact) {
    cxx::Window w = to_window(window, "window");
    int32_t nearest = -1;
    // A statement of its own, so that nearest has been written before the tuple reads it. As
    // arguments of one call, the two could be evaluated in either order.
    py::array_t<int32_t> hits = query("gen__2d_locate", [&](cxx::Index &ix) {
      nearest = ix.locate(w, list_, sort, exact);
    });
    return py::make_tuple(hits, nearest);
  }

  py::tuple find_many(const py::array_t<int64_t> &windows, bool sort,
                      bool exact) {
    std::vector<cxx::Window> ws = to_windows(windows, "windows");
    // Both vectors live on the heap so that to_numpy() can give them to NumPy without copying. The
    // hits of window i are those from offsets[i] up to, but not including, offsets[i + 1].
    auto offsets = std::make_unique<std::vector<int64_t>>();
    auto hits = std::make_unique<std::vector<int32_t>>();
    run("gen__2d_find", [&](cxx::Index &ix) {
      // Worked out inside run() because the decision depends on ix.size(), which must be read
      // under the lock. The sort behind it then runs without the GIL too.
      std::vector<uint32_t> order = answer_order(ws, ix.size());
      cxx::FoundMany f;
      if (order.empty()) {
        f = ix.find_many(ws, sort, exact);
      } else {
        // taken holds the windows in the order of answering. With order {2, 0, 1} it is ws[2],
        // ws[0], ws[1]; the first answer belongs to window 2, and in_given_order() moves it back
        // there.
        std::vector<cxx::Window> taken(ws.size());
        for (size_t k = 0; k < ws.size(); k++)
          taken[k] = ws[order[k]];
        f = in_given_order(ix.find_many(taken, sort, exact), order);
      }
      *offsets = std::move(f.offsets);
      *hits = std::move(f.ids);
    });
    return py::make_tuple(to_numpy(std::move(offsets)),
                          to_numpy(std::move(hits)));
  }

  // --- the coordinate layer: keys, boxes as given, predicates, metrics ---

  py::tuple config() {
    // The frame is read under the index's lock: a batch may be fitting it.
    std::optional<cxx::Window> f;
    run("config", [&](cxx::Index &ix) { f = ix.frame(); });
    const cxx::Index &ix = *ix_;
    // Stays None when the index reports no frame.
    py::object frame = py::none();
    if (f)
      frame = py::make_tuple(f->x1, f->y1, f->x2, f->y2);
    return py::make_tuple(core::name(ix.coords()), core::name(ix.keys()),
                          frame);
  }

  void put_many(const py::array_t<int64_t> &keys,
                const py::array_t<double> &boxes) {
    if (keys.ndim() != 1)
      value_error("keys must have shape (n,)", "keys");
    // The last argument asks for the rules for boxes of this index's coordinate kind, which differ
    // from those for windows.
    std::vector<cxx::Window> bs = to_rects(boxes, "boxes", true);
    if (size_t(keys.shape(0)) != bs.size())
      value_error("keys has " + std::to_string(keys.shape(0)) +
                      " rows but boxes has " + std::to_string(bs.size()),
                  "boxes");
    // The pointer range covers the right elements only if the array is contiguous. The binding
    // sees to that by converting to a C-ordered int64 array before this method is called.
    std::vector<cxx::Key> ks(keys.data(), keys.data() + keys.shape(0));
    check_keys(ks, "keys");
    size_t done = 0;
    // As in update_many(), the checks on keys and boxes are finished by now, and done carries the
    // progress of a failed batch into the error.
    run(
        "gen__2d_update",
        [&](cxx::Index &ix) {
          ix.update_many(ks.data(), bs.data(), ks.size(), &done);
        },
        &done);
  }

  void remove_keys(const py::array_t<int64_t> &keys) {
    if (keys.ndim() != 1)
      value_error("keys must have shape (n,)", "keys");
    std::vector<cxx::Key> ks(keys.data(), keys.data() + keys.shape(0));
    check_keys(ks, "keys");
    size_t done = 0;
    // The removal reports no progress of its own, so done goes from 0 to the full count only on
    // success.
    run(
        "gen__2d_remove",
        [&](cxx::Index &ix) {
          ix.remove_many(ks.data(), ks.size());
          done = ks.size();
        },
        &done);
  }

  bool contains_key(int64_t key) {
    bool in = false;
    run("contains", [&](cxx::Index &ix) { in = ix.contains(key); });
    return in;
  }

  py::object rect(int64_t key) {
    std::optional<cxx::Window> r;
    run("box", [&](cxx::Index &ix) { r = ix.rect(key); });
    return r ? rect_tuple(*r) : py::object(py::none());
  }

  py::object extent() {
    std::optional<cxx::Window> r;
    run("bounds", [&](cxx::Index &ix) { r = ix.extent(); });
    return r ? rect_tuple(*r) : py::object(py::none());
  }

  py::tuple items() {
    std::vector<std::pair<cxx::Key, cxx::Window>> all;
    run("boxes", [&](cxx::Index &ix) { all = ix.items(); });
    std::vector<int64_t> ks(all.size());
    py::array_t<double> bs({py::ssize_t(all.size()), py::ssize_t(4)});
    auto b = bs.mutable_unchecked<2>();
    for (size_t k = 0; k < all.size(); k++) {
      const cxx::Window &w = all[k].second;
      py::ssize_t r = py::ssize_t(k);
      ks[k] = all[k].first;
      b(r, 0) = w.x1, b(r, 1) = w.y1, b(r, 2) = w.x2, b(r, 3) = w.y2;
    }
    // The key array is int32 for a dense index and int64 otherwise, while the boxes are always
    // float64, so coordinates of any kind fit one array type.
    return py::make_tuple(keys_array(ks), bs);
  }

  py::array find_keys(py::handle window, int predicate, bool sort) {
    const cxx::Window w = to_rect(window, "window", false);
    std::vector<int64_t> out;
    run("gen__2d_find", [&](cxx::Index &ix) {
      // The number is cast to the enum without a check, so the caller has to pass one that stands
      // for a Predicate. The metric of the nearest methods is handled the same way.
      out = ix.find(w, cxx::Predicate(predicate), sort);
    });
    return keys_array(out);
  }

  py::tuple find_many_keys(const py::array_t<double> &windows, int predicate,
                           bool sort, bool pairs) {
    std::vector<cxx::Window> ws = to_rects(windows, "windows", false);
    cxx::FoundKeys f;
    run("gen__2d_find", [&](cxx::Index &ix) {
      f = ix.find_many(ws, cxx::Predicate(predicate), sort);
    });
    if (!pairs)
      return py::make_tuple(copy_array(f.offsets), keys_array(f.keys));
    // Row 0 holds window numbers and row 1 the matching keys, one column for each hit. Offsets {0,
    // 2, 2, 3} with keys {7, 9, 4} give the rows 0, 0, 2 and 7, 9, 4; window 1 has no hit and so
    // no column. Keys are int64 here, even for a dense index.
    py::array_t<int64_t> p({py::ssize_t(2), py::ssize_t(f.keys.size())});
    auto m = p.mutable_unchecked<2>();
    // Written as i + 1 < size because size - 1 would wrap around to a huge number if offsets were
    // empty.
    for (size_t i = 0; i + 1 < f.offsets.size(); i++)
      for (int64_t j = f.offsets[i]; j < f.offsets[i + 1]; j++) {
        m(0, py::ssize_t(j)) = int64_t(i);
        m(1, py::ssize_t(j)) = f.keys[size_t(j)];
      }
    return py::make_tuple(p);
  }

  py::tuple nearest_keys(py::handle target, py::handle k_arg, int metric,
                         double max_distance) {
    // Here the target may also be a point (x, y), which to_rect() turns into a window with equal
    // corners.
    const cxx::Window t = to_rect(target, "target", true);
    const size_t k = size_t(to_int(k_arg, "k", 0, INT32_MAX));
    std::vector<cxx::Neighbour> n;
    run("gen__2d_find", [&](cxx::Index &ix) {
      n = ix.nearest(t, k, cxx::Metric(metric), max_distance);
    });
    // The neighbours are split into two parallel arrays, so entry i of the distances belongs to
    // entry i of the keys.
    std::vector<int64_t> ks(n.size());
    std::vector<double> ds(n.size());
    for (size_t i = 0; i < n.size(); i++)
      ks[i] = n[i].id, ds[i] = n[i].distance;
    return py::make_tuple(keys_array(ks), copy_array(ds));
  }

  py::tuple nearest_many_keys(const py::array_t<double> &targets,
                              py::handle k_arg, int metric,
                              double max_distance) {
    // A batch has four columns in each row, so a point has to be given as x, y, x, y; a two-column
    // array is refused.
    std::vector<cxx::Window> ts = to_rects(targets, "targets", false);
    const size_t k = size_t(to_int(k_arg, "k", 0, INT32_MAX));
    cxx::NearestMany f;
    run("gen__2d_find", [&](cxx::Index &ix) {
      f = ix.nearest_many(ts, k, cxx::Metric(metric), max_distance);
    });
    return py::make_tuple(copy_array(f.offsets), keys_array(f.keys),
                          copy_array(f.distances));
  }

  py::bytes to_bytes() {
    std::vector<std::byte> b;
    run("to_bytes", [&](cxx::Index &ix) { b = ix.to_bytes(); });
    // py::bytes copies the data, so the vector may go when the method returns.
    return py::bytes(reinterpret_cast<const char *>(b.data()), b.size());
  }

  // Index::from_boxes() of keys and boxes of any kind.
  static std::unique_ptr<index_handle>
  from_rows(const py::array_t<int64_t> &keys, const py::array_t<double> &boxes,
            std::optional<std::vector<uint32_t>> groups,
            std::array<int32_t, 4> params, const std::string &coords,
            std::optional<std::array<double, 4>> frame,
            const std::string &key_kind) {
    // An empty index of the kind checks the options and the rows.
    index_handle probe(groups, params, coords, frame, key_kind);
    if (keys.ndim() != 1)
      value_error("ids must have shape (n,)", "ids");
    // The rules for a box depend on the coordinate kind, which the conversion reads from the
    // probe's index.
    std::vector<cxx::Window> bs = probe.to_rects(boxes, "boxes", true);
    if (size_t(keys.shape(0)) != bs.size())
      value_error("ids has " + std::to_string(keys.shape(0)) +
                      " rows but boxes has " + std::to_string(bs.size()),
                  "boxes");
    std::vector<cxx::Key> ks(keys.data(), keys.data() + keys.shape(0));
    probe.check_keys(ks, "ids");
    if (key_kind == "any") {
      // A sorted copy puts equal keys next to each other: {5, 3, 5} becomes {3, 5, 5} and the
      // search stops at 5. ks itself must keep its order, because ks[i] belongs to bs[i].
      std::vector<cxx::Key> sorted(ks);
      std::sort(sorted.begin(), sorted.end());
      auto twice = std::adjacent_find(sorted.begin(), sorted.end());
      if (twice != sorted.end())
        value_error("ids: key " + std::to_string(*twice) + " appears twice",
                    "ids", py::int_(*twice));
    }
    // Taken from the probe, where the names for coords and keys are already parsed, so they need
    // not be interpreted a second time.
    cxx::IndexOptions o = probe.ix_->options();
    call_record rec("gen__2d_create");
    int32_t st = 0;
    std::optional<cxx::Index> ix;
    {
      py::gil_scoped_release nogil;
      // Building the new index adds to the registry, so the lock is exclusive for the whole build,
      // and operations on other indexes wait meanwhile.
      std::unique_lock reg(registry_lock());
      st = status_of([&] { ix.emplace(cxx::Index::from_boxes(ks, bs, o)); });
    }
    rec.finish(st);
    return std::unique_ptr<index_handle>(new index_handle(std::move(*ix)));
  }

  static std::unique_ptr<index_handle> from_bytes(const py::buffer &data) {
    // info holds the buffer view until the method returns. That keeps p valid while the GIL is
    // released below, even if the caller drops its own reference to the data.
    py::buffer_info info = data.request();
    if (info.ndim > 1 || info.itemsize != 1)
      value_error("data must be bytes (a flat buffer of bytes)", "data");
    const auto *p = static_cast<const std::byte *>(info.ptr);
    const size_t n = size_t(info.size);
    // The format's own checks, with their reason, before any index exists.
    core::Saved probe;
    // The decoded result is thrown away; only the reason for a refusal matters here. It can be
    // raised directly because the GIL is still held.
    if (const char *fault = core::decode(p, n, probe))
      value_error(std::string("from_bytes: ") + fault, "data");
    call_record rec("gen__2d_create");
    int32_t st = 0;
    std::optional<cxx::Index> ix;
    std::string why;
    {
      py::gil_scoped_release nogil;
      std::unique_lock reg(registry_lock());
      // Mirrors status_of(), but also keeps the text of the exception, which a bare status would
      // lose.
      try {
        ix.emplace(cxx::Index::from_bytes(p, n));
      } catch (const std::system_error &e) {
        st = e.code().category() == cxx::category() ? e.code().value()
                                                    : GEN_2D_BAD_ARG;
        why = e.what();
      } catch (const std::bad_alloc &) {
        st = GEN_2D_NO_MEMORY;
      }
    }
    // Here the data is at fault, so the caller gets a ValueError with the library's reason instead
    // of a general status error. finish(0) comes first so that the logged lines are still emitted,
    // without raising for the status.
    if (st == GEN_2D_BAD_ARG && !why.empty()) {
      rec.finish(0);
      value_error(why, "data");
    }
    rec.finish(st);
    return std::unique_ptr<index_handle>(new index_handle(std::move(*ix)));
  }

private:
  // Members are initialised in the order of their declaration, and id_ stands before ix_. The
  // number is therefore read while adopted still holds the index; declaring ix_ first would read
  // it from a moved-from object.
  explicit index_handle(cxx::Index &&adopted)
      : open_(true), id_(adopted.id()), ix_(std::move(adopted)) {}

  // The keys of a dense index as int32 (its object numbers), of any other
  // as int64.
  py::array keys_array(const std::vector<int64_t> &ks) const {
    // The narrowing loses nothing, as the keys of a dense index lie in 0..2147483647.
    if (ix_ && ix_->keys() == cxx::Keys::dense) {
      py::array_t<int32_t> out(py::ssize_t(ks.size()));
      int32_t *o = out.mutable_data();
      for (size_t i = 0; i < ks.size(); i++)
        o[i] = int32_t(ks[i]);
      return out;
    }
    return copy_array(ks);
  }

  template <typename T>
  static py::array_t<T> copy_array(const std::vector<T> &v) {
    py::array_t<T> out(py::ssize_t(v.size()));
    if (!v.empty())
      std::memcpy(out.mutable_data(), v.data(), v.size() * sizeof(T));
    return out;
  }

  static py::tuple rect_tuple(const cxx::Window &w) {
    return py::make_tuple(w.x1, w.y1, w.x2, w.y2);
  }

  // Dense keys lie in 0 .. 2^31 - 1; any keys are any int64.
  void check_keys(const std::vector<cxx::Key> &ks, const char *what) const {
    // With keys='any' each int64 is a valid key, so there is nothing to test.
    if (!ix_ || ix_->keys() != cxx::Keys::dense)
      return;
    for (size_t i = 0; i < ks.size(); i++)
      if (ks[i] < 0 || ks[i] > INT32_MAX)
        value_error(std::string(what) + " row " + std::to_string(i) + ": " +
                        std::to_string(ks[i]) +
                        " is outside 0..2147483647 (keys='dense')",
                    what, py::int_(ks[i]));
  }

  // What is wrong with window or box w of row (or -1), or empty.
  std::string rect_fault(const cxx::Window &w, bool box) const {
    const core::Rect r{w.x1, w.y1, w.x2, w.y2};
    // A null result means no fault. Boxes are judged by the coordinate kind of the index, windows
    // by one rule for all kinds; without an index the box rules are those of int16.
    const char *f =
        box ? core::box_fault(ix_ ? ix_->coords() : cxx::Coords::int16, r)
            : core::window_fault(r);
    if (!f)
      return {};
    // The two order faults are recognised by their exact text and reworded with the values. If the
    // library changed that text, its plain reason would be shown instead. Python's repr prints 0.1
    // as 0.1, where std::to_string would give 0.100000. It needs the GIL.
    if (std::string(f) == "x1 > x2")
      return "x1 (" + py::repr(py::float_(w.x1)).cast<std::string>() +
             ") > x2 (" + py::repr(py::float_(w.x2)).cast<std::string>() + ")";
    if (std::string(f) == "y1 > y2")
      return "y1 (" + py::repr(py::float_(w.y1)).cast<std::string>() +
             ") > y2 (" + py::repr(py::float_(w.y2)).cast<std::string>() + ")";
    return f;
  }

  // A window or target of 4 numbers (or, with point, a point of 2), any
  // of them non-integer. Anything else is refused by the integer forms'
  // conversion, with its messages.
  cxx::Window to_rect(py::handle v, const char *what, bool point) const {
    double d[4];
    // Doubles as the verdict: 2 or 4 means that d holds that many numbers, and 0 sends the value
    // to the refusal below.
    Py_ssize_t n = 0;
    // Strings and bytes are sequences as well, and the items of bytes are integers, so b"abcd"
    // would otherwise be read as a window.
    if (!PyUnicode_Check(v.ptr()) && !PyBytes_Check(v.ptr())) {
      PyObject *seq = PySequence_Fast(v.ptr(), "");
      if (!seq)
        PyErr_Clear();
      // Keeps the borrowed items alive during the loop. If seq is null this is an empty object,
      // which is harmless to destroy.
      py::object hold = py::reinterpret_steal<py::object>(seq);
      n = seq ? PySequence_Fast_GET_SIZE(seq) : 0;
      if (n != 4 && !(point && n == 2))
        n = 0;
      for (Py_ssize_t j = 0; j < n; j++) {
        PyObject *item = PySequence_Fast_GET_ITEM(seq, j);
        // Accepts integers, floats and other objects with __float__, such as NumPy scalars. bool
        // is left out because it would count as an integer.
        const bool number = !PyBool_Check(item) &&
                            Py_TYPE(item) != Py_TYPE(Py_True) &&
                            (PyIndex_Check(item) || PyFloat_Check(item) ||
                             PyObject_HasAttrString(item, "__float__"));
        // Arrays have __float__ too, so an item that is itself an array has to be turned away
        // separately.
        if (!number || py::isinstance<py::array>(item)) {
          n = 0;
          break;
        }
        d[j] = PyFloat_AsDouble(item);
        // -1.0 is both a legitimate value and the error mark of PyFloat_AsDouble, so only a
        // pending exception tells them apart. An integer such as 10**400 becomes infinity with its
        // own sign, which keeps it beyond every finite coordinate.
        if (d[j] == -1.0 && PyErr_Occurred()) { // an int beyond a double
          PyErr_Clear();
          d[j] = PyObject_RichCompareBool(item, py::int_(0).ptr(), Py_LT) == 1
                     ? -HUGE_VAL
                     : HUGE_VAL;
        }
      }
    }
    if (n == 0) {
      to_corners(v, what, point); // raises for what it refuses
      // Reached when to_corners() finds nothing to refuse. b"abcd" is such a case: it reads as the
      // integers 97, 98, 99, 100, which are in order.
      type_error(std::string(what) + " must be numbers", what,
                 py::reinterpret_borrow<py::object>(v));
    }
    cxx::Window w = n == 2 ? cxx::Window{d[0], d[1], d[0], d[1]}
                           : cxx::Window{d[0], d[1], d[2], d[3]};
    // Run on points as well as windows. A point has equal corners, so it cannot be out of order,
    // but its values still have to pass the other window rules.
    std::string f = rect_fault(w, false);
    if (!f.empty())
      value_error(std::string(what) + ": " + f, what,
                  py::reinterpret_borrow<py::object>(v));
    return w;
  }

  // Rows of an (n, 4) float64 array as windows (or boxes of this kind).
  std::vector<cxx::Window> to_rects(const py::array_t<double> &a,
                                    const char *what, bool box) const {
    if (a.ndim() != 2 || a.shape(1) != 4)
      value_error(std::string(what) + " must have shape (n, 4)", what);
    // The shape test above must come first, since this accessor checks no bounds. An array of
    // shape (0, 4) gives an empty vector.
    auto r = a.unchecked<2>();
    std::vector<cxx::Window> out;
    out.reserve(size_t(r.shape(0)));
    for (py::ssize_t i = 0; i < r.shape(0); i++) {
      cxx::Window w{r(i, 0), r(i, 1), r(i, 2), r(i, 3)};
      std::string f = rect_fault(w, box);
      if (!f.empty())
        value_error(std::string(what) + " row " + std::to_string(i) + ": " + f,
                    what);
      out.push_back(w);
    }
    return out;
  }

  // A coordinate of a window or point: any integer, held in 32 bits (a
  // value beyond them lies as far off the plane as the bound).
  static int32_t to_coord(py::handle v, const char *what) {
    // The clamp makes the narrowing exact: 3000000000 arrives as 2147483647 instead of wrapping to
    // a negative number.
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
    // Applied only after order_fault() has seen the full 64-bit values; clamping first could make
    // two corners equal and hide that they were swapped.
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
    // Ends the record with success so that waiting lines are emitted, because no library call has
    // failed. Callers must hold the GIL and have left the locked block, since both steps run
    // Python code.
    rec.finish(0);
    value_error("operation on a closed Index");
  }

  // Runs f(index) with the GIL released and this index locked; raises for
  // a non-zero status. rows_done, when given, is reported with a failure.
  template <typename F>
  void run(const char *function, F &&f, const size_t *rows_done = nullptr) {
    // The name only labels the record, and with it the error; it does not choose what runs. That
    // is why plain words such as "size" are passed where no single library function is meant.
    call_record rec(function);
    int32_t st = 0;
    bool was_closed = false;
    {
      py::gil_scoped_release nogil;
      // Shared, so operations on other indexes go on at the same time, while m_ keeps those on
      // this one apart. f runs without the GIL and must not touch Python objects; what it produces
      // goes into variables of the caller.
      std::shared_lock reg(registry_lock());
      std::lock_guard own(m_);
      // Tested under the locks, since close() may have run while this thread was waiting for them.
      if (!open_)
        was_closed = true;
      else
        st = status_of([&] { f(*ix_); });
    }
    if (was_closed)
      closed_error(rec);
    // Read after f has ended, so it holds the final count; -1 says that the call was not a batch.
    rec.finish(st, rows_done ? int64_t(*rows_done) : -1);
  }

  template <typename F>
  py::array_t<int32_t> query(const char *function, F &&f) {
    run(function, [&](cxx::Index &ix) {
      f(ix);
      // Copied while m_ is still held, because another thread may refill list_ as soon as the lock
      // is gone. scratch belongs to this thread, so it can be read after the unlock, and its
      // memory is reused by the next query.
      scratch.assign(list_.begin(), list_.end());
    });
    return copy_to_numpy(scratch);
  }

  // Serialises the operations on this one index, and guards ix_ and list_ with it. It is taken
  // after the registry lock; the opposite order in one place could deadlock with the rest.
  std::mutex m_;
  bool open_ = false; // changed only under the exclusive registry lock
  int32_t id_ = 0;
  std::optional<cxx::Index> ix_;
  // Reused by find(), pick() and locate() to collect hits; its content is meaningful only inside
  // the locked part of query().
  cxx::ResultList list_;
};

std::vector<uint32_t> fit(const py::array_t<int64_t> &boxes, size_t max_groups,
                          double group_cost) {
  std::vector<box16> raw = to_boxes(boxes, "boxes");
  std::vector<cxx::Box> bs(raw.size());
  std::transform(raw.begin(), raw.end(), bs.begin(), to_cxx);
  // From here on only C++ vectors are used. No index is involved, so no lock is taken either. The
  // GIL comes back when the function returns, before the result is converted to a Python list.
  py::gil_scoped_release nogil;
  return cxx::fit_size_groups(bs, max_groups, group_cost);
}

} // namespace

// Methods that take whole arrays are bound through lambdas whose parameter types ask for C order
// and conversion to the element type. The methods themselves accept any py::array_t, and some read
// it through a plain pointer, so binding them directly would let strided arrays in. The defaults
// for coords, frame and keys make an index of int16 boxes with dense keys.
void bind_index(py::module_ &m) {
  using array_i64 =
      py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
  using array_f64 =
      py::array_t<double, py::array::c_style | py::array::forcecast>;
  py::class_<index_handle>(
      m, "Index", "One box index of the library (see videzurariv.Index).")
      .def(
          py::init<std::optional<std::vector<uint32_t>>, std::array<int32_t, 4>,
                   const std::string &, std::optional<std::array<double, 4>>,
                   const std::string &>(),
          py::arg("groups"), py::arg("params"), py::arg("coords") = "int16",
          py::arg("frame") = py::none(), py::arg("keys") = "dense")
      .def("config", &index_handle::config)
      .def(
          "put_many",
          [](index_handle &h, const array_i64 &keys, const array_f64 &boxes) {
            h.put_many(keys, boxes);
          },
          py::arg("keys"), py::arg("boxes"))
      .def(
          "remove_keys",
          [](index_handle &h, const array_i64 &keys) { h.remove_keys(keys); },
          py::arg("keys"))
      .def("contains_key", &index_handle::contains_key, py::arg("key"))
      .def("rect", &index_handle::rect, py::arg("key"))
      .def("extent", &index_handle::extent)
      .def("items", &index_handle::items)
      .def("find_keys", &index_handle::find_keys, py::arg("window"),
           py::arg("predicate"), py::arg("sort"))
      .def(
          "find_many_keys",
          [](index_handle &h, const array_f64 &windows, int predicate,
             bool sort, bool pairs) {
            return h.find_many_keys(windows, predicate, sort, pairs);
          },
          py::arg("windows"), py::arg("predicate"), py::arg("sort"),
          py::arg("pairs"))
      .def("nearest_keys", &index_handle::nearest_keys, py::arg("target"),
           py::arg("k"), py::arg("metric"), py::arg("max_distance"))
      .def(
          "nearest_many_keys",
          [](index_handle &h, const array_f64 &targets, py::handle k,
             int metric, double max_distance) {
            return h.nearest_many_keys(targets, k, metric, max_distance);
          },
          py::arg("targets"), py::arg("k"), py::arg("metric"),
          py::arg("max_distance"))
      .def("to_bytes", &index_handle::to_bytes)
      .def_static("from_bytes", &index_handle::from_bytes, py::arg("data"))
      .def_static(
          "from_rows",
          [](const array_i64 &keys, const array_f64 &boxes,
             std::optional<std::vector<uint32_t>> groups,
             std::array<int32_t, 4> params, const std::string &coords,
             std::optional<std::array<double, 4>> frame,
             const std::string &key_kind) {
            return index_handle::from_rows(keys, boxes, std::move(groups),
                                           params, coords, frame, key_kind);
          },
          py::arg("keys"), py::arg("boxes"), py::arg("groups"),
          py::arg("params"), py::arg("coords"), py::arg("frame"),
          py::arg("key_kind"))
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
        // Only three options are returned, in this order. build_thresh is not among them, so the
        // caller has to supply it as the first of the four params that the Index constructor
        // takes.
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
