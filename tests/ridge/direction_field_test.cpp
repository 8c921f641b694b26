/*
 * Checks the direction field code by code and ratio by ratio against a slow reference that sums
 * each window afresh. An image goes through naiveDirectionField and runDirectionField, which both
 * return a Field, and the two must agree exactly because the arithmetic is all integer. Further
 * tests pin down what the comparison alone would not explain: images without direction, the code
 * of each straight ridge, the contrast floor at corners and at equality. One test drives
 * RunningDirectionWindow directly, row by row from the top, while its source image is being
 * erased.
 */
#include "ridge/direction_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "api/bmp.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace {

using kvetest::Rows;

// One value per pixel, indexed [y][x]. Codes run from 0 to 119, with 127 for no direction; a ratio
// of 0 marks a clear direction and 255 one that is absent or under the contrast floor.
struct Field {
  Rows codes, ratios;
};

// Direct evaluation: every window summed pixel by pixel from an untouched copy.
Field naiveDirectionField(kve::ConstGrayView img, int a, int threshold) {
  const int w = img.width, h = img.height;
  Field out{Rows(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w))),
            Rows(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)))};
  auto px = [&](int x, int y) { return static_cast<int>(img.at(x, y)); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t sh = 0, s45 = 0, sv = 0, s135 = 0;
      // Centres are clipped to 1..h-2 and 1..w-2 because each one reads all eight neighbours.
      // Border pixels still get an estimate from the part of the window that remains: with a = 12,
      // pixel (0,0) sums 12 x 12 centres. An image less than 3 pixels wide or high leaves the
      // loops empty and all sums 0.
      for (int j = std::max(1, y - a); j <= std::min(h - 2, y + a); ++j)
        for (int i = std::max(1, x - a); i <= std::min(w - 2, x + a); ++i) {
          const int c = px(i, j);
          sh += std::abs(c - px(i - 1, j)) + std::abs(c - px(i + 1, j));
          s45 += std::abs(c - px(i - 1, j - 1)) + std::abs(c - px(i + 1, j + 1));
          sv += std::abs(c - px(i, j - 1)) + std::abs(c - px(i, j + 1));
          s135 += std::abs(c - px(i + 1, j - 1)) + std::abs(c - px(i - 1, j + 1));
        }
      // The scaling, close to 1 / sqrt(2) for the longer diagonal step, is applied once to the
      // finished sum and truncates: 180 gives 127. Scaling pixel by pixel would round differently
      // and break the exact match.
      const int64_t d1 = s45 * 71 / 100, d2 = s135 * 71 / 100;
      const auto e = kve::resolveDirection(sh, d1, sv, d2);
      const int64_t strongest = std::max({sh, d1, sv, d2});
      // Two differences per position of the unclipped window, so radius 12 and threshold 19 give
      // 625 x 19 x 2 = 23750 even where fewer pixels were measured. The floor replaces the ratio
      // and leaves the code alone.
      const int64_t floor = int64_t{2 * a + 1} * (2 * a + 1) * threshold * 2;
      out.codes[static_cast<size_t>(y)][static_cast<size_t>(x)] = e.code;
      out.ratios[static_cast<size_t>(y)][static_cast<size_t>(x)] =
          strongest <= floor ? 255 : e.ratio;
    }
  return out;
}

// estimateDirectionField writes the codes to its second view and the ratios over its input, so it
// works on a clone and the caller's image stays intact for the reference. The threshold must fit a
// byte.
Field runDirectionField(kve::ConstGrayView img, int a, int threshold) {
  auto r = kvetest::cloneRaster(img);
  auto field = kve::allocGrayImage(img.width, img.height);
  kve::ExtractorSettings settings;
  settings.pixelContrastThreshold = static_cast<uint8_t>(threshold);
  kve::estimateDirectionField(settings, r.view(), field.view(), a, kvetest::bestLevel());
  return {kvetest::rowsOf(field.cview()), kvetest::rowsOf(r.cview())};
}

// Counts the pixels equal to value that lie at least margin pixels from every edge. Adding the
// margin to the index, rather than subtracting it from the unsigned size, keeps a margin larger
// than the image from wrapping around; the count is then 0.
int countOf(const Rows& rows, int value, int margin) {
  int n = 0;
  for (size_t y = static_cast<size_t>(margin); y + static_cast<size_t>(margin) < rows.size(); ++y)
    for (size_t x = static_cast<size_t>(margin); x + static_cast<size_t>(margin) < rows[y].size();
         ++x)
      n += rows[y][x] == value;
  return n;
}

}  // namespace

