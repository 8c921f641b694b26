/*
 * Draws test pictures by formula, pixel by pixel. A seeded generator fixes the centre, warp, blobs
 * and noise of the whorl picture, and the raster variant copies that picture into a
 * kve::GrayImage. The stripe picture needs no generator, because each grey level follows from the
 * pixel's distance along the ridge normal.
 */
#include "support/synthetic.h"

#include <cmath>
#include <random>

namespace kvetest {

SyntheticPrint makeSyntheticPrint(int width, int height, unsigned seed) {
  SyntheticPrint print;
  print.width = width;
  print.height = height;
  print.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double pi = 3.14159265358979323846;
  const double cx = width * (0.45 + 0.1 * unit(rng)), cy = height * (0.42 + 0.1 * unit(rng));
  const double ax = width * 0.42, ay = height * 0.46;
  const double period = 8.5 + unit(rng);
  const double w1 = 30 + 20 * unit(rng), w2 = 25 + 20 * unit(rng);
  // Breaks (white blobs on ridges) and bridges (dark blobs in valleys).
  struct Blob {
    double x, y, r;
    bool dark;
  };
  std::vector<Blob> blobs;
  // One blob per 2500 pixels, but at least four: 300 x 400 gives 120000 / 2500 = 48.
  const int blobCount = std::max(4, width * height / 2500);
  // Braced values are evaluated left to right, so the draws keep their order; reordering them
  // changes the picture a seed gives.
  for (int i = 0; i < blobCount; ++i)
    blobs.push_back({cx + (unit(rng) - 0.5) * 1.6 * ax, cy + (unit(rng) - 0.5) * 1.6 * ay,
                     2.0 + 1.5 * unit(rng), unit(rng) < 0.5});
  std::normal_distribution<double> noise(0.0, 8.0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - cx, dy = (y - cy) * 1.15;
      const double radius =
          std::sqrt(dx * dx + dy * dy) + 6.0 * std::sin(x / w1) + 5.0 * std::cos(y / w2) + 0.08 * y;
      double v = 127.0 + 95.0 * std::cos(2.0 * pi * radius / period);
      const double ex = (x - cx) / ax, ey = (y - cy) / ay;
      const double e = ex * ex + ey * ey;
      for (const Blob& b : blobs) {
        const double bx = x - b.x, by = y - b.y;
        if (bx * bx + by * by < b.r * b.r) v = b.dark ? 35.0 : 220.0;
      }
      // This comes after the blobs so that none shows outside the ellipse. The rim fades to 215:
      // at e = 0.925 a value of 35 becomes 215 - 180 * 0.5 = 125.
      if (e > 1.0)
        v = 215.0;
      else if (e > 0.85)
        v = 215.0 + (v - 215.0) * (1.0 - e) / 0.15;
      v += noise(rng);
      // Noise can push v out of range, so it is clamped before the narrowing cast.
      print.pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(v < 0     ? 0
                               : v > 255 ? 255
                                         : static_cast<int>(v));
    }
  }
  return print;
}

kve::GrayImage syntheticRaster(int width, int height, unsigned seed) {
  const SyntheticPrint print = makeSyntheticPrint(width, height, seed);
  auto image = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.row(y)[x] = print.pixels[static_cast<size_t>(y) * width + x];
  return image;
}

kve::GrayImage stripeRaster(int width, int height, int period, int angleDegrees, int dark,
                            int light) {
  const double pi = 3.14159265358979323846;
  const double a = angleDegrees * pi / 180.0;
  // Ridges run along the angle, so the grey level varies along its normal.
  const double nx = -std::sin(a), ny = std::cos(a);
  auto image = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // At angle 0 the normal is (0, 1), so only y changes the phase. The period must not be zero.
      const double phase = 2.0 * pi * (x * nx + y * ny) / period;
      // With 40 and 215 this is 127.5 + 87.5 * cos, which runs from 40 to 215.
      const double v = (dark + light) / 2.0 + (light - dark) / 2.0 * std::cos(phase);
      image.row(y)[x] = static_cast<uint8_t>(static_cast<int>(v + 0.5));
    }
  return image;
}

}  // namespace kvetest
