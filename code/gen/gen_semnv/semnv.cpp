// SPDX-License-Identifier: MIT
// The cross-process single-writer/multiple-reader guard.
//
// A guard is three named objects shared by every process that uses the same
// suffix: a mutex owned by the writer while it writes (and by every other
// operation for its few steps), a semaphore whose count is the number of
// registered readers, and a manual-reset event set exactly while that count
// is 0. The count changes only while the mutex is owned: wait2read raises it
// under the mutex, donereading lowers it by one wait for both together. So a
// mutex owner reads the count exactly (the count probe: a plain read where
// the object layer can make one, else raising the count and taking the
// unit back), and the layer may change the count with plain stores that
// the mutex orders (its held forms). The state lives in the objects alone; the
// table only maps this process's ids to its handles. A wait that neither
// obtained its objects nor ran out of time owns nothing, so the operation
// reports it and changes nothing.
//
// Any holder can end at any instruction. The layer makes each change of the
// count whole or undoes it for the next owner of the mutex; the event, set
// exactly while the count is 0, is set again from the count by whoever
// obtains a mutex whose owner ended (result 128), before anything else.
// The numbered steps are where a test ends the process or the thread.

#include <string.h>

#include <cstdio>

#include "gen/gen_semnv/gen_semnv_int.h"

swmrg_rec swmrg_tab[swmrg_tab_size];
uint8_t swmrg_tab_initialised = 0;

#define SEMNV_CHECK(cond, status) GEN_CHECK(GEN_SEMNV_FILE, cond, status)
#define SEMNV_PASS_UP(status) GEN_PASS_UP(GEN_SEMNV_FILE, status)

// The id lookup that begins every operation but create: g becomes the
// guard's record, or the operation reports its own position and returns
// the lookup's status.
#define SWMRG_LOOKUP(id, g)                                                    \
  swmrg_rec *g = nullptr;                                                      \
  if (int32_t lookup_status = swmrg_lookup((id), &(g)))                        \
  return SEMNV_PASS_UP(lookup_status)

