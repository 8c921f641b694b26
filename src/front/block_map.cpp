#include "front/block_map.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/cpu_features.h"
#include "core/direction_rule.h"
#include "core/int_math.h"

namespace kve {
namespace {

// Directional difference sums of one block (or of a block neighbourhood).
struct BlockSums {
  int32_t h = 0, d1 = 0, v = 0, d2 = 0;
  void add(const BlockSums& o, int sign) {
    h += sign * o.h;
    d1 += sign * o.d1;
    v += sign * o.v;
    d2 += sign * o.d2;
  }
};

// Sum of two absolute byte differences, at most 510.
inline int twoDifferences(int centre, int a, int b) {
  return absInt(centre - a) + absInt(centre - b);
}

// Adds the four pixel measures of row y (1 <= y <= height - 2) at columns 1 .. width - 2 to
// their column sums, one loop per measure so that each vectorises. The sums of one block row's
// 16 rows stay below 16 x 510 = 8160, within 16 bits.
inline void addPixelMeasures(ConstGrayView r, int y, uint16_t* h, uint16_t* d1, uint16_t* v,
                             uint16_t* d2) {
  const uint8_t* up = r.row(y - 1);
  const uint8_t* mid = r.row(y);
  const uint8_t* down = r.row(y + 1);
  const int last = r.width - 2;
  for (int x = 1; x <= last; ++x)
    h[x] = static_cast<uint16_t>(h[x] + twoDifferences(mid[x], mid[x - 1], mid[x + 1]));
  for (int x = 1; x <= last; ++x)
    d1[x] = static_cast<uint16_t>(d1[x] + twoDifferences(mid[x], up[x - 1], down[x + 1]));
  for (int x = 1; x <= last; ++x)
    v[x] = static_cast<uint16_t>(v[x] + twoDifferences(mid[x], up[x], down[x]));
  for (int x = 1; x <= last; ++x)
    d2[x] = static_cast<uint16_t>(d2[x] + twoDifferences(mid[x], up[x + 1], down[x - 1]));
}
static_assert(kBlockSize * 510 <= 65535);
// The rows yBegin .. yEnd - 1 of addPixelMeasures, and the same compiled for the wider sets.
inline void addPixelMeasureRows(ConstGrayView r, int yBegin, int yEnd, uint16_t* h, uint16_t* d1,
                                uint16_t* v, uint16_t* d2) {
  for (int y = yBegin; y < yEnd; ++y) addPixelMeasures(r, y, h, d1, v, d2);
}
#if KVE_HAS_AVX2_TARGET
KVE_TARGET_AVX2 void addPixelMeasureRowsAvx2(ConstGrayView r, int yBegin, int yEnd, uint16_t* h,
                                             uint16_t* d1, uint16_t* v, uint16_t* d2) {
  addPixelMeasureRows(r, yBegin, yEnd, h, d1, v, d2);
}
#endif
#if KVE_HAS_AVX512_TARGET
KVE_TARGET_AVX512 void addPixelMeasureRowsAvx512(ConstGrayView r, int yBegin, int yEnd, uint16_t* h,
                                                 uint16_t* d1, uint16_t* v, uint16_t* d2) {
  addPixelMeasureRows(r, yBegin, yEnd, h, d1, v, d2);
}
#endif

// The four sums of every block of block row `by`, over the pixels that have all eight
// neighbours inside the image. Each pixel's differences are computed once, added to column
// sums over the block row's rows in `measures` (4 rows of r.width values), which the blocks
// then sum.
void blockRowSums(ConstGrayView r, int by, int blocksX, BlockSums* out,
                  ScratchVector<uint16_t>& measures, SimdLevel level) {
  const int yBegin = maxInt(by * kBlockSize, 1);
  const int yEnd = minInt(by * kBlockSize + kBlockSize, r.height - 1);  // exclusive
  const int xLimit = r.width - 1;                                       // exclusive
  const auto w = static_cast<size_t>(r.width);
  std::fill(measures.begin(), measures.end(), uint16_t{0});
  uint16_t* h = measures.data();
  uint16_t* d1 = h + w;
  uint16_t* v = d1 + w;
  uint16_t* d2 = v + w;
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512))
    addPixelMeasureRowsAvx512(r, yBegin, yEnd, h, d1, v, d2);
  else
#endif
#if KVE_HAS_AVX2_TARGET
      if (atLeast(level, SimdLevel::Avx2))
    addPixelMeasureRowsAvx2(r, yBegin, yEnd, h, d1, v, d2);
  else
#endif
    addPixelMeasureRows(r, yBegin, yEnd, h, d1, v, d2);
  (void)level;
  for (int bx = 0; bx < blocksX; ++bx) {
    const int xBegin = maxInt(bx * kBlockSize, 1);
    const int xEnd = minInt(bx * kBlockSize + kBlockSize, xLimit);
    int32_t sh = 0, s1 = 0, sv = 0, s2 = 0;
    for (int x = xBegin; x < xEnd; ++x) {
      sh += h[x];
      s1 += d1[x];
      sv += v[x];
      s2 += d2[x];
    }
    out[bx] = BlockSums{sh, s1, sv, s2};
  }
}

