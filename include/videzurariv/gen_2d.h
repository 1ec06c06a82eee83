// SPDX-License-Identifier: MIT
/**
 * @file gen_2d.h
 * @brief The 2-D box index: any number of indexes of axis-aligned boxes,
 * window queries and nearest-object queries.
 *
 * @par The model
 * An index maps object numbers (`ind`, chosen by the caller) to one box each.
 * gen__2d_update() stores a box in the box array and appends the object to
 * the *pending list*; a *build* turns the pending objects into *index
 * entries*, one per axis, kept in two arrays (x and y) that are divided into
 * *size groups* by the box's extent on that axis and sorted by low
 * coordinate within each group. The first build of an index is a *full
 * build*; later ones are *merges* that move the existing entries up to make
 * room. Queries search the entries of one axis and then test every pending
 * object directly, so a stored box is found at once, built or not.
 *
 * @par When building happens
 * A new index only queues updates. The first window query on an index
 * (gen__2d_find() and every function built on it, gen__2d_locate()
 * included) switches *immediate building* on; from then on every update that
 * queues an object runs the build driver: a full build once `build_thresh`
 * objects are pending on an index never built, a merge once `merge_thresh`
 * are pending on a built one, nothing otherwise. gen__2d_sort() builds at
 * once; gen__2d_enable_sort() switches immediate building on or off (until
 * the next query switches it on again); gen__2d_clear() switches it off.
 *
 * @par Entries are never removed one by one
 * gen__2d_remove() only marks an object absent: queries skip it, but its
 * entries stay. An object stored again with a box that is not within its
 * stored box gets new entries at the next build and *keeps its older ones*,
 * so a query also reports it where its older boxes meet the window: the
 * result is a superset of the exact answer, each object listed once, and the
 * entries and the query time grow with every move. Measured on a board of
 * 33,361 shapes moved at random by up to 256 units: after 100,000 moves the
 * index held 4.0 entries per object, picks returned 2.5 times the exact
 * hits and ran at 30 to 40 per cent of their rate after a fresh build. The only
 * way to drop stale entries is gen__2d_clear() and storing the current
 * boxes again. Storing a box that lies within the
 * stored box of a present object changes nothing: the stored box stays the
 * larger one.
 *
 * @par Conventions (they hold for every function below)
 *  - Statuses: every function but gen__2d_legal_id() returns #GEN_2D_OK (0),
 *    #GEN_2D_BAD_ARG (11001) for a bad argument or a broken internal
 *    condition, or #GEN_2D_NO_MEMORY (11002) when memory was not obtained.
 *    One exception: a full build that cannot get memory returns
 *    #GEN_2D_BAD_ARG (11001), whether gen__2d_sort() or the build driver
 *    (in an update or a query) made it.
 *  - Every failure is reported once through the services log
 *    (dudizevidor/gen_services.h): gen__log_write() with category
 *    "INTERNAL" and the line `(<condition>) at code/gen/gen_2d <line>`,
 *    where the condition is the failed test as source text (for example
 *    `indx->busy`), then gen__err_sound(). A failure passed up from an inner
 *    step adds one gen__log_status_check() line per level.
 *  - An index is named by an id from gen__2d_create(): registry slot +
 *    #GEN_2D_ID_BASE. The id check (condition
 *    `(((id)-10000) >= 0 && ((id)-10000) < (indx_obj_num))`) tests the range
 *    of slots handed out so far, so the id of a deleted index still passes
 *    it; the functions that need a live index then test `indx->busy`.
 *  - Object numbers `ind` are 0 or more. The box array of an index is
 *    indexed by them directly and grows to the largest number stored plus a
 *    step, so memory follows the largest number, not the count: keep them
 *    dense. A number near INT32_MAX asks for about 10 bytes times the number
 *    (the request is made as asked; beyond INT32_MAX records it is refused
 *    with 11002).
 *  - Coordinates are signed 16-bit. A box is given by its low corner
 *    (x1, y1) and high corner (x2, y2) with x1 <= x2 and y1 <= y2; every
 *    overlap test is closed (touching counts).
 *  - The `_l` and `_p` functions take 32-bit caller coordinates: the index
 *    coordinate is the upper 16 bits taken as signed (#GEN_2D_COORD).
 *  - Pointer rule: every pointer argument is checked, and counts as valid
 *    only when its value is greater than 1000; a smaller value is refused
 *    with 11001 and a condition naming the argument, such as
 *    `((ullong)(box) > 1000)`, before anything changes. (For
 *    gen__2d_create(), null `d_groups` and `params` mean the defaults.)
 *  - Threads: the library starts none and takes no lock; the registry and
 *    every index are plain process-wide data. The rule is:
 *    - Calls naming different ids may run at the same time in different
 *      threads, queries, updates, builds, merges and clears alike. Such a
 *      call reads the registry and changes nothing but the record of its own
 *      id, that index's blocks (arrays and search helpers) and the result
 *      list it is given. gen__2d_legal_id() only reads the registry and may
 *      run beside them too.
 *    - Calls naming the same id never overlap, queries included (a query
 *      writes into its index; on a deleted id it still writes the free
 *      record): the caller serialises them.
 *    - gen__2d_create(), gen__2d_dup(), gen__2d_delete() and
 *      gen__2d_delete2() change the registry (a creation or a copy may move
 *      every record) and run alone: no other call into the box index,
 *      gen__2d_legal_id() included, may overlap any of them.
 *    - A result list is used by one call at a time.
 *    .
 *    The services library is called from every such thread, so it must
 *    allow calls from several threads at once (the DudIzeVidor stand-in
 *    does). Its one timer is shared: while "gen_2d" debugging is on, builds
 *    running at the same time may time each other's work in their timing
 *    lines and `build_time`.
 *  - Result lists (#sort_ind_list, see dudizevidor/gen_services.h) belong to
 *    the caller; a query empties the list (keeping its storage) and appends
 *    to it through gen__sort_ind_list_add().
 *  - Search helpers: an index of 1,024 entries or more also keeps, beside
 *    its arrays, small tables per axis (about three quarters of a byte per
 *    entry: for each block of 16 entries where it starts and how far its
 *    boxes reach, and for each size group where each stretch of low
 *    coordinates begins) that a query reads before the entries: they let
 *    the group search touch few cache lines and the walk skip blocks of
 *    entries that all end below the window; and two bits per object
 *    number (which objects have one entry per axis and are not pending),
 *    so that a query reports such an object without reading its box record
 *    or writing its stamp. The full build, the merge and gen__2d_dup() make
 *    them, updates and removals keep the bits, gen__2d_clear() and
 *    gen__2d_delete() release them. Their memory is requested through the
 *    services after every other request of the same call; when it is not
 *    obtained nothing is reported and queries search without them, with the
 *    same results in the same order. gen__2d_get_info() and
 *    gen__2d_get_alloc_info() do not count them.
 *  - Costs below: n is the number of entries per axis, p the number of
 *    pending objects, B the size of the box array (the largest object number
 *    stored plus the growth step).
 */
