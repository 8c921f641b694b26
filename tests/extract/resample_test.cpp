/*
 * Checks how a grey raster is brought from its scan resolution to the working resolution of a
 * mode. The size tests pin the target dimensions and the pair of steps whose ratio is the source
 * distance per target pixel. The pixel tests pass that same result to the resampler through one
 * helper, then compare the output with values worked out by hand or with a separate reference
 * formula. The position and fraction tables are also checked directly, so a wrong pixel can be
 * told apart from a wrong index.
 */
#include "extract/resample.h"

#include <gtest/gtest.h>

#include <vector>

#include "KVExtractor.h"
#include "support/raster.h"
#include "support/resample_reference.h"

namespace {

using kvetest::bytesOf;
using kvetest::referenceResample;

struct SizeCase {
  int mode, workingDpi, width, height, resolution;
  int expectedW, expectedH;
  // Expected stepA and stepB. They are 64-bit because a resolution of 2000000000 times 100 gives
  // 200000000000, beyond 32 bits.
  int64_t a, b;
};
// Sizes are source x b / a, rounded down: 801 x 500 / 1000 = 400.5 gives 400, and a single pixel
// at 1000 gives 0. KVE_MODE_PROFILE_2 enlarges by a further 1.08, carried as whole numbers: a =
// 500 x 100, b = 550 x 108 = 59400, so 300 becomes 356.4, hence 356.
constexpr SizeCase kSizeCases[] = {
    {KVE_MODE_DEFAULT, 500, 300, 400, 500, 300, 400, 500, 500},
    {KVE_MODE_PROFILE_1, 550, 300, 400, 500, 330, 440, 500, 550},
    {KVE_MODE_PROFILE_3, 550, 300, 400, 500, 330, 440, 500, 550},
    {KVE_MODE_PROFILE_2, 550, 300, 400, 500, 356, 475, 50000, 59400},
    {KVE_MODE_DEFAULT, 500, 600, 801, 1000, 300, 400, 1000, 500},
    {KVE_MODE_PROFILE_1, 550, 296, 560, 569, 286, 541, 569, 550},
    {KVE_MODE_DEFAULT, 500, 1, 1, 1000, 0, 0, 1000, 500},
    // 32-bit products would overflow here; the sizes still come out right.
    {KVE_MODE_PROFILE_2, 550, 32767, 32767, 2000000000, 0, 0, 200000000000, 59400},
    {KVE_MODE_PROFILE_2, 550, 32767, 100, 1, 19463598, 59400, 100, 59400},
};

TEST(WorkingSize, PerModeWithTheEnlargementOfMode1002) {
  for (const auto& c : kSizeCases) {
    SCOPED_TRACE(testing::Message()
                 << c.mode << ": " << c.width << " x " << c.height << " @ " << c.resolution);
    const kve::WorkingSize size =
        kve::workingSizeFor(c.mode, c.workingDpi, c.width, c.height, c.resolution);
    EXPECT_EQ(size.width, c.expectedW);
    EXPECT_EQ(size.height, c.expectedH);
    EXPECT_EQ(size.stepA, c.a);
    EXPECT_EQ(size.stepB, c.b);
  }
}

// The output is allocated from the same WorkingSize that drives the resampling, so its dimensions
// and steps agree.
kve::GrayImage resampled(const std::vector<uint8_t>& src, int width, int height, int mode,
                         int workingDpi, int resolution) {
  const kve::WorkingSize size = kve::workingSizeFor(mode, workingDpi, width, height, resolution);
  auto out = kve::allocGrayImage(size.width, size.height);
  kve::resampleBilinear(src.data(), width, height, size, out.view());
  return out;
}

TEST(ResampleBilinear, IdentityAt500Dpi) {
  const auto src = bytesOf(kvetest::randomRaster(37, 23, 5));
  const auto out = resampled(src, 37, 23, KVE_MODE_DEFAULT, 500, 500);
  ASSERT_EQ(out.allocWidth, 37);
  ASSERT_EQ(out.allocHeight, 23);
  EXPECT_EQ(bytesOf(out), src);
  // Equal steps leave no remainder: target i lands exactly on source i with fraction 0, which is
  // why the bytes come through unchanged.
  const auto table = kve::resampleTable(37, 500, 500);
  for (int i = 0; i < 37; ++i) {
    EXPECT_EQ(table.pos[static_cast<size_t>(i)], i);
    EXPECT_EQ(table.frac[static_cast<size_t>(i)], 0);
  }
}

TEST(ResampleBilinear, HalvesAt1000Dpi) {
  const auto src = bytesOf(kvetest::randomRaster(41, 30, 9));
  const auto out = resampled(src, 41, 30, KVE_MODE_DEFAULT, 500, 1000);
  // 41 x 500 / 1000 = 20.5 rounds down, so the last target column, 19, reads source column 38 and
  // columns 39 and 40 go unused.
  ASSERT_EQ(out.allocWidth, 20);
  ASSERT_EQ(out.allocHeight, 15);
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 20; ++j)
      ASSERT_EQ(out.row(i)[j], src[static_cast<size_t>(2 * i * 41 + 2 * j)]) << i << ", " << j;
}

