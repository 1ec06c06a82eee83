// SPDX-License-Identifier: MIT
/**
 * @file gen_semnv.h
 * @brief The cross-process single-writer/multiple-reader guard.
 *
 * @par The model
 * A guard is three named kernel objects: a mutex that the writer owns while
 * it writes (and that every other call owns for a few steps), a semaphore
 * whose count is the number of registered readers, and an event set while
 * that count is 0. Every process that creates a guard with the same name
 * suffix shares those objects, so one writer or any number of readers use a
 * common resource at a time. The state lives in the objects alone: a
 * process's guard id only names its handles of them.
 *
 * @par Use
 *  - A writer calls gen__semnv_wait2write(); unless the result is
 *    #GEN_SEMNV_TIMEOUT it writes and then calls gen__semnv_donewriting() on
 *    the same thread (the mutex belongs to the thread it admitted).
 *  - A reader calls gen__semnv_wait2read(); unless the result is
 *    #GEN_SEMNV_TIMEOUT it reads and then calls gen__semnv_donereading()
 *    exactly once, from any thread.
 *
 * @par What surprises
 *  - The writer never waits for readers. While readers are registered,
 *    gen__semnv_wait2write() answers #GEN_SEMNV_TIMEOUT (258) as soon as it
 *    owns the mutex, whatever its time limit; the caller retries (the C++
 *    interface and `swmr write` do so with a backoff). New readers keep
 *    coming in meanwhile, so a writer can be kept out as long as they do.
 *  - A writer that ended without gen__semnv_donewriting() (its thread or
 *    process ended, or was killed) hands the next waiter the result
 *    #GEN_SEMNV_WAIT_ABANDONED (128): admitted, but the shared data may be
 *    half-written. Not so when that writer was the only process holding
 *    the guard: the objects go with their last holder (on Windows as the
 *    kernel removes them, on Linux at the next create, which starts them
 *    afresh), so the next writer gets 0 and no sign of the abandonment.
 *  - A holder that ends at any point inside any of the calls (killed, or
 *    its thread ended) leaves the guard whole: the next owner of the mutex
 *    undoes a change of the reader count that it left half made, so no
 *    registration is lost or left without an owner.
 *  - A reader that ends without gen__semnv_donereading() (killed while
 *    registered, say): on Linux, once its process has ended, the next
 *    gen__semnv_wait2write() takes its registrations back, as that
 *    process's donereading would have (the event is set if no reader is
 *    left), and is admitted if no live reader remains; a writer retrying
 *    meanwhile (the C++ interface, `swmr write`) gets in at its next try.
 *    The guard records which process registered, never which thread: a
 *    process that ends readers another process registered stops this
 *    until no reader is registered at all, and one that ends such a
 *    reader while it has registrations of its own (the guard cannot tell)
 *    leaves the other's counted as its own. On Windows the kernel's
 *    semaphore keeps the dead reader counted: every writer is refused
 *    until every process that holds the guard's objects has ended and the
 *    objects are gone; the next create then starts afresh.
 *  - gen__semnv_close() gives up this process's handles only: it neither
 *    ends a writing nor unregisters a reader. Finish both first. On Linux
 *    a registration left so stays counted while its process lives: the
 *    objects stay with it, whoever else closes, and no other process's
 *    sweep removes them; once the process ends the next writer takes it
 *    back. On Windows the last CloseHandle removes the objects, and the
 *    registration with them.
 *  - A child made by fork (without exec) keeps its parent's guard ids
 *    usable but nothing of the parent's hold: a writing or registration of
 *    the parent ends with the parent, as if the child did not exist, and
 *    the child's own calls count as its own.
 *  - Two guards on one name in one process (or in a process and the
 *    command it waits for) can wait for each other for ever: a writer is
 *    refused while the same process's reader is registered, and a writer
 *    keeps every other thread's calls out.
 *
 * @par Names and sharing
 * The objects are named "SWMRGMutexNoWriter", "SWMRGEventNoReaders" and
 * "SWMRGSemNumReaders" followed by the suffix. On Linux a suffix may have up
 * to 988 bytes of any value, and the objects are shared by the processes of
 * one user only (files of mode 0600 under /dev/shm, opened only by their
 * owner). The files of a process that ends without closing (killed, say)
 * stay until no process holds them and a process creates a guard (the
 * first create of each process removes every such file of the user; a
 * create of the same name starts it afresh). Up to 1,048,576 processes
 * may hold one guard at once; each takes a slot when it opens the guard,
 * in a time that does not grow with their number until nearly every slot
 * has been handed out (then a create looks at all of them), and one more
 * is refused at create (176500, last error 100).
 *
 * @par The files are the guard
 * The user that owns them can break a guard by touching its files behind
 * the library's back. A file cut short (truncate(1), say) ends every
 * process that holds it with SIGBUS at its next call. A file removed (rm,
 * a clean-up script for /dev/shm, or systemd-logind, which with its
 * default RemoveIPC=yes removes a user's shared memory at the user's last
 * logout, system users apart) splits the guard: a process that opens the
 * name afresh gets new objects and may be admitted as writer while the
 * holders of the old files still write or read. Keep such tools off these
 * names (or set RemoveIPC=no, or keep a session open, for a user whose
 * programs share guards across logins). Where the library can see it, it
 * refuses rather than join: a create that finds a file of the wrong size,
 * or a name whose file is no longer the one this process holds, fails
 * with 176500 and last error 5. On Windows the whole name
 * must stay below MAX_PATH (260)
 * characters, so a suffix of more than about 240 bytes fails there with last
 * error 206, and the objects live in the kernel namespace of the session.
 *
 * @par Statuses
 * #GEN_SEMNV_OK (0); #GEN_SEMNV_BAD (176500) for a bad argument, an id that
 * names no guard, a kernel object not created or a failed wait;
 * #GEN_SEMNV_FULL (176502) when this process's table of 1000 guards is full.
 * Every failure is reported once through the services log, as
 * `(<condition>) at code/gen/gen_semnv <line>` followed by the error
 * signal (see gen_2d.h for the form). A wait that runs out of time is a
 * success of the call: the wait result says #GEN_SEMNV_TIMEOUT.
 *
 * @par Threads
 * Creates and closes within one process are serialised by the caller, and a
 * guard is not closed while another thread of the process is inside a call
 * on it. The waits and the releases may come from any threads at once; the
 * guard keeps no lock of its own, only the kernel objects. The mutex is
 * recursive: a thread admitted as writer twice calls
 * gen__semnv_donewriting() twice.
 */
