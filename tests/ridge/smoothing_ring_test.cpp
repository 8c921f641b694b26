// RidgeSmoothingRing::smoothRow at every level this processor runs (one pixel at a time through
// the kernel table with Scalar, blocks of eight of mixed codes with SSE2 or AVX2, of sixteen
// with per-lane taps with AVX-512) against the direct kernel mean, with and without a selection.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ridge/enhance.h"
#include "support/enhance_reference.h"
#include "support/raster.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

struct Selection {
  const char* name;
  bool array;        // false: smoothRow without a selection
  unsigned leftOut;  // per cent of pixels not selected
};

// Rows smoothed one by one into a separate raster; unselected bytes must keep kUntouched.
void expectRingEqualsReference(const kve::GrayImage& image, const kve::GrayImage& codes,
                               kve::SimdLevel level, Selection selection, unsigned seed) {
  const int width = image.allocWidth, height = image.allocHeight;
  constexpr uint8_t kMask = 0x06;
  std::mt19937 random(seed);
  auto select = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool left = random() % 100 < selection.leftOut;
      // Bits outside the mask never select.
      select.row(y)[x] = static_cast<uint8_t>((random() & ~unsigned{kMask} & 0xFFu) |
                                              (left ? 0u : 1u << (1 + random() % 2)));
    }
  auto out = kvetest::uniformRaster(width, height, kUntouched);
  auto expected = kvetest::uniformRaster(width, height, kUntouched);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (selection.array && (select.row(y)[x] & kMask) == 0) continue;
      const int code = codes.row(y)[x] & 127;
      expected.row(y)[x] =
          static_cast<uint8_t>(kvetest::naiveSmooth(image.cview(), x, y, code >= 120 ? 127 : code));
    }
  // Each row of codes, selection and output in its own allocation, so that the address
  // sanitizer sees a read or write past a row's end.
  auto own = [](const uint8_t* row, int n) { return std::vector<uint8_t>(row, row + n); };
  kve::RidgeSmoothingRing ring(image.cview(), level);
  for (int pass = 0; pass < 2; ++pass) {  // a restarted ring gives the same rows
    ring.restart();
    kvetest::Rows rows;
    for (int y = 0; y < height; ++y) {
      ring.copyUpTo(y + kve::kRidgeKernelReach);
      const auto rowCodes = own(codes.row(y), width), rowSelect = own(select.row(y), width);
      auto rowOut = own(out.row(y), width);
      ring.smoothRow(y, rowCodes.data(), rowOut.data(),
                     selection.array ? rowSelect.data() : nullptr, kMask);
      rows.emplace_back(rowOut.begin(), rowOut.end());
    }
    EXPECT_EQ(rows, kvetest::rowsOf(expected.cview())) << "pass " << pass;
  }
}

const Selection kSelections[] = {{"none", false, 0},
                                 {"all", true, 0},
                                 {"a quarter left out", true, 25},
                                 {"most left out", true, 90}};
const std::vector<kve::SimdLevel> kLevels = kve::availableSimdLevels();

// Random codes 0..127 (120..126 included) with random high bits, in runs of 1 .. maxRun.
kve::GrayImage randomCodeRuns(int width, int height, unsigned seed, int maxRun) {
  std::mt19937 random(seed);
  auto codes = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y) {
    int code = 0, left = 0;
    for (int x = 0; x < width; ++x) {
      if (left-- == 0) {
        code = static_cast<int>(random() % 128);
        left = static_cast<int>(random() % static_cast<unsigned>(maxRun));
      }
      codes.row(y)[x] = static_cast<uint8_t>(code | (random() % 2 != 0 ? 0x80 : 0));
    }
  }
  return codes;
}

void expectEveryLevelAndSelection(const kve::GrayImage& image, const kve::GrayImage& codes,
                                  unsigned seed) {
  for (const kve::SimdLevel level : kLevels)
    for (const Selection& selection : kSelections) {
      SCOPED_TRACE(testing::Message()
                   << kve::simdLevelName(level) << ", selection " << selection.name);
      expectRingEqualsReference(image, codes, level, selection, seed);
    }
}

}  // namespace

TEST(SmoothingRing, EveryWidthAndHeightAtEveryLevel) {
  // Widths around the interior's start (13) and the block size, heights below and above the
  // ring's 13 rows; runs of one pixel (every block mixed) and longer.
  const int heights[] = {1, 7, 12, 13, 14, 20};
  unsigned seed = 1;
  for (int width = 1; width <= 40; ++width)
    for (int height : heights)
      for (int maxRun : {1, 6}) {
        auto image = kvetest::randomRaster(width, height, seed);
        auto codes = randomCodeRuns(width, height, seed + 1, maxRun);
        for (const kve::SimdLevel level : kLevels)
          for (const Selection& selection : {kSelections[0], kSelections[2]}) {
            SCOPED_TRACE(testing::Message()
                         << width << " x " << height << ", runs up to " << maxRun << ", "
                         << kve::simdLevelName(level) << ", selection " << selection.name);
            expectRingEqualsReference(image, codes, level, selection, seed + 2);
          }
        ++seed;
      }
}

