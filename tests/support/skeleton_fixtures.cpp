#include "support/skeleton_fixtures.h"

#include <cassert>
#include <cstdlib>

#include "core/settings.h"
#include "minutiae/thinning.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace kvetest {

TightRaster::TightRaster(kve::ConstGrayView source) : width_(source.width), height_(source.height) {
  for (int y = 0; y < height_; ++y) {
    storage_.emplace_back(source.row(y), source.row(y) + width_);
  }
  for (auto& row : storage_) rows_.push_back(row.data());
}

kve::GrayView TightRaster::view() { return {rows_.data(), width_, height_}; }

kve::ConstGrayView TightRaster::cview() const {
  return {const_cast<const uint8_t* const*>(rows_.data()), width_, height_};
}

kve::GrayImage blankSkeleton(int width, int height) {
  auto image = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.row(y)[x] = 255;
  return image;
}

void drawPolyline(kve::GrayView skeleton, const std::vector<std::pair<int, int>>& points) {
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    int x = points[i].first, y = points[i].second;
    const int x1 = points[i + 1].first, y1 = points[i + 1].second;
    const int sx = x1 > x ? 1 : x1 < x ? -1 : 0, sy = y1 > y ? 1 : y1 < y ? -1 : 0;
    assert(sx == 0 || sy == 0 || std::abs(x1 - x) == std::abs(y1 - y));
    skeleton.row(y)[x] = 0;
    while (x != x1 || y != y1) {
      x += sx;
      y += sy;
      skeleton.row(y)[x] = 0;
    }
  }
  if (points.size() == 1) skeleton.row(points[0].second)[points[0].first] = 0;
}

kve::GrayImage syntheticSkeleton(int width, int height, unsigned seed) {
  auto image = syntheticRaster(width, height, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.row(y)[x] = image.row(y)[x] < 128 ? 0 : 255;
  kve::majorityFilter3x3(image.view(), kvetest::bestLevel());
  kve::ExtractorSettings settings;
  kve::thinRidges(settings, image.view(), kvetest::bestLevel());
  return image;
}

}  // namespace kvetest
