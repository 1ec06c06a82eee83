// The one failure-report convention of the library.
//
// A failed check is logged once as "(<condition text>) at <file> <line>"
// followed by the error signal, and its status is returned. A failure passed
// up from an internal call is logged only with the caller's position, and
// the callee's status is returned unchanged.
#ifndef VIDEZURARIV_GEN_REPORT_H
#define VIDEZURARIV_GEN_REPORT_H

#include <stdint.h>

#include "port/services.h"

typedef unsigned long long ullong;

// The pointer rule: a pointer counts as valid only above 1000.
inline bool gen_ptr_ok(const void *p) { return (ullong)(uintptr_t)(p) > 1000; }

inline int32_t gen_report(const char *file, int32_t line, const char *cond,
                          int32_t status) {
  const gen_services &s = gen_svc();
  s.log_write("INTERNAL", "(%s) at %s %d\n", cond, file, line);
  s.err_sound();
  return status;
}

inline int32_t gen_pass_up(const char *file, int32_t line, int32_t status) {
  gen_svc().log_status_check(file, line);
  return status;
}

#define GEN_FAIL(file, cond_text, status)                                      \
  gen_report((file), __LINE__, (cond_text), (status))
#define GEN_PASS_UP(file, status) gen_pass_up((file), __LINE__, (status))

#endif
