/*
 * Checks the ridge kernel table and the smoothing that averages pixels along a local direction
 * code. The table is rebuilt from its geometric sampling rule and compared cell by cell, then its
 * layout and a few rows are pinned down. Single pixels are checked against hand-worked means,
 * whole rasters against a naive reference. That reference reads an untouched copy, because the
 * smoothing overwrites its own input and must not pick up neighbours it has already changed. A
 * field byte holds the code in its low seven bits and a flag in 0x80, hence the masking with 127.
 */
#include "ridge/enhance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "support/enhance_reference.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

using kvetest::Rows;

namespace {

using Cell = std::pair<int, int>;  // dy, dx
using CellWeights = std::map<Cell, int>;

// Every cell of a code's kernel, mirrors included, as the table stores it.
CellWeights cellsOf(int code) {
  const auto& kernel = kve::ridgeKernel();
  const auto v = static_cast<size_t>(code);
  // Each stored tap stands for two cells, (dy, dx) and (-dy, -dx), while the centre is entered
  // once. The += adds up, so a tap stored twice would show as a doubled weight.
  CellWeights cells{{{0, 0}, kernel.centre[v]}};
  for (int i = 0; i < kernel.tapCount[v]; ++i) {
    const auto& offset = kernel.tapOffset[v][static_cast<size_t>(i)];
    const int weight = kernel.tapWeight[v][static_cast<size_t>(i)];
    cells[{offset[0], offset[1]}] += weight;
    cells[{-offset[0], -offset[1]}] += weight;
  }
  return cells;
}

// The sampling rule: 1111 x 101 points over an 11 x 1 bar turned to 1.5 x code degrees, each
// counted in its nearest cell, half-way values away from zero.
CellWeights cellsByRule(int code) {
  // The tolerance catches values that are half-way in exact arithmetic but land slightly to one
  // side after the sine and cosine. 2.5 has floor 2 and gives 3, -2.5 has floor -3 and gives -3,
  // so mirrored samples stay in mirrored cells.
  auto roundAway = [](double t) {
    const double f = std::floor(t);
    if (std::fabs(t - f - 0.5) < 1e-9) return static_cast<int>(t > 0 ? f + 1 : f);
    return static_cast<int>(std::floor(t + 0.5));
  };
  const double theta = 1.5 * code * M_PI / 180.0;
  const double c = std::cos(theta), s = std::sin(theta);
  CellWeights cells;
  // u runs along the bar from -555/101 to 555/101, w across it from -50/101 to 50/101. For code 0
  // each of the 11 cells in the row gets 101 x 101 = 10201 samples.
  for (int k = 0; k <= 1110; ++k) {
    const double u = (k - 555) / 101.0;
    for (int j = 0; j <= 100; ++j) {
      const double w = (j - 50) / 101.0;
      ++cells[{roundAway(u * s + w * c), roundAway(u * c - w * s)}];
    }
  }
  return cells;
}

kve::GrayImage uniformCodes(int width, int height, int code) {
  return kvetest::uniformRaster(width, height, code);
}

}  // namespace

TEST(RidgeKernel, EqualsSamplingRuleExceptFourCodes) {
  // Codes 12 and 108 (along rows) and 48 and 72 (along columns) move one sample outward.
  const std::map<int, std::vector<std::tuple<int, int, int>>> exceptions = {
      {12, {{0, -1, 7150}, {0, 1, 7150}, {0, -2, 3835}, {0, 2, 3835}}},
      {108, {{0, -1, 7150}, {0, 1, 7150}, {0, -2, 3835}, {0, 2, 3835}}},
      {48, {{-1, 0, 7150}, {1, 0, 7150}, {-2, 0, 3835}, {2, 0, 3835}}},
      {72, {{-1, 0, 7150}, {1, 0, 7150}, {-2, 0, 3835}, {2, 0, 3835}}}};
  for (int code = 0; code < kve::kRidgeCodes; ++code) {
    SCOPED_TRACE(code);
    CellWeights expected = cellsByRule(code);
    if (auto it = exceptions.find(code); it != exceptions.end())
      for (const auto& [dy, dx, weight] : it->second) {
        // An exception has to differ from the rule by exactly one sample, so a needless entry
        // fails here before it replaces the expected weight.
        EXPECT_EQ(std::abs(expected[{dy, dx}] - weight), 1);
        expected[{dy, dx}] = weight;
      }
    // Map equality compares the cells as well as the weights. A stored tap of weight 0 would fail,
    // because the rule creates a cell only when a sample falls in it.
    EXPECT_EQ(cellsOf(code), expected);
  }
}

