// SPDX-License-Identifier: MIT
/**
 * @file gen_services.h
 * @brief The low-level services of DudIzeVidor: memory, logging, the error
 * signal, timing and the query result list.
 *
 * VidEzuRariv binds the thirteen functions of the first group below by name
 * at the first call of any of them (from the services library found beside
 * its own module first, then by the platform's search); it never links
 * against this library. The file it loads is libDudIzeVidor.so.0 on Linux
 * (the library's run-time name) and lumivant.win64.opt.DudIzeVidor.dll on
 * Windows: a host that brings its own services library provides it under
 * that name. If the library or one of the thirteen cannot be
 * found, the process ends with a message on standard error naming what was
 * missing. The functions of the second group are extras of the stand-in
 * this repository ships, for hosts and tests.
 *
 * Everything here is safe to call from several threads at once.
 *
 * Memory flags: gen__mem_malloc() is called with 0 (contents undefined);
 * gen__mem_calloc() and gen__mem_realloc() with 1, which zeroes every byte
 * they add (realloc: from the old size up to the new one). Every block
 * remembers its size. A failed request returns null and leaves the old block
 * valid. gen__mem_free() takes 0 and a non-null block. Blocks from these
 * functions are only ever resized or released by these functions.
 */
#ifndef DUDIZEVIDOR_GEN_SERVICES_H
#define DUDIZEVIDOR_GEN_SERVICES_H

#include <stdint.h>

/**
 * @def DUDIZEVIDOR_API
 * @brief Marks a function exported by the services library (dllexport
 * while it is built, DUDIZEVIDOR_BUILD; dllimport for its users on Windows;
 * default visibility elsewhere).
 */
#if defined(_WIN32)
#if defined(DUDIZEVIDOR_BUILD)
#define DUDIZEVIDOR_API __declspec(dllexport)
#else
#define DUDIZEVIDOR_API __declspec(dllimport)
#endif
#else
#define DUDIZEVIDOR_API __attribute__((visibility("default")))
#endif

/**
 * @def DUDIZEVIDOR_PRINTF
 * @brief Lets the compiler check a printf-style format: argument f is the
 * format, the variable arguments start at a.
 */
#if defined(__GNUC__)
#define DUDIZEVIDOR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DUDIZEVIDOR_PRINTF(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief The query result list: a growable array of object numbers.
 *
 * It belongs to the caller. A zeroed struct (or one passed through
 * gen__sort_ind_list_init()) is a valid empty list; the box index's queries
 * empty it and append through gen__sort_ind_list_add(), which grows the
 * array with gen__mem_realloc(). Release it with gen__sort_ind_list_free().
 */
typedef struct sort_ind_list {
  int32_t *ind_array; /**< num_ind object numbers (null while empty and
                           never grown) */
  int32_t num_ind;    /**< entries in use */
  int32_t alloc_ind;  /**< capacity of ind_array */
} sort_ind_list;

/** Status of gen__sort_ind_list_add() when memory is not obtained (the box
 * index passes it on as its own 11002). */
#define GEN_SERVICES_NO_MEMORY 11002

/** @name The thirteen functions VidEzuRariv imports
 * @{ */

/**
 * @brief Obtains a block of `bytes` bytes.
 * @param bytes Size; 0 gives a valid block of size 0.
 * @param flag 0: contents undefined.
 * @param file Source file of the request (for the services' bookkeeping).
 * @param line Source line of the request.
 * @return The block, or null when memory is not obtained.
 */
DUDIZEVIDOR_API void *gen__mem_malloc(uint64_t bytes, int32_t flag,
                                      const char *file, int32_t line);
/**
 * @brief Obtains a zeroed block of `count` × `size` bytes.
 * @param count Number of elements.
 * @param size Bytes per element.
 * @param flag 1.
 * @param file Source file of the request.
 * @param line Source line of the request.
 * @return The block, or null when memory is not obtained (also when the
 *   product overflows 64 bits).
 */
DUDIZEVIDOR_API void *gen__mem_calloc(uint64_t count, uint64_t size,
                                      int32_t flag, const char *file,
                                      int32_t line);
/**
 * @brief Resizes a block, keeping its contents up to the smaller size.
 * @param block A block from these functions, or null for a new block.
 * @param bytes New size.
 * @param flag 1: the bytes added beyond the old size read as zero.
 * @param file Source file of the request.
 * @param line Source line of the request.
 * @return The block (possibly moved), or null when memory is not obtained;
 *   `block` is then unchanged and still valid.
 */
DUDIZEVIDOR_API void *gen__mem_realloc(void *block, uint64_t bytes,
                                       int32_t flag, const char *file,
                                       int32_t line);
/**
 * @brief Releases a block.
 * @param block A block from these functions (the stand-in ignores null and
 *   ends the process with a message on a block it did not hand out).
 * @param flag 0.
 * @param file Source file of the call.
 * @param line Source line of the call.
 */
DUDIZEVIDOR_API void gen__mem_free(void *block, int32_t flag, const char *file,
                                   int32_t line);
/**
 * @brief Copies `bytes` bytes from src to dst (the regions may overlap).
 * @param dst Destination.
 * @param src Source.
 * @param bytes Number of bytes; 0 touches nothing.
 */
DUDIZEVIDOR_API void gen__mem_memcpy(void *dst, const void *src,
                                     uint64_t bytes);
/**
 * @brief Writes one log line in a category.
 *
 * The box index and the guard write their failure reports here with the
 * category "INTERNAL". The stand-in delivers each line whole to the sink of
 * gen__log_set_sink(), or to standard error as
 * `DudIzeVidor <category>: <line>`.
 *
 * @param category Category name.
 * @param format printf-style format of the line.
 * @param ... Its arguments.
 */
