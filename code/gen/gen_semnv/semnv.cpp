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
// unit back). The state lives in the objects alone; the table
// only maps this process's ids to its handles. A wait that neither obtained
// its objects nor ran out of time owns nothing, so the operation reports it
// and changes nothing.

#include <string.h>

#include <cstdio>

#include "gen/gen_semnv/gen_semnv_int.h"

swmrg_rec swmrg_tab[swmrg_tab_size];
uint8_t swmrg_tab_initialised = 0;

#define SEMNV_FAIL(cond_text, status)                                          \
  GEN_FAIL(GEN_SEMNV_FILE, cond_text, status)
#define SEMNV_PASS_UP(status) GEN_PASS_UP(GEN_SEMNV_FILE, status)

namespace {

// Until the first create initialises the table every record counts as free.
int32_t swmrg_lookup(int32_t i, swmrg_rec **swmrg) {
  if ((uint32_t)i > 999)
    return SEMNV_FAIL("i >= 0 && i < 1000", GEN_SEMNV_BAD);
  *swmrg = &swmrg_tab[i];
  if (!swmrg_tab_initialised || (*swmrg)->id == -1)
    return SEMNV_FAIL("(*swmrg)->id != -1", GEN_SEMNV_BAD);
  return 0;
}

int32_t swmrg_take_slot(swmrg_rec **swmrg) {
  int32_t i = 0;
  while (i < swmrg_tab_size && swmrg_tab[i].id != -1)
    i++;
  if (!(i < 1000))
    return SEMNV_FAIL("i < 1000", GEN_SEMNV_FULL);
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

// A wait that neither obtained its object nor ran out of time owns nothing;
// the platform's error goes to the log before the operation's report.
bool swmrg_wait_done(uint32_t r) {
  return r == kobj_wait_object_0 || r == kobj_wait_abandoned ||
         r == kobj_wait_timeout;
}

// The wait for both objects obtained them: 0 or 1, or 128 or 129 with the
// index of an abandoned mutex.
bool swmrg_wait_both_done(uint32_t r) {
  return r - kobj_wait_object_0 < 2 || r - kobj_wait_abandoned < 2;
}

void swmrg_log_wait_failure(uint32_t r) {
  uint32_t last_error = kobj_last_error();
  gen_svc().log_write_severity(5, " wait_result=%u last_error=%u\n", r,
                               last_error);
}

// Logs a failed object creation and gives the record back.
void swmrg_object_failed(const swmrg_rec *g, const char *message,
                         kobj_handle h) {
  uint32_t last_error = kobj_last_error();
  gen_svc().log_write_severity(5, message, (int)(intptr_t)h, (int)last_error);
  gen__semnv_close(g->id);
}

} // namespace

int32_t gen__semnv_create(const char *name_suffix, int32_t *id_p) {
  if (!gen_ptr_ok(id_p))
    return SEMNV_FAIL("((ullong)(id_p) > 1000)", GEN_SEMNV_BAD);
  if (!gen_ptr_ok(name_suffix))
    return SEMNV_FAIL("((ullong)(name_suffix) > 1000)", GEN_SEMNV_BAD);
  // The suffix must fit the name buffer after the longest prefix.
  if (strnlen(name_suffix, swmrg_max_suffix + 1) > (size_t)swmrg_max_suffix)
    return SEMNV_FAIL("strlen(name_suffix) <= swmrg_max_suffix", GEN_SEMNV_BAD);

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

  char name[swmrg_name_size];
  std::snprintf(name, sizeof name, "SWMRGMutexNoWriter%s", name_suffix);
  g->hMutexNoWriter = kobj_create_mutex(name);
  if (!g->hMutexNoWriter) {
    swmrg_object_failed(g, " hMutexNoWriter=%d last_error=%d\n",
                        g->hMutexNoWriter);
    return SEMNV_PASS_UP(GEN_SEMNV_BAD);
  }
  std::snprintf(name, sizeof name, "SWMRGEventNoReaders%s", name_suffix);
  g->hMutexNoReaders = kobj_create_event(name, true, true);
  if (!g->hMutexNoReaders) {
    swmrg_object_failed(g, " hMutexNoReaders=%d last_error=%d\n",
                        g->hMutexNoReaders);
    return SEMNV_PASS_UP(GEN_SEMNV_BAD);
  }
  std::snprintf(name, sizeof name, "SWMRGSemNumReaders%s", name_suffix);
  g->hSemNumReaders = kobj_create_semaphore(name, 0, 2147483647);
  if (!g->hSemNumReaders) {
    swmrg_object_failed(g, " hSemNumReaders=%d last_error=%d\n",
                        g->hSemNumReaders);
    return SEMNV_PASS_UP(GEN_SEMNV_BAD);
  }
  *id_p = g->id;
  return 0;
}

int32_t gen__semnv_close(int32_t id) {
  swmrg_rec *g = nullptr;
  int32_t status = swmrg_lookup(id, &g);
  if (status)
    return SEMNV_PASS_UP(status);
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
  swmrg_rec *g = nullptr;
  int32_t status = swmrg_lookup(id, &g);
  if (status)
    return SEMNV_PASS_UP(status);
  if (!gen_ptr_ok(result_p))
    return SEMNV_FAIL("((ullong)(result_p) > 1000)", GEN_SEMNV_BAD);
  uint32_t r = kobj_wait(g->hMutexNoWriter, timeout_ms);
  if (!swmrg_wait_done(r)) {
    swmrg_log_wait_failure(r);
    return SEMNV_FAIL("swmrg_wait_done(r)", GEN_SEMNV_BAD);
  }
  if (r != GEN_SEMNV_TIMEOUT) {
    // Owning the mutex: admitted only if no reader (or only the caller's
    // own registration) is present. Readers are never waited for.
    int32_t tolerated = is_reader ? 1 : 0;
    if (swmrg_count_probe(g) > tolerated) {
      kobj_release_mutex(g->hMutexNoWriter);
      r = GEN_SEMNV_TIMEOUT;
    }
  }
  *result_p = r;
  return 0;
}

int32_t gen__semnv_donewriting(int32_t id) {
  swmrg_rec *g = nullptr;
  int32_t status = swmrg_lookup(id, &g);
  if (status)
    return SEMNV_PASS_UP(status);
  kobj_release_mutex(g->hMutexNoWriter);
  return 0;
}

int32_t gen__semnv_wait2read(int32_t id, uint32_t timeout_ms,
                             uint32_t *result_p) {
  swmrg_rec *g = nullptr;
  int32_t status = swmrg_lookup(id, &g);
  if (status)
    return SEMNV_PASS_UP(status);
  if (!gen_ptr_ok(result_p))
    return SEMNV_FAIL("((ullong)(result_p) > 1000)", GEN_SEMNV_BAD);
  uint32_t r = kobj_wait(g->hMutexNoWriter, timeout_ms);
  if (!swmrg_wait_done(r)) {
    swmrg_log_wait_failure(r);
    return SEMNV_FAIL("swmrg_wait_done(r)", GEN_SEMNV_BAD);
  }
  if (r != GEN_SEMNV_TIMEOUT) {
    int32_t previous = -1; // stays -1 if the count is at its maximum
    kobj_release_semaphore(g->hSemNumReaders, 1, &previous);
    if (previous == 0)
      kobj_reset_event(g->hMutexNoReaders);
    kobj_release_mutex(g->hMutexNoWriter);
  }
  *result_p = r;
  return 0;
}

int32_t gen__semnv_donereading(int32_t id) {
  swmrg_rec *g = nullptr;
  int32_t status = swmrg_lookup(id, &g);
  if (status)
    return SEMNV_PASS_UP(status);
  // Takes the mutex and one reader unit in one step.
  uint32_t r =
      kobj_wait_all2(g->hMutexNoWriter, g->hSemNumReaders, kobj_infinite);
  if (!swmrg_wait_both_done(r)) {
    swmrg_log_wait_failure(r);
    return SEMNV_FAIL("swmrg_wait_both_done(r)", GEN_SEMNV_BAD);
  }
  if (swmrg_count_probe(g) == 0)
    kobj_set_event(g->hMutexNoReaders);
  kobj_release_mutex(g->hMutexNoWriter);
  return 0;
}