TEST(RidgeKernel, LayoutAndTellingRows) {
  const auto& kernel = kve::ridgeKernel();
  for (size_t v = 0; v < 120; ++v) {
    SCOPED_TRACE(v);
    const int taps = kernel.tapCount[v];
    EXPECT_GE(taps, 5);
    EXPECT_LE(taps, 15);
    // The centre counts once and each tap twice, for itself and its mirror. Code 0 gives 10201 + 2
    // x 5 x 10201 = 112211, and every other code must reach the same total.
    int sum = kernel.centre[v];
    for (int i = 0; i < kve::kRidgeTapSlots; ++i) {
      const auto& offset = kernel.tapOffset[v][static_cast<size_t>(i)];
      const int weight = kernel.tapWeight[v][static_cast<size_t>(i)];
      // Slots past tapCount have to be all zero, so a loop over the full slot count would add
      // nothing for them.
      if (i >= taps) {
        EXPECT_EQ(std::make_tuple(offset[0], offset[1], weight), std::make_tuple(0, 0, 0));
        continue;
      }
      sum += 2 * weight;
      // Of each mirrored pair the table keeps the cell in a row above, or to the left in the same
      // row. A stored centre or second half would be counted twice.
      EXPECT_TRUE(offset[0] < 0 || (offset[0] == 0 && offset[1] < 0));
      if (i > 0) {
        const auto& previous = kernel.tapOffset[v][static_cast<size_t>(i - 1)];
        // Strictly ascending by dy, then dx, which also excludes duplicates.
        EXPECT_LT(std::make_pair(previous[0], previous[1]), std::make_pair(offset[0], offset[1]));
      }
    }
    EXPECT_EQ(sum, 112211);
  }
  auto storedHalf = [&](size_t v) {
    std::vector<std::tuple<int, int, int>> half{{0, 0, kernel.centre[v]}};
    for (int i = 0; i < kernel.tapCount[v]; ++i) {
      const auto& offset = kernel.tapOffset[v][static_cast<size_t>(i)];
      half.emplace_back(offset[0], offset[1], kernel.tapWeight[v][static_cast<size_t>(i)]);
    }
    return half;
  };
  using Half = std::vector<std::tuple<int, int, int>>;
  // Code 0 lies along the row and code 60 (90 degrees) along the column. Code 30 (45 degrees) has
  // equal weights for (dy, dx) and (dx, dy).
  EXPECT_EQ(storedHalf(0), (Half{{0, 0, 10201},
                                 {0, -5, 10201},
                                 {0, -4, 10201},
                                 {0, -3, 10201},
                                 {0, -2, 10201},
                                 {0, -1, 10201}}));
  EXPECT_EQ(storedHalf(60), (Half{{0, 0, 10201},
                                  {-5, 0, 10201},
                                  {-4, 0, 10201},
                                  {-3, 0, 10201},
                                  {-2, 0, 10201},
                                  {-1, 0, 10201}}));
  EXPECT_EQ(storedHalf(1), (Half{{0, 0, 10139},
                                 {-1, -5, 1317},
                                 {-1, -4, 1071},
                                 {-1, -3, 803},
                                 {-1, -2, 533},
                                 {-1, -1, 270},
                                 {-1, 0, 32},
                                 {0, -6, 24},
                                 {0, -5, 8848},
                                 {0, -4, 9133},
                                 {0, -3, 9400},
                                 {0, -2, 9671},
                                 {0, -1, 9934}}));
  EXPECT_EQ(storedHalf(30), (Half{{0, 0, 9343},
                                  {-4, -4, 3106},
                                  {-4, -3, 2550},
                                  {-3, -4, 2550},
                                  {-3, -3, 9242},
                                  {-3, -2, 2550},
                                  {-2, -3, 2550},
                                  {-2, -2, 9343},
                                  {-2, -1, 2550},
                                  {-1, -2, 2550},
                                  {-1, -1, 9343},
                                  {-1, 0, 2550},
                                  {0, -1, 2550}}));
}

