#pragma once
#include <cstdint>

#include "core/cpu_features.h"
#include "core/gray_image.h"
#include "core/scratch.h"

namespace kve {

// In-place filters over the clipped window mean: pixels outside the raster are left out of
// both sum and count, and the division rounds down. Every output is computed from the values
// the raster held on entry (a ring of row copies and running column sums; the cost per pixel
// does not depend on the radius). Any size from 0 x 0 up. Scratch allocation failure throws
// std::bad_alloc before the raster is touched. Row buffers come from `scratch`, or from the heap
// without one.

// Clipped 3 x 3 mean; its row loops compiled for SSE2, AVX2 or AVX-512 by the level.
void smooth3x3(GrayView image, SimdLevel level, ScratchArena* scratch = nullptr);
// The two window means below take the unclipped middle of each row 16 windows at a time with
// Avx512, eight with Avx2, four with Sse2, one at a time with Scalar; every level gives the
// same bytes.

// Clipped (2R+1) x (2R+1) mean. A negative radius acts as 0 (the raster is unchanged).
void boxMean(GrayView image, int radius, SimdLevel level, ScratchArena* scratch = nullptr);
// `mean` holds the clipped mean of `image` for `radius` on entry and the contrast-normalised
// image on return; `image` is only read. Both views must have the same size and must not
// share rows.
// Its stretch goes 16 pixels at a time with Avx2 and 32 with Avx512 (an exact restoring
// division in 16-bit lanes), by bytes and reciprocals below; every level gives the same bytes.
void normaliseContrast(ConstGrayView image, GrayView mean, int radius, SimdLevel level,
                       ScratchArena* scratch = nullptr);

namespace filters_detail {
// One row of normaliseContrast's stretch: deviation mean, mean and pixel of each of `width`
// pixels to its normalised value in out; spans and inners are `width` bytes of scratch.
void stretchRow(const uint8_t* deviation, const uint8_t* mean, const uint8_t* pixel, int width,
                uint8_t* out, uint8_t* spans, uint8_t* inners, SimdLevel level);
}  // namespace filters_detail

}  // namespace kve