TEST(EstimateDirectionField, MatchesDirectWindowSums) {
  struct Case {
    int width, height, radius, threshold;
    unsigned seed;
    bool synthetic;
  };
  // The sizes cover images with no measurable pixel (1x1, 2x7, 7x2), a single one (3x3), a
  // one-pixel window (radius 0) and a radius wider than the image (17x60 with 25). Threshold 0
  // leaves the floor at 0, so it catches just the windows without any variation.
  const Case cases[] = {
      {1, 1, 12, 19, 1, false},     {2, 7, 12, 19, 2, false},  {7, 2, 3, 19, 3, false},
      {3, 3, 1, 0, 4, false},       {5, 9, 0, 0, 5, false},    {40, 31, 12, 19, 6, false},
      {31, 40, 12, 1, 7, false},    {17, 60, 25, 2, 8, false}, {96, 80, 12, 19, 9, true},
      {120, 130, 12, 22, 10, true}, {64, 64, 4, 15, 11, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " radius " << c.radius
                                    << (c.synthetic ? " synthetic" : " random"));
    auto img = c.synthetic ? kvetest::syntheticRaster(c.width, c.height, c.seed)
                           : kvetest::randomRaster(c.width, c.height, c.seed);
    const Field expected = naiveDirectionField(img.cview(), c.radius, c.threshold);
    const Field actual = runDirectionField(img.cview(), c.radius, c.threshold);
    EXPECT_EQ(actual.codes, expected.codes);
    EXPECT_EQ(actual.ratios, expected.ratios);
  }
}

TEST(EstimateDirectionField, UniformAndTinyImagesHaveNoDirection) {
  for (auto [w, h] : {std::pair{30, 30}, std::pair{1, 1}, std::pair{2, 50}, std::pair{50, 2}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // Images under 3 pixels either way get random content, since even noise must give no direction
    // when there is no pixel to measure.
    auto img = w > 2 && h > 2 ? kvetest::uniformRaster(w, h, 93) : kvetest::randomRaster(w, h, 3);
    const Field f = runDirectionField(img.cview(), 12, 19);
    EXPECT_EQ(countOf(f.codes, 127, 0), w * h);
    EXPECT_EQ(countOf(f.ratios, 255, 0), w * h);
  }
}

TEST(EstimateDirectionField, StraightRidgesGiveTheirCodes) {
  // Grey level constant along the ridge: a function of y (rows), x - y (down-right), x
  // (columns) or x + y (down-left), with period 8.
  struct Case {
    const char* name;
    int ax, ay, code;
  };
  const Case cases[] = {
      {"rows", 0, 1, 0}, {"down-right", 1, -1, 30}, {"columns", 1, 0, 60}, {"down-left", 1, 1, 90}};
  constexpr int kProfile[8] = {30, 60, 120, 190, 220, 190, 120, 60};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = kve::allocGrayImage(60, 50);
    // x - y goes down to -49, and a negative remainder would index before the profile. Adding 800,
    // a multiple of 8, makes the sum positive without shifting the pattern.
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 60; ++x)
        img.row(y)[x] = static_cast<uint8_t>(kProfile[(c.ax * x + c.ay * y + 800) % 8]);
    const Field f = runDirectionField(img.cview(), 12, 19);
    EXPECT_EQ(countOf(f.codes, c.code, 0), 60 * 50);
    // Ratio 0 wherever the window clears the contrast floor; corners with clipped windows
    // fall under it.
    EXPECT_EQ(countOf(f.ratios, 0, 12), 36 * 26);
    // No ratio may fall between the two extremes, even where the window is clipped.
    EXPECT_EQ(countOf(f.ratios, 0, 0) + countOf(f.ratios, 255, 0), 60 * 50);
    // For the rows case, the corner's 144 pixels average 95 each, so the strongest sum is 13680,
    // under the floor of 23750.
    EXPECT_EQ(f.ratios[0][0], 255);
  }
}