#ifndef VIDEZURARIV_GEN_2D_H
#define VIDEZURARIV_GEN_2D_H

#include <stdint.h>

#include "dudizevidor/gen_services.h"
#include "videzurariv/gen_export.h"

/** Success. */
#define GEN_2D_OK 0
/** A bad argument or a broken internal condition; also a full build that
 * could not get memory. */
#define GEN_2D_BAD_ARG 11001
/** Memory was not obtained (a full build reports 11001 instead). */
#define GEN_2D_NO_MEMORY 11002

/** First index id handed out; id = registry slot + GEN_2D_ID_BASE. */
#define GEN_2D_ID_BASE 10000

/** @name The four values of the params argument of gen__2d_create()
 * @{ */
/** Pending count at which the build driver makes the first (full) build of
 * an index that has none (default 200). */
#define GEN_2D_PARAM_BUILD_THRESH 0
/** Pending count at which the build driver merges into a built index
 * (default 200). */
#define GEN_2D_PARAM_MERGE_THRESH 1
/** Growth step of the box array, in records beyond the object number being
 * stored (default 1000); also the first value of the size set by
 * gen__2d_set_init_quant(). */
#define GEN_2D_PARAM_B_QUANT 2
/** Spare entries per axis that a full build leaves for later merges, and
 * the growth step of the pending list while immediate building is on
 * (default 200). */