#ifndef VIDEZURARIV_GEN_SEMNV_H
#define VIDEZURARIV_GEN_SEMNV_H

#include <stdint.h>

#include "videzurariv/gen_export.h"

/** Success. */
#define GEN_SEMNV_OK 0
/** A bad argument, an id that names no guard, a kernel object not created,
 * or a wait that failed. */
#define GEN_SEMNV_BAD 176500
/** This process's guard table is full. */
#define GEN_SEMNV_FULL 176502
/** Guards one process may have open at a time; ids run from 0 to 999. */
#define GEN_SEMNV_MAX_GUARDS 1000

/** Wait result: admitted (or registered). */
#define GEN_SEMNV_WAIT_OBJECT 0
/** Wait result: admitted (or registered) after the previous writer ended
 * without gen__semnv_donewriting(); the shared data may be half-written. */
#define GEN_SEMNV_WAIT_ABANDONED 128
/** Wait result: not admitted (time limit passed, or a writer refused
 * because readers are registered). */
#define GEN_SEMNV_TIMEOUT 258
/** Time limit that never runs out. */
#define GEN_SEMNV_INFINITE 0xFFFFFFFFu

GEN_EXTERN_C_BEGIN

/**
 * @brief Opens the guard named by a suffix, creating its objects if no
 * process holds them, and hands out an id for this process's handles.
 *
 * Each call takes a new id, also for a suffix already open in this process
 * (the ids then share the same objects). Ids are the lowest free table
 * position, from 0.
 *
 * @param name_suffix A string completing the three object names: up to
 *   988 bytes (and less on Windows, see the file's notes).
 * @param id_p Receives the id, on success only.
 * @retval 0 Open; `*id_p` holds the id.
 * @retval 176500 `id_p` or `name_suffix` fails the pointer rule (a value of
 *   1000 or less), or the suffix is longer than 988 bytes
 *   (`strlen(name_suffix) <= swmrg_max_suffix`); nothing changed. Or a
 *   kernel object could not be created or opened: an informational log line
 *   with severity 5 names the object and the platform's last error (for
 *   example 206 for a name too long on Windows, 4 when no descriptor is
 *   free), the handles obtained so far are closed and nothing is written.
 *   On Linux, 5 says that something the library did not make sits at an
 *   object's name: a file of another user, of a mode other than 0600 or
 *   with a second link, a FIFO, a directory or a symbolic link. It is
 *   refused and left as it is. Any local user can plant such a file in
 *   /dev/shm and so keep another user's guard names from being created;
 *   choose names that others cannot guess where that matters. 5 also
 *   says that an object's file was cut or grown, or that the name no
 *   longer leads to the file this process holds (removed or replaced; see
 *   the file's notes). 100 says that the guard already has as many
 *   holders as it can count (1,048,576), 8 that the shared-memory file
 *   system is full. 1460 says
 *   that another process kept an object locked in its set-up for more
 *   than a second (stopped, or not this library), 995 that a signal
 *   handler ran during that wait (so a signal or a timer bounds it). When
 *   not even the services library can be loaded (no descriptor free),
 *   nothing is logged.
 * @retval 176502 This process already has 1000 guards open.
 */
