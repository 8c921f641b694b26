#pragma once
// Direct, slow definitions of the enhancement and binarisation rules, for comparing the
// running-sum and in-place stages against on an untouched copy of their input.
#include "core/gray_image.h"
#include "ridge/direction_field.h"

namespace kvetest {

// Kernel mean of `code` over the cells inside the image (every cell and its mirror read from
// the table), or the clipped 3 x 3 mean for code 127.
int naiveSmooth(kve::ConstGrayView source, int x, int y, int code);
// Clipped (2R+1)^2 mean, rounded down.
int naiveWindowMean(kve::ConstGrayView image, int x, int y, int radius);
// Direction code and ratio from direct window sums of the pixel measures (no contrast floor).
kve::DirectionEstimate naiveDirectionEstimate(kve::ConstGrayView image, int x, int y, int radius);
// Ridge-boundary density of (x, y) from a two-level raster and the direction field.
int naiveBoundaryDensity(kve::ConstGrayView twoLevel, kve::ConstGrayView field, int x, int y,
                         int radius);
// Random direction codes (one in eight 127), outside flag on one in `outsideEvery` pixels.
kve::GrayImage randomDirectionField(int width, int height, unsigned seed, int outsideEvery = 4);

}  // namespace kvetest
