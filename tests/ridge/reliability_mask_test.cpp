/*
 * Checks the masking that sets bit 0x80 on field pixels with too few low ratios around them and
 * returns the mean ratio of the pixels that pass. The expected result comes from a direct count
 * over each pixel's window, clipped at the raster's edges. A pixel passes when the count exceeds
 * half of the full window or when a singular point is near. Where windows are too large for direct
 * counting, the scalar level serves as the reference for the others.
 */
#include "ridge/reliability_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ridge/direction_field.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace {

using kvetest::Rows;

// Direct evaluation: every window counted pixel by pixel on untouched copies.
int naiveMask(Rows& codes, const Rows& ratios, const kve::SingularPointList& points, int threshold,
              int R) {
  const int h = static_cast<int>(ratios.size()), w = h ? static_cast<int>(ratios[0].size()) : 0;
  // The limit is half of the full window even where the window is clipped, so border pixels need a
  // denser share of low ratios. R = 16 gives 33 x 33 / 2 = 544.
  const int limit = (2 * R + 1) * (2 * R + 1) / 2;
  Rows out = codes;
  int64_t sum = 0, count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int n = 0;
      for (int j = std::max(0, y - R); j <= std::min(h - 1, y + R); ++j)
        for (int i = std::max(0, x - R); i <= std::min(w - 1, x + R); ++i)
          n += ratios[static_cast<size_t>(j)][static_cast<size_t>(i)] < threshold;
      bool spared = false;
      for (int k = 0; k < points.count; ++k) {
        const int dx = points.x[static_cast<size_t>(k)] - x,
                  dy = points.y[static_cast<size_t>(k)] - y;
        // Strictly less than 16 squared, so a point exactly 16 pixels away does not spare the
        // pixel.
        spared = spared || dx * dx + dy * dy < 256;
      }
      // The flag is or-ed in, so a pixel flagged beforehand stays flagged even when it passes, and
      // its ratio still enters the mean.
      if (n <= limit && !spared) {
        out[static_cast<size_t>(y)][static_cast<size_t>(x)] |= 0x80;
      } else {
        sum += ratios[static_cast<size_t>(y)][static_cast<size_t>(x)];
        ++count;
      }
    }
  codes = out;
  // The mean truncates, and 255 is returned when no pixel has passed.
  return count ? static_cast<int>(sum / count) : 255;
}

kve::SingularPointList pointsAt(std::initializer_list<std::pair<int, int>> xy) {
  kve::SingularPointList list;
  for (auto [x, y] : xy) {
    const auto k = static_cast<size_t>(list.count++);
    list.x[k] = static_cast<int16_t>(x);
    list.y[k] = static_cast<int16_t>(y);
    list.type[k] = 1;
  }
  return list;
}

int runMask(kve::GrayImage& field, const kve::GrayImage& ratios,
            const kve::SingularPointList& points, int threshold = 196, int R = 16,
            kve::SimdLevel level = kvetest::bestLevel()) {
  kve::ExtractorSettings settings;
  settings.pixelRatioThreshold = static_cast<uint8_t>(threshold);
  return kve::maskUnreliableArea(settings, field.view(), ratios.cview(), points, R, level);
}

}  // namespace

