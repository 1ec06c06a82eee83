// SPDX-License-Identifier: MIT
// Batch loops shared by every index: the concrete class (Self) supplies
// single queries into a buffer of its own kind, the loops here run them
// without a virtual call per query.
#ifndef VIDEZURARIV_BENCH_BATCHED_H
#define VIDEZURARIV_BENCH_BATCHED_H

#include "indexes.h"

namespace bench {

template <class Self> class Batched : public Index {
  Self &self() { return static_cast<Self &>(*this); }

protected:
  std::vector<int32_t> inds_; // object number by dataset position

public:
  uint64_t picks(const std::vector<Pt> &q) override {
    uint64_t h = 0;
    auto &buf = self().buf;
    for (const Pt &p : q) {
      self().q_pick(p, buf);
      h += self().n_of(buf);
    }
    return h;
  }
  uint64_t windows(const std::vector<Box> &q) override {
    uint64_t h = 0;
    auto &buf = self().buf;
    for (const Box &w : q) {
      self().q_window(w, buf);
      h += self().n_of(buf);
    }
    return h;
  }
  uint64_t nearest(const std::vector<Pt> &q) override {
    uint64_t h = 0;
    auto &buf = self().buf;
    for (const Pt &p : q) {
      self().q_nearest(p, buf);
      h += self().n_of(buf);
    }
    return h;
  }
  void mix(const std::vector<MixOp> &ops, size_t from, size_t to,
           std::vector<Box> &cur, uint64_t *hits) override {
    auto &buf = self().buf;
    for (size_t i = from; i < to; i++) {
      const MixOp &op = ops[i];
      self().move(inds_[op.pos], cur[op.pos], op.to);
      cur[op.pos] = op.to;
      if (op.pick) {
        self().q_pick(op.pt, buf);
        *hits += self().n_of(buf);
      }
    }
  }
  void pick_hits(Pt p, std::vector<int32_t> &out) override {
    self().q_pick(p, self().buf);
    self().ids(self().buf, out);
  }
  void window_hits(const Box &w, std::vector<int32_t> &out) override {
    self().q_window(w, self().buf);
    self().ids(self().buf, out);
  }
  void nearest_hits(Pt p, std::vector<int32_t> &out) override {
    self().q_nearest(p, self().buf);
    self().ids(self().buf, out);
  }
};

} // namespace bench

#endif
