// SPDX-License-Identifier: MIT
// The viewer's pixel filler, built to a WebAssembly module of its own with
// no imports: fills the canvas rectangles that raster.js lays out in this
// module's memory into the pixel buffer beside them. A board seen whole is
// millions of short runs of pixels; here each run is a tight loop of
// vector stores, where JavaScript pays bounds checks and loop overhead per
// row.
//
// Memory, from the heap base: the pixel buffer (w * h words), then the
// rectangles, five int32 each: x1 y1 x2 y2 (pixels, clipped, inclusive)
// and the colour. reserve() grows the memory to fit both.
#include <cstddef>
#include <cstdint>

extern "C" unsigned char __heap_base;

namespace {
uint32_t *pixels = nullptr;
int32_t *rects = nullptr;
constexpr uintptr_t page = 65536;
} // namespace

extern "C" {

// Room for npixels and nrects; the address of the pixels, or 0 when the
// memory cannot grow. The rectangles start right after the pixels.
__attribute__((export_name("reserve"))) uintptr_t reserve(uint32_t npixels,
                                                          uint32_t nrects) {
  const uintptr_t base =
      (reinterpret_cast<uintptr_t>(&__heap_base) + 15) & ~uintptr_t(15);
  const uint64_t need = uint64_t(base) + uint64_t(npixels) * 4 +
                        uint64_t(nrects) * 5 * sizeof(int32_t);
  const uint64_t have = uint64_t(__builtin_wasm_memory_size(0)) * page;
  if (need > uint64_t(UINT32_MAX))
    return 0;
  if (need > have &&
      __builtin_wasm_memory_grow(0, size_t((need - have + page - 1) / page)) ==
          size_t(-1))
    return 0;
  pixels = reinterpret_cast<uint32_t *>(base);
  rects = reinterpret_cast<int32_t *>(base + uintptr_t(npixels) * 4);
  return base;
}

// Fills the background, then the first n rectangles in order, each over
// the ones before it.
__attribute__((export_name("fill"))) void
fill(uint32_t w, uint32_t h, uint32_t background, uint32_t n) {
  uint32_t *const px = pixels;
  const size_t total = size_t(w) * h;
  for (size_t i = 0; i < total; ++i)
    px[i] = background;
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t *r = rects + size_t(k) * 5;
    const uint32_t x1 = uint32_t(r[0]), y1 = uint32_t(r[1]);
    const uint32_t x2 = uint32_t(r[2]), y2 = uint32_t(r[3]);
    const uint32_t c = uint32_t(r[4]);
    if (x1 == x2) {
      for (size_t a = size_t(y1) * w + x1, e = size_t(y2) * w + x1; a <= e;
           a += w)
        px[a] = c;
      continue;
    }
    const size_t len = size_t(x2 - x1) + 1;
    for (uint32_t y = y1; y <= y2; ++y) {
      uint32_t *run = px + size_t(y) * w + x1;
      for (size_t i = 0; i < len; ++i)
        run[i] = c;
    }
  }
}
}
