/*
 * gen_2d.h - the 2-D box index of VidEzuRariv.
 *
 * Conventions (they hold for every function below):
 *  - Every function but gen__2d_legal_id returns a status: GEN_2D_OK (0),
 *    GEN_2D_BAD_ARG (11001) for a bad argument or a broken internal
 *    condition, GEN_2D_NO_MEMORY (11002) when memory was not obtained.
 *    Every failure is also reported once through the DudIzeVidor log.
 *  - An index is named by an id from gen__2d_create: registry slot + 10000.
 *  - Object numbers (`ind`) are 0 or more; the box array of an index is
 *    indexed by them directly, so keep them dense.
 *  - Coordinates are signed 16-bit; a box is given by its low corner
 *    (x1, y1) and high corner (x2, y2) with x1 <= x2 and y1 <= y2, and all
 *    overlap tests are closed (touching counts).
 *  - The _l and _p entry points take 32-bit caller coordinates: the index
 *    coordinate is the upper 16 bits taken as signed (GEN_2D_COORD).
 *  - Pointer rule: a pointer that the library checks counts as valid only
 *    when its value is greater than 1000.
 *  - Not thread-safe: callers serialise every call into the box index.
 *  - Result lists (sort_ind_list, see dudizevidor/gen_services.h) belong to
 *    the caller; a query empties the list and appends to it.
 */
#ifndef VIDEZURARIV_GEN_2D_H
#define VIDEZURARIV_GEN_2D_H

#include <stdint.h>

#include "dudizevidor/gen_services.h"
#include "videzurariv/gen_export.h"

#define GEN_2D_OK 0
#define GEN_2D_BAD_ARG 11001
#define GEN_2D_NO_MEMORY 11002

/* First index id handed out; id = registry slot + GEN_2D_ID_BASE. */
#define GEN_2D_ID_BASE 10000

/* Positions of the four values of the params argument of gen__2d_create. */
#define GEN_2D_PARAM_BUILD_THRESH 0
#define GEN_2D_PARAM_MERGE_THRESH 1
#define GEN_2D_PARAM_B_QUANT 2
#define GEN_2D_PARAM_INDEX_QUANT 3
#define GEN_2D_NUM_PARAMS 4

/* Defaults used when params is null. */
#define GEN_2D_DEFAULT_BUILD_THRESH 200
#define GEN_2D_DEFAULT_MERGE_THRESH 200
#define GEN_2D_DEFAULT_B_QUANT 1000
#define GEN_2D_DEFAULT_INDEX_QUANT 200

/* Positions of the seven values written by gen__2d_get_info. */
#define GEN_2D_INFO_NUM_INDEX 0
#define GEN_2D_INFO_ALLOC_INDEX 1
#define GEN_2D_INFO_NUM_D_GROUPS 2
#define GEN_2D_INFO_NUM_B_UNSORT 3
#define GEN_2D_INFO_ALLOC_B_UNSORT 4
#define GEN_2D_INFO_BUILT 5
#define GEN_2D_INFO_BUILD_TIME 6
#define GEN_2D_NUM_INFO 7

/* 32-bit caller coordinates: the upper 16 bits, as a signed number. */
#define GEN_2D_COORD(v) ((int16_t)((uint32_t)(int32_t)(v) >> 16))
/* The caller value whose index coordinate is c (lower 16 bits zero). */
#define GEN_2D_CALLER(c) ((int32_t)((uint32_t)(uint16_t)(int16_t)(c) << 16))

GEN_EXTERN_C_BEGIN

/* Registry */
GEN_API int32_t gen__2d_create(const uint32_t *d_groups, int32_t num_d_groups,
                               const int32_t *params, uint32_t *id_p);
GEN_API int32_t gen__2d_delete(int32_t id);
GEN_API int32_t gen__2d_delete2(uint32_t *id_p);
GEN_API int32_t gen__2d_legal_id(int32_t id);

/* Configuration, clearing, duplication, statistics */
GEN_API int32_t gen__2d_set_init_quant(int32_t id, int32_t quant);
GEN_API int32_t gen__2d_enable_sort(int32_t id, uint8_t enable);
GEN_API int32_t gen__2d_clear(int32_t id);
GEN_API int32_t gen__2d_dup(int32_t id, uint32_t *new_id_p);
GEN_API int32_t gen__2d_get_info(int32_t id, uint32_t *info_p);
GEN_API int32_t gen__2d_get_alloc_info(int32_t id, uint32_t *mem_alloc_p,
                                       uint32_t *mem_used_p);

/* Storing and removing objects */
GEN_API int32_t gen__2d_update(int32_t id, int16_t x1, int16_t y1, int16_t x2,
                               int16_t y2, int32_t ind);
GEN_API int32_t gen__2d_update_l(int32_t id, const int32_t *box, int32_t ind);
GEN_API int32_t gen__2d_update_exact_p(int32_t id, const int32_t *pt,
                                       int32_t ind);
GEN_API int32_t gen__2d_remove(int32_t id, int32_t ind);

/* Building */
GEN_API int32_t gen__2d_sort(int32_t id, int32_t free_unsort);

/* Queries */
GEN_API int32_t gen__2d_find(int32_t id, int16_t x1, int16_t y1, int16_t x2,
                             int16_t y2, int32_t sort_flag,
                             sort_ind_list *ind_list);
GEN_API int32_t gen__2d_find_l(int32_t id, const int32_t *box,
                               int32_t sort_flag, sort_ind_list *ind_list);
GEN_API int32_t gen__2d_find_p(int32_t id, const int32_t *pt, int32_t sort_flag,
                               sort_ind_list *ind_list);
GEN_API int32_t gen__2d_find_exact_p(int32_t id, const int32_t *pt,
                                     int32_t sort_flag,
                                     sort_ind_list *ind_list);
GEN_API int32_t gen__2d_locate(int32_t id, int16_t x1, int16_t y1, int16_t x2,
                               int16_t y2, int32_t sort_flag,
                               sort_ind_list *ind_list);

GEN_EXTERN_C_END

#endif