TEST(SmoothingRing, EveryCodeAloneAndMixedInABlock) {
  // Row y holds code y % 128 alone over three blocks, then beside code + 1 (alternating and in
  // halves), three codes in a block, then random codes; extreme grey levels (0, 255) so that
  // every 16-bit tap sum and 32-bit total reaches its largest value somewhere.
  constexpr int kWidth = 96, kHeight = 2 * 128 + 12;
  auto image = kve::allocGrayImage(kWidth, kHeight);
  auto codes = kve::allocGrayImage(kWidth, kHeight);
  std::mt19937 random(7);
  for (int y = 0; y < kHeight; ++y) {
    const int code = (y - 6 + 128) % 128;
    for (int x = 0; x < kWidth; ++x) {
      image.row(y)[x] = static_cast<uint8_t>(y % 5 == 0          ? 255
                                             : random() % 4 == 0 ? 0
                                                                 : random() % 256);
      const int block = (x - 6) / 8, lane = (x - 6) % 8;
      int c = code;
      if (block == 3) c = lane % 2 == 0 ? code : code + 1;
      if (block == 4) c = lane < 4 ? code : code + 1;
      if (block == 5) c = lane < 2 ? code : lane < 5 ? code + 1 : code + 2;
      if (block == 6) c = lane == 7 ? code + 1 : code;
      if (block >= 7) c = static_cast<int>(random() % 128);
      codes.row(y)[x] = static_cast<uint8_t>((c % 128) | (random() % 2 != 0 ? 0x80 : 0));
    }
  }
  expectEveryLevelAndSelection(image, codes, 11);
}

TEST(SmoothingRing, MixedCodesOfSixteenLaneBlocks) {
  // Blocks of sixteen at columns 0, 16, ...: in row y, block 0 holds codes y .. y + 15 (mod
  // 128), blocks 1 .. 4 codes spanning 2, 31, 32 and 33 (the 32 codes the AVX-512 blocks take
  // by table, and one past them) from lane 0 to lane 15, block 5 random codes, block 6 codes 7
  // apart; then 5 columns of tail. Over the rows every code (120..127 included, runs across
  // 119 -> 0 and 127 -> 0) comes at every lane.
  constexpr int kWidth = 7 * 16 + 5, kHeight = 128 + 12;
  auto image = kve::allocGrayImage(kWidth, kHeight);
  auto codes = kve::allocGrayImage(kWidth, kHeight);
  std::mt19937 random(5);
  const int spans[] = {0, 2, 31, 32, 33};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      image.row(y)[x] = static_cast<uint8_t>(random() % 3 == 0 ? 255 * (random() % 2) : random());
      const int block = x / 16, lane = x % 16, base = y - 6 + 128;
      int c = static_cast<int>(random() % 128);
      if (block == 0) c = base + lane;
      if (block >= 1 && block <= 4) {
        const int span = spans[block];
        c = base + (lane == 0 ? 0 : lane == 15 ? span - 1 : (lane * 5 + y) % span);
      }
      if (block == 6) c = base + 7 * lane;
      codes.row(y)[x] = static_cast<uint8_t>((c % 128) | (random() % 2 != 0 ? 0x80 : 0));
    }
  expectEveryLevelAndSelection(image, codes, 13);
}

TEST(SmoothingRing, WhiteImageOnEveryCodeStaysWhite) {
  // The largest sums of every kernel and of the 3 x 3 mean divide back to 255 exactly.
  const auto image = kvetest::uniformRaster(140, 30, 255);
  auto codes = kve::allocGrayImage(140, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 140; ++x) codes.row(y)[x] = static_cast<uint8_t>((x + 3 * y) % 128);
  for (const kve::SimdLevel level : kLevels) {
    kve::RidgeSmoothingRing ring(image.cview(), level);
    auto out = kve::allocGrayImage(140, 30);
    for (int y = 0; y < 30; ++y) {
      ring.copyUpTo(y + kve::kRidgeKernelReach);
      ring.smoothRow(y, codes.row(y), out.row(y));
    }
    EXPECT_EQ(kvetest::rowsOf(out.cview()), kvetest::rowsOf(image.cview()));
  }
}