#define GEN_2D_PARAM_INDEX_QUANT 3
/** Number of values in params. */
#define GEN_2D_NUM_PARAMS 4
/** @} */

/** @name Defaults used when params is null
 * @{ */
/** Default of #GEN_2D_PARAM_BUILD_THRESH. */
#define GEN_2D_DEFAULT_BUILD_THRESH 200
/** Default of #GEN_2D_PARAM_MERGE_THRESH. */
#define GEN_2D_DEFAULT_MERGE_THRESH 200
/** Default of #GEN_2D_PARAM_B_QUANT. */
#define GEN_2D_DEFAULT_B_QUANT 1000
/** Default of #GEN_2D_PARAM_INDEX_QUANT. */
#define GEN_2D_DEFAULT_INDEX_QUANT 200
/** @} */

/** @name Positions of the seven values written by gen__2d_get_info()
 * @{ */
/** Index entries per axis, stale entries included (removed objects and the
 * older boxes of moved ones). */
#define GEN_2D_INFO_NUM_INDEX 0
/** Capacity of each axis array, in entries. */
#define GEN_2D_INFO_ALLOC_INDEX 1
/** Number of size groups. */
#define GEN_2D_INFO_NUM_D_GROUPS 2
/** Entries of the pending list (an object queued twice counts twice). */
#define GEN_2D_INFO_NUM_B_UNSORT 3
/** Capacity of the pending list. */
#define GEN_2D_INFO_ALLOC_B_UNSORT 4
/** Builds since the last full build, that one included (0: never built). */
#define GEN_2D_INFO_BUILT 5
/** Microseconds spent in the build driver, summed while the services debug
 * switch "gen_2d" is on (0 otherwise). */
#define GEN_2D_INFO_BUILD_TIME 6
/** Number of values written by gen__2d_get_info(). */
#define GEN_2D_NUM_INFO 7
/** @} */

/** Index coordinate of a 32-bit caller coordinate: its upper 16 bits, taken
 * as a signed number. */
#define GEN_2D_COORD(v) ((int16_t)((uint32_t)(int32_t)(v) >> 16))
/** The caller coordinate whose index coordinate is c (lower 16 bits zero). */
#define GEN_2D_CALLER(c) ((int32_t)((uint32_t)(uint16_t)(int16_t)(c) << 16))

GEN_EXTERN_C_BEGIN

/* ------------------------------------------------------------------ */
/** @name Registry
 * @{ */

