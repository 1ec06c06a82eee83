/*
 * gen_services.h - the low-level services of DudIzeVidor: memory, logging,
 * the error signal, timing and the query result list.
 *
 * VidEzuRariv binds the first thirteen functions below by name at the first
 * call of any of them; it never links against this library. The functions
 * after them are extras of this implementation for hosts and tests.
 * Everything here is safe to call from several threads at once.
 *
 * Memory flags: gen__mem_malloc takes 0 (contents undefined);
 * gen__mem_calloc and gen__mem_realloc take 1, which zeroes every byte they
 * add (realloc: from the old size up to the new one). Every block remembers
 * its size. A failed request returns null and leaves the old block valid.
 * gen__mem_free takes 0 and a non-null block.
 */
#ifndef DUDIZEVIDOR_GEN_SERVICES_H
#define DUDIZEVIDOR_GEN_SERVICES_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(DUDIZEVIDOR_BUILD)
#define DUDIZEVIDOR_API __declspec(dllexport)
#else
#define DUDIZEVIDOR_API __declspec(dllimport)
#endif
#else
#define DUDIZEVIDOR_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define DUDIZEVIDOR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DUDIZEVIDOR_PRINTF(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The query result list. A zeroed struct is a valid empty list. */
typedef struct sort_ind_list {
  int32_t *ind_array; /* num_ind object numbers */
  int32_t num_ind;    /* entries in use */
  int32_t alloc_ind;  /* capacity of ind_array */
} sort_ind_list;

/* Status of gen__sort_ind_list_add when memory is not obtained. */
#define GEN_SERVICES_NO_MEMORY 11002

/* --- The thirteen functions VidEzuRariv imports --- */
DUDIZEVIDOR_API void *gen__mem_malloc(uint64_t bytes, int32_t flag,
                                      const char *file, int32_t line);
DUDIZEVIDOR_API void *gen__mem_calloc(uint64_t count, uint64_t size,
                                      int32_t flag, const char *file,
                                      int32_t line);
DUDIZEVIDOR_API void *gen__mem_realloc(void *block, uint64_t bytes,
                                       int32_t flag, const char *file,
                                       int32_t line);
DUDIZEVIDOR_API void gen__mem_free(void *block, int32_t flag, const char *file,
                                   int32_t line);
DUDIZEVIDOR_API void gen__mem_memcpy(void *dst, const void *src,
                                     uint64_t bytes);
DUDIZEVIDOR_API void gen__log_write(const char *category, const char *format,
                                    ...) DUDIZEVIDOR_PRINTF(2, 3);
DUDIZEVIDOR_API void gen__log_write_severity(int32_t severity,
                                             const char *format, ...)
    DUDIZEVIDOR_PRINTF(2, 3);
DUDIZEVIDOR_API uint8_t gen__log_print_debug(const char *name);
DUDIZEVIDOR_API void gen__log_status_check(const char *file, int32_t line);
DUDIZEVIDOR_API void gen__err_sound(void);
DUDIZEVIDOR_API void gen__unix_start_time(void);
/* Microseconds since the last gen__unix_start_time, saturating at
 * 4294967295. */
DUDIZEVIDOR_API void gen__unix_end_time(uint32_t *elapsed);
/* 0: ind appended. GEN_SERVICES_NO_MEMORY: list unchanged. */
DUDIZEVIDOR_API int32_t gen__sort_ind_list_add(sort_ind_list *ind_list,
                                               int32_t ind);

/* --- Extras for hosts and tests --- */

/* Result list life cycle. free releases the array and zeroes the list. */
DUDIZEVIDOR_API void gen__sort_ind_list_init(sort_ind_list *ind_list);
DUDIZEVIDOR_API void gen__sort_ind_list_free(sort_ind_list *ind_list);

/* Makes the n-th allocation request from now on (malloc, calloc or
 * realloc; 1 = the next one) fail once. 0 switches it off. */
DUDIZEVIDOR_API void gen__mem_fail_at(int64_t n);
/* Number of blocks obtained and not yet freed. */
DUDIZEVIDOR_API int64_t gen__mem_live_blocks(void);
/* Number of allocation requests made so far (failed ones included). */
DUDIZEVIDOR_API int64_t gen__mem_request_count(void);
/* Number of allocation requests for 0 bytes made so far. */
DUDIZEVIDOR_API int64_t gen__mem_zero_requests(void);
/* Size in bytes of a block obtained from gen__mem_*; 0 for null. */
DUDIZEVIDOR_API uint64_t gen__mem_block_size(const void *block);

/* Log sink: each formatted line goes to fn instead of stderr; null restores
 * stderr. Severity is -1 for gen__log_write and gen__log_status_check. */
typedef void (*gen_log_sink_fn)(void *ctx, const char *category,
                                int32_t severity, const char *line);
DUDIZEVIDOR_API void gen__log_set_sink(gen_log_sink_fn fn, void *ctx);

/* Debug switch by name. At first use the names listed, comma-separated, in
 * the environment variable DUDIZEVIDOR_DEBUG start switched on. */
DUDIZEVIDOR_API void gen__log_set_debug(const char *name, uint8_t on);

/* Number of gen__err_sound calls so far. */
DUDIZEVIDOR_API uint64_t gen__err_sound_count(void);

#ifdef __cplusplus
}
#endif

#endif
