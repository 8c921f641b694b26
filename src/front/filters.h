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
// Clipped (2R+1) x (2R+1) mean. A negative radius acts as 0 (the raster is unchanged).
void boxMean(GrayView image, int radius);
// `mean` holds the clipped mean of `image` for `radius` on entry and the contrast-normalised
// image on return; `image` is only read. Both views must have the same size and must not
// share rows.
void normaliseContrast(ConstGrayView image, GrayView mean, int radius);

// The arithmetic of the window means (same bytes from each): portable, SSE2 (where the build
// has it, else portable) or AVX2 (only where cpuHasAvx2()). The forms above take the best.
using MeanArithmetic = SimdLevel;
MeanArithmetic bestMeanArithmetic();
void boxMean(GrayView image, int radius, MeanArithmetic arithmetic);
void normaliseContrast(ConstGrayView image, GrayView mean, int radius, MeanArithmetic arithmetic);

}  // namespace kve
