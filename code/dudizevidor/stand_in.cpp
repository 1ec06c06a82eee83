// SPDX-License-Identifier: MIT
// Stand-in for the sibling services library: memory with size-remembering
// blocks and fault injection, a log with a replaceable sink, debug switches,
// the error signal, a microsecond timer and the query result list.
//
// Every entry point may be called from several threads at once: counters are
// atomic, the sink is read under a lock, and each line is delivered whole.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "dudizevidor/gen_services.h"

namespace {

// Each block carries its size in a header; the header keeps the user part
// 16-byte aligned.
struct alignas(16) block_header {
  uint64_t size;
  // Marks a block as handed out by new_block; header_of checks it and gen__mem_free clears it.
  uint64_t magic;
};
constexpr uint64_t block_magic = 0x44756449'7a654d6dULL;

// Requests left until the one that fails; 0 means no failure is pending.
std::atomic<int64_t> fail_countdown{0};
std::atomic<int64_t> live_blocks{0};
std::atomic<int64_t> request_count{0};
std::atomic<int64_t> zero_requests{0};

// True when this request is the one chosen by gen__mem_fail_at.
bool request_fails(uint64_t bytes) {
  // Counted before the outcome is known, so refused requests are included.
  request_count.fetch_add(1, std::memory_order_relaxed);
  if (bytes == 0)
    zero_requests.fetch_add(1, std::memory_order_relaxed);
  int64_t n = fail_countdown.load(std::memory_order_relaxed);
  while (n > 0) {
    // The exchange lets just one thread take each step of the countdown; on a lost race n is
    // reloaded and the loop tries again. Starting from 3, the first two requests pass, the third
    // sees 1 and fails, and the countdown rests at 0.
    if (fail_countdown.compare_exchange_weak(n, n - 1,
                                             std::memory_order_relaxed))
      return n == 1;
  }
  return false;
}

// Steps back from the user pointer to its header. It must be the exact pointer handed out, not one
// into the middle of a block; a wrong magic ends the process.
block_header *header_of(void *block) {
  block_header *h = static_cast<block_header *>(block) - 1;
  if (h->magic != block_magic) {
    std::fputs("DudIzeVidor: block not obtained from gen__mem_*\n", stderr);
    std::abort();
  }
  return h;
}

// Requests beyond what size_t holds (a 32-bit target) are refused, never
// truncated.
bool too_large(uint64_t bytes) {
  // The header size is subtracted from the limit rather than added to bytes, as that sum could
  // wrap.
  return bytes > uint64_t{SIZE_MAX} - sizeof(block_header);
}

void *new_block(uint64_t bytes, bool zero) {
  if (too_large(bytes))
    return nullptr;
  void *raw = zero ? std::calloc(1, sizeof(block_header) + bytes)
                   : std::malloc(sizeof(block_header) + bytes);
  if (!raw)
    return nullptr;
  auto *h = static_cast<block_header *>(raw);
  h->size = bytes;
  h->magic = block_magic;
  live_blocks.fetch_add(1, std::memory_order_relaxed);
  return h + 1;
}

// --- logging ---

std::mutex sink_mutex;
// sink_fn and sink_ctx belong together and are read and written under sink_mutex.
gen_log_sink_fn sink_fn = nullptr;
void *sink_ctx = nullptr;

void deliver(const char *category, int32_t severity, const char *line) {
  gen_log_sink_fn fn;
  void *ctx;
  {
    // The pair is copied under the lock but called after it is released, so a sink may itself log
    // or install another sink without deadlock. A call already under way can therefore still use
    // the old pair after a replacement.
    std::lock_guard<std::mutex> lock(sink_mutex);
    fn = sink_fn;
    ctx = sink_ctx;
  }
  if (fn) {
    fn(ctx, category, severity, line);
    return;
  }
  // The line is assembled first and written with one fwrite, so that lines from several threads do
  // not mix. A negative severity leaves out the number.
  std::string out = "DudIzeVidor ";
  out += category;
  if (severity >= 0) {
    out += '(';
    out += std::to_string(severity);
    out += ')';
  }
  out += ": ";
  out += line;
  if (out.empty() || out.back() != '\n')
    out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void vdeliver(const char *category, int32_t severity, const char *format,
              va_list ap) {
  char small[512];
  va_list copy;
  // The first vsnprintf consumes its argument list, and a long line needs the arguments a second
  // time.
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) {
    deliver(category, severity, "(unformattable log line)\n");
    return;
  }
  // n leaves out the terminator: 511 characters fit the 512-byte buffer, 512 do not.
  if (static_cast<size_t>(n) < sizeof small) {
    deliver(category, severity, small);
    return;
  }
  // Has room for the terminator that vsnprintf writes; the resize below takes it off again.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, ap);
  big.resize(static_cast<size_t>(n));
  deliver(category, severity, big.c_str());
}

// --- debug switches ---

constexpr int max_debug_names = 64;
std::mutex debug_mutex;
std::string debug_names[max_debug_names];
int num_debug_names = 0;
std::atomic<int> num_debug_on{0}; // lets gen__log_print_debug skip the lock
std::once_flag debug_env_once;

// The caller must hold debug_mutex. Names are unique, so switching one on twice changes nothing.
// Once 64 names are on, further ones are ignored.
void set_debug_locked(const std::string &name, bool on) {
  for (int i = 0; i < num_debug_names; i++) {
    if (debug_names[i] == name) {
      if (!on) {
        // Fills the gap with the last name, so the used entries stay contiguous but not in order.
        debug_names[i] = debug_names[--num_debug_names];
        debug_names[num_debug_names].clear();
        num_debug_on.store(num_debug_names);
      }
      return;
    }
  }
  if (on && num_debug_names < max_debug_names) {
    debug_names[num_debug_names++] = name;
    num_debug_on.store(num_debug_names);
  }
}

void read_debug_env() {
  // Parses the variable once per process. The lambda takes debug_mutex itself, so callers must not
  // hold it already.
  std::call_once(debug_env_once, [] {
    const char *env = std::getenv("DUDIZEVIDOR_DEBUG");
    if (!env)
      return;
    std::lock_guard<std::mutex> lock(debug_mutex);
    std::string all(env);
    size_t pos = 0;
    // Splits at commas and skips empty parts: "a,,b" switches on a and b. After the last part pos
    // becomes size + 1, which ends the loop.
    while (pos <= all.size()) {
      size_t comma = all.find(',', pos);
      if (comma == std::string::npos)
        comma = all.size();
      std::string name = all.substr(pos, comma - pos);
      if (!name.empty())
        set_debug_locked(name, true);
      pos = comma + 1;
    }
  });
}

// --- error signal and timer ---

std::atomic<uint64_t> sound_count{0};
std::atomic<int64_t> timer_start_ns{0};

int64_t now_ns() {
  // The steady clock never goes backwards, so changes to the system time do not distort an
  // interval.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

extern "C" {

void *gen__mem_malloc(uint64_t bytes, int32_t, const char *, int32_t) {
  if (request_fails(bytes))
    return nullptr;
  return new_block(bytes, false);
}

void *gen__mem_calloc(uint64_t count, uint64_t size, int32_t, const char *,
                      int32_t) {
  if (request_fails(count * size))
    return nullptr;
  // Dividing tests for overflow without causing one, and the check of size keeps the divisor from
  // being zero.
  if (size != 0 && count > UINT64_MAX / size)
    return nullptr;
  return new_block(count * size, true);
}

void *gen__mem_realloc(void *block, uint64_t bytes, int32_t flag, const char *,
                       int32_t) {
  if (request_fails(bytes))
    return nullptr;
  // Without an old block this is a plain allocation, zeroed when flag is 1.
  if (!block)
    return new_block(bytes, flag == 1);
  if (too_large(bytes))
    return nullptr;
  block_header *h = header_of(block);
  // Read before the realloc, which may move the header and release the old place.
  uint64_t old = h->size;
  // On failure the old block stays valid and still belongs to the caller. The header makes the
  // size nonzero, so a request for 0 bytes keeps a live block rather than freeing it.
  void *raw = std::realloc(h, sizeof(block_header) + bytes);
  if (!raw)
    return nullptr;
  h = static_cast<block_header *>(raw);
  h->size = bytes;
  // Only the added tail is cleared: growing from 16 to 40 bytes zeroes bytes 16 to 39.
  if (flag == 1 && bytes > old)
    std::memset(reinterpret_cast<char *>(h + 1) + old, 0, bytes - old);
  return h + 1;
}

void gen__mem_free(void *block, int32_t, const char *, int32_t) {
  if (!block)
    return;
  block_header *h = header_of(block);
  h->magic = 0;
  std::free(h);
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
}

void gen__mem_memcpy(void *dst, const void *src, uint64_t bytes) {
  // memmove permits overlapping ranges, and a zero length never touches the pointers.
  if (bytes)
    std::memmove(dst, src, bytes);
}

void gen__log_write(const char *category, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vdeliver(category ? category : "", -1, format, ap);
  va_end(ap);
}

void gen__log_write_severity(int32_t severity, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vdeliver("LOG", severity, format, ap);
  va_end(ap);
}

uint8_t gen__log_print_debug(const char *name) {
  // Must come before the count is tested, or names from the environment would not be in it yet.
  read_debug_env();
  if (!name || num_debug_on.load(std::memory_order_relaxed) == 0)
    return 0;
  std::lock_guard<std::mutex> lock(debug_mutex);
  for (int i = 0; i < num_debug_names; i++)
    if (debug_names[i] == name)
      return 1;
  return 0;
}

void gen__log_status_check(const char *file, int32_t line) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "status check at %s %d\n", file ? file : "?",
                static_cast<int>(line));
  deliver("STATUS", -1, buf);
}

void gen__err_sound(void) {
  // Counted even when no bell is rung, which happens only if stderr is a terminal.
  sound_count.fetch_add(1, std::memory_order_relaxed);
  if (isatty(fileno(stderr))) {
    std::fputc('\a', stderr);
    std::fflush(stderr);
  }
}

// There is one start time for the whole process, so a later start from any thread replaces it.
void gen__unix_start_time(void) { timer_start_ns.store(now_ns()); }

void gen__unix_end_time(uint32_t *elapsed) {
  if (!elapsed)
    return;
  // Nanoseconds to microseconds. The result is held within 32 bits, so intervals beyond about 71
  // minutes read as the maximum.
  int64_t us = (now_ns() - timer_start_ns.load()) / 1000;
  *elapsed = static_cast<uint32_t>(std::clamp<int64_t>(us, 0, UINT32_MAX));
}

namespace {

// The append to a full list: growth, then the append. Out of the common
// case's way, which a query takes for every hit: a compare and a store.
[[gnu::noinline]] int32_t grow_and_add(sort_ind_list *ind_list, int32_t ind) {
  // Capacity doubles from 16 to 32 to 64, computed in 64 bits so that doubling cannot overflow
  // before the cap is applied.
  int64_t cap = std::max<int64_t>(16, int64_t{ind_list->alloc_ind} * 2);
  cap = std::min<int64_t>(cap, INT32_MAX);
  // True only when the list can grow no further; the list stays as it was.
  if (cap <= ind_list->num_ind)
    return GEN_SERVICES_NO_MEMORY;
  void *grown =
      gen__mem_realloc(ind_list->ind_array, uint64_t(cap) * sizeof(int32_t), 1,
                       "code/dudizevidor", __LINE__);
  if (!grown)
    return GEN_SERVICES_NO_MEMORY;
  // Stored only after success, so a failed growth leaves the old array and its entries usable.
  ind_list->ind_array = static_cast<int32_t *>(grown);
  ind_list->alloc_ind = static_cast<int32_t>(cap);
  ind_list->ind_array[ind_list->num_ind++] = ind;
  return 0;
}

} // namespace

int32_t gen__sort_ind_list_add(sort_ind_list *ind_list, int32_t ind) {
  if (ind_list->num_ind >= ind_list->alloc_ind)
    return grow_and_add(ind_list, ind);
  ind_list->ind_array[ind_list->num_ind++] = ind;
  return 0;
}

// Overwrites the pointer without freeing it, so it is for lists that own no array.
void gen__sort_ind_list_init(sort_ind_list *ind_list) {
  ind_list->ind_array = nullptr;
  ind_list->num_ind = 0;
  ind_list->alloc_ind = 0;
}

void gen__sort_ind_list_free(sort_ind_list *ind_list) {
  if (ind_list->ind_array)
    gen__mem_free(ind_list->ind_array, 0, "code/dudizevidor", __LINE__);
  // Resetting the fields makes a second free harmless and leaves the list ready for reuse.
  gen__sort_ind_list_init(ind_list);
}

// 1 makes the next request fail; 0 or a negative value cancels a pending failure.
void gen__mem_fail_at(int64_t n) { fail_countdown.store(n < 0 ? 0 : n); }

int64_t gen__mem_live_blocks(void) { return live_blocks.load(); }

int64_t gen__mem_request_count(void) { return request_count.load(); }

int64_t gen__mem_zero_requests(void) { return zero_requests.load(); }

uint64_t gen__mem_block_size(const void *block) {
  if (!block)
    return 0;
  // Gives the size asked for, without the header.
  return header_of(const_cast<void *>(block))->size;
}

void gen__log_set_sink(gen_log_sink_fn fn, void *ctx) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  sink_fn = fn;
  sink_ctx = fn ? ctx : nullptr;
}

void gen__log_set_debug(const char *name, uint8_t on) {
  if (!name)
    return;
  // Reading the environment first lets this call have the last word: read later, it could switch a
  // name back on.
  read_debug_env();
  std::lock_guard<std::mutex> lock(debug_mutex);
  set_debug_locked(name, on != 0);
}

uint64_t gen__err_sound_count(void) { return sound_count.load(); }

} // extern "C"
