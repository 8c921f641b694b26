/*
 * Computes smoothing, window means, direction estimates and boundary densities pixel by pixel
 * straight from their sums, as plain references for tests, and builds seeded random direction
 * fields as input. The ridge kernels, resolveDirection and the density weights come from the
 * library itself, so a comparison checks sampling, borders and rounding rather than those tables.
 */
#include "support/enhance_reference.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "front/binarise.h"
#include "ridge/enhance.h"

namespace kvetest {

// The pixel must lie inside the image, since the centre is read unchecked. Codes 120..126 have to
// be mapped to 127 by the caller, as the ring test does.
int naiveSmooth(kve::ConstGrayView source, int x, int y, int code) {
  auto inside = [&](int xx, int yy) {
    return xx >= 0 && yy >= 0 && xx < source.width && yy < source.height;
  };
  int sum = 0, weight = 0;
  if (code == 127) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (inside(x + dx, y + dy)) {
          sum += source.at(x + dx, y + dy);
          ++weight;
        }
    return sum / weight;
  }
  const auto& kernel = kve::ridgeKernel();
  const auto v = static_cast<size_t>(code);
  sum = kernel.centre[v] * source.at(x, y);
  weight = kernel.centre[v];
  for (int i = 0; i < kernel.tapCount[v]; ++i) {
    const auto& offset = kernel.tapOffset[v][static_cast<size_t>(i)];
    const int w = kernel.tapWeight[v][static_cast<size_t>(i)];
    // One stored tap serves two points mirrored through the centre, with the offset held as row,
    // then column. A point outside adds neither value nor weight, so a white image stays 255 at
    // its borders.
    for (int sign : {1, -1}) {
      const int xx = x + sign * offset[1], yy = y + sign * offset[0];
      if (!inside(xx, yy)) continue;
      sum += w * source.at(xx, yy);
      weight += w;
    }
  }
  return sum / weight;
}

int naiveWindowMean(kve::ConstGrayView image, int x, int y, int radius) {
  int sum = 0, count = 0;
  for (int yy = std::max(0, y - radius); yy <= std::min(image.height - 1, y + radius); ++yy)
    for (int xx = std::max(0, x - radius); xx <= std::min(image.width - 1, x + radius); ++xx) {
      sum += image.at(xx, yy);
      ++count;
    }
  return sum / count;
}

kve::DirectionEstimate naiveDirectionEstimate(kve::ConstGrayView image, int x, int y, int radius) {
  int64_t h = 0, s45 = 0, v = 0, s135 = 0;
  auto at = [&](int xx, int yy) { return static_cast<int>(image.at(xx, yy)); };
  for (int yy = std::max(1, y - radius); yy <= std::min(image.height - 2, y + radius); ++yy)
    for (int xx = std::max(1, x - radius); xx <= std::min(image.width - 2, x + radius); ++xx) {
      const int c = at(xx, yy);
      h += std::abs(c - at(xx - 1, yy)) + std::abs(c - at(xx + 1, yy));
      s45 += std::abs(c - at(xx - 1, yy - 1)) + std::abs(c - at(xx + 1, yy + 1));
      v += std::abs(c - at(xx, yy - 1)) + std::abs(c - at(xx, yy + 1));
      s135 += std::abs(c - at(xx + 1, yy - 1)) + std::abs(c - at(xx - 1, yy + 1));
    }
  // Diagonal sums are scaled in integers, multiplying first: 150 becomes 10650 / 100 = 106.
  return kve::resolveDirection(h, s45 * 71 / 100, v, s135 * 71 / 100);
}

int naiveBoundaryDensity(kve::ConstGrayView twoLevel, kve::ConstGrayView field, int x, int y,
                         int radius) {
  int counted = 0, boundary = 0;
  for (int yy = std::max(1, y - radius); yy <= std::min(twoLevel.height - 2, y + radius); ++yy)
    for (int xx = std::max(1, x - radius); xx <= std::min(twoLevel.width - 2, x + radius); ++xx) {
      // Flagged pixels leave both counts, yet still contribute as neighbours below.
      if (field.at(xx, yy) & 0x80) continue;
      ++counted;
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += twoLevel.at(xx + dx, yy + dy);
      // With levels 0 and 255, a uniform 3 x 3 block sums to 0 or 2295 and is rejected; one
      // differing pixel gives 255 or 2040 and counts.
      if (sum >= 9 && sum <= 2286) ++boundary;
    }
  if (counted == 0) return 0;
  // Each division truncates, so the order matters: 3 of 10 gives 76, and a weight of 50 makes that
  // 38.
  return boundary * 255 / counted * kve::directionDensityWeight[field.at(x, y) & 127] / 100;
}

// outsideEvery must not be 0; 1 flags every pixel. The order of draws fixes the field for a seed.
kve::GrayImage randomDirectionField(int width, int height, unsigned seed, int outsideEvery) {
  auto field = kve::allocGrayImage(width, height);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int code = rng() % 8 == 0 ? 127 : static_cast<int>(rng() % 120);
      const bool outside = rng() % static_cast<unsigned>(outsideEvery) == 0;
      field.row(y)[x] = static_cast<uint8_t>(code | (outside ? 0x80 : 0));
    }
  return field;
}

}  // namespace kvetest
