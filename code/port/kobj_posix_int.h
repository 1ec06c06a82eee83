// SPDX-License-Identifier: MIT
// What the parts of the POSIX named-object layer share: the layout of an
// object's shared pages, this process's table of mappings, the last error,
// and the few steps one part takes from another. Nothing here leaves the
// layer; each part owns what its file says.
//
//   kobj_posix_files.cpp      names, files and their locks, the sweep, the
//                             table of mappings, fork, create and close
//   kobj_posix_slots.cpp      each process's slot of an object
//   kobj_posix_mutex.cpp      the mutex word, who owns it, and how an ended
//                             owner is found
//   kobj_posix_event.cpp      the event word
//   kobj_posix_semaphore.cpp  the count, its limit and the reader ledger
//   kobj_posix_wait.cpp       the wait for one object and for two
//   kobj_posix_futex.cpp      futex sleeps and wakes, deadlines: the bottom,
//                             which calls no other part
#ifndef VIDEZURARIV_PORT_KOBJ_POSIX_INT_H
#define VIDEZURARIV_PORT_KOBJ_POSIX_INT_H

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <sys/types.h>
#include <time.h>

#include "port/kobj.h"

namespace kobj_posix {

// Windows error codes reported through kobj_last_error().
constexpr uint32_t error_success = 0;
constexpr uint32_t error_path_not_found = 3;
constexpr uint32_t error_too_many_open_files = 4;
constexpr uint32_t error_access_denied = 5;
constexpr uint32_t error_not_enough_memory = 8;
constexpr uint32_t error_gen_failure = 31;
constexpr uint32_t error_invalid_parameter = 87;
constexpr uint32_t error_already_exists = 183;
constexpr uint32_t error_too_many_semaphores = 100;
constexpr uint32_t error_filename_exced_range = 206;
constexpr uint32_t error_not_owner = 288;
constexpr uint32_t error_too_many_posts = 298;
constexpr uint32_t error_operation_aborted = 995;
constexpr uint32_t error_timeout = 1460;

constexpr size_t page_size = 4096;
// Processes that may hold one object at a time: each holds a slot, and a
// semaphore keeps one ledger entry per slot. The ledger's pages are
// reserved only as slots are first handed out, so a file is as large as the
// slots its busiest moment needed.
constexpr size_t ledger_slots = size_t(1) << 20;
constexpr size_t obj_size = page_size + ledger_slots * sizeof(int32_t);
constexpr size_t max_name = 2047;

enum obj_kind : uint32_t { kind_mutex = 1, kind_event = 2, kind_semaphore = 3 };

// A change of a semaphore's count and ledger made by an owner of the mutex
// that orders them (the held forms): what they were before, recorded
// before the first store and cleared after the last, so that the next owner
// can undo a change its maker did not finish (kobj_posix_semaphore.cpp).
struct sem_journal {
  uint32_t active; // 0, or the change's mark, which names its slot
  int32_t count;
  int32_t net;
};

// The first shared page. Words shared with other processes are plain
// integers accessed through std::atomic_ref, so the page needs no
// construction. The pages after it are the semaphore's ledger.
struct shared_obj {
  uint32_t magic;
  uint32_t kind;
  uint32_t name_len;
  uint32_t ledger_unsure; // semaphores (kobj_posix_semaphore.cpp)
  uint32_t mutex_word;    // kobj_posix_mutex.cpp
  uint32_t event_signalled;
  uint32_t event_manual;
  uint32_t event_waiters;
  int32_t sem_count;
  int32_t sem_maximum;
  uint32_t sem_waiters;
  uint32_t slot_top;  // slots [0, slot_top) were handed out at some time
  uint32_t slot_hint; // where the next claim looks for a free slot first
  sem_journal journal;
  char name[max_name + 1];
};
static_assert(sizeof(shared_obj) <= page_size);

// This process's mapping of one object, shared by all its handles.
struct local_obj {
  local_obj *next;
  dev_t dev;
  ino_t ino;
  int fd; // -1 for an unnamed object
  shared_obj *s;
  uint32_t kind;
  int refs;
  std::atomic<int> slot; // this process's slot, -1 while none
  bool detached;         // closed with units outstanding: kept while it lives
  std::atomic<bool> held_units; // units were released by the held form
  // A mutex's record in this process (kobj_posix_mutex.cpp): the serial of
  // the thread of ours that owns it (0: none), written by that thread only,
  // its recursion, and this process's owner id in the word (0: not yet).
  std::atomic<uint64_t> owner;
  uint32_t depth;
  std::atomic<uint32_t> mutex_id; // every thread of ours finds the same

