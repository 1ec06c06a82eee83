// SPDX-License-Identifier: MIT
// The sibling services, bound by name at the first call of any of them.
//
// The library never links against the services library: gen_svc() loads it
// (beside this module first, then by its plain name) and resolves the
// thirteen functions once. A missing module or name is fatal: one line on
// stderr naming it, then abort, so nothing ever calls through null. A load
// that fails for want of descriptors or memory is not: the calls then fail
// (memory) or do nothing (reports) until a later call binds the module.
// Built with VIDEZURARIV_STATIC_SERVICES (the WebAssembly module), the
// services are linked in and the table holds their addresses.
#ifndef VIDEZURARIV_PORT_BIND_SERVICES_H
#define VIDEZURARIV_PORT_BIND_SERVICES_H

#include <stdint.h>

#include "dudizevidor/gen_services.h"

// The thirteen entry points, as bound.
struct bound_services {
  void *(*mem_malloc)(uint64_t, int32_t, const char *, int32_t);
  void *(*mem_calloc)(uint64_t, uint64_t, int32_t, const char *, int32_t);
  void *(*mem_realloc)(void *, uint64_t, int32_t, const char *, int32_t);
  void (*mem_free)(void *, int32_t, const char *, int32_t);
  void (*mem_memcpy)(void *, const void *, uint64_t);
  void (*log_write)(const char *, const char *, ...);
  void (*log_write_severity)(int32_t, const char *, ...);
  uint8_t (*log_print_debug)(const char *);
  void (*log_status_check)(const char *, int32_t);
  void (*err_sound)(void);
  void (*unix_start_time)(void);
  void (*unix_end_time)(uint32_t *);
  int32_t (*sort_ind_list_add)(sort_ind_list *, int32_t);
};

// The bound table; binds on the first call (thread-safe).
const bound_services &gen_svc();
// Binds now if not yet bound; false while resources are lacking.
bool gen_svc_bound();

#endif
