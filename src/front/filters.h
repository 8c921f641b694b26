#pragma once
#include "core/cpu_features.h"
#include "core/gray_image.h"

namespace kve {

// In-place filters over the clipped window mean: pixels outside the raster are left out of
// both sum and count, and the division rounds down. Every output is computed from the values
// the raster held on entry (a ring of row copies and running column sums; the cost per pixel
// does not depend on the radius). Any size from 0 x 0 up. Scratch allocation failure throws
// std::bad_alloc before the raster is touched.

// Clipped 3 x 3 mean.
void smooth3x3(GrayView image);
// The two window means below take the unclipped middle of each row 16 windows at a time with
// Avx512, eight with Avx2, four with Sse2, one at a time with Scalar; every level gives the
// same bytes.

// Clipped (2R+1) x (2R+1) mean. A negative radius acts as 0 (the raster is unchanged).
void boxMean(GrayView image, int radius, SimdLevel level);
// `mean` holds the clipped mean of `image` for `radius` on entry and the contrast-normalised
// image on return; `image` is only read. Both views must have the same size and must not
// share rows.
void normaliseContrast(ConstGrayView image, GrayView mean, int radius, SimdLevel level);

}  // namespace kve
