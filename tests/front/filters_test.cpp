#include "front/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/cpu_features.h"
#include "support/raster.h"
#include "support/simd.h"

using kvetest::rasterFromRows;
using kvetest::Rows;
using kvetest::rowsOf;

namespace {

// Clipped window mean computed directly from an untouched copy.
Rows naiveClippedMean(const Rows& in, int radius) {
  const int height = static_cast<int>(in.size()), width = static_cast<int>(in[0].size());
  Rows out = in;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      long sum = 0, count = 0;
      for (int yy = std::max(0, y - radius); yy <= std::min(height - 1, y + radius); ++yy)
        for (int xx = std::max(0, x - radius); xx <= std::min(width - 1, x + radius); ++xx) {
          sum += in[yy][xx];
          ++count;
        }
      out[y][x] = static_cast<int>(sum / count);
    }
  return out;
}

Rows naiveNormalise(const Rows& p, const Rows& mean, int radius) {
  Rows deviation = p;
  for (size_t y = 0; y < p.size(); ++y)
    for (size_t x = 0; x < p[y].size(); ++x) deviation[y][x] = std::abs(mean[y][x] - p[y][x]);
  const Rows d = naiveClippedMean(deviation, radius);
  Rows out = p;
  for (size_t y = 0; y < p.size(); ++y)
    for (size_t x = 0; x < p[y].size(); ++x) {
      const int lo = std::max(mean[y][x] - d[y][x], 0), hi = std::min(mean[y][x] + d[y][x], 255);
      const int v = p[y][x];
      if (lo == hi)
        out[y][x] = v;
      else if (v <= lo)
        out[y][x] = 0;
      else if (v >= hi)
        out[y][x] = 255;
      else
        out[y][x] = (v - lo) * 255 / (hi - lo);
    }
  return out;
}

struct Shape {
  int width, height, radius;
};
// Odd sizes, rasters shorter than the ring and narrower than the window, radius past both.
constexpr Shape kShapes[] = {{1, 1, 1},  {1, 7, 2},   {9, 1, 3},    {3, 5, 16},   {17, 3, 4},
                             {5, 33, 7}, {37, 29, 5}, {41, 35, 16}, {13, 11, 40}, {2, 2, 1000}};

}  // namespace

