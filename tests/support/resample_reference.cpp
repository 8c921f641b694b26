#include "support/resample_reference.h"

namespace kvetest {

std::vector<uint8_t> referenceResample(const std::vector<uint8_t>& src, int width, int height,
                                       const kve::WorkingSize& size) {
  auto pos = [&](int i) { return static_cast<int>(i * size.stepA / size.stepB); };
  auto frac = [&](int i) {
    return static_cast<int>(i * size.stepA % size.stepB * 1024 / size.stepB);
  };
  std::vector<int> t(static_cast<size_t>(size.width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int j = 0; j < size.width; ++j) {
      const int p = pos(j), f = frac(j);
      const auto s0 = src[static_cast<size_t>(y * width + p)];
      t[static_cast<size_t>(y * size.width + j)] =
          p >= width - 1
              ? s0
              : (src[static_cast<size_t>(y * width + p + 1)] * f + s0 * (1024 - f) + 512) >> 10;
    }
  std::vector<uint8_t> out(static_cast<size_t>(size.width) * static_cast<size_t>(size.height));
  for (int i = 0; i < size.height; ++i)
    for (int j = 0; j < size.width; ++j) {
      const int p = pos(i), f = frac(i);
      const int t0 = t[static_cast<size_t>(p * size.width + j)];
      out[static_cast<size_t>(i * size.width + j)] = static_cast<uint8_t>(
          p >= height - 1
              ? t0
              : (t[static_cast<size_t>((p + 1) * size.width + j)] * f + t0 * (1024 - f) + 512) >>
                    10);
    }
  return out;
}

std::vector<uint8_t> bytesOf(const kve::GrayImage& image) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < image.allocHeight; ++y)
    bytes.insert(bytes.end(), image.row(y), image.row(y) + image.allocWidth);
  return bytes;
}

}  // namespace kvetest
