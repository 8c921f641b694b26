// KVE_LoadImageFromBMPBuffer on arbitrary bytes. Invariants: the result agrees with a plain
// reference decoder of the accepted format (success or failure, size and every pixel); a
// success gives 1..1024 x 1..768 and writes nothing past width x height; a failure leaves the
// image and both sizes untouched.
#include <vector>

#include "KVExtractor.h"
#include "fuzz_check.h"

namespace kvefuzz_bmp {

constexpr int kMaxWidth = 1024, kMaxHeight = 768;
constexpr uint8_t kUntouched = 0xA7;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The accepted format, written out independently of the library: false when it is refused.
bool referenceDecode(const uint8_t* bmp, size_t size, std::vector<uint8_t>& image, int& width,
                     int& height) {
  if (size < 54 || bmp[0] != 'B' || bmp[1] != 'M' || le32(bmp + 14) != 40) return false;
  const int64_t w = static_cast<int32_t>(le32(bmp + 18));
  const int64_t h = static_cast<int32_t>(le32(bmp + 22));
  const int bpp = bmp[28] | bmp[29] << 8;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  if (le32(bmp + 30) != 0 || w < 1 || w > kMaxWidth || h == 0 || h > kMaxHeight || h < -kMaxHeight)
    return false;
  const int64_t used = le32(bmp + 46);
  const int64_t palette = used != 0 ? used : bpp <= 8 ? int64_t{1} << bpp : 0;
  const int64_t rows = h < 0 ? -h : h;
  const int64_t stride = (w * bpp + 31) / 32 * 4;
  const int64_t pixelsAt = 54 + 4 * palette;
  if (static_cast<int64_t>(size) < pixelsAt + rows * stride) return false;
  image.assign(static_cast<size_t>(w * rows), 0);
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* row = bmp + pixelsAt + (h > 0 ? rows - 1 - y : y) * stride;
    for (int64_t x = 0; x < w; ++x) {
      const uint8_t* bgr;
      if (bpp >= 24) {
        bgr = row + x * (bpp / 8);
      } else {
        const int64_t bit = x * bpp;
        const int index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1);
        if (index >= palette) continue;  // no entry: grey 0
        bgr = bmp + 54 + 4 * index;
      }
      image[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>((bgr[0] + bgr[1] + bgr[2]) / 3);
    }
  }
  width = static_cast<int>(w);
  height = static_cast<int>(rows);
  return true;
}

// memcmp against a sentinel copy: a byte loop here would be traced by the coverage
// instrumentation and dominate the run time.
bool untouchedFrom(const std::vector<uint8_t>& image, size_t from) {
  static const std::vector<uint8_t> sentinel(kMaxWidth * kMaxHeight, kUntouched);
  return std::memcmp(image.data() + from, sentinel.data(), image.size() - from) == 0;
}

int run(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  // One output buffer for all runs (a fresh 768 KiB allocation per run slows fuzzing down).
  static std::vector<uint8_t> image(kMaxWidth * kMaxHeight);
  std::memset(image.data(), kUntouched, image.size());
  int width = -7, height = -9;
  const int status =
      KVE_LoadImageFromBMPBuffer(data, static_cast<int>(size), image.data(), &width, &height);
  std::vector<uint8_t> expected;
  int expectedWidth = 0, expectedHeight = 0;
  const bool accepted = referenceDecode(data, size, expected, expectedWidth, expectedHeight);
  FUZZ_CHECK(status == KVE_OK || status == KVE_ERROR);
  FUZZ_CHECK((status == KVE_OK) == accepted);
  if (status != KVE_OK) {
    FUZZ_CHECK(width == -7 && height == -9);
    FUZZ_CHECK(untouchedFrom(image, 0));
    return 0;
  }
  FUZZ_CHECK(width >= 1 && width <= kMaxWidth && height >= 1 && height <= kMaxHeight);
  FUZZ_CHECK(width == expectedWidth && height == expectedHeight);
  const size_t written = static_cast<size_t>(width) * static_cast<size_t>(height);
  FUZZ_CHECK(std::memcmp(image.data(), expected.data(), written) == 0);
  FUZZ_CHECK(untouchedFrom(image, written));
  return 0;
}

}  // namespace kvefuzz_bmp

KVE_FUZZ_ENTRY(kvefuzz_bmp::run)
