#pragma once
#include "core/gray_image.h"
#include "core/scratch.h"
#include "core/settings.h"

namespace kve {

constexpr int kCropCell = 8;

// The cropped working image inside the resampled one, in working pixels.
struct CropWindow {
  int x = 0, y = 0, width = 0, height = 0;
};

// cropLevel 1: crops `p` (width x height of it) in place to the rows and columns of 8 x 8 cells
// that hold texture and returns the window; cropLevel 0: the whole image at 0, 0, untouched.
// Updates width and height to the window's size. The cell marks come from `scratch`, or from
// the heap without one.
CropWindow cropToTexture(const ExtractorSettings& settings, int& width, int& height, GrayView p,
                         ScratchArena* scratch = nullptr);

}  // namespace kve