TEST(MaskUnreliableArea, MatchesDirectWindowCounts) {
  struct Case {
    int width, height, R, threshold;
    unsigned seed;
    bool synthetic;
  };
  const Case cases[] = {
      {1, 1, 16, 196, 1, false},   {3, 50, 16, 200, 2, false}, {50, 3, 2, 128, 3, false},
      {70, 60, 16, 128, 4, false}, {45, 80, 0, 100, 5, false}, {90, 70, 16, 191, 6, true},
      {64, 64, 7, 0, 7, true},     {64, 64, 7, 255, 8, true},  {101, 40, 5, 150, 9, false}};
  for (const kve::SimdLevel level : kve::availableSimdLevels())
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " R " << c.R << " "
                                      << kve::simdLevelName(level));
      // Ratios: random, or (for a fingerprint-like picture) a synthetic print's grey levels,
      // whose light background reads as unoriented.
      auto ratios = c.synthetic ? kvetest::syntheticRaster(c.width, c.height, c.seed)
                                : kvetest::randomRaster(c.width, c.height, c.seed);
      auto field = kvetest::randomRaster(c.width, c.height, c.seed + 100);
      std::mt19937 rng(c.seed);
      kve::SingularPointList points;
      // The bound is drawn again before every step, which gives 1 to 4 points and mixes these
      // draws with those for the coordinates. Coordinates run from -10 to 89 and may fall outside
      // the raster.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) {
        points.x[static_cast<size_t>(k)] = static_cast<int16_t>(static_cast<int>(rng() % 100) - 10);
        points.y[static_cast<size_t>(k)] = static_cast<int16_t>(static_cast<int>(rng() % 100) - 10);
        points.type[static_cast<size_t>(k)] = 1;
        points.count = k + 1;
      }
      Rows expectedCodes = kvetest::rowsOf(field.cview());
      const int expectedMean =
          naiveMask(expectedCodes, kvetest::rowsOf(ratios.cview()), points, c.threshold, c.R);
      const Rows ratiosBefore = kvetest::rowsOf(ratios.cview());
      EXPECT_EQ(runMask(field, ratios, points, c.threshold, c.R, level), expectedMean);
      EXPECT_EQ(kvetest::rowsOf(field.cview()), expectedCodes);
      EXPECT_EQ(kvetest::rowsOf(ratios.cview()), ratiosBefore);
    }
}

// Windows too large for a direct count: every level against Scalar's 32-bit counts, on both
// sides of the 65535-pixel window bound of the 16-bit lanes (prefix sums that wrap, a limit
// above the bound, windows that reach it and ones beyond it).
TEST(MaskUnreliableArea, VectorLevelsMatchScalarAroundTheSixteenBitBound) {
  struct Case {
    int width, height, R;
  };
  // R = 127 gives a full window of 255 x 255 = 65025 pixels, just under 65535, and R = 130 gives
  // 261 x 261 = 68121, just over it. With R = 200 the limit is 401 x 401 / 2 = 80400, more than
  // the 40000 pixels of the raster, so only pixels near the singular point escape the flag.
  const Case cases[] = {
      {300, 250, 127}, {255, 257, 127}, {300, 260, 130}, {200, 200, 200}, {641, 37, 16}};
  for (const auto& c : cases) {
    const auto ratios = kvetest::randomRaster(c.width, c.height, 11);
    const auto field = kvetest::randomRaster(c.width, c.height, 12);
    const auto points = pointsAt({{c.width / 2, c.height / 3}});
    auto expected = kvetest::cloneRaster(field.cview());
    const int expectedMean = runMask(expected, ratios, points, 200, c.R, kve::SimdLevel::Scalar);
    for (const kve::SimdLevel level : kve::availableSimdLevels()) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " R " << c.R << " "
                                      << kve::simdLevelName(level));
      auto got = kvetest::cloneRaster(field.cview());
      EXPECT_EQ(runMask(got, ratios, points, 200, c.R, level), expectedMean);
      EXPECT_EQ(kvetest::rowsOf(got.cview()), kvetest::rowsOf(expected.cview()));
    }
  }
}

