// SPDX-License-Identifier: MIT
#include "support/model.h"

#include <algorithm>
#include <set>

namespace gen2d_model {

// Predicts a query's answer from two things kept per object: its stored box and the boxes of its
// entries. An update stores the box and queues the number, a full build or merge turns queued
// numbers into entries, and answer() looks at both entries and queue. Updates with auto_sort on,
// and the query that switches it on, hand over to driver(), which acts once the queue reaches the
// threshold.
bool overlaps(const Box &b, const Box &w) {
  return b.x1 <= w.x2 && b.x2 >= w.x1 && b.y1 <= w.y2 && b.y2 >= w.y1;
}

bool contains(const Box &outer, const Box &b) {
  return b.x1 >= outer.x1 && b.x2 <= outer.x2 && b.y1 >= outer.y1 &&
         b.y2 <= outer.y2;
}

Stored Model::store(const Box &b, int32_t ind) {
  Object &o = objects_[ind];
  // A box inside the stored one changes nothing: with (0,0,10,10) held, (2,2,5,5) is not queued. A
  // removed object fails the first test, so it is stored and queued anew.
  if (o.present && contains(o.box, b))
    return Stored::contained;
  o.box = b;
  o.present = true;
  o.pending = true;
  return Stored::queued;
}

void Model::enqueue(int32_t ind) { pending_list_.push_back(ind); }

void Model::update(const Box &b, int32_t ind) {
  if (store(b, ind) == Stored::contained)
    return;
  enqueue(ind);
  if (auto_sort_)
    driver();
}

void Model::remove(int32_t ind) {
  auto it = objects_.find(ind);
  // Entries and any place in the queue stay, so storing the number again makes its old entries
  // answer too.
  if (it != objects_.end())
    it->second.present = false;
}

void Model::driver() {
  int64_t n = (int64_t)pending_list_.size();
  if (!sorted_) {
    if (n >= params_.build_thresh)
      full_build();
  } else if (n >= params_.merge_thresh) {
    merge();
  }
}

Model::Build Model::driver_would() const {
  int64_t n = (int64_t)pending_list_.size();
  // The sum mirrors the early return of full_build(): threshold 0, quant 0 and an empty list give
  // none.
  if (!sorted_)
    return n >= params_.build_thresh &&
                   std::max<int32_t>(params_.index_quant, 0) + n > 0
               ? Build::full
               : Build::none;
  return n >= params_.merge_thresh ? Build::merge : Build::none;
}

int32_t Model::takes() const {
  std::set<int32_t> taken;
  for (int32_t ind : pending_list_) {
    const Object &o = objects_.at(ind);
    if (o.present && o.pending)
      taken.insert(ind);
  }
  return (int32_t)taken.size();
}

void Model::sort() {
  if (sorted_)
    merge();
  else
    full_build();
}

void Model::full_build() {
  int64_t quant = std::max<int32_t>(params_.index_quant, 0);
  if (quant + (int64_t)pending_list_.size() == 0)
    return; // nothing to build and no room asked for
  for (auto &[ind, o] : objects_)
    o.entries.clear();
  take_pending();
  sorted_ = true;
  built_ = 1;
}

void Model::merge() {
  take_pending();
  built_++;
}

void Model::take_pending() {
  // A number listed twice gets one entry, because the first visit clears pending.
  for (auto it = pending_list_.rbegin(); it != pending_list_.rend(); ++it) {
    Object &o = objects_[*it];
    if (!o.present || !o.pending)
      continue;
    o.pending = false;
    o.entries.push_back(o.box);
  }
  pending_list_.clear();
}

void Model::clear() {
  objects_.clear();
  pending_list_.clear();
  sorted_ = false;
  auto_sort_ = false; // built is kept
}

void Model::start_query() {
  if (!auto_sort_) {
    auto_sort_ = true;
    driver();
  }
}

std::vector<int32_t> Model::find(const Box &window) {
  start_query();
  return answer(window);
}

std::vector<int32_t> Model::answer(const Box &window) const {
  std::set<int32_t> listed(pending_list_.begin(), pending_list_.end());
  std::vector<int32_t> out;
  for (const auto &[ind, o] : objects_) {
    if (!o.present)
      continue;
    bool hit = std::any_of(o.entries.begin(), o.entries.end(),
                           [&](const Box &e) { return overlaps(e, window); });
    // Entries keep the box as built, so a newer box is found only through the queue. An object
    // moved from (0,0,1,1) to (5,5,6,6) after a build answers at both places.
    if (!hit && overlaps(o.box, window))
      hit = listed.count(ind) != 0;
    if (hit)
      out.push_back(ind);
  }
  return out; // the map iterates in ascending order
}

int32_t Model::num_index() const {
  int64_t n = 0;
  for (const auto &[ind, o] : objects_)
    n += (int64_t)o.entries.size();
  return (int32_t)n;
}

const Object *Model::object(int32_t ind) const {
  auto it = objects_.find(ind);
  return it == objects_.end() ? nullptr : &it->second;
}

} // namespace gen2d_model