/**
 * @brief Creates an empty index and hands out its id.
 *
 * The new index has no objects, is not built, and queues updates until its
 * first window query (immediate building off). Its slot is the lowest free
 * one of the registry; the registry grows when none is free (to 20, 60,
 * 180, ... records).
 *
 * @param d_groups The size-group table: `num_d_groups` values, each the
 *   largest extent of its group, rising; the last must be exactly 65535
 *   (0xFFFF, compared as a whole 32-bit value) so that every extent has a
 *   group. Each value is used as its low 16 bits, and the same bounds serve
 *   both axes. Only the count and the last value are checked: a bound that
 *   is not above an earlier one leaves its group empty. Null means the
 *   default nine groups 20, 40, 60, 80, 100, 200, 400, 2000, 65535 (and
 *   `num_d_groups` is then ignored).
 * @param num_d_groups Number of values in `d_groups`, 1 or more.
 * @param params Four values, at the positions #GEN_2D_PARAM_BUILD_THRESH,
 *   #GEN_2D_PARAM_MERGE_THRESH, #GEN_2D_PARAM_B_QUANT and
 *   #GEN_2D_PARAM_INDEX_QUANT, taken as they are (not checked); or null for
 *   the defaults 200, 200, 1000, 200.
 * @param id_p Receives the new id, on success only.
 * @retval 0 Created; `*id_p` holds the id.
 * @retval 11001 `id_p`, or a non-null `d_groups` or `params`, fails the
 *   pointer rule (nothing changed); or `num_d_groups` < 1
 *   (`num_d_groups > 0`) or the last bound is not 0xFFFF
 *   (`d_groups[num_d_groups-1] == 0xFFFF`): the slot stays free, and the
 *   next creation gets the id this one would have had.
 * @retval 11002 The registry could not grow (nothing changed), or a group
 *   array was not obtained (the slot stays free).
 *
 * Cost: amortised constant time (the lowest free slot is kept track of),
 * plus two small blocks.
 */
GEN_API int32_t gen__2d_create(const uint32_t *d_groups, int32_t num_d_groups,
                               const int32_t *params, uint32_t *id_p);

/**
 * @brief Deletes an index: releases everything it owns and frees its slot.
 *
 * The slot is reused by a later gen__2d_create() or gen__2d_dup(). The id
 * keeps passing the id check (gen__2d_legal_id() stays 1), so a stale id
 * is not refused by every function: see gen__2d_find().
 *
 * @param id The index.
 * @retval 0 Deleted.
 * @retval 11001 The id is out of range, or the index is already deleted
 *   (`indx->busy`); nothing changed.
 *
 * Cost: constant time (six blocks released).
 */
GEN_API int32_t gen__2d_delete(int32_t id);

/**
 * @brief Deletes the index whose id is in the caller's variable and sets
 * the variable to 0.
 *
 * Reads the id, writes 0 into the variable, then deletes the index when the
 * id is in range. So calling it twice on the same variable is harmless, and
 * a variable that holds 0 is left alone without a report.
 *
 * @param id_p The caller's id variable.
 * @retval 0 Deleted, or the id was out of range (for example 0; nothing
 *   reported).
 * @retval 11001 `id_p` fails the pointer rule (nothing changed), or the id
 *   is in range but its index is already deleted (`indx->busy`; the
 *   variable is 0 all the same).
 */
GEN_API int32_t gen__2d_delete2(uint32_t *id_p);

/**
 * @brief Tells whether an id is in the range of slots handed out so far.
 *
 * This is the id check alone: it is also 1 for a deleted index and for the
 * slot of a failed creation, so it does not tell whether the index is live.
 * Never reports anything.
 *
 * @param id Any value.
 * @return 1 if the id is in range, otherwise 0.
 */
GEN_API int32_t gen__2d_legal_id(int32_t id);

/** @} */

/* ------------------------------------------------------------------ */
/** @name Configuration, clearing, duplication, statistics
 * @{ */

/**
 * @brief Sets the size that gen__2d_clear() gives the box array.
 *
 * The value is rounded up to a multiple of 100 (toward zero for negative
 * values, so -198..0 give 0) and capped at 2147483600. It is the number of
 * box records a clear leaves (0 or less: a clear releases the box array),
 * the growth step of the box array's next growth while it has never been
 * allocated, and the first step of the pending list while immediate
 * building is off. The index starts with `b_quant`.
 *
 * Tests the id range only (no `indx->busy` test): on a deleted index it
 * returns 0 and has no lasting effect.
 *
 * @param id The index.
 * @param quant Number of box records.
 * @retval 0 Set.
 * @retval 11001 The id is out of range; nothing changed.
 */
GEN_API int32_t gen__2d_set_init_quant(int32_t id, int32_t quant);

