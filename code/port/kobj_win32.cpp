// SPDX-License-Identifier: MIT
// Named kernel objects on Windows: each call passes straight through to the
// system call of the same meaning. A kobj_handle is the HANDLE itself.

#include "port/kobj.h"

#include <windows.h>

static_assert(sizeof(kobj_handle) == sizeof(HANDLE));
static_assert(kobj_wait_object_0 == WAIT_OBJECT_0);
static_assert(kobj_wait_abandoned == WAIT_ABANDONED_0);
static_assert(kobj_wait_timeout == WAIT_TIMEOUT);
static_assert(kobj_wait_failed == WAIT_FAILED);
static_assert(kobj_infinite == INFINITE);
static_assert(kobj_error_invalid_handle == ERROR_INVALID_HANDLE);

kobj_handle kobj_create_mutex(const char *name) {
  return CreateMutexA(nullptr, FALSE, name);
}

kobj_handle kobj_create_event(const char *name, bool manual_reset,
                              bool initially_set) {
  return CreateEventA(nullptr, manual_reset, initially_set, name);
}

kobj_handle kobj_create_semaphore(const char *name, int32_t initial_count,
                                  int32_t maximum_count) {
  return CreateSemaphoreA(nullptr, initial_count, maximum_count, name);
}

uint32_t kobj_wait(kobj_handle h, uint32_t timeout_ms) {
  return WaitForSingleObject(h, timeout_ms);
}

uint32_t kobj_wait_all2(kobj_handle a, kobj_handle b, uint32_t timeout_ms) {
  HANDLE both[2] = {a, b};
  return WaitForMultipleObjects(2, both, TRUE, timeout_ms);
}

bool kobj_release_mutex(kobj_handle h) { return ReleaseMutex(h) != 0; }

bool kobj_release_semaphore(kobj_handle h, int32_t count, int32_t *previous) {
  LONG prev = 0;
  BOOL ok = ReleaseSemaphore(h, count, &prev);
  if (ok && previous)
    *previous = prev;
  return ok != 0;
}

// A kernel semaphore is always changed atomically: the held forms are the
// plain calls.
bool kobj_release_semaphore_held(kobj_handle h, kobj_handle,
                                 int32_t *previous) {
  return kobj_release_semaphore(h, 1, previous);
}

uint32_t kobj_wait_mutex_and_unit(kobj_handle m, kobj_handle h,
                                  uint32_t timeout_ms) {
  return kobj_wait_all2(m, h, timeout_ms);
}

// Windows offers no documented read of the count: raise it and take the
// unit back, which is exact while the caller keeps every other change out.
bool kobj_semaphore_count(kobj_handle h, int32_t *count) {
  LONG previous = 0;
  if (!ReleaseSemaphore(h, 1, &previous))
    return false;
  WaitForSingleObject(h, INFINITE);
  *count = previous;
  return true;
}

// A kernel semaphore keeps no record of who released its units: a reader
// that ended while registered stays counted.
bool kobj_semaphore_reclaim(kobj_handle, int32_t *taken) {
  *taken = 0;
  return true;
}

bool kobj_semaphore_ended_holders(kobj_handle, bool *any) {
  *any = false;
  return true;
}

bool kobj_set_event(kobj_handle h) { return SetEvent(h) != 0; }

bool kobj_reset_event(kobj_handle h) { return ResetEvent(h) != 0; }

bool kobj_set_event_and_release_mutex(kobj_handle e, kobj_handle m) {
  bool set = SetEvent(e) != 0;
  return ReleaseMutex(m) != 0 && set;
}

bool kobj_close(kobj_handle h) { return CloseHandle(h) != 0; }

uint32_t kobj_last_error() { return GetLastError(); }

#if defined(KOBJ_STEP_HOOK)
void (*kobj_step_hook)(int step) = nullptr;
#endif