int spanOfThree(int i, int size) { return minInt(i + 1, size - 1) - maxInt(i - 1, 0) + 1; }

int scaledDiagonal(int32_t sum, int n) {
  return static_cast<int>(int64_t{sum} * 71 / (int64_t{100} * n));
}

}  // namespace

BlockGrid blockGridSize(int width, int height, int blockSize) {
  if (width <= 0 || height <= 0 || blockSize <= 0) return {0, 0};
  return {width / blockSize, height / blockSize};
}

void estimateBlockDirections(const ExtractorSettings& settings, ConstGrayView r, int blocksX,
                             int blocksY, GrayView blockMap, GrayView blockRatioMap,
                             SimdLevel level, ScratchArena* scratch) {
  const int gx =
      minInt(minInt(blocksX, r.width / kBlockSize), minInt(blockMap.width, blockRatioMap.width));
  const int gy =
      minInt(minInt(blocksY, r.height / kBlockSize), minInt(blockMap.height, blockRatioMap.height));
  if (gx <= 0 || gy <= 0) return;
  const size_t w = static_cast<size_t>(gx);
  const int32_t contrastFloor = int32_t{settings.blockContrastThreshold} * 512;

  // Ring of three block rows and per-column sums over the rows of the vertical window.
  auto ring = scratchVector<BlockSums>(scratch, 3 * w);
  auto columnSums = scratchVector<BlockSums>(scratch, w);
  auto measures = scratchVector<uint16_t>(scratch, 4 * static_cast<size_t>(r.width));
  auto slot = [&](int by) { return ring.data() + static_cast<size_t>(by % 3) * w; };
  auto enter = [&](int by) {
    BlockSums* sums = slot(by);
    blockRowSums(r, by, gx, sums, measures, level);
    for (size_t bx = 0; bx < w; ++bx) columnSums[bx].add(sums[bx], 1);
  };

  enter(0);
  for (int by = 0; by < gy; ++by) {
    if (by - 2 >= 0) {
      const BlockSums* sums = slot(by - 2);
      for (size_t bx = 0; bx < w; ++bx) columnSums[bx].add(sums[bx], -1);
    }
    if (by + 1 < gy) enter(by + 1);
    const int rows = spanOfThree(by, gy);
    uint8_t* codes = blockMap.row(by);
    uint8_t* ratios = blockRatioMap.row(by);
    BlockSums window;
    window.add(columnSums[0], 1);
    for (int bx = 0; bx < gx; ++bx) {
      if (bx + 1 < gx) window.add(columnSums[static_cast<size_t>(bx + 1)], 1);
      if (bx - 2 >= 0) window.add(columnSums[static_cast<size_t>(bx - 2)], -1);
      const int n = rows * spanOfThree(bx, gx);
      const int a0 = window.h / n, a45 = scaledDiagonal(window.d1, n);
      const int a90 = window.v / n, a135 = scaledDiagonal(window.d2, n);
      const DirectionEstimate estimate = resolveDirection(a0, a45, a90, a135);
      const int strongest = maxInt(maxInt(a0, a45), maxInt(a90, a135));
      codes[bx] = static_cast<uint8_t>(estimate.code);
      ratios[bx] = static_cast<uint8_t>(strongest <= contrastFloor ? 255 : estimate.ratio);
    }
  }
}

void pruneBlockMap(const ExtractorSettings& settings, int blocksX, int blocksY, GrayView blockMap,
                   ConstGrayView blockRatioMap) {
  const int gx = minInt(blocksX, minInt(blockMap.width, blockRatioMap.width));
  const int gy = minInt(blocksY, minInt(blockMap.height, blockRatioMap.height));
  const int threshold = settings.blockRatioThreshold;
  for (int by = 0; by < gy; ++by) {
    uint8_t* codes = blockMap.row(by);
    for (int bx = 0; bx < gx; ++bx) {
      int oriented = 0;
      for (int ny = maxInt(by - 1, 0); ny <= minInt(by + 1, gy - 1); ++ny) {
        const uint8_t* ratios = blockRatioMap.row(ny);
        for (int nx = maxInt(bx - 1, 0); nx <= minInt(bx + 1, gx - 1); ++nx)
          if (ratios[nx] < threshold) ++oriented;
      }
      if (oriented <= 4) codes[bx] = kBackgroundBlock;
    }
  }
}

}  // namespace kve
