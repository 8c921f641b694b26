/*
 * Checks the last steps on a finished minutia set: scoring its quality, deciding whether to accept
 * it, shrinking its block map and converting its positions from working to output resolution.
 * Expected values are integers worked out by hand, so each rounding rule is pinned exactly.
 * Scoring builds on a clamped ramp and a count of foreground cells, both also tested alone. The
 * conversion changes the set, singular points and frame in place, and its new block map size
 * follows the same rounding as the coordinates.
 */
#include "minutiae/final_set.h"

#include <gtest/gtest.h>

#include "support/raster.h"

namespace {

using kvetest::Rows;

// The ramp runs from 0 at `lo` to 20 at `hi`, is clamped outside and drops fractions: 119 in [40,
// 120] gives 79 x 20 / 80 = 19.75, stored as 19.
struct QualityCase {
  int value, lo, hi, expected;
};
constexpr QualityCase kQualityCases[] = {{25, 10, 30, 15}, {50, 40, 80, 5}, {100, 40, 120, 15},
                                         {10, 10, 30, 0},  {9, 10, 30, 0},  {30, 10, 30, 20},
                                         {31, 10, 30, 20}, {11, 10, 30, 1}, {119, 40, 120, 19}};

TEST(QualityScore, RampsLinearlyBetweenBounds) {
  for (const auto& c : kQualityCases) {
    SCOPED_TRACE(testing::Message() << c.value << " in [" << c.lo << ", " << c.hi << "]");
    EXPECT_EQ(kve::qualityScore(c.value, c.lo, c.hi), c.expected);
  }
}

// A set of n minutiae over a 10 x 10 block map with `foreground` cells not 255 (127 included).
kve::MinutiaSet setWith(int n, int foreground) {
  kve::MinutiaSet set;
  set.count = n;
  set.blockMap.fill(255);
  set.blockWidth = 10;
  set.blockHeight = 10;
  // Cells fill row by row, so `foreground` must not exceed the 100 cells of the map. Rows are
  // kBlockMapStride apart in the array, not blockWidth.
  for (int i = 0; i < foreground; ++i) {
    const int by = i / 10, bx = i % 10;
    set.blockMap[static_cast<size_t>(by * kve::kBlockMapStride + bx)] =
        static_cast<uint8_t>(i % 2 == 0 ? 127 : 30);
  }
  return set;
}

TEST(ExtractionQuality, CombinesCountShareAndRatio) {
  // 25 minutiae, 50 % foreground, mean ratio 100: (15 + 5) x 2 + 20 - 15 = 45.
  const kve::MinutiaSet set = setWith(25, 50);
  EXPECT_EQ(kve::countForegroundBlocks(set), 50);
  EXPECT_EQ(kve::extractionQuality(set, 100), 45);
  // The two ends of the scale: (20 + 20) x 2 + 20 - 0 = 100, and below (0 + 0) x 2 + 20 - 20 = 0.
  EXPECT_EQ(kve::extractionQuality(setWith(30, 80), 40), 100);
  EXPECT_EQ(kve::extractionQuality(setWith(10, 40), 120), 0);
}

// With no cells there is no total to divide by, so the share scores 0: (20 + 0) x 2 + 20 - 0 = 60.
TEST(ExtractionQuality, EmptyBlockMapCountsNoShare) {
  kve::MinutiaSet set = setWith(30, 0);
  set.blockWidth = 0;
  set.blockHeight = 0;
  EXPECT_EQ(kve::extractionQuality(set, 40), 60);
}

TEST(CountForegroundBlocks, CountsOnlyCellsInsideTheMap) {
  kve::MinutiaSet set = setWith(0, 0);
  set.blockMap.fill(0);  // outside cells too
  set.blockWidth = 3;
  set.blockHeight = 2;
  set.blockMap[1] = 255;
  // 3 x 2 = 6 cells less the one set to 255; the zeros beyond the map would raise the count if the
  // size were ignored.
  EXPECT_EQ(kve::countForegroundBlocks(set), 5);
}

// Each limit is tried on its own, and a ratio of 0 does not make up for missing minutiae.
TEST(AcceptExtraction, NeedsTwelveMinutiaeAndRatioBelow160) {
  EXPECT_TRUE(kve::acceptExtraction(12, 159));
  EXPECT_FALSE(kve::acceptExtraction(11, 159));
  EXPECT_FALSE(kve::acceptExtraction(12, 160));
  EXPECT_FALSE(kve::acceptExtraction(0, 0));
}

TEST(RescaleBlockMap, NearestCellShrinkInPlace) {
  std::array<uint8_t, kve::kBlockMapCells> map{};
  for (int i = 0; i < kve::kBlockMapCells; ++i)
    map[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
  // The shrink overwrites its own input, so expected values need a copy. Source indices are never
  // below target ones: row 4 reads (160 + 18) / 36 = 4, row 5 reads 218 / 36 = 6, skipping row 5.
  const auto before = map;
  kve::rescaleBlockMap(40, 40, map, 36, 36);
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 40; ++j) {
      const size_t at = static_cast<size_t>(i * 40 + j);
      if (i < 36 && j < 36) {
        const int si = (i * 40 + 18) / 36, sj = (j * 40 + 18) / 36;
        EXPECT_EQ(map[at], before[static_cast<size_t>(si * 40 + sj)]) << i << ", " << j;
      } else {
        EXPECT_EQ(map[at], before[at]) << i << ", " << j;
      }
    }
  }
}

