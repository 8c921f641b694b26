#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cpu_features.h"
#include "core/gray_image.h"
#include "core/scratch.h"
#include "ridge/ridge_kernel.h"

namespace kve {

// New grey value of (x, y) from `source` (the values before the current pass): the mean of the
// kernel of `code` over the taps inside the image, the clipped 3 x 3 mean when code is 127.
// Codes 120..126 never occur in a direction field; they are treated as 127. Only rows y - 6 ..
// y + 6 of `source` are read.
uint8_t smoothPixel(ConstGrayView source, int x, int y, int code);

// Every pixel of p becomes smoothPixel with its direction code (directionField AND 127), all
// computed from the values p held before the call. In place, with a ring of 13 row copies
// from `scratch` (the heap without one).
void smoothAlongRidges(GrayView p, ConstGrayView directionField, SimdLevel level,
                       ScratchArena* scratch = nullptr);

// The rows a smoothing pass reads (y - 6 .. y + 6 of the values before the pass) kept in a
// ring in which every row is stored twice, so that the 13 rows around any row are contiguous at
// a fixed stride and each kernel tap is one offset from the centre pixel. Shared by both
// enhancements. Allocates once, in the constructor, from `scratch` or without one from the heap
// (std::bad_alloc on failure). Rows of
// images at least 13 x 13 go through smoothRidgeRow at `level`, others pixel by pixel.
class RidgeSmoothingRing {
 public:
  RidgeSmoothingRing(ConstGrayView image, SimdLevel level, ScratchArena* scratch = nullptr);
  // Starts a new pass over the same image: no row is held.
  void restart() { copied_ = 0; }
  // Copies the image rows up to `last` that have not entered the ring; with the whole ring in
  // use, rows from the image height on enter as zero rows (up to 6 past the image). Call with
  // y + 6 before smoothRow(y).
  void copyUpTo(int last);
  // Row y smoothed into `out`: out[x] = smoothPixel(rows before the pass, x, y, codes[x] AND
  // 127) for every x, or, when `select` is given, only where (select[x] AND selectMask) != 0
  // (other bytes of `out` untouched). Rows y - 6 .. y + 6 must have entered the ring; `out`
  // may be the image row itself.
  void smoothRow(int y, const uint8_t* codes, uint8_t* out, const uint8_t* select = nullptr,
                 uint8_t selectMask = 0) const;

 private:
  // Column 0 of ring slot s (0 .. 2 x slots - 1; -6 .. -1 are the zero rows before the first).
  uint8_t* slotRow(int s) {
    return bytes_.data() + static_cast<std::ptrdiff_t>(kRidgeKernelReach + s) * stride_ +
           kRidgeKernelReach;
  }
  const uint8_t* slotRow(int s) const {
    return bytes_.data() + static_cast<std::ptrdiff_t>(kRidgeKernelReach + s) * stride_ +
           kRidgeKernelReach;
  }

  ConstGrayView image_;
  SimdLevel level_;
  int slots_ = 0;   // ring rows: min(13, height); each stored at slot and slot + slots_
  int copied_ = 0;  // rows 0 .. copied_ - 1 have entered the ring
  // width + 19: six zero columns left of a row and thirteen right of it (the last block of a
  // row reaches seven columns further than a kernel does). Six zero rows lie before the first
  // slot, for the rows above the image.
  std::ptrdiff_t stride_ = 0;
  ScratchVector<uint8_t> bytes_;
  ScratchVector<const uint8_t*> rows_;  // row q's first copy while it is held
};

}  // namespace kve