/**
 * @brief Switches immediate building on or off.
 *
 * On: every update that queues an object runs the build driver (a full
 * build at `build_thresh` pending objects on an index never built, a merge
 * at `merge_thresh` on a built one). Off: updates only queue, and queries
 * test the pending objects one by one. The first window query on an index
 * switches it on, and so does any later query after it was switched off
 * here; gen__2d_clear() switches it off.
 *
 * Tests the id range only (no `indx->busy` test).
 *
 * @param id The index.
 * @param enable Non-zero for on, 0 for off.
 * @retval 0 Set.
 * @retval 11001 The id is out of range; nothing changed.
 */
GEN_API int32_t gen__2d_enable_sort(int32_t id, uint8_t enable);

/**
 * @brief Empties an index, keeping its size groups and parameters.
 *
 * Every object, entry and pending object is dropped, stale entries
 * included: after a long editing session, clearing and storing the current
 * boxes again is the way to make the index exact and fast again. The index
 * is left not built and with immediate building off. The axis arrays keep
 * their blocks (gen__2d_get_info() still shows their capacity), the build
 * count, build time and query stamp stay, the pending list is released,
 * and the box array becomes `init_quant` zeroed records (see
 * gen__2d_set_init_quant(); 0 or less releases it).
 *
 * @param id The index.
 * @retval 0 Cleared.
 * @retval 11001 The id is out of range or the index is deleted
 *   (`indx->busy`); nothing changed.
 * @retval 11002 The box array could not be resized: the entries and the
 *   pending list are already gone, but the box array still holds the old
 *   boxes (gen__2d_locate() still sees them, and storing a box within one of
 *   them changes nothing). Call gen__2d_clear() again.
 *
 * Cost: the blocks released plus O(`init_quant`) to zero the box array.
 */
GEN_API int32_t gen__2d_clear(int32_t id);

/**
 * @brief Copies a live index, in any state, into a new index.
 *
 * The copy is independent: the same boxes, entries, pending objects,
 * parameters, size groups, build state and immediate-building switch, each
 * array with the same capacity (an array of capacity 0 stays unallocated).
 *
 * @param id The index to copy.
 * @param new_id_p Receives the new id. It is written as soon as the new
 *   slot is taken, before the arrays are copied.
 * @retval 0 Copied; `*new_id_p` holds the copy's id.
 * @retval 11001 The id is out of range or `new_id_p` fails the pointer rule
 *   (one condition names both), or the index is deleted (`indx->busy`);
 *   nothing changed.
 * @retval 11002 The registry could not grow (nothing changed, `*new_id_p`
 *   not written), or an array of the copy was not obtained: the copy is
 *   deleted again, and `*new_id_p` then holds the id of that deleted
 *   index; do not use it.
 *
 * Cost: O(size of the index), one block per array.
 */
GEN_API int32_t gen__2d_dup(int32_t id, uint32_t *new_id_p);

/**
 * @brief Writes seven counts of an index.
 *
 * The counts are those of the index records the library defines; the
 * private search helpers that the index keeps beside its arrays are not
 * counted.
 *
 * @param id The index.
 * @param info_p Receives #GEN_2D_NUM_INFO values at the positions
 *   #GEN_2D_INFO_NUM_INDEX to #GEN_2D_INFO_BUILD_TIME.
 * @retval 0 Written.
 * @retval 11001 The id is out of range, the index is deleted
 *   (`indx->busy`) or `info_p` fails the pointer rule; nothing written.
 *
 * Cost: constant time.
 */
GEN_API int32_t gen__2d_get_info(int32_t id, uint32_t *info_p);

