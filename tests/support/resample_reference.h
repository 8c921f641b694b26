#pragma once
// The working-image resampling written out plainly, and raster bytes for comparisons.
#include <cstdint>
#include <vector>

#include "core/gray_image.h"
#include "extract/resample.h"

namespace kvetest {

// The two bilinear passes (horizontal first) with positions i a / b and fractions
// ((i a) mod b) x 1024 / b straight from their definition, over `src` (width x height bytes).
std::vector<uint8_t> referenceResample(const std::vector<uint8_t>& src, int width, int height,
                                       const kve::WorkingSize& size);

// The raster's bytes, row after row.
std::vector<uint8_t> bytesOf(const kve::GrayImage& image);

}  // namespace kvetest
