#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cpu_features.h"
#include "core/gray_image.h"

namespace kve {

constexpr int kRidgeCodes = 120;
constexpr int kRidgeTapSlots = 18;
constexpr int kRidgeKernelSum = 112211;  // 11 x 101 x 101 samples per kernel
constexpr int kRidgeKernelReach = 6;     // every tap lies within 6 rows and columns

// One point-symmetric kernel per direction code 0..119: the centre weight and, for each
// symmetric pair of cells, the cell with dy < 0 (or dy = 0 and dx < 0) and the pair's weight.
// Taps are sorted by dy, then dx; slots beyond the tap count are zero.
struct RidgeKernel {
  std::array<int16_t, kRidgeCodes> centre;
  std::array<int8_t, kRidgeCodes> tapCount;
  std::array<std::array<std::array<int8_t, 2>, kRidgeTapSlots>, kRidgeCodes> tapOffset;  // dy, dx
  std::array<std::array<int16_t, kRidgeTapSlots>, kRidgeCodes> tapWeight;
};

// The fixed kernel table: sample counts of an 11 x 1 pixel bar turned to each code's angle.
const RidgeKernel& ridgeKernel();

// out[i] = kernel mean of one code at c[i], i = 0 .. n - 1, for pixels whose taps all lie inside
// a raster of row stride `stride` (the full kernel sum as divisor).
using RidgeRunSmoother = void (*)(const uint8_t* c, std::ptrdiff_t stride, int n, uint8_t* out);
// One per direction code 0..119.
const std::array<RidgeRunSmoother, kRidgeCodes>& ridgeRunSmoothers();

// Weight of the taps inside a width x height image, both at least 13, of the kernel of `code`
// (0..119; 120..127: the 3 x 3 mean's cell count x 12468) at a pixel of row class rowClass
// and column class columnClass: 0 .. 5 for that far from the first row or column, 6 for at
// least 6 from both ends, 7 .. 12 for 12 minus the distance from the last.
int ridgeClippedWeight(int rowClass, int columnClass, int code);

// Row y of a width x height image, both at least 13, smoothed eight pixels at a time: out[x] =
// smoothPixel(image, x, y, codes[x] AND 127) for every x, or only where (select[x] AND
// selectMask) != 0 when select is given. c points at column 0 of row y in a layout of rows at
// `stride` in which rows y - 6 .. y + 6 and columns -6 .. width + 12 can be read, and are zero
// outside the image. codes, select and out are read or written at 0 .. width - 1 only. Avx2
// takes the AVX2 kernels where the build has them, else the SSE2 ones, as Sse2 does. Returns
// false and does nothing for Scalar or where SSE2 is absent.
bool smoothRidgeBlocks(const uint8_t* c, std::ptrdiff_t stride, int width, int y, int height,
                       const uint8_t* codes, const uint8_t* select, uint8_t selectMask,
                       uint8_t* out, SimdLevel level);

// New grey value of (x, y) from `source` (the values before the current pass): the kernel mean
// of `code` over the taps inside the image, or the clipped 3 x 3 mean when code is 127. Codes
// 120..126 never occur in a direction field; they are treated as 127. Only rows y - 6 .. y + 6
// of `source` are read.
uint8_t smoothPixel(ConstGrayView source, int x, int y, int code);

// Every pixel of p becomes smoothPixel with its direction code (directionField AND 127), all
// computed from the values p held before the call. In place, with a ring of 13 row copies.
void smoothAlongRidges(GrayView p, ConstGrayView directionField, SimdLevel level);

// The rows a smoothing pass reads (y - 6 .. y + 6 of the values before the pass) kept in a
// ring in which every row is stored twice, so that the 13 rows around any row are contiguous at
// a fixed stride and each kernel tap is one offset from the centre pixel. Shared by both
// enhancements. Allocates once, in the constructor (std::bad_alloc on failure). The interior
// pixels of a row go in blocks of eight of mixed codes (smoothRidgeBlocks) from level Sse2 on,
// in runs of one code with Scalar; all give the same bytes.
class RidgeSmoothingRing {
 public:
  RidgeSmoothingRing(ConstGrayView image, SimdLevel level);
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
  // The kernel at column x of an interior row with its window clipped on one side only,
  // `distance` (0 .. 5) columns from that side; c points at the pixel's copy.
  uint8_t smoothSideColumn(const uint8_t* c, int code, int distance) const;

  ConstGrayView image_;
  SimdLevel level_;
  int slots_ = 0;   // ring rows: min(13, height); each stored at slot and slot + slots_
  int copied_ = 0;  // rows 0 .. copied_ - 1 have entered the ring
  // width + 19: six zero columns left of a row and thirteen right of it (the last block of a
  // row reaches seven columns further than a kernel does). Six zero rows lie before the first
  // slot, for the rows above the image.
  std::ptrdiff_t stride_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<const uint8_t*> rows_;     // row q's first copy while it is held
  std::vector<std::ptrdiff_t> offsets_;  // kRidgeTapSlots per code: dy x stride + dx
};

}  // namespace kve