/**
 * @brief Writes the bytes an index holds and uses, by a formula over its
 * counts.
 *
 * Held: 128 for the record, 32 per entry of capacity (16 per axis), 10 per
 * box record, 48 per size group (24 per axis) and 20 per pending entry of
 * capacity. Used: the same with the entries and pending entries in use.
 * Each sum saturates at 4294967295. These are not the sizes of the blocks
 * as the memory services see them, and the private search helpers that the
 * index keeps beside its arrays are not included.
 *
 * @param id The index.
 * @param mem_alloc_p Receives the bytes held.
 * @param mem_used_p Receives the bytes in use.
 * @retval 0 Written.
 * @retval 11001 A pointer fails the pointer rule (nothing written; one
 *   condition names both), or the id is out of range or the index is
 *   deleted: both values have been set to 0 first.
 *
 * Cost: constant time.
 */
GEN_API int32_t gen__2d_get_alloc_info(int32_t id, uint32_t *mem_alloc_p,
                                       uint32_t *mem_used_p);

/** @} */

/* ------------------------------------------------------------------ */
/** @name Storing and removing objects
 * @{ */

/**
 * @brief Stores or replaces the box of object `ind` and queues it.
 *
 * The box array grows to hold record `ind` when needed (to `ind` + a step
 * of records). When the object is present and the new box lies within its
 * stored box, nothing changes and 0 is returned: the stored box stays the
 * larger one. Otherwise the box is written, the object is marked present
 * and pending and appended to the pending list (an object queued twice
 * stands twice; a build takes it once, with its latest box). The object's
 * older entries, if any, stay in the index (see the file's notes on stale
 * entries). With immediate building on, the build driver runs next.
 *
 * @param id The index.
 * @param x1,y1 Low corner.
 * @param x2,y2 High corner; x2 >= x1 and y2 >= y1.
 * @param ind Object number, 0 or more.
 * @retval 0 Stored (and built, if the driver built).
 * @retval 11001 The id is out of range, the index is deleted
 *   (`indx->busy`), the corners are swapped (`dx >= 0 && dy >= 0`) or `ind`
 *   is negative (`ind >= 0`); nothing changed. Also a full build run by the
 *   driver that failed (for memory or a broken condition): the box is then
 *   stored and pending, the index unbuilt as before, and queries find the
 *   object through the pending list.
 * @retval 11002 The box array or the pending list could not grow (nothing
 *   changed); or a merge run by the driver could not get memory: the box is
 *   stored and pending, and the built entries are as before the merge.
 *
 * Cost: constant time, apart from the growth of the two arrays and the
 * build the driver may make (a full build: a few linear passes over the
 * pending objects, or a sort; a merge: O(n + p log p), moving the entries
 * behind each insertion point).
 */
GEN_API int32_t gen__2d_update(int32_t id, int16_t x1, int16_t y1, int16_t x2,
                               int16_t y2, int32_t ind);

/**
 * @brief gen__2d_update() with a box of four 32-bit caller coordinates.
 *
 * @param id The index.
 * @param box x1, y1, x2, y2 as caller coordinates (see #GEN_2D_COORD).
 * @param ind Object number, 0 or more.
 * @return As gen__2d_update(); 11001 also when `box` fails the pointer rule
 *   (`((ullong)(box) > 1000)`, nothing changed).
 */
GEN_API int32_t gen__2d_update_l(int32_t id, const int32_t *box, int32_t ind);

/**
 * @brief gen__2d_update() with a point box: both corners at one point.
 *
 * @param id The index.
 * @param pt x, y as caller coordinates (see #GEN_2D_COORD).
 * @param ind Object number, 0 or more.
 * @return As gen__2d_update(); 11001 also when `pt` fails the pointer rule
 *   (nothing changed).
 */
GEN_API int32_t gen__2d_update_exact_p(int32_t id, const int32_t *pt,
                                       int32_t ind);

/**
 * @brief Marks object `ind` absent.
 *
 * Queries no longer report it; its box record and entries stay until
 * gen__2d_clear(), and storing it again (gen__2d_update()) makes it present
 * with the new box. Removing an absent object, or a number within the box
 * array that was never stored, is not an error.
 *
 * @param id The index.
 * @param ind Object number, 0 <= ind < size of the box array.
 * @retval 0 Marked absent.
 * @retval 11001 The id is out of range, the index is deleted
 *   (`indx->busy`), or `ind` lies outside the box array
 *   (`ind >= 0 && ind < indx->alloc_b`); nothing changed.
 *
 * Cost: constant time.
 */
