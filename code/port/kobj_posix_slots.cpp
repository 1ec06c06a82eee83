// SPDX-License-Identifier: MIT
// The slots of the POSIX layer's objects: each process that opens an object
// holds one, by an OFD write lock on one byte past obj_size, which the
// kernel drops when the process ends. A mutex's word names its owner's
// slot, a semaphore's ledger counts per slot (kobj_posix_mutex.cpp,
// kobj_posix_semaphore.cpp). A slot is claimed when the object is opened
// (or, in a child made by fork, at its first use), so no wait or release
// scans for one; a claim looks at a bounded number of slots from a shared
// hint, so its cost does not grow with the number of holders.

#include "port/kobj_posix_int.h"

#include <algorithm>
#include <cstring>

#include <errno.h>
#include <fcntl.h>

using namespace kobj_posix;

namespace {

constexpr off_t slot_lock_base = (off_t)obj_size;

// A claim looks at this many slots from the hint before it takes a slot
// never handed out: its cost does not grow with the number of holders.
constexpr uint32_t claim_tries = 64;

// Whether slot i of o is free for us: its lock taken (no live process holds
// it) and nothing an ended process left names it. Keeps the lock if so.
bool try_slot(local_obj *o, uint32_t i) {
  if (!slot_lock(o->fd, i, F_WRLCK))
    return false;
  bool in_use = o->kind == kind_mutex ? mutex_names_slot(o->s, i)
                                      : ledger_names_slot(o->s, i);
  if (!in_use)
    return true;
  slot_lock(o->fd, i, F_UNLCK);
  return false;
}

// A semaphore's ledger entry of slot i is written through the mapping: its
// page is reserved first, so that a full file system fails the claim
// rather than the write (SIGBUS).
bool reserve_entry(local_obj *o, uint32_t i) {
  if (o->kind != kind_semaphore)
    return true;
  off_t at = (off_t)page_size + (off_t)(i * sizeof(int32_t));
  at -= at % (off_t)page_size;
  int e;
  while ((e = posix_fallocate(o->fd, at, (off_t)page_size)) == EINTR) {
  }
  return e == 0;
}

// A slot of those handed out before (t of them), looked for from the
// shared hint on among at most `tries`; -1 if none is free.
int reuse_slot(local_obj *o, uint32_t t, uint32_t tries) {
  auto hint = word(o->s->slot_hint);
  uint32_t from = t ? hint.load() % t : 0;
  for (uint32_t k = 0; k < tries; k++) {
    uint32_t i = (from + k) % t;
    if (try_slot(o, i)) {
      hint.store(i + 1 < t ? i + 1 : 0);
      return (int)i;
    }
  }
  return -1;
}

} // namespace

namespace kobj_posix {

// Claims a slot of o: one of those handed out before, looked for from the
// shared hint on, else the next one never handed out. -1 with every slot
// taken, -2 if its ledger page could not be reserved. Under table_mutex.
int claim_slot_locked(local_obj *o) {
  int slot = o->slot.load(std::memory_order_relaxed);
  if (slot >= 0)
    return slot;
  auto top = word(o->s->slot_top);
  for (;;) {
    uint32_t t = top.load();
    // Every slot handed out: all of them are looked at, once.
    slot = reuse_slot(o, t, t >= ledger_slots ? t : std::min(t, claim_tries));
    if (slot < 0 && t >= ledger_slots)
      return -1;
    if (slot < 0) {
      if (!reserve_entry(o, t))
        return -2;
      // Another may take slot t first, or hold its lock a moment: go again.
      if (top.compare_exchange_strong(t, t + 1) && slot_lock(o->fd, t, F_WRLCK))
        slot = (int)t;
    }
    if (slot >= 0) {
      o->slot.store(slot, std::memory_order_release);
      return slot;
    }
  }
}

bool slot_lock(int fd, size_t slot, short type) {
  return ofd_lock_range(fd, type, false, slot_lock_base + (off_t)slot, 1);
}

int claim_slot(local_obj *o) {
  if (o->fd < 0)
    return -1;
  std::lock_guard<std::mutex> lock(table_mutex);
  int slot = claim_slot_locked(o);
  return slot < 0 ? -1 : slot;
}

bool slot_held(int fd, size_t slot) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = slot_lock_base + (off_t)slot;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
    return true; // unknown: taken as alive
  return fl.l_type != F_UNLCK;
}

} // namespace kobj_posix
