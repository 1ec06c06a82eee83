// SPDX-License-Identifier: MIT
// The one failure-report convention of the library.
//
// A failed check is logged once as "(<condition text>) at <file> <line>"
// followed by the error signal, and its status is returned. A failure passed
// up from an internal call is logged only with the caller's position, and
// the callee's status is returned unchanged.
#ifndef VIDEZURARIV_GEN_REPORT_H
#define VIDEZURARIV_GEN_REPORT_H

#include <stdint.h>

#include "port/bind_services.h"

typedef unsigned long long ullong;

// The pointer rule: a pointer counts as valid only above 1000.
inline bool gen_ptr_ok(const void *p) { return (ullong)(uintptr_t)(p) > 1000; }

inline int32_t gen_report(const char *file, int32_t line, const char *cond,
                          int32_t status) {
  const bound_services &s = gen_svc();
  s.log_write("INTERNAL", "(%s) at %s %d\n", cond, file, line);
  s.err_sound();
  return status;
}

inline int32_t gen_pass_up(const char *file, int32_t line, int32_t status) {
  gen_svc().log_status_check(file, line);
  return status;
}

// Checks. The logged text of a check is its condition as written, taken
// after macro expansion, so the text cannot drift from the test that is
// made. Conditions are spelled as their texts must read (clang-format is
// switched off around any whose spacing it would change). `file` is the
// subsystem's file name as logged.
#define GEN_STRINGIFY_(x) #x
#define GEN_STRINGIFY(x) GEN_STRINGIFY_(x)

// The pointer rule as a condition; its text is "((ullong)(p) > 1000)" with p
// spelled as the argument.
#define GEN_PTR_OK(p) ((ullong)(p) > 1000)

// A block from a zeroing allocation, tested against null; the text is the C
// form "(p) != ((void *)0)". Without outer parentheses, to keep that text:
// use it only as a whole condition.
#define GEN_NOT_NULL(p) (p) != ((void *)0)

// Statement form: when cond is false, reports it and returns status from
// the enclosing function.
#define GEN_CHECK(file, cond, status) GEN_CHECK_AT(file, __LINE__, cond, status)
// The same, reported at a given line (for helpers that report their
// caller's position).
#define GEN_CHECK_AT(file, line, cond, status)                                 \
  do {                                                                         \
    if (!(cond))                                                               \
      return gen_report((file), (line), GEN_STRINGIFY(cond), (status));        \
  } while (0)

// Expression form, for sites that record a status and go on: 0 when cond
// holds, otherwise the status, reported.
#define GEN_CHECKED(file, cond, status)                                        \
  ((cond) ? (int32_t)0                                                         \
          : gen_report((file), __LINE__, GEN_STRINGIFY(cond), (status)))

// A failure with a text of its own (no condition to stringify).
#define GEN_FAIL(file, cond_text, status)                                      \
  gen_report((file), __LINE__, (cond_text), (status))
#define GEN_PASS_UP(file, status) gen_pass_up((file), __LINE__, (status))

#endif
