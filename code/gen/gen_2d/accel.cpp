// Query accelerators: the fences and reaches of each axis array, kept in a
// table by registry slot beside the registry (see gen_2d_int.h).
//
// Nothing here reports: a block that cannot be had leaves the index without
// accelerators, and the query then runs the plain search and walk.
#include "gen/gen_2d/gen_2d_int.h"

int32_t gen2d_accel_min_entries = 1024;

namespace {

gen2d_accel **table = nullptr; // by slot; null entries for none
int32_t table_cap = 0;
int32_t table_live = 0; // non-null entries; the table goes with the last

int32_t slot_of(const indx_rec *indx) { return (int32_t)(indx - indx_obj); }

uint64_t bytes_for(int32_t cap_blocks) {
  return sizeof(gen2d_accel) + 4 * (uint64_t)cap_blocks * sizeof(int16_t);
}

int32_t blocks_for(int64_t entries) {
  return (int32_t)((entries + gen2d_accel_block - 1) >> gen2d_accel_shift);
}

void drop(int32_t s) {
  if (s >= table_cap || !table[s])
    return;
  const bound_services &svc = gen_svc();
  svc.mem_free(table[s], 0, GEN_2D_FILE, __LINE__);
  table[s] = nullptr;
  if (--table_live == 0) {
    svc.mem_free(table, 0, GEN_2D_FILE, __LINE__);
    table = nullptr;
    table_cap = 0;
  }
}

// A table entry for slot s; false when the table cannot grow.
bool reserve_slot(int32_t s) {
  if (s < table_cap)
    return true;
  int32_t cap = table_cap * 2 > s + 1 ? table_cap * 2 : s + 1;
  if (cap < 8)
    cap = 8;
  void *t = gen_svc().mem_realloc(table, (uint64_t)cap * sizeof *table, 1,
                                  GEN_2D_FILE, __LINE__);
  if (!gen_ptr_ok(t))
    return false;
  table = (gen2d_accel **)t;
  table_cap = cap;
  return true;
}

// Fences and reaches of the n entries of e.
void fill(const ind_rec *e, int32_t n, int16_t *fence, int16_t *reach) {
  for (int32_t from = 0, b = 0; from < n; from += gen2d_accel_block, b++) {
    int32_t to = from + gen2d_accel_block < n ? from + gen2d_accel_block : n;
    int32_t most = INT16_MIN;
    for (int32_t i = from; i < to; i++) {
      int32_t hi = (int32_t)e[i].lo + e[i].ext;
      most = hi > most ? hi : most;
    }
    fence[b] = e[from].lo;
    reach[b] = (int16_t)(most < INT16_MAX ? most : INT16_MAX);
  }
}

} // namespace

const gen2d_accel *gen2d_accel_of(const indx_rec *indx) {
  int32_t s = slot_of(indx);
  if (s >= table_cap)
    return nullptr;
  const gen2d_accel *a = table[s];
  if (!a || a->num_index != indx->num_index || a->built != indx->built ||
      a->b_ind[0] != indx->b_ind_x || a->b_ind[1] != indx->b_ind_y)
    return nullptr;
  return a;
}

void gen2d_accel_release(indx_rec *indx) { drop(slot_of(indx)); }

void gen2d_accel_refresh(indx_rec *indx) {
  int32_t s = slot_of(indx);
  int32_t n = indx->num_index;
  if (!indx->sorted || n < gen2d_accel_min_entries || n < 1) {
    drop(s);
    return;
  }
  int32_t need = blocks_for(n);
  gen2d_accel *a = s < table_cap ? table[s] : nullptr;
  if (!a || a->cap_blocks < need) {
    // Room for the arrays' whole capacity, so that the merges filling their
    // spare room need no new block.
    int32_t cap = blocks_for(indx->alloc_index);
    cap = cap > need ? cap : need;
    drop(s);
    if (!reserve_slot(s))
      return;
    void *block =
        gen_svc().mem_malloc(bytes_for(cap), 0, GEN_2D_FILE, __LINE__);
    if (!gen_ptr_ok(block)) {
      if (table_live == 0) { // the table was made for this one
        gen_svc().mem_free(table, 0, GEN_2D_FILE, __LINE__);
        table = nullptr;
        table_cap = 0;
      }
      return;
    }
    a = (gen2d_accel *)block;
    a->cap_blocks = cap;
    int16_t *arrays = (int16_t *)(a + 1);
    for (int axis = 0; axis < 2; axis++) {
      a->fence[axis] = arrays + (2 * axis) * (size_t)cap;
      a->reach[axis] = arrays + (2 * axis + 1) * (size_t)cap;
    }
    table[s] = a;
    table_live++;
  }
  a->b_ind[0] = indx->b_ind_x;
  a->b_ind[1] = indx->b_ind_y;
  a->num_index = n;
  a->built = indx->built;
  fill(indx->b_ind_x, n, a->fence[0], a->reach[0]);
  fill(indx->b_ind_y, n, a->fence[1], a->reach[1]);
}

// Blocks b0..b1 start inside the group, and their fences ascend: the last
// of them whose fence is at most the key holds the answer, or, when every
// one starts above the key, the entries in front of b0 do.
int32_t gen2d_accel_search(const gen2d_accel *a, int axis, const ind_rec *e,
                           int32_t start, int32_t num, int32_t key) {
  int32_t b0 = (start + gen2d_accel_block - 1) >> gen2d_accel_shift;
  int32_t b1 = (start + num - 1) >> gen2d_accel_shift;
  int32_t loc = -1;
  if (b0 > b1) {
    b_ind_search(e + start, num, key, &loc);
    return loc;
  }
  const int16_t *fence = a->fence[axis];
  int32_t base = b0, len = b1 - b0 + 1;
  while (len > 1) {
    int32_t half = len / 2;
    base = fence[base + half] <= key ? base + half : base;
    len -= half;
  }
  if (fence[base] > key) {
    int32_t before = (b0 << gen2d_accel_shift) - start;
    if (before > 0)
      b_ind_search(e + start, before, key, &loc);
    return loc;
  }
  int32_t from = base << gen2d_accel_shift;
  int32_t run = start + num - from;
  run = run < gen2d_accel_block ? run : gen2d_accel_block;
  b_ind_search(e + from, run, key, &loc);
  return from - start + loc;
}