GEN_API int32_t gen__2d_remove(int32_t id, int32_t ind);

/** @} */

/* ------------------------------------------------------------------ */
/** @name Building
 * @{ */

/**
 * @brief Builds the pending objects now, whatever the thresholds.
 *
 * On an index never built (or cleared since) this is a full build of every
 * present, pending object; on a built index, a merge. Every present object
 * then has its entries and the pending list is empty and released. Immediate
 * building is not switched on. A full build of nothing on an index whose
 * `index_quant` is 0 or less does nothing and leaves the index unbuilt.
 *
 * @param id The index.
 * @param free_unsort 1 releases the pending list's storage afterwards in
 *   every case; other values leave that to the build, which releases it
 *   whenever it builds.
 * @retval 0 Built.
 * @retval 11001 The id is out of range or the index is deleted
 *   (`indx->busy`), nothing changed; or a full build failed, for memory or
 *   a broken condition: the index is as usable as before, unbuilt, every
 *   object pending again and found by queries through the pending list.
 * @retval 11002 A merge could not get memory; the index is exactly as it
 *   was.
 *
 * Cost: full build a few linear passes (or a sort) over the pending
 * objects; merge O(n + p log p).
 */
GEN_API int32_t gen__2d_sort(int32_t id, int32_t free_unsort);

/** @} */

/* ------------------------------------------------------------------ */
/** @name Queries
 * @{ */

/**
 * @brief Lists the objects whose boxes meet a window, edges included.
 *
 * If immediate building is off, the call first switches it on (it stays on
 * until gen__2d_enable_sort() or gen__2d_clear() switches it off) and runs
 * the build driver, which may build. It then empties `ind_list` and appends
 * once each present object that an index entry or, for a pending object,
 * its current box places in the window. An entry keeps the box its object
 * had when the entry was built, so a moved object is also found where its
 * older boxes meet the window.
 *
 * The search scans the entries of one axis, the one along which the window
 * is narrower (y for a square window): in each size group a binary search
 * finds the last entry whose low end is at most the window's high end, and
 * a walk goes down from there until the low ends lie more than the group's
 * bound below the window. Narrow groups walk a short way; the last group
 * (bound 65535) may walk to its start, though the search helpers of a
 * larger index let it skip blocks that cannot hit. Then the pending list is
 * tested.
 *
 * A window with x1 > x2 or y1 > y2 is not refused; what it returns is not
 * part of this contract.
 *
 * The id range is tested but not whether the index is live: on a deleted
 * index the call returns 0 with an empty list.
 *
 * @param id The index.
 * @param x1,y1 Low corner of the window.
 * @param x2,y2 High corner of the window.
 * @param sort_flag Non-zero: the list is sorted by ascending object number.
 *   0: the objects come in scan order (size groups in order, each from its
 *   found entry downward, then the pending objects in queue order), which
 *   depends on the index's history.
 * @param ind_list The caller's result list (a zeroed list is a valid empty
 *   list).
 * @retval 0 The list holds the result.
 * @retval 11001 The id is out of range or `ind_list` fails the pointer rule
 *   (nothing changed), or a broken internal condition was met; also a full
 *   build made by the driver that failed (the list is then unchanged).
 * @retval 11002 The result list could not grow (it holds the objects found
 *   so far, unsorted), or a merge made by the driver could not get memory
 *   (the list is unchanged).
 *
 * Cost: per size group one binary search (skipped when the group's last
 * search had the same key) and a walk over the entries whose low end lies
 * within the group's bound below the window, plus O(p) for the pending
 * objects and a sort of the result when asked. Allocates nothing but the
 * result list's growth. Once every 16383 queries on an index the stamps
 * that keep results unique are wiped, an O(B) pass.
 */