TEST(SmoothPixel, ClipsWindowAndKernelAtBorders) {
  // 3 x 3 mean for code 127: 4 pixels in a corner, 6 on an edge, 9 inside.
  auto image = kvetest::rasterFromRows({{90, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  // Arguments are x, y and then the code. The division truncates, so 90 / 4 is 22.
  EXPECT_EQ(kve::smoothPixel(image.cview(), 0, 0, 127), 90 / 4);
  EXPECT_EQ(kve::smoothPixel(image.cview(), 1, 0, 127), 90 / 6);
  EXPECT_EQ(kve::smoothPixel(image.cview(), 1, 1, 127), 90 / 9);
  // Column 0, code 0: itself and five pixels to the right, 10201 each.
  auto row = kvetest::rasterFromRows({{60, 0, 0, 0, 0, 1, 255, 255}});
  // The weights are equal, so the mean is (60 + 1) / 6 = 10. The 255s in columns 6 and 7 lie just
  // past the reach of five and would raise the result if they were included.
  EXPECT_EQ(kve::smoothPixel(row.cview(), 0, 0, 0), 61 / 6);
  // Codes 120..126 cannot come from a direction field; they take the 3 x 3 mean like 127.
  EXPECT_EQ(kve::smoothPixel(image.cview(), 0, 0, 123), 90 / 4);
}

TEST(SmoothAlongRidges, SpreadsSingleDarkPixelAlongItsRow) {
  auto image = kvetest::uniformRaster(21, 15, 255);
  // The dark pixel falls in the 11-pixel window of each pixel up to five columns away, whose mean
  // is 10 x 255 / 11 = 231 after truncation. With 21 columns those windows, from 0..10 to 10..20,
  // are all complete.
  image.row(7)[10] = 0;
  auto field = uniformCodes(21, 15, 0);
  kve::smoothAlongRidges(image.view(), field.cview(), kvetest::bestLevel());
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 21; ++x) {
      const int expected = y == 7 && std::abs(x - 10) <= 5 ? 231 : 255;
      ASSERT_EQ(image.row(y)[x], expected) << x << "," << y;
    }
}

TEST(SmoothAlongRidges, WritesOnlyInsideANarrowView) {
  // A view 5 columns wide over rows of 20 (as after cropping), tall enough for the full ring:
  // the pixels right of the view are never touched, and the view is smoothed as its own image.
  auto image = kvetest::randomRaster(20, 30, 9);
  auto field = kvetest::randomDirectionField(20, 30, 10);
  const auto before = kvetest::cloneRaster(image.cview());
  // The view borrows the row pointers of the 20-column raster and only shortens the width. A write
  // past column 4 would land in valid memory, so only the comparison with the full copy reveals
  // it.
  const kve::GrayView view{image.view().rows, 5, 30};
  const kve::ConstGrayView narrowField{field.cview().rows, 5, 30};
  const auto original = kvetest::cloneRaster(kve::ConstGrayView(view));
  kve::smoothAlongRidges(view, narrowField, kvetest::bestLevel());
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 5; ++x)
      ASSERT_EQ(image.row(y)[x],
                kvetest::naiveSmooth(original.cview(), x, y, field.row(y)[x] & 127))
          << x << "," << y;
    for (int x = 5; x < 20; ++x) ASSERT_EQ(image.row(y)[x], before.row(y)[x]) << x << "," << y;
  }
}

TEST(SmoothAlongRidges, UniformImageStaysUniform) {
  // Near a border the sum has to be divided by the weight that lies inside the raster. Dividing by
  // the full 112211 would darken the edges of a constant image.
  auto image = kvetest::uniformRaster(30, 19, 173);
  auto field = kvetest::randomDirectionField(30, 19, 5);
  kve::smoothAlongRidges(image.view(), field.cview(), kvetest::bestLevel());
  EXPECT_EQ(kvetest::rowsOf(image.cview()),
            kvetest::rowsOf(kvetest::uniformRaster(30, 19, 173).cview()));
}

TEST(SmoothAlongRidges, InPlaceEqualsNaiveReference) {
  struct Case {
    int width, height;
    bool synthetic;
    bool bands = false;  // runs of 13 pixels of one code, every code and 127, instead of noise
  };
  // Tiny, below and at the ring size, interior-free and wide, narrower than the kernel's reach
  // but tall enough for the full ring, plus fingerprint-like content.
  const Case cases[] = {{1, 1, false},   {1, 9, false},   {7, 1, false},   {12, 12, false},
                        {13, 13, false}, {14, 40, false}, {45, 17, false}, {1, 20, false},
                        {5, 30, false},  {6, 14, false},  {96, 80, true},  {150, 40, true, true}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    auto image = c.synthetic ? kvetest::syntheticRaster(c.width, c.height, seed)
                             : kvetest::randomRaster(c.width, c.height, seed);
    auto field = kvetest::randomDirectionField(c.width, c.height, seed + 100);
    ++seed;
    if (c.bands)
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          // Each row starts 11 codes further on and the steps of 13 columns add up to 11 more, so
          // 40 rows run through all the values 0..120. Every third row has the flag set, which
          // must not change the smoothing.
          const int code = (y * 11 + x / 13) % 121;
          field.row(y)[x] = static_cast<uint8_t>((code == 120 ? 127 : code) | (y % 3 ? 0 : 0x80));
        }
    const auto original = kvetest::cloneRaster(image.cview());
    auto expected = kvetest::cloneRaster(image.cview());
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        expected.row(y)[x] = static_cast<uint8_t>(
            kvetest::naiveSmooth(original.cview(), x, y, field.row(y)[x] & 127));
    kve::smoothAlongRidges(image.view(), field.cview(), kvetest::bestLevel());
    EXPECT_EQ(kvetest::rowsOf(image.cview()), kvetest::rowsOf(expected.cview()));
  }
}
