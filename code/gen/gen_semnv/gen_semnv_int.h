// SPDX-License-Identifier: MIT
// The guard's record and table, for the guard itself and white-box tests.
#ifndef VIDEZURARIV_GEN_SEMNV_INT_H
#define VIDEZURARIV_GEN_SEMNV_INT_H

#include <stdint.h>

#include "gen/report.h"
#include "port/kobj.h"
#include "videzurariv/gen_semnv.h"

#define GEN_SEMNV_FILE "code/gen/gen_semnv"

// One guard of this process: its handles of the three shared objects.
struct swmrg_rec {
  int32_t id;                 // own table index while in use, -1 while free
  kobj_handle hMutexNoWriter; // owned by the writer while it writes
  // Named like a mutex, but a manual-reset event: set while no reader.
  kobj_handle hMutexNoReaders;
  kobj_handle hSemNumReaders; // count: registered readers, all processes
};

constexpr int32_t swmrg_tab_size = GEN_SEMNV_MAX_GUARDS;

// Object names are formatted into a buffer of this size; the longest prefix
// is "SWMRGEventNoReaders" (19 bytes), so a suffix may have 988 bytes.
constexpr int32_t swmrg_name_size = 1008;
constexpr int32_t swmrg_max_suffix = swmrg_name_size - 19 - 1;

extern swmrg_rec swmrg_tab[swmrg_tab_size];
extern uint8_t swmrg_tab_initialised;

#endif
