// SPDX-License-Identifier: MIT
// Named kernel objects: the few calls the guard needs, with Win32 meaning.
//
// Two backends implement this interface: kobj_posix_*.cpp (our own layer over
// shared memory) and kobj_win32.cpp (a pass-through to the real calls). The
// guard uses nothing else of the platform.
//
// Semantics every backend gives:
//  - Names are shared by every process of the same user. Creating an
//    existing name opens it (the initial settings are then ignored); a name
//    that exists as another kind of object fails with a null handle and
//    kobj_last_error() == kobj_error_invalid_handle (6). After a create that
//    opened an existing object kobj_last_error() is 183 (already exists),
//    after one that made a new object 0.
//  - An object lives while any process holds a handle to it, also when the
//    holders ended without closing; a holder that ends without closing
//    leaves (POSIX) a file that the next create of any process of the user
//    sweeps away once no process holds it.
//  - Waits return kobj_wait_object_0, kobj_wait_abandoned (a mutex whose
//    owning thread ended) or kobj_wait_timeout; 0 polls, kobj_infinite has no
//    limit. The mutex is recursive for its owning thread.
#ifndef VIDEZURARIV_PORT_KOBJ_H
#define VIDEZURARIV_PORT_KOBJ_H

#include <stdint.h>

typedef void *kobj_handle; // null: not created

// C names, so that a test can put a wrapper in front of a call (the
// linker's --wrap) by its plain name.
extern "C" {

constexpr uint32_t kobj_infinite = 0xFFFFFFFFu;
constexpr uint32_t kobj_wait_object_0 = 0;
constexpr uint32_t kobj_wait_abandoned = 128;
constexpr uint32_t kobj_wait_timeout = 258;
constexpr uint32_t kobj_wait_failed = 0xFFFFFFFFu;
constexpr uint32_t kobj_error_invalid_handle = 6;

kobj_handle kobj_create_mutex(const char *name);
kobj_handle kobj_create_event(const char *name, bool manual_reset,
                              bool initially_set);
kobj_handle kobj_create_semaphore(const char *name, int32_t initial_count,
                                  int32_t maximum_count);

uint32_t kobj_wait(kobj_handle h, uint32_t timeout_ms);
// Waits until both can be taken together; never holds one while blocked on
// the other. Returns as kobj_wait does (128 + the index of an abandoned
// mutex among the two).
uint32_t kobj_wait_all2(kobj_handle a, kobj_handle b, uint32_t timeout_ms);

bool kobj_release_mutex(kobj_handle h);
// Raises the count by count; *previous (if not null) gets the count before.
// Refuses (false, nothing changed) to pass the maximum.
bool kobj_release_semaphore(kobj_handle h, int32_t count, int32_t *previous);
// The semaphore's count, for a caller that keeps every other change of it
// out meanwhile (the guard owns its mutex). The POSIX backend first undoes
// a change of the count that a holder ended in the middle of, so it may
// write. False if it cannot be read: the
// Win32 backend raises the count and takes the unit back, which fails at
// the maximum.
bool kobj_semaphore_count(kobj_handle h, int32_t *count);
// Takes back the units that processes now ended released and did not take
// back (as SEM_UNDO does), and says in *taken how many. For a caller that
// keeps every other change of the count out meanwhile (the guard owns its
// mutex), and exact only if each process takes back its own units: one that
// takes a unit it did not release stops the taking back until the count is
// next 0. The Win32 backend has no such record: *taken is always 0 there.
bool kobj_semaphore_reclaim(kobj_handle h, int32_t *taken);
// Whether kobj_semaphore_reclaim would find units to take back now, asked
// without changing anything and without excluding changes (a hint: the
// answer may be out of date at once). False only for a bad handle; the
// Win32 backend always says none.
bool kobj_semaphore_ended_holders(kobj_handle h, bool *any);
// For a semaphore h whose count every process changes only while owning
// the mutex m, and waits for only together with m, as the guard's is. The
// POSIX backend then changes the count and its ledger with plain loads and
// stores, which m orders, and a waiter counts itself as a sleeper before it
// gives m back, so a releaser that owns m sees it without a fence.
//  kobj_release_semaphore_held: kobj_release_semaphore(h, 1, previous) by an
//    owner of m; the POSIX backend fails with 288 (not owner) for a caller
//    that does not own m (Windows cannot tell).
//  kobj_wait_mutex_and_unit: kobj_wait_all2(m, h, timeout_ms).
// Each held change is whole or not at all, whatever instruction its maker
// ends at: the next owner of m undoes one left half-made. Units this
// process released by the held form and did not take back keep the object
// while this process lives (POSIX), also past its last close: a reader
// that closed its handles is still counted by later processes.
bool kobj_release_semaphore_held(kobj_handle h, kobj_handle m,
                                 int32_t *previous);
uint32_t kobj_wait_mutex_and_unit(kobj_handle m, kobj_handle h,
                                  uint32_t timeout_ms);
bool kobj_set_event(kobj_handle h);
bool kobj_reset_event(kobj_handle h);
// kobj_set_event(e), then kobj_release_mutex(m); true if both succeeded.
// For an owner of m that gives it up: the POSIX backend then sets the event
// with a plain store and looks for its sleepers after the exchange that
// gives m back, which orders the two, so the pair costs one atomic
// read-modify-write instead of two.
bool kobj_set_event_and_release_mutex(kobj_handle e, kobj_handle m);
bool kobj_close(kobj_handle h);

// Error code of the last failed call on this thread (Windows codes).
uint32_t kobj_last_error();

// A seam for tests, compiled into builds without NDEBUG only (the test
// builds): while set, the guard and the layer call it with a number at each
// step of a change that has to survive its maker ending right there, so
// that a test can end the process or the thread at every such step. Null
// in use; never exported from the shared library.
#if !defined(NDEBUG)
#define KOBJ_STEP_HOOK 1
extern void (*kobj_step_hook)(int step);
inline void kobj_step(int step) {
  if (kobj_step_hook)
    kobj_step_hook(step);
}
#else
inline void kobj_step(int) {}
#endif

} // extern "C"

#endif