namespace {

// Until the first create initialises the table every id finds this record,
// which counts as free.
swmrg_rec swmrg_free_rec = {-1, nullptr, nullptr, nullptr};

int32_t swmrg_lookup(int32_t i, swmrg_rec **swmrg) {
  SEMNV_CHECK(i >= 0 && i < 1000, GEN_SEMNV_BAD);
  *swmrg = swmrg_tab_initialised ? &swmrg_tab[i] : &swmrg_free_rec;
  SEMNV_CHECK((*swmrg)->id != -1, GEN_SEMNV_BAD);
  return 0;
}

int32_t swmrg_take_slot(swmrg_rec **swmrg) {
  int32_t i = 0;
  while (i < swmrg_tab_size && swmrg_tab[i].id != -1)
    i++;
  SEMNV_CHECK(i < 1000, GEN_SEMNV_FULL);
  swmrg_tab[i].id = i;
  *swmrg = &swmrg_tab[i];
  return 0;
}

// The number of registered readers; the caller owns the mutex, so no one
// else changes the count meanwhile.
int32_t swmrg_count_probe(const swmrg_rec *g) {
  int32_t count = 0;
  if (!kobj_semaphore_count(g->hSemNumReaders, &count))
    return INT32_MAX; // already at its maximum
  return count;
}

// Readers that ended while registered (their processes are gone) are taken
// back, and the event is set, as their donereading would have, if that
// leaves no reader. Returns the count after. The caller owns the mutex.
int32_t swmrg_reclaim_ended(const swmrg_rec *g, int32_t readers) {
  int32_t taken = 0;
  if (!kobj_semaphore_reclaim(g->hSemNumReaders, &taken) || taken == 0)
    return readers;
  readers = swmrg_count_probe(g);
  if (readers == 0)
    kobj_set_event(g->hMutexNoReaders);
  return readers;
}

// After a wait that obtained an abandoned mutex: its owner may have ended
// between changing the count and the event, so the event is made to say
// again what the count says.
void swmrg_mend_event(const swmrg_rec *g, uint32_t r) {
  if (r != GEN_SEMNV_WAIT_ABANDONED)
    return;
  if (swmrg_count_probe(g) == 0)
    kobj_set_event(g->hMutexNoReaders);
  else
    kobj_reset_event(g->hMutexNoReaders);
}

// A writer that owns the mutex (its wait gave r) found more than tolerated
// readers: it is refused, unless some of them ended. Whether any did costs
// a system call per registering process, so it is asked with the mutex
// given back, and readers and other writers go on meanwhile; only if some
// ended is the mutex taken again (within the same limit) to take them back
// and look again. Returns the writer's result.
uint32_t swmrg_refuse_unless_ended(const swmrg_rec *g, int32_t tolerated,
                                   uint32_t timeout_ms, uint32_t r) {
  kobj_release_mutex(g->hMutexNoWriter);
  bool ended = false;
  if (!kobj_semaphore_ended_holders(g->hSemNumReaders, &ended) || !ended)
    return GEN_SEMNV_TIMEOUT;
  uint32_t again = kobj_wait(g->hMutexNoWriter, timeout_ms);
  if (again != GEN_SEMNV_WAIT_OBJECT && again != GEN_SEMNV_WAIT_ABANDONED)
    return GEN_SEMNV_TIMEOUT;
  swmrg_mend_event(g, again);
  kobj_step(7);
  if (swmrg_reclaim_ended(g, swmrg_count_probe(g)) > tolerated) {
    kobj_release_mutex(g->hMutexNoWriter);
    return GEN_SEMNV_TIMEOUT;
  }
  return again == GEN_SEMNV_WAIT_ABANDONED ? again : r;
}

// A wait that neither obtained its object nor ran out of time owns nothing.
bool swmrg_wait_done(uint32_t r) {
  return r == kobj_wait_object_0 || r == kobj_wait_abandoned ||
         r == kobj_wait_timeout;
}

// The wait for both objects obtained them: 0 or 1, or 128 or 129 with the
// index of an abandoned mutex.
bool swmrg_wait_both_done(uint32_t r) {
  return r - kobj_wait_object_0 < 2 || r - kobj_wait_abandoned < 2;
}

// The result of a failed wait and the platform's error, logged before the
// operation's report of it.
void swmrg_log_wait_failure(uint32_t r) {
  uint32_t last_error = kobj_last_error();
  gen_svc().log_write_severity(5, " wait_result=%u last_error=%u\n", r,
                               last_error);
}

// The guard's three objects, made in this order by create.
struct swmrg_object {
  const char *name_format;
  kobj_handle swmrg_rec::*handle;
  kobj_handle (*make)(const char *name);
  const char *failure_message; // the handle and the last error
};

const swmrg_object swmrg_objects[] = {
    {"SWMRGMutexNoWriter%s", &swmrg_rec::hMutexNoWriter,
     [](const char *name) { return kobj_create_mutex(name); },
     " hMutexNoWriter=%d last_error=%d\n"},
    {"SWMRGEventNoReaders%s", &swmrg_rec::hMutexNoReaders,
     [](const char *name) { return kobj_create_event(name, true, true); },
     " hMutexNoReaders=%d last_error=%d\n"},
    {"SWMRGSemNumReaders%s", &swmrg_rec::hSemNumReaders,
     [](const char *name) {
       return kobj_create_semaphore(name, 0, 2147483647);
     },
     " hSemNumReaders=%d last_error=%d\n"},
};

// Logs a failed object creation and gives the record back.
void swmrg_object_failed(const swmrg_rec *g, const char *message,
                         kobj_handle h) {
  uint32_t last_error = kobj_last_error();
  gen_svc().log_write_severity(5, message, (int)(intptr_t)h, (int)last_error);
  gen__semnv_close(g->id);
}

} // namespace

int32_t gen__semnv_create(const char *name_suffix, int32_t *id_p) {
  SEMNV_CHECK(GEN_PTR_OK(id_p), GEN_SEMNV_BAD);
  SEMNV_CHECK(GEN_PTR_OK(name_suffix), GEN_SEMNV_BAD);
  // The suffix must fit the name buffer after the longest prefix.
  SEMNV_CHECK(strlen(name_suffix) <= swmrg_max_suffix, GEN_SEMNV_BAD);

  // Bound before any object file is opened, so that a report never needs a
  // descriptor that the objects took; without one free, nothing can be
  // reported either.
  if (!gen_svc_bound())
    return GEN_SEMNV_BAD;
  if (!swmrg_tab_initialised) {
    for (int32_t i = 0; i < swmrg_tab_size; i++)
      swmrg_tab[i].id = -1;
    swmrg_tab_initialised = 1;
  }
  swmrg_rec *g = nullptr;
  int32_t status = swmrg_take_slot(&g);
  if (status)
    return SEMNV_PASS_UP(status);
  g->hMutexNoWriter = nullptr;
  g->hMutexNoReaders = nullptr;
  g->hSemNumReaders = nullptr;

  // A failed object ends the create: the later ones are not attempted.
  char name[swmrg_name_size];
  for (const swmrg_object &obj : swmrg_objects) {
    std::snprintf(name, sizeof name, obj.name_format, name_suffix);
    g->*obj.handle = obj.make(name);
    if (!(g->*obj.handle)) {
      swmrg_object_failed(g, obj.failure_message, g->*obj.handle);
      return SEMNV_PASS_UP(GEN_SEMNV_BAD);
    }
  }
  *id_p = g->id;
  return 0;
}