TEST(RescaleBlockMap, SmallMapByHand) {
  std::array<uint8_t, kve::kBlockMapCells> map{};
  map.fill(9);
  const Rows old = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      map[static_cast<size_t>(i * 40 + j)] = static_cast<uint8_t>(old[i][j]);
  kve::rescaleBlockMap(3, 3, map, 2, 2);
  // Rows and columns (0 x 3 + 1) / 2 = 0 and (1 x 3 + 1) / 2 = 2.
  EXPECT_EQ(map[0], 1);
  EXPECT_EQ(map[1], 3);
  EXPECT_EQ(map[40], 7);
  EXPECT_EQ(map[41], 9);
  EXPECT_EQ(map[2], 3);  // outside the new size: kept
}

struct Converted {
  kve::ExtractorSettings settings;
  kve::MinutiaSet minutiae;
  kve::SingularPointSet points;
  kve::TemplateFrame frame;
};

// `ridgeDensity` must fit 0..255, as the cast would wrap it. Output is fixed at 500 dpi, so only
// `workingDpi` decides whether anything is rescaled.
Converted convertedAt(int workingDpi, int ridgeDensity) {
  Converted c;
  c.settings.workingDpi = workingDpi;
  c.settings.outputDpi = 500;
  c.frame.originX = 549;
  c.frame.originY = 11;
  c.minutiae.count = 2;
  c.minutiae.x[0] = 549;
  c.minutiae.y[0] = 0;
  c.minutiae.x[1] = 1;   // (500 + 275) / 550 = 1
  c.minutiae.y[1] = 11;  // (5500 + 275) / 550 = 10
  c.minutiae.blockWidth = 40;
  c.minutiae.blockHeight = 40;
  c.points.count = 1;
  c.points.x[0] = 330;
  c.points.y[0] = 550;
  c.points.ridgeDensity = static_cast<uint8_t>(ridgeDensity);
  kve::convertToOutputResolution(c.settings, c.minutiae, c.points, c.frame);
  return c;
}

TEST(ConvertToOutputResolution, From550RoundsHalfUp) {
  const Converted c = convertedAt(550, 200);
  EXPECT_EQ(c.minutiae.x[0], 499);
  EXPECT_EQ(c.minutiae.y[0], 0);
  EXPECT_EQ(c.minutiae.x[1], 1);
  EXPECT_EQ(c.minutiae.y[1], 10);
  EXPECT_EQ(c.minutiae.blockWidth, 36);
  EXPECT_EQ(c.minutiae.blockHeight, 36);
  EXPECT_EQ(c.points.x[0], 300);
  EXPECT_EQ(c.points.y[0], 500);
  // Density scales the opposite way to coordinates: (200 x 550 + 250) / 500 = 220.
  EXPECT_EQ(c.points.ridgeDensity, 220);
  // The crop origin converts with the points (the trimming adds its shift afterwards).
  EXPECT_EQ(c.frame.originX, 499);
  EXPECT_EQ(c.frame.originY, 10);
}

TEST(ConvertToOutputResolution, RidgeDensityAbove255IsStoredAs255) {
  EXPECT_EQ(convertedAt(550, 232).points.ridgeDensity, 255);  // (232 x 550 + 250) / 500 = 255
  EXPECT_EQ(convertedAt(550, 233).points.ridgeDensity, 255);  // 256 capped
  // The result is 281 before the cap; a bare cast to uint8_t would store 25.
  EXPECT_EQ(convertedAt(550, 255).points.ridgeDensity, 255);
  EXPECT_EQ(convertedAt(550, 105).points.ridgeDensity, 116);  // (57750 + 250) / 500, half up
}

TEST(ConvertToOutputResolution, NothingChangesAt500) {
  const Converted c = convertedAt(500, 200);
  EXPECT_EQ(c.minutiae.x[0], 549);
  EXPECT_EQ(c.minutiae.y[1], 11);
  EXPECT_EQ(c.minutiae.blockWidth, 40);
  EXPECT_EQ(c.points.y[0], 550);
  EXPECT_EQ(c.points.ridgeDensity, 200);
  EXPECT_EQ(c.frame.originX, 549);
}

}  // namespace
