#pragma once
#include <array>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/gray_image.h"
#include "core/scratch.h"
#include "core/settings.h"

namespace kve {

// Clean-up and thinning of the two-level image (0 = ridge, 255 = valley). Every operation
// accepts any size from 1 x 1 and keeps O(width) scratch rows, from `scratch` or without one
// from the heap.

// 3 x 3 majority vote over the interior (sums of the input as it was), then the outermost rows
// and columns become 255. The row loops are compiled for each level; all give the same bytes.
void majorityFilter3x3(GrayView image, SimdLevel level, ScratchArena* scratch = nullptr);

// Sets to 255 every pixel whose direction-field cell carries the outside flag (bit 7).
void maskOutside(GrayView image, ConstGrayView directionField);

// Share of inside interior pixels whose 3 x 3 neighbourhood holds both ridge and valley,
// scaled to 0..255 (rounded down); 0 when no interior pixel is inside. Row loops as in
// majorityFilter3x3.
int measureRidgeDensity(ConstGrayView image, ConstGrayView directionField, SimdLevel level,
                        ScratchArena* scratch = nullptr);

namespace detail {
constexpr std::array<uint8_t, 256> thinningTableFromIndices() {
  constexpr int kDelete[34] = {7,   14,  15,  28,  30,  31,  56,  60,  62,  63,  67,  88,
                               97,  99,  112, 120, 124, 126, 131, 135, 143, 159, 191, 193,
                               195, 208, 216, 224, 225, 227, 240, 248, 252, 254};
  std::array<uint8_t, 256> table{};
  for (int index : kDelete) table[static_cast<size_t>(index)] = 1;
  return table;
}
}  // namespace detail

// Deletion table indexed by 1 N + 2 NE + 4 E + 8 SE + 16 S + 32 SW + 64 W + 128 NW (a bit set
// when that neighbour is ridge); 1 = delete the pixel.
inline constexpr std::array<uint8_t, 256> thinningTable = detail::thinningTableFromIndices();

// Up to settings.thinningPassLimit fully parallel passes (decisions on the start-of-pass
// image); a row in which a pass deleted nothing is not examined again in this call. The
// outermost rows and columns are never written. The row passes take 64 pixels at a time with
// Avx512, 32 with Avx2, 16 with Sse2, one with Scalar; all delete the same pixels.
void thinRidges(const ExtractorSettings& settings, GrayView image, SimdLevel level,
                ScratchArena* scratch = nullptr);

}  // namespace kve