TEST(Smooth3x3, ClipsWindowAtBorders) {
  auto raster = rasterFromRows({{255, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  kve::smooth3x3(raster.view(), kvetest::bestLevel());
  EXPECT_EQ(rowsOf(raster.view()), (Rows{{63, 42, 0}, {42, 28, 0}, {0, 0, 0}}));
}

TEST(Filters, UniformAndSinglePixelRastersAreUnchanged) {
  for (const auto& [width, height] :
       std::vector<std::pair<int, int>>{{1, 1}, {4, 1}, {1, 6}, {23, 19}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    auto p = kvetest::uniformRaster(width, height, 173);
    const Rows expected = rowsOf(p.view());
    kve::smooth3x3(p.view(), kvetest::bestLevel());
    EXPECT_EQ(rowsOf(p.view()), expected);
    kve::boxMean(p.view(), 16, kvetest::bestLevel());
    EXPECT_EQ(rowsOf(p.view()), expected);
    auto r = kvetest::cloneRaster(p.view());
    kve::normaliseContrast(p.view(), r.view(), 16,
                           kvetest::bestLevel());  // d = 0: values kept, not stretched
    EXPECT_EQ(rowsOf(r.view()), expected);
  }
  auto single = rasterFromRows({{91}});
  auto mean = rasterFromRows({{91}});
  kve::normaliseContrast(single.view(), mean.view(), 16, kvetest::bestLevel());
  EXPECT_EQ(rowsOf(mean.view()), (Rows{{91}}));
}

TEST(Filters, EmptyViewsAndNonPositiveRadiusAreNoOps) {
  kve::GrayImage none;
  kve::smooth3x3(none.view(), kvetest::bestLevel());
  kve::boxMean(none.view(), 16, kvetest::bestLevel());
  kve::normaliseContrast(none.view(), none.view(), 16, kvetest::bestLevel());
  auto raster = rasterFromRows({{1, 200}, {90, 7}});
  kve::boxMean(raster.view(), 0, kvetest::bestLevel());
  kve::boxMean(raster.view(), -3, kvetest::bestLevel());
  EXPECT_EQ(rowsOf(raster.view()), (Rows{{1, 200}, {90, 7}}));
}

// A cropped view: the rows are longer than its width, and nothing beyond the view changes.
TEST(Filters, WorkOnlyInsideANarrowerView) {
  auto full = kvetest::randomRaster(23, 17, 99);
  auto alone = kve::allocGrayImage(20, 15);
  kve::copyGrayImage(full.view(20, 15), alone.view());
  const Rows before = rowsOf(full.view());
  auto p = kvetest::cloneRaster(full.view());
  kve::smooth3x3(full.view(20, 15), kvetest::bestLevel());
  kve::boxMean(full.view(20, 15), 4, kvetest::bestLevel());
  kve::normaliseContrast(p.view(20, 15), full.view(20, 15), 4, kvetest::bestLevel());
  kve::smooth3x3(alone.view(), kvetest::bestLevel());
  kve::boxMean(alone.view(), 4, kvetest::bestLevel());
  kve::normaliseContrast(p.view(20, 15), alone.view(), 4, kvetest::bestLevel());
  const Rows after = rowsOf(full.view());
  const Rows inside = rowsOf(alone.view());
  for (size_t y = 0; y < 17; ++y)
    for (size_t x = 0; x < 23; ++x) {
      const int expected = y < 15 && x < 20 ? inside[y][x] : before[y][x];
      ASSERT_EQ(after[y][x], expected) << x << ", " << y;
    }
}

TEST(Smooth3x3, InPlaceResultEqualsNaiveMeanOfCopy) {
  for (const auto& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
    auto raster = kvetest::randomRaster(s.width, s.height, 7u + static_cast<unsigned>(s.width));
    const Rows expected = naiveClippedMean(rowsOf(raster.view()), 1);
    kve::smooth3x3(raster.view(), kvetest::bestLevel());
    EXPECT_EQ(rowsOf(raster.view()), expected);
  }
}

TEST(BoxMean, InPlaceResultEqualsNaiveMeanOfCopy) {
  for (const auto& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " radius " << s.radius);
    auto raster = kvetest::randomRaster(s.width, s.height, 11u + static_cast<unsigned>(s.height));
    const Rows expected = naiveClippedMean(rowsOf(raster.view()), s.radius);
    kve::boxMean(raster.view(), s.radius, kvetest::bestLevel());
    EXPECT_EQ(rowsOf(raster.view()), expected);
  }
}

// Any mean raster will do for the property, so the ring is exercised with independent data;
// the second case feeds the real local mean as the pipeline does.
TEST(NormaliseContrast, InPlaceResultEqualsNaiveComputationFromCopies) {
  for (const auto& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " radius " << s.radius);
    auto p = kvetest::randomRaster(s.width, s.height, 3u + static_cast<unsigned>(s.radius));
    auto r = kvetest::randomRaster(s.width, s.height, 5u + static_cast<unsigned>(s.width));
    const Rows pRows = rowsOf(p.view());
    Rows expected = naiveNormalise(pRows, rowsOf(r.view()), s.radius);
    kve::normaliseContrast(p.view(), r.view(), s.radius, kvetest::bestLevel());
    EXPECT_EQ(rowsOf(r.view()), expected);
    EXPECT_EQ(rowsOf(p.view()), pRows);

    auto mean = kvetest::cloneRaster(p.view());
    kve::boxMean(mean.view(), s.radius, kvetest::bestLevel());
    expected = naiveNormalise(pRows, rowsOf(mean.view()), s.radius);
    kve::normaliseContrast(p.view(), mean.view(), s.radius, kvetest::bestLevel());
    EXPECT_EQ(rowsOf(mean.view()), expected);
  }
}

// On a single pixel d = |mean - v|, so v sits exactly on lo or hi.
struct BoundCase {
  int pixel, mean, expected;
};
constexpr BoundCase kBoundCases[] = {
    {100, 150, 0},    // v = lo
    {200, 150, 255},  // v = hi
    {50, 200, 0},     // v = lo, hi clipped to 255
    {10, 5, 255},     // v = hi, lo clipped to 0
};

TEST(NormaliseContrast, PixelsOnTheBoundsGoToZeroAnd255) {
  for (const auto& c : kBoundCases) {
    SCOPED_TRACE(testing::Message() << c.pixel << " around " << c.mean);
    auto p = rasterFromRows({{c.pixel}});
    auto r = rasterFromRows({{c.mean}});
    kve::normaliseContrast(p.view(), r.view(), 16, kvetest::bestLevel());
    EXPECT_EQ(rowsOf(r.view()), (Rows{{c.expected}}));
  }
}

TEST(NormaliseContrast, PixelAtItsMeanBecomes127) {
  // Means 50, 100, 150; deviations 50, 0, 50; d = 25, 33, 25.
  auto p = rasterFromRows({{0, 100, 200}});
  auto r = kvetest::cloneRaster(p.view());
  kve::boxMean(r.view(), 1, kvetest::bestLevel());
  ASSERT_EQ(rowsOf(r.view()), (Rows{{50, 100, 150}}));
  kve::normaliseContrast(p.view(), r.view(), 1, kvetest::bestLevel());
  EXPECT_EQ(rowsOf(r.view()), (Rows{{0, 127, 255}}));
}

TEST(Smooth3x3, EqualsNaiveMeanWithTheLargestSumsAndOneOrTwoRowsOrColumns) {
  // Near 255 the column and window sums reach their largest values; one or two rows or columns
  // leave windows of one to six pixels.
  // Rows of 18, 33, 66 and 131 pixels leave tails after the vector steps of every level.
  const std::pair<int, int> sizes[] = {{2, 2},   {2, 7},  {7, 2},  {1, 9},  {9, 1},  {3, 3},
                                       {34, 21}, {18, 5}, {33, 4}, {66, 6}, {131, 3}};
  unsigned seed = 11;
  for (const auto& [width, height] : sizes)
    for (int floor : {0, 250, 255}) {
      auto raster = kvetest::randomRaster(width, height, seed++);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          raster.row(y)[x] = static_cast<uint8_t>(floor + raster.row(y)[x] % (256 - floor));
      const Rows expected = naiveClippedMean(rowsOf(raster.view()), 1);
      for (const auto level : kve::availableSimdLevels()) {
        SCOPED_TRACE(testing::Message() << width << " x " << height << " from " << floor << " "
                                        << kve::simdLevelName(level));
        auto out = kvetest::cloneRaster(raster.view());
        kve::smooth3x3(out.view(), level);
        EXPECT_EQ(rowsOf(out.view()), expected);
      }
    }
}

namespace {

// Random bytes, or bytes from `floor` up (the largest window sums).
kve::GrayImage rasterFrom(int width, int height, int floor, unsigned seed) {
  auto raster = kvetest::randomRaster(width, height, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      raster.row(y)[x] = static_cast<uint8_t>(floor + raster.row(y)[x] % (256 - floor));
  return raster;
}

}  // namespace

// Rows wider than the window, with a reciprocal for every count, take multiplications and
// vector steps over the unclipped middle, four or eight windows at a time: middles of 1 to 17
// windows and a long one hand over to the scalar tail at every remainder; a middle of 0 and
// radius 1 take the general row. Radius 31 has the largest full count with a reciprocal
// (63 x 63), 32 the first without one (65 x 65) while its top and bottom rows still have one.
TEST(BoxMean, EveryLevelEqualsNaiveMeanAroundTheVectorSteps) {
  struct Case {
    int radius, middle, height;
  };
  constexpr Case kCases[] = {{1, 20, 6},   {2, 0, 7},    {2, 9, 12},    {5, 17, 14},  {16, 0, 40},
                             {16, 1, 40},  {16, 3, 35},  {16, 4, 34},   {16, 7, 50},  {16, 8, 33},
                             {16, 15, 36}, {16, 16, 41}, {16, 201, 47}, {31, 13, 70}, {32, 9, 70}};
  unsigned seed = 29;
  for (const auto level : kve::availableSimdLevels())
    for (const auto& c : kCases)
      for (int floor : {0, 250, 255}) {
        const int width = 2 * c.radius + 1 + c.middle;
        SCOPED_TRACE(testing::Message() << kve::simdLevelName(level) << ": " << width << " x "
                                        << c.height << " radius " << c.radius << " from " << floor);
        auto raster = rasterFrom(width, c.height, floor, seed++);
        const Rows expected = naiveClippedMean(rowsOf(raster.view()), c.radius);
        kve::boxMean(raster.view(), c.radius, level);
        ASSERT_EQ(rowsOf(raster.view()), expected);
      }
}

TEST(NormaliseContrast, EveryLevelEqualsNaiveComputation) {
  constexpr Shape kWide[] = {{45, 40, 16}, {52, 37, 16}, {260, 34, 16}, {30, 20, 3}};
  for (const auto level : kve::availableSimdLevels())
    for (const auto& s : kWide) {
      SCOPED_TRACE(testing::Message() << kve::simdLevelName(level) << ": " << s.width << " x "
                                      << s.height << " radius " << s.radius);
      auto p = kvetest::randomRaster(s.width, s.height, 17u + static_cast<unsigned>(s.width));
      auto mean = kvetest::cloneRaster(p.view());
      kve::boxMean(mean.view(), s.radius, kve::SimdLevel::Scalar);
      const Rows expected = naiveNormalise(rowsOf(p.view()), rowsOf(mean.view()), s.radius);
      kve::normaliseContrast(p.view(), mean.view(), s.radius, level);
      ASSERT_EQ(rowsOf(mean.view()), expected);
    }
}

// Every deviation, mean and pixel byte, in rows whose length leaves a tail after every vector
// step.
TEST(NormaliseContrast, EveryLevelStretchesEveryByteTripleAsTheNaiveFormula) {
  constexpr int kWidth = 256 * 256 + 13;
  std::vector<uint8_t> mean(kWidth), pixel(kWidth), deviation(kWidth), expected(kWidth);
  std::vector<uint8_t> out(kWidth), spans(kWidth), inners(kWidth);
  for (int i = 0; i < kWidth; ++i) {
    mean[static_cast<size_t>(i)] = static_cast<uint8_t>(i / 256 % 256);
    pixel[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 256);
  }
  for (const auto level : kve::availableSimdLevels())
    for (int d = 0; d < 256; ++d) {
      SCOPED_TRACE(testing::Message() << kve::simdLevelName(level) << " deviation " << d);
      std::fill(deviation.begin(), deviation.end(), static_cast<uint8_t>(d));
      for (size_t i = 0; i < expected.size(); ++i) {
        const int lo = std::max(mean[i] - d, 0), hi = std::min(mean[i] + d, 255), v = pixel[i];
        expected[i] = static_cast<uint8_t>(lo == hi  ? v
                                           : v <= lo ? 0
                                           : v >= hi ? 255
                                                     : (v - lo) * 255 / (hi - lo));
      }
      kve::filters_detail::stretchRow(deviation.data(), mean.data(), pixel.data(), kWidth,
                                      out.data(), spans.data(), inners.data(), level);
      ASSERT_EQ(out, expected);
    }
}
