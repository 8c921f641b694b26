#pragma once
// Skeleton fixtures for the minutiae tests and benchmarks.
#include <string>
#include <vector>

#include "core/gray_image.h"

namespace kvetest {

// A raster whose rows are separate allocations of exactly `width` bytes, so that the address
// sanitizer reports any read or write past a row's end or outside the rows.
class TightRaster {
 public:
  explicit TightRaster(kve::ConstGrayView source);
  kve::GrayView view();
  kve::ConstGrayView cview() const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::vector<uint8_t>> storage_;
  std::vector<uint8_t*> rows_;
};

// Blank valley raster with ridge pixels along a polyline from (x0, y0) through each further
// point; segments must be horizontal, vertical or at 45 degrees.
kve::GrayImage blankSkeleton(int width, int height);
void drawPolyline(kve::GrayView skeleton, const std::vector<std::pair<int, int>>& points);

// Skeleton of a fingerprint-like image: the synthetic print thresholded at 128, majority
// filtered and thinned with the default pass limit.
kve::GrayImage syntheticSkeleton(int width, int height, unsigned seed = 1);

}  // namespace kvetest