DUDIZEVIDOR_API void gen__log_write(const char *category, const char *format,
                                    ...) DUDIZEVIDOR_PRINTF(2, 3);
/**
 * @brief Writes one informational log line with a severity.
 *
 * Used for the build timing line (severity 0, while the debug switch
 * "gen_2d" is on) and for a kernel object that could not be created
 * (severity 5). The stand-in writes `DudIzeVidor LOG(<severity>): <line>`.
 *
 * @param severity Severity, 0 or more.
 * @param format printf-style format of the line.
 * @param ... Its arguments.
 */
DUDIZEVIDOR_API void gen__log_write_severity(int32_t severity,
                                             const char *format, ...)
    DUDIZEVIDOR_PRINTF(2, 3);
/**
 * @brief Tells whether the debug switch of a name is on.
 * @param name Switch name ("gen_2d" turns on the build timing).
 * @return 1 when on, otherwise 0.
 */
DUDIZEVIDOR_API uint8_t gen__log_print_debug(const char *name);
/**
 * @brief Logs that a failure was passed up at a source position (one line
 * per level, after the failure's own report).
 * @param file Source file.
 * @param line Source line.
 */
DUDIZEVIDOR_API void gen__log_status_check(const char *file, int32_t line);
/**
 * @brief The audible error signal, given once after each failure report.
 *
 * The stand-in counts it and rings the terminal bell when standard error is
 * a terminal.
 */
DUDIZEVIDOR_API void gen__err_sound(void);
/** @brief Starts the process-wide timer (one timer for all callers). */
DUDIZEVIDOR_API void gen__unix_start_time(void);
/**
 * @brief Microseconds since the last gen__unix_start_time(), saturating at
 * 4294967295.
 * @param elapsed Receives the time (nothing when null).
 */
DUDIZEVIDOR_API void gen__unix_end_time(uint32_t *elapsed);
/**
 * @brief Appends one object number to a result list, growing it when full
 * (to 16 entries first, then doubling).
 * @param ind_list The list.
 * @param ind Object number to append.
 * @retval 0 Appended.
 * @retval GEN_SERVICES_NO_MEMORY Memory was not obtained (or the list holds
 *   INT32_MAX entries); the list is unchanged.
 */
DUDIZEVIDOR_API int32_t gen__sort_ind_list_add(sort_ind_list *ind_list,
                                               int32_t ind);

/** @} */

/** @name Extras of the stand-in, for hosts and tests
 * @{ */

/** @brief Makes a list empty, with no storage (the same as zeroing it).
 * @param ind_list The list; its old storage, if any, is not released. */
DUDIZEVIDOR_API void gen__sort_ind_list_init(sort_ind_list *ind_list);
/** @brief Releases a list's storage and makes it empty again.
 * @param ind_list The list. */
DUDIZEVIDOR_API void gen__sort_ind_list_free(sort_ind_list *ind_list);

/**
 * @brief Makes one allocation request fail, for tests.
 * @param n The n-th request from now on (gen__mem_malloc(),
 *   gen__mem_calloc() or gen__mem_realloc(); 1 = the next one) returns
 *   null, once. 0 switches it off.
 */
DUDIZEVIDOR_API void gen__mem_fail_at(int64_t n);
/** @brief Number of blocks obtained and not yet freed.
 * @return The count, for leak checks. */
DUDIZEVIDOR_API int64_t gen__mem_live_blocks(void);
/** @brief Number of allocation requests made so far (failed ones included).
 * @return The count. */
DUDIZEVIDOR_API int64_t gen__mem_request_count(void);
/** @brief Number of allocation requests for 0 bytes made so far.
 * @return The count. */
DUDIZEVIDOR_API int64_t gen__mem_zero_requests(void);
/** @brief Size of a block obtained from gen__mem_*.
 * @param block The block, or null.
 * @return Its size in bytes; 0 for null. */
DUDIZEVIDOR_API uint64_t gen__mem_block_size(const void *block);

/**
 * @brief A log sink: receives each formatted line.
 * @param ctx The context given to gen__log_set_sink().
 * @param category The category (gen__log_write()), "LOG" for
 *   gen__log_write_severity() or "STATUS" for gen__log_status_check().
 * @param severity The severity; -1 for gen__log_write() and
 *   gen__log_status_check().
 * @param line The formatted line, normally ending in a newline.
 */
typedef void (*gen_log_sink_fn)(void *ctx, const char *category,
                                int32_t severity, const char *line);
/**
 * @brief Sends every log line to fn instead of standard error.
 * @param fn The sink; null restores standard error.
 * @param ctx Passed to every call of fn.
 */
DUDIZEVIDOR_API void gen__log_set_sink(gen_log_sink_fn fn, void *ctx);

/**
 * @brief Switches the debug switch of a name on or off.
 *
 * At first use of the switches, the names listed, comma-separated, in the
 * environment variable DUDIZEVIDOR_DEBUG start switched on (for example
 * `DUDIZEVIDOR_DEBUG=gen_2d`). Up to 64 names can be on at once.
 *
 * @param name Switch name; null does nothing.
 * @param on Non-zero for on.
 */
DUDIZEVIDOR_API void gen__log_set_debug(const char *name, uint8_t on);

/** @brief Number of gen__err_sound() calls so far.
 * @return The count. */
DUDIZEVIDOR_API uint64_t gen__err_sound_count(void);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