GEN_API int32_t gen__semnv_create(const char *name_suffix, int32_t *id_p);

/**
 * @brief Closes this process's handles of a guard and frees its id.
 *
 * Neither ends a writing of this process nor unregisters its readers: a
 * registration left here stays counted and keeps writers out while this
 * process lives (on Linux; see the file's notes for Windows). The objects
 * live on while any process holds them or such a registration; the last
 * holder's close removes them. A holder that ends without close leaves
 * them (see the file's notes on Linux).
 *
 * @param id The guard.
 * @retval 0 Closed.
 * @retval 176500 The id is not 0 to 999 (`i >= 0 && i < 1000`) or names no
 *   open guard (`(*swmrg)->id != -1`), a second close included.
 */
GEN_API int32_t gen__semnv_close(int32_t id);

/**
 * @brief Admits the calling thread as the writer, if no reader is
 * registered.
 *
 * Waits at most `timeout_ms` for the mutex, that is, for another writer to
 * finish. Once it owns the mutex it counts the registered readers: more than
 * `is_reader` allows, and it releases the mutex and answers 258 at once; it
 * never waits for readers to leave.
 *
 * @param id The guard.
 * @param is_reader Non-zero when the caller holds a reader registration of
 *   its own on this guard (to write without giving it up): one registered
 *   reader is then tolerated. The guard cannot tell whose registration it
 *   is, so a caller that passes 1 without being registered may write beside
 *   another process's reader.
 * @param timeout_ms Longest wait for the mutex, in milliseconds; 0 tries
 *   once, #GEN_SEMNV_INFINITE waits without limit.
 * @param result_p Receives the wait result: #GEN_SEMNV_WAIT_OBJECT (0, the
 *   thread is the writer), #GEN_SEMNV_WAIT_ABANDONED (128, the writer, after
 *   a writer that ended without releasing) or #GEN_SEMNV_TIMEOUT (258, not
 *   admitted: the time ran out or readers are registered).
 * @retval 0 `*result_p` holds the result (258 included).
 * @retval 176500 The id names no guard or `result_p` fails the pointer rule
 *   (nothing changed); or the wait itself failed (a result other than 0,
 *   128 or 258: an informational line with severity 5 gives the result and
 *   the platform's last error, then the failure report
 *   `(swmrg_wait_done(r))`): nothing changed, no mutex kept, nothing
 *   written through `result_p`.
 */
GEN_API int32_t gen__semnv_wait2write(int32_t id, uint8_t is_reader,
                                      uint32_t timeout_ms, uint32_t *result_p);

/**
 * @brief Ends the writing: releases the mutex.
 *
 * Call it on the thread that was admitted, once per admission. From a thread
 * that is not the writer it changes nothing and still returns 0.
 *
 * @param id The guard.
 * @retval 0 Released (or nothing to release).
 * @retval 176500 The id names no guard.
 */
GEN_API int32_t gen__semnv_donewriting(int32_t id);

/**
 * @brief Registers a reader, once no writer is writing.
 *
 * Waits at most `timeout_ms` for the mutex (that is, for the writer to
 * finish), raises the reader count and releases the mutex again. Readers
 * never wait for each other, and a writer waiting to be admitted does not
 * hold new readers back.
 *
 * @param id The guard.
 * @param timeout_ms Longest wait, in milliseconds; 0 tries once,
 *   #GEN_SEMNV_INFINITE waits without limit.
 * @param result_p Receives the wait result: 0 (registered), 128
 *   (registered, after a writer that ended without releasing: the data may
 *   be half-written) or 258 (not registered: the time ran out).
 * @retval 0 `*result_p` holds the result (258 included).
 * @retval 176500 The id names no guard or `result_p` fails the pointer rule
 *   (nothing changed); or the wait itself failed (a result other than 0,
 *   128 or 258, logged as for gen__semnv_wait2write()): nothing registered,
 *   no mutex kept, nothing written through `result_p`.
 */
GEN_API int32_t gen__semnv_wait2read(int32_t id, uint32_t timeout_ms,
                                     uint32_t *result_p);

/**
 * @brief Ends one reader registration.
 *
 * Takes the mutex and one unit of the reader count together, without time
 * limit, and releases the mutex. Any thread of any process sharing the guard
 * may end a registration. Without a registration to end (the count is 0)
 * the call waits until some reader registers and then ends that one: call it
 * exactly once per successful gen__semnv_wait2read().
 *
 * @param id The guard.
 * @retval 0 One registration ended.
 * @retval 176500 The id names no guard (nothing changed); or the wait
 *   itself failed (logged as for gen__semnv_wait2write(), with the
 *   condition `(swmrg_wait_both_done(r))`): no registration ended, no mutex
 *   kept.
 */
GEN_API int32_t gen__semnv_donereading(int32_t id);

GEN_EXTERN_C_END

#endif