TEST(EstimateDirectionField, ContrastFloorCountsTheFullWindowAtCorners) {
  // Faint stripes: the interior window clears the floor of 25 x 25 x 1 x 2, the corner's
  // 12 x 12 measured pixels hold too little variation and get 255.
  auto img = kvetest::stripeRaster(64, 64, 8, 90, 120, 126);
  const Field f = runDirectionField(img.cview(), 12, 1);
  EXPECT_LT(f.ratios[32][32], 255);
  EXPECT_EQ(f.ratios[0][0], 255);
  // The direction is still resolved under the floor: 60 is the code of ridges along columns.
  EXPECT_EQ(f.codes[0][0], 60);
}

TEST(EstimateDirectionField, ContrastFloorIsInclusive) {
  // 3 x 3 horizontal ridge, radius 1: every window holds only the centre pixel, whose measures
  // are h 0, v 180, s45 = s135 = 180 (scaled 127). The floor still counts 3 x 3 positions:
  // 9 x threshold x 2 is 180 for threshold 10, so C = 180 sits on it and the ratio is 255;
  // threshold 9 gives 162 and the ratio of resolveDirection, 0. The code stays 0 either way.
  auto img = kvetest::rasterFromRows({{90, 90, 90}, {0, 0, 0}, {90, 90, 90}});
  for (auto [threshold, ratio] : {std::pair{10, 255}, std::pair{9, 0}}) {
    SCOPED_TRACE(threshold);
    const Field f = runDirectionField(img.cview(), 1, threshold);
    EXPECT_EQ(countOf(f.codes, 0, 0), 9);
    EXPECT_EQ(countOf(f.ratios, ratio, 0), 9);
  }
}

TEST(RunningDirectionWindow, OriginalRowsSurviveOverwrites) {
  auto img = kvetest::syntheticRaster(50, 45, 4);
  // The reference copy has to be taken before the loop starts erasing img.
  auto copy = kvetest::cloneRaster(img.cview());
  kve::RunningDirectionWindow window(img.cview(), 5, kvetest::bestLevel());
  for (int y = 0; y < 45; ++y) {
    window.moveToRow(y);
    // With radius 5, the measured rows y - 5 to y + 5 read neighbours from y - 6 to y + 6. Row y -
    // 6, which has just left the window, has its own upper neighbour at y - 7, hence the extra row
    // behind.
    for (int k = std::max(0, y - 7); k <= std::min(44, y + 6); ++k)
      ASSERT_TRUE(std::equal(copy.row(k), copy.row(k) + 50, window.original().row(k))) << y << k;
    // Erasing row y after the move mimics output written over the input, so later steps find the
    // rows above intact only in the window's own copies.
    std::fill_n(img.row(y), 50, 0);
  }
}

TEST(EstimateDirectionField, MatchesDirectWindowSumsOnARealPrint) {
  const std::string path = std::string(KVE_SHARED_DIR) + "/fingerprints/fvc2002_db1b/101_1.bmp";
  if (!std::ifstream(path).good()) GTEST_SKIP() << "no shared prints";
  // The load call passes no buffer size, so a print used here must fit in 1024 x 768 pixels.
  std::vector<uint8_t> pixels(1024 * 768);
  int width = 0, height = 0;
  ASSERT_EQ(kve::loadBmpFile(path.c_str(), pixels.data(), width, height), 0);
  // These bounds keep the crop's indices inside the print: at width 200 it takes columns 25 to
  // 174, at height 200 rows 30 to 169.
  ASSERT_GE(width, 200);
  ASSERT_GE(height, 200);
  // A 150 x 140 crop through the middle of the print.
  auto img = kve::allocGrayImage(150, 140);
  for (int y = 0; y < 140; ++y)
    for (int x = 0; x < 150; ++x)
      img.row(y)[x] =
          pixels[static_cast<size_t>((height / 2 - 70 + y) * width + width / 2 - 75 + x)];
  const Field expected = naiveDirectionField(img.cview(), 12, 19);
  const Field actual = runDirectionField(img.cview(), 12, 19);
  EXPECT_EQ(actual.codes, expected.codes);
  EXPECT_EQ(actual.ratios, expected.ratios);
  // The margin leaves 126 x 116 = 14616 pixels, of which fewer than 11000 may have ratio 255. This
  // guards against both sides agreeing on a field that is almost all undirected.
  EXPECT_LT(countOf(actual.ratios, 255, 12), 110 * 100);  // mostly oriented
}
