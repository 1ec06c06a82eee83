// SPDX-License-Identifier: MIT
// Our box index behind the benchmark's interface, through the public C API
// exactly as a caller uses it.
#include <cstdio>
#include <cstdlib>

#include "batched.h"
#include "dudizevidor/gen_services.h"
#include "videzurariv/gen_2d.h"

namespace bench {

namespace {

// Adapts the gen__2d_* box index to the Index interface that the benchmark drives. prepare copies
// a dataset, build creates an index and fills it, and the private query and move hooks are open to
// the Batched base as a friend. They all work on the one handle in id_, so build has to run before
// any of them. A nonzero status from the library goes to fail, which ends the process with exit
// code 3, so no figure is taken from a failed call.
[[noreturn]] void fail(const char *what, int32_t st) {
  std::fprintf(stderr, "bench: %s returned status %d\n", what, st);
  std::exit(3);
}

class Ours : public Batched<Ours> {
  friend class Batched<Ours>;
  std::string name_;
  std::vector<uint32_t> bounds_; // empty: the default size groups
  std::vector<int32_t> params_;  // empty: the default parameters
  std::vector<Box> boxes_;
  int32_t id_ = 0;
  bool live_ = false;
  sort_ind_list buf{};

  void q_pick(Pt p, sort_ind_list &l) {
    int32_t pt[2] = {GEN_2D_CALLER(p.x), GEN_2D_CALLER(p.y)};
    int32_t st = gen__2d_find_exact_p(id_, pt, 0, &l);
    if (st)
      fail("gen__2d_find_exact_p", st);
  }
  void q_window(const Box &w, sort_ind_list &l) {
    int32_t st = gen__2d_find(id_, w.x1, w.y1, w.x2, w.y2, 0, &l);
    if (st)
      fail("gen__2d_find", st);
  }
  void q_nearest(Pt p, sort_ind_list &l) {
    // The point is passed as both corners, a box of zero size.
    int32_t st = gen__2d_locate(id_, p.x, p.y, p.x, p.y, 0, &l);
    if (st)
      fail("gen__2d_locate", st);
  }
  // The old box is not needed here, because the update names its entry by ind.
  void move(int32_t ind, const Box &, const Box &to) {
    int32_t st = gen__2d_update(id_, to.x1, to.y1, to.x2, to.y2, ind);
    if (st)
      fail("gen__2d_update", st);
  }
  static size_t n_of(const sort_ind_list &l) { return size_t(l.num_ind); }
  static void ids(const sort_ind_list &l, std::vector<int32_t> &out) {
    out.assign(l.ind_array, l.ind_array + l.num_ind);
  }

public:
  Ours(std::string name, std::vector<uint32_t> bounds,
       std::vector<int32_t> params)
      : name_(std::move(name)), bounds_(std::move(bounds)),
        params_(std::move(params)) {}
  ~Ours() override {
    // Deletes the index if one is still live; the result list is separate and freed on its own.
    release();
    gen__sort_ind_list_free(&buf);
  }
  std::string name() const override { return name_; }
  bool exact_nearest() const override { return false; }
  void prepare(const Dataset &ds) override {
    boxes_ = ds.boxes;
    inds_ = ds.inds;
  }
  // n updates on a new index, then one full build.
  void build() override {
    uint32_t id = 0;
    int32_t st = gen__2d_create(
        bounds_.empty() ? nullptr : bounds_.data(), int32_t(bounds_.size()),
        params_.empty() ? nullptr : params_.data(), &id);
    if (st)
      fail("gen__2d_create", st);
    id_ = int32_t(id);
    // Set only once creation has succeeded, so release never deletes a handle that was not
    // obtained.
    live_ = true;
    for (size_t i = 0; i < boxes_.size(); i++) {
      const Box &b = boxes_[i];
      st = gen__2d_update(id_, b.x1, b.y1, b.x2, b.y2, inds_[i]);
      if (st)
        fail("gen__2d_update", st);
    }
    st = gen__2d_sort(id_, 1);
    if (st)
      fail("gen__2d_sort", st);
  }
  void release() override {
    if (live_)
      gen__2d_delete(id_);
    // Cleared so that a second release, such as the destructor's, does nothing.
    live_ = false;
  }
  int32_t id() const { return id_; }
};

} // namespace

std::unique_ptr<Index> make_ours(const std::string &name,
                                 const std::vector<uint32_t> &bounds,
                                 const std::vector<int32_t> &params) {
  return std::make_unique<Ours>(name, bounds, params);
}

// The cast is unchecked: the argument must come from make_ours.
int32_t ours_id(Index &ours) { return static_cast<Ours &>(ours).id(); }

} // namespace bench