GEN_API int32_t gen__2d_find(int32_t id, int16_t x1, int16_t y1, int16_t x2,
                             int16_t y2, int32_t sort_flag,
                             sort_ind_list *ind_list);

/**
 * @brief gen__2d_find() with a window of four 32-bit caller coordinates.
 *
 * @param id The index.
 * @param box x1, y1, x2, y2 as caller coordinates (see #GEN_2D_COORD).
 * @param sort_flag As gen__2d_find().
 * @param ind_list As gen__2d_find().
 * @return As gen__2d_find(); 11001 also when `box` fails the pointer rule
 *   (nothing changed).
 */
GEN_API int32_t gen__2d_find_l(int32_t id, const int32_t *box,
                               int32_t sort_flag, sort_ind_list *ind_list);

/**
 * @brief A pick: gen__2d_find() with a window reaching one unit around a
 * point.
 *
 * The window runs from x - 1 to x + 1 and from y - 1 to y + 1, clamped to the
 * 16-bit range (a point on the edge of the range gets a window one unit
 * narrower on that side).
 *
 * @param id The index.
 * @param pt x, y as caller coordinates (see #GEN_2D_COORD).
 * @param sort_flag As gen__2d_find().
 * @param ind_list As gen__2d_find().
 * @return As gen__2d_find(); 11001 also when `pt` fails the pointer rule
 *   (nothing changed).
 */
GEN_API int32_t gen__2d_find_p(int32_t id, const int32_t *pt, int32_t sort_flag,
                               sort_ind_list *ind_list);

/**
 * @brief gen__2d_find() with the window shrunk to a point: the objects whose
 * boxes contain it, edges included.
 *
 * @param id The index.
 * @param pt x, y as caller coordinates (see #GEN_2D_COORD).
 * @param sort_flag As gen__2d_find().
 * @param ind_list As gen__2d_find().
 * @return As gen__2d_find(); 11001 also when `pt` fails the pointer rule
 *   (nothing changed).
 */
GEN_API int32_t gen__2d_find_exact_p(int32_t id, const int32_t *pt,
                                     int32_t sort_flag,
                                     sort_ind_list *ind_list);

/**
 * @brief Lists the objects meeting a window, the object nearest to it and
 * the others on the way.
 *
 * One pass over the whole box array measures every present object that does
 * not meet the window: its distance is the horizontal gap plus the vertical
 * gap between its box and the window. Each object strictly nearer than all
 * before it (in object-number order, so the first of equal distances wins)
 * pulls the sides of a *reach window* that face it in to its facing edges;
 * the reach window starts as the whole range -32768..32767 on both axes,
 * and sides that no such object faced keep what an earlier one set, or the
 * range limit. The
 * reach window, widened by 2 units where the 16-bit range allows, is then
 * queried with gen__2d_find(), whose rules (immediate building, stale
 * entries, order) apply.
 *
 * So the list holds the objects meeting the window, the nearest object and
 * every object the reach window meets, which may be many; it does not say
 * which one is the nearest. With no present object outside the window the
 * reach window is the whole range.
 *
 * Like gen__2d_find(), the call tests the id range but not whether the index
 * is live: on a deleted index it returns 0 with an empty list.
 *
 * @param id The index.
 * @param x1,y1 Low corner of the window.
 * @param x2,y2 High corner of the window.
 * @param sort_flag As gen__2d_find().
 * @param ind_list As gen__2d_find().
 * @return As gen__2d_find() (11001 also when `ind_list` fails the pointer
 *   rule, nothing changed).
 *
 * Cost: O(B), a scan of every box record whatever the window, plus the
 * query of the reach window.
 */
GEN_API int32_t gen__2d_locate(int32_t id, int16_t x1, int16_t y1, int16_t x2,
                               int16_t y2, int32_t sort_flag,
                               sort_ind_list *ind_list);

/** @} */

GEN_EXTERN_C_END

#endif
