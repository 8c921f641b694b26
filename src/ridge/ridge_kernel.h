#pragma once
// The ridge kernel: one point-symmetric smoothing kernel per direction code, and one row of
// smoothing over a raster held with zero borders.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"

namespace kve {

constexpr int kRidgeCodes = 120;       // direction codes 0..119 have a kernel of their own
constexpr int kRidgeMeanKernel = 120;  // codes 120..127: the 3 x 3 mean, as one more kernel
constexpr int kRidgeKernels = kRidgeCodes + 1;
constexpr int kRidgeTapSlots = 18;
constexpr int kRidgeKernelSum = 112211;  // 11 x 101 x 101 samples per kernel
constexpr int kRidgeKernelReach = 6;     // every tap lies within 6 rows and columns
// Weight of each of the 3 x 3 mean's nine cells: a sum s of up to nine grey values times it,
// divided by kRidgeKernelSum, gives s / 9, so that the mean shares the kernels' division.
constexpr int kRidgeMeanWeight = 12468;

// The kernel of a direction code 0..127.
constexpr int ridgeKernelOf(int code) { return code < kRidgeCodes ? code : kRidgeMeanKernel; }

// One point-symmetric kernel per direction code 0..119, then the 3 x 3 mean: the centre
// weight and, for each symmetric pair of cells, the cell with dy < 0 (or dy = 0 and dx < 0)
// and the pair's weight. Taps are sorted by dy, then dx; slots beyond the tap count are zero.
struct RidgeKernel {
  std::array<int16_t, kRidgeKernels> centre;
  std::array<int8_t, kRidgeKernels> tapCount;
  std::array<std::array<std::array<int8_t, 2>, kRidgeTapSlots>, kRidgeKernels> tapOffset;  // dy, dx
  std::array<std::array<int16_t, kRidgeTapSlots>, kRidgeKernels> tapWeight;
};

// The fixed kernel table: sample counts of an 11 x 1 pixel bar turned to each code's angle.
const RidgeKernel& ridgeKernel();

// Row y of a width x height image, both at least 13: out[x] = the mean of the kernel of
// codes[x] AND 127 over the taps inside the image, for every x, or only where (select[x] AND
// selectMask) != 0 when select is given (other bytes of out untouched). c points at column 0
// of row y in a layout of rows at `stride` in which rows y - 6 .. y + 6 and columns -6 ..
// width + 12 can be read, and are zero outside the image. codes, select and out are read or
// written at 0 .. width - 1 only. Sse2 and Avx2 take blocks of eight pixels of mixed codes, one
// pass per kernel present; Avx512 blocks of sixteen, each lane with its own kernel's taps and
// weights; Scalar one pixel at a time through the table. Every level gives the same bytes.
void smoothRidgeRow(const uint8_t* c, std::ptrdiff_t stride, int width, int y, int height,
                    const uint8_t* codes, const uint8_t* select, uint8_t selectMask, uint8_t* out,
                    SimdLevel level);

}  // namespace kve
