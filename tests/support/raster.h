#pragma once
// Small raster builders for tests: whole pictures written out in the test source.
#include <functional>
#include <string>
#include <vector>

#include "core/gray_image.h"

namespace kvetest {

using Rows = std::vector<std::vector<int>>;

// A raster holding the given rows (all rows the same length; values 0..255).
kve::GrayImage rasterFromRows(const Rows& rows);
// The raster's pixels as rows, for EXPECT_EQ with a readable failure.
Rows rowsOf(kve::ConstGrayView view);
// Two-level art: '#' = ridge (0), anything else = 255.
kve::GrayImage twoLevelFromArt(const std::vector<std::string>& art);
// Two-level raster back to art ('#' for 0, '.' for 255, '?' for other values).
std::vector<std::string> artOf(kve::ConstGrayView view);
// A width x height raster whose pixel (x, y) is pixel(x, y) (0..255).
kve::GrayImage rasterOf(int width, int height, const std::function<int(int, int)>& pixel);
// Uniform raster.
kve::GrayImage uniformRaster(int width, int height, int value);
// Deterministic pseudo-random raster (values 0..255).
kve::GrayImage randomRaster(int width, int height, unsigned seed);
// An independent deep copy.
kve::GrayImage cloneRaster(kve::ConstGrayView view);

}  // namespace kvetest
