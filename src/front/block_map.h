#pragma once
#include "core/cpu_features.h"
#include "core/gray_image.h"
#include "core/scratch.h"
#include "core/settings.h"

namespace kve {

constexpr int kBlockSize = 16;
constexpr uint8_t kBackgroundBlock = 255;

struct BlockGrid {
  int blocksX, blocksY;
};

// width / blockSize by height / blockSize, rounded down; 0 for non-positive sizes.
BlockGrid blockGridSize(int width, int height, int blockSize);

// Direction code (0..119 or 127) into `blockMap` and orientation ratio (0..255) into
// `blockRatioMap` for every block of the blocksX x blocksY grid over the normalised image `r`.
// The grid is clipped to what `r` and both maps can hold. The pixel measures' row loops are
// compiled for SSE2, AVX2 or AVX-512 by the level; every level gives the same bytes. Row
// buffers come from `scratch`, or from the heap without one.
void estimateBlockDirections(const ExtractorSettings& settings, ConstGrayView r, int blocksX,
                             int blocksY, GrayView blockMap, GrayView blockRatioMap,
                             SimdLevel level, ScratchArena* scratch = nullptr);

// Sets to 255 every block whose clipped 3 x 3 neighbourhood holds at most four blocks with a
// ratio below `blockRatioThreshold`.
void pruneBlockMap(const ExtractorSettings& settings, int blocksX, int blocksY, GrayView blockMap,
                   ConstGrayView blockRatioMap);

}  // namespace kve
