/*
 * gen_semnv.h - the cross-process single-writer/multiple-reader guard.
 *
 * A guard is three named kernel objects; every process that creates a guard
 * with the same name suffix shares it. Ids are table positions 0..999.
 * Statuses: 0, GEN_SEMNV_BAD (176500: bad argument, an id that names no
 * guard, or a kernel object not created), GEN_SEMNV_FULL (176502: the
 * table of 1000 guards is full). A wait that runs out of time is a success
 * of the call: *result_p then says GEN_SEMNV_TIMEOUT.
 *
 * Wait results written through result_p: 0 admitted, 128 admitted after the
 * previous writer ended without releasing, 258 not admitted.
 * Creates and closes within one process are serialised by the caller.
 */
#ifndef VIDEZURARIV_GEN_SEMNV_H
#define VIDEZURARIV_GEN_SEMNV_H

#include <stdint.h>

#include "videzurariv/gen_export.h"

#define GEN_SEMNV_OK 0
#define GEN_SEMNV_BAD 176500
#define GEN_SEMNV_FULL 176502
#define GEN_SEMNV_MAX_GUARDS 1000

#define GEN_SEMNV_WAIT_OBJECT 0
#define GEN_SEMNV_WAIT_ABANDONED 128
#define GEN_SEMNV_TIMEOUT 258
#define GEN_SEMNV_INFINITE 0xFFFFFFFFu

GEN_EXTERN_C_BEGIN

GEN_API int32_t gen__semnv_create(const char *name_suffix, int32_t *id_p);
GEN_API int32_t gen__semnv_close(int32_t id);
GEN_API int32_t gen__semnv_wait2write(int32_t id, uint8_t is_reader,
                                      uint32_t timeout_ms, uint32_t *result_p);
GEN_API int32_t gen__semnv_donewriting(int32_t id);
GEN_API int32_t gen__semnv_wait2read(int32_t id, uint32_t timeout_ms,
                                     uint32_t *result_p);
GEN_API int32_t gen__semnv_donereading(int32_t id);

GEN_EXTERN_C_END

#endif
