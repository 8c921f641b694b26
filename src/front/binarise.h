#pragma once
#include <array>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/gray_image.h"
#include "core/scratch.h"
#include "core/settings.h"

namespace kve {

namespace binarise_detail {
constexpr std::array<uint8_t, 31> kWeightsUpTo30 = {100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95,
                                                    93,  92,  91,  90, 89, 88, 87, 86, 85, 84, 83,
                                                    82,  81,  80,  79, 79, 79, 78, 78, 78};
constexpr std::array<uint8_t, 128> buildDirectionDensityWeight() {
  std::array<uint8_t, 128> table{};
  for (int k = 0; k < 120; ++k) {
    const int folded = k % 60;
    table[static_cast<size_t>(k)] =
        kWeightsUpTo30[static_cast<size_t>(folded <= 30 ? folded : 60 - folded)];
  }
  return table;  // 120..127 stay 0: no direction, no weight
}
// ridgeBoundaryDensity with its column counts in 32-bit words (wide false: every window
// holds at most 65535 pixels) or 64-bit ones; the stage picks the narrower where it fits.
void ridgeBoundaryDensity(GrayView r, ConstGrayView directionField, int radius, bool wide,
                          SimdLevel level, ScratchArena* scratch = nullptr);
}  // namespace binarise_detail

// Percent weight of the ridge-boundary density by direction code; repeats every 60 codes,
// 100 along rows or columns, 78 on the diagonals, 0 for codes 120..127.
constexpr std::array<uint8_t, 128> directionDensityWeight =
    binarise_detail::buildDirectionDensityWeight();

// The three binarisations take the 16-bit lanes of their narrow path (every radius up to 7)
// 8 pixels at a time with Sse2, 16 with Avx2, 32 with Avx512 (16 for the preliminary means)
// and one pixel at a time with Scalar; every level gives the same bytes.
// Row buffers of these stages come from `scratch`, or from the heap without one.

// image(x, y) becomes 255 when it is at least its clipped (2R+1)^2 mean, else 0. In place.
void binariseLocalMean(GrayView image, int radius, SimdLevel level,
                       ScratchArena* scratch = nullptr);

// r becomes 255 where p >= (small-radius mean + large-radius mean) / 2, else 0. p is read only.
void binarisePreliminary(const ExtractorSettings& settings, ConstGrayView p, GrayView r,
                         SimdLevel level, ScratchArena* scratch = nullptr);

// Replaces the two-level raster r by its ridge-boundary density: boundary share of the counted
// pixels (inside the reliable area, off the image border) in the clipped (2R+1)^2 window,
// scaled to 255 and weighted by the pixel's direction code. In place. The row's divisions and
// weights go 16 pixels at a time with Avx2 and Avx512 (windows of up to 2901 pixels),
// one at a time below; every level gives the same bytes.
void ridgeBoundaryDensity(GrayView r, ConstGrayView directionField, int radius, SimdLevel level,
                          ScratchArena* scratch = nullptr);

// p becomes two-level against its clipped mean with the radius chosen per pixel by the density
// in `density` (small at or above densityHighThreshold, large below densityLowThreshold, medium
// between). In place; density is read only.
void binariseAdaptive(const ExtractorSettings& settings, GrayView p, ConstGrayView density,
                      SimdLevel level, ScratchArena* scratch = nullptr);

}  // namespace kve
