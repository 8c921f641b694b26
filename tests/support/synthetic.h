#pragma once
// Fingerprint-like test images generated on the fly, so tests run without real prints.
#include <cstdint>
#include <vector>

#include "core/gray_image.h"

namespace kvetest {

struct SyntheticPrint {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // row-major, width bytes per row
};

// Ridges of period ~9 px winding around a core near the centre (a whorl with a gentle warp),
// with breaks and bridges sprinkled in to make endings and bifurcations, inside an elliptic
// fingerprint area on a light noisy background. Deterministic for a given seed.
SyntheticPrint makeSyntheticPrint(int width, int height, unsigned seed = 1);

// Same picture as a raster.
kve::GrayImage syntheticRaster(int width, int height, unsigned seed = 1);

// Straight ridges: period in pixels, angle in degrees (0 = ridges along the rows).
kve::GrayImage stripeRaster(int width, int height, int period, int angleDegrees, int dark = 40,
                            int light = 215);

}  // namespace kvetest