TEST(MaskUnreliableArea, UnorientedImageIsFlaggedBeyondSixteenPixelsOfSingularPoints) {
  auto ratios = kvetest::uniformRaster(60, 50, 255);
  auto field = kvetest::uniformRaster(60, 50, 30);
  // No ratio is below 196, so every count is 0, every pixel is flagged and the mean has nothing to
  // average.
  EXPECT_EQ(runMask(field, ratios, kve::SingularPointList{}), 255);
  for (const auto& row : kvetest::rowsOf(field.cview()))
    for (int v : row) ASSERT_EQ(v, 0x80 | 30);

  // Spared strictly inside squared distance 256: (16, 0) is flagged, (15, 5) and (11, 11) not.
  field = kvetest::uniformRaster(60, 50, 30);
  // 240 is still above the threshold but differs from 255, so the returned mean cannot be confused
  // with the value for an empty set.
  ratios = kvetest::uniformRaster(60, 50, 240);
  EXPECT_EQ(runMask(field, ratios, pointsAt({{25, 20}})), 240);  // mean of the spared pixels
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) {
      const int d2 = (x - 25) * (x - 25) + (y - 20) * (y - 20);
      ASSERT_EQ(field.row(y)[x], d2 < 256 ? 30 : 0x80 | 30) << x << "," << y;
    }
  // (41, 20) is at squared distance 256 and (40, 25) at 225 + 25 = 250.
  EXPECT_EQ(field.row(20)[41], 0x80 | 30);
  EXPECT_EQ(field.row(25)[40], 30);
}

TEST(MaskUnreliableArea, WellOrientedImageLosesOnlyPoorlyCoveredCorners) {
  auto ratios = kvetest::uniformRaster(100, 90, 0);
  auto field = kvetest::uniformRaster(100, 90, 5);
  EXPECT_EQ(runMask(field, ratios, kve::SingularPointList{}), 0);
  // Length of the clipped window along one axis: 17 at the edge, 33 from 16 pixels inwards. As
  // every ratio counts here, the product of both lengths is the count. In column 0, row 15 gives
  // 17 x 32 = 544 and is flagged, while row 16 gives 561 and is not.
  auto extent = [](int v, int size) {
    return std::min(size - 1, v + 16) - std::max(0, v - 16) + 1;
  };
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(field.row(y)[x] == (0x80 | 5), extent(x, 100) * extent(y, 90) <= 544)
          << x << "," << y;
  EXPECT_EQ(field.row(0)[0], 0x80 | 5);  // 17 x 17 = 289
  EXPECT_EQ(field.row(50)[0], 5);        // 17 x 33 = 561
  EXPECT_EQ(field.row(45)[50], 5);
}

TEST(MaskUnreliableArea, ThresholdIsStrict) {
  // Ratio equal to the threshold is not oriented.
  auto ratios = kvetest::uniformRaster(40, 40, 196);
  auto field = kvetest::uniformRaster(40, 40, 0);
  EXPECT_EQ(runMask(field, ratios, kve::SingularPointList{}, 196), 255);
  // The first run has flagged every pixel, so the field is rebuilt. With 197 all ratios count, the
  // corners still fall short at 289, and the mean over the rest is the uniform 196.
  field = kvetest::uniformRaster(40, 40, 0);
  EXPECT_EQ(runMask(field, ratios, kve::SingularPointList{}, 197), 196);
}

TEST(MaskUnreliableArea, MatchesDirectCountsOnAnOrientationField) {
  // The ratio and direction fields of a synthetic print, as the orientation field leaves them,
  // with a point near the core and one in the background corner.
  auto ratios = kvetest::syntheticRaster(200, 220, 2);
  auto field = kve::allocGrayImage(200, 220);
  kve::ExtractorSettings settings;
  // The call replaces the picture in ratios with the ratio field, which the masking below takes as
  // its input.
  kve::estimateDirectionField(settings, ratios.view(), field.view(), 12, kvetest::bestLevel());
  const auto points = pointsAt({{98, 104}, {6, 4}});

  Rows expectedCodes = kvetest::rowsOf(field.cview());
  const int expectedMean =
      naiveMask(expectedCodes, kvetest::rowsOf(ratios.cview()), points, 196, 16);
  EXPECT_EQ(runMask(field, ratios, points), expectedMean);
  EXPECT_EQ(kvetest::rowsOf(field.cview()), expectedCodes);
  // If no pixel passed, the result would be 255, so this bound shows that the comparison covers
  // pixels with low ratios that did pass.
  EXPECT_LT(expectedMean, 160);
}