int32_t gen__semnv_close(int32_t id) {
  SWMRG_LOOKUP(id, g);
  if (g->hMutexNoWriter)
    kobj_close(g->hMutexNoWriter);
  if (g->hMutexNoReaders)
    kobj_close(g->hMutexNoReaders);
  if (g->hSemNumReaders)
    kobj_close(g->hSemNumReaders);
  g->id = -1;
  return 0;
}

int32_t gen__semnv_wait2write(int32_t id, uint8_t is_reader,
                              uint32_t timeout_ms, uint32_t *result_p) {
  SWMRG_LOOKUP(id, g);
  SEMNV_CHECK(GEN_PTR_OK(result_p), GEN_SEMNV_BAD);
  uint32_t r = kobj_wait(g->hMutexNoWriter, timeout_ms);
  if (!swmrg_wait_done(r))
    swmrg_log_wait_failure(r);
  SEMNV_CHECK(swmrg_wait_done(r), GEN_SEMNV_BAD);
  if (r != GEN_SEMNV_TIMEOUT) {
    swmrg_mend_event(g, r);
    kobj_step(6);
    // Owning the mutex: admitted only if no reader (or only the caller's
    // own registration) is present. Readers are never waited for.
    int32_t tolerated = is_reader ? 1 : 0;
    if (swmrg_count_probe(g) > tolerated)
      r = swmrg_refuse_unless_ended(g, tolerated, timeout_ms, r);
  }
  *result_p = r;
  return 0;
}

int32_t gen__semnv_donewriting(int32_t id) {
  SWMRG_LOOKUP(id, g);
  kobj_step(8);
  kobj_release_mutex(g->hMutexNoWriter);
  return 0;
}

int32_t gen__semnv_wait2read(int32_t id, uint32_t timeout_ms,
                             uint32_t *result_p) {
  SWMRG_LOOKUP(id, g);
  SEMNV_CHECK(GEN_PTR_OK(result_p), GEN_SEMNV_BAD);
  uint32_t r = kobj_wait(g->hMutexNoWriter, timeout_ms);
  if (!swmrg_wait_done(r))
    swmrg_log_wait_failure(r);
  SEMNV_CHECK(swmrg_wait_done(r), GEN_SEMNV_BAD);
  if (r != GEN_SEMNV_TIMEOUT) {
    swmrg_mend_event(g, r);
    kobj_step(1);
    int32_t previous = -1; // stays -1 if the count is at its maximum
    kobj_release_semaphore_held(g->hSemNumReaders, g->hMutexNoWriter,
                                &previous);
    kobj_step(2);
    if (previous == 0)
      kobj_reset_event(g->hMutexNoReaders);
    kobj_step(3);
    kobj_release_mutex(g->hMutexNoWriter);
  }
  *result_p = r;
  return 0;
}

int32_t gen__semnv_donereading(int32_t id) {
  SWMRG_LOOKUP(id, g);
  // Takes the mutex and one reader unit in one step.
  uint32_t r = kobj_wait_mutex_and_unit(g->hMutexNoWriter, g->hSemNumReaders,
                                        kobj_infinite);
  if (!swmrg_wait_both_done(r))
    swmrg_log_wait_failure(r);
  SEMNV_CHECK(swmrg_wait_both_done(r), GEN_SEMNV_BAD);
  kobj_step(4);
  if (r != kobj_wait_object_0) {
    swmrg_mend_event(g, GEN_SEMNV_WAIT_ABANDONED);
  } else if (swmrg_count_probe(g) == 0) {
    // The last reader: one call sets the event and gives the mutex back,
    // so that both share one fence.
    kobj_set_event_and_release_mutex(g->hMutexNoReaders, g->hMutexNoWriter);
    return 0;
  }
  kobj_step(5);
  kobj_release_mutex(g->hMutexNoWriter);
  return 0;
}