  char shm_name[NAME_MAX + 2];
};

// What a handle points at: a handle is this record's address.
constexpr uint32_t handle_magic = 0x68646c65;
struct handle_rec {
  uint32_t magic;
  local_obj *o;
};

// Guards the table of mappings and every refs, slot and detached field.
extern std::mutex table_mutex;
local_obj *table_first(); // the table's first mapping, under table_mutex

template <typename T> std::atomic_ref<T> word(T &v) {
  return std::atomic_ref<T>(v);
}

// Sets the last error of this thread; returns it.
uint32_t fail(uint32_t error);

struct deadline {
  uint32_t ms; // as given: 0 polls, kobj_infinite has no limit
  timespec at; // CLOCK_MONOTONIC, when ms is neither
};
constexpr deadline no_wait{0, {0, 0}};

// A test's hook (kobj.h): at each numbered step of a change that must
// survive its maker's end at that point.
inline void step(int n) { kobj_step(n); }

// kobj_posix_files.cpp
local_obj *bad_handle(); // sets error 6; null
// An OFD lock of the bytes [start, start + len) of fd; with wait false it
// fails at once (errno EAGAIN or EACCES) if another open file holds them.
bool ofd_lock_range(int fd, short type, bool wait, off_t start, off_t len);

// kobj_posix_slots.cpp
bool slot_lock(int fd, size_t slot, short type);
// Claims this process's slot of o (own_slot) under table_mutex.
int claim_slot(local_obj *o);
// The same, for a caller that holds table_mutex: -1 with every slot taken,
// -2 if its ledger page could not be reserved.
int claim_slot_locked(local_obj *o);

// The object of a handle (of the kind asked for); null with error 6.
// An object that a child made by fork could not open again has no kind.
inline local_obj *object_of(kobj_handle h) {
  handle_rec *r = static_cast<handle_rec *>(h);
  return r && r->magic == handle_magic && r->o->kind ? r->o : bad_handle();
}
inline local_obj *object_of(kobj_handle h, uint32_t kind) {
  local_obj *o = object_of(h);
  return !o || o->kind == kind ? o : bad_handle();
}

// This process's slot of o, claimed when the object is opened (or, in a
// child made by fork, at its first use): a slot whose lock is free and that
// no ended process left in use (a mutex's word, a semaphore's ledger names
// it); -1 for an unnamed object or with every slot taken.
inline int own_slot(local_obj *o) {
  int slot = o->slot.load(std::memory_order_acquire);
  return slot >= 0 ? slot : claim_slot(o);
}
// Whether another open file holds the slot's lock; takes nothing.
bool slot_held(int fd, size_t slot);

// kobj_posix_mutex.cpp
// Takes the mutex by the deadline; with no time to wait (d.ms == 0) it also
// asks whether an owner in another process ended.
uint32_t mutex_take(local_obj *o, const deadline &d);
// Takes the mutex if its word is free now, without asking after a busy
// owner: a quick first try. kobj_wait_timeout if busy, else as a wait.
uint32_t mutex_try(local_obj *o);
bool mutex_give(local_obj *o); // false if the calling thread is no owner
bool owned_here(const local_obj *o);
// The calling thread's serial: it names the threads of this process that
// took a mutex, from 1, and none is reused while the process lives (0: none
// yet). Initial-exec: each take and give reads it, and the general model
// would call into the loader.
extern __thread uint64_t own_serial __attribute__((tls_model("initial-exec")));
// Whether the calling thread owns the mutex of o.
inline bool owned_by_caller(const local_obj *o) {
  return own_serial != 0 &&
         o->owner.load(std::memory_order_relaxed) == own_serial;
}
// Whether slot stands in the mutex word of s (as its owner's).
bool mutex_names_slot(const shared_obj *s, size_t slot);
void forget_mutex_owners(local_obj *o); // in a child made by fork

// kobj_posix_event.cpp
bool event_try(shared_obj *s);
void event_set(shared_obj *s);

// kobj_posix_semaphore.cpp
// Whether a slot of s holds units of an ended process.
bool ledger_names_slot(shared_obj *s, size_t slot);
uint32_t *sem_word(shared_obj *s);
bool sem_take(local_obj *o);
void sem_give(local_obj *o, int32_t n);
bool holds_units(local_obj *o);
// The held forms (kobj.h): the caller owns the mutex that orders the count.
bool sem_take_held(local_obj *o);
// Undoes a held change that its maker did not finish; the caller owns the
// mutex. True if there was one. The look at the journal's mark is all that
// a change finished by its maker costs.
[[gnu::cold]] bool sem_undo(shared_obj *s, uint32_t mark);
inline bool sem_recover(shared_obj *s) {
  uint32_t mark = word(s->journal.active).load(std::memory_order_acquire);
  return mark && sem_undo(s, mark);
}
// The slots handed out so far: how far a scan of them goes.
uint32_t slots_in_use(const shared_obj *s);

// kobj_posix_futex.cpp
void futex_wake_all(uint32_t *w);
void futex_wake_one(uint32_t *w);
// Sleeps while *w == val; false once the deadline has passed.
bool futex_sleep(uint32_t *w, uint32_t val, const deadline &d);
deadline make_deadline(uint32_t ms);

} // namespace kobj_posix

#endif