TEST(ResampleBilinear, UpsamplesWithTenBitFractions) {
  const auto table = kve::resampleTable(11, 500, 550);
  EXPECT_EQ(table.pos[1], 0);
  EXPECT_EQ(table.frac[1], 930);  // (500 mod 550) x 1024 / 550
  EXPECT_EQ(table.pos[10], 9);
  EXPECT_EQ(table.frac[10], 93);  // but position 9 is the last column: copied
  // One row of 10: target 1 mixes source 0 and 1; target 10 reaches width - 1 and copies it.
  const std::vector<uint8_t> src = {10, 200, 30, 40, 50, 60, 70, 80, 90, 250};
  const auto out = resampled(src, 10, 1, KVE_MODE_PROFILE_1, 550, 500);
  ASSERT_EQ(out.allocWidth, 11);
  ASSERT_EQ(out.allocHeight, 1);
  EXPECT_EQ(out.row(0)[0], 10);
  // The weights 930 and 94 add up to 1024, and 512 rounds to nearest before the shift: 187452 >>
  // 10 = 183.
  EXPECT_EQ(out.row(0)[1], (200 * 930 + 10 * 94 + 512) >> 10);
  EXPECT_EQ(out.row(0)[10], 250);
  // Vertically the same table: a column of two rows.
  const std::vector<uint8_t> column = {10, 200, 30, 40, 50, 60, 70, 80, 90, 250};
  // Width 1 stays 1 (550 / 500 rounded down), so only the vertical direction mixes pixels here.
  const auto tall = resampled(column, 1, 10, KVE_MODE_PROFILE_1, 550, 500);
  ASSERT_EQ(tall.allocHeight, 11);
  EXPECT_EQ(tall.row(1)[0], (200 * 930 + 10 * 94 + 512) >> 10);
  EXPECT_EQ(tall.row(10)[0], 250);
}

TEST(ResampleBilinear, MatchesThePlainTwoPassFormula) {
  struct Case {
    int mode, workingDpi, width, height, resolution;
  };
  // Covers enlarging and shrinking; the last case doubles exactly, 13 x 29 to 26 x 58.
  constexpr Case kCases[] = {{KVE_MODE_PROFILE_2, 550, 61, 47, 500},
                             {KVE_MODE_PROFILE_1, 550, 47, 61, 569},
                             {KVE_MODE_DEFAULT, 500, 80, 33, 569},
                             {KVE_MODE_PROFILE_2, 550, 30, 90, 1000},
                             {KVE_MODE_DEFAULT, 500, 13, 29, 250}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.mode << ": " << c.width << " x " << c.height << " @ " << c.resolution);
    const auto src = bytesOf(kvetest::randomRaster(c.width, c.height, 11));
    const auto size = kve::workingSizeFor(c.mode, c.workingDpi, c.width, c.height, c.resolution);
    EXPECT_EQ(bytesOf(resampled(src, c.width, c.height, c.mode, c.workingDpi, c.resolution)),
              referenceResample(src, c.width, c.height, size));
  }
}

TEST(ResampleBilinear, StaysInsideTheSourceForAwkwardSizes) {
  // Sanitizer builds check the reads; the last target index must map inside the source.
  for (const int mode : {KVE_MODE_DEFAULT, KVE_MODE_PROFILE_1, KVE_MODE_PROFILE_2}) {
    for (const int resolution : {1, 97, 499, 500, 569, 1001}) {
      for (const auto& [w, h] :
           std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {13, 1}, {31, 17}}) {
        const int dpi = mode == KVE_MODE_DEFAULT ? 500 : 550;
        const auto src = bytesOf(kvetest::randomRaster(w, h, 1));
        const auto size = kve::workingSizeFor(mode, dpi, w, h, resolution);
        // Skips empty targets, such as 1 x 1 at 1001, and huge ones, such as 13 columns at
        // resolution 1, which would become 6500.
        if (size.width < 1 || size.height < 1 || size.width > 2000 || size.height > 2000) continue;
        const auto out = resampled(src, w, h, mode, dpi, resolution);
        EXPECT_EQ(out.allocWidth, size.width);
      }
    }
  }
}

}  // namespace
