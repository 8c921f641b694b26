#include "front/block_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "ridge/direction_field.h"
#include "support/raster.h"
#include "support/simd.h"

using kvetest::rasterFromRows;
using kvetest::Rows;
using kvetest::rowsOf;

namespace {

kve::ExtractorSettings defaults() {
  kve::ExtractorSettings settings;
  kve::setDefaultSettings(settings);
  return settings;
}

using kvetest::rasterOf;

struct Maps {
  kve::GrayImage codes, ratios;
};

Maps estimate(const kve::ExtractorSettings& settings, kve::ConstGrayView r,
              kve::SimdLevel level = kvetest::bestLevel()) {
  const auto grid = kve::blockGridSize(r.width, r.height, kve::kBlockSize);
  Maps maps{kve::allocGrayImage(grid.blocksX, grid.blocksY),
            kve::allocGrayImage(grid.blocksX, grid.blocksY)};
  kve::estimateBlockDirections(settings, r, grid.blocksX, grid.blocksY, maps.codes.view(),
                               maps.ratios.view(), level);
  return maps;
}

Rows filled(int blocksX, int blocksY, int value) {
  return Rows(static_cast<size_t>(blocksY), std::vector<int>(static_cast<size_t>(blocksX), value));
}

// Straight from the definition: per-block sums over pixels with all neighbours, then the
// clipped 3 x 3 block neighbourhood, the scaling, the shared rule and the contrast floor.
// The direction rule written out from its definition, kept apart from the library's so that the
// block test checks the whole rule.
struct NaiveDirection {
  int code, ratio;
};
NaiveDirection naiveRule(long a0, long a45, long a90, long a135) {
  struct Pair {
    long base, l, u, bl, bu;
  };
  const Pair table[4] = {{45, a45, a90, a0, a135},
                         {75, a90, a135, a45, a0},
                         {105, a135, a0, a90, a45},
                         {15, a0, a45, a135, a90}};
  Pair p = table[0];
  for (const Pair& q : table)
    if (q.l + q.u < p.l + p.u) p = q;
  const long c4 = 4 * std::max({a0, a45, a90, a135});
  const long den = p.l + p.u + p.bl + p.bu - c4;
  if (den == 0) return {127, 255};
  const long off = (3 * p.bu + p.u - 3 * p.bl - p.l) * 15 / den;
  const int code = static_cast<int>((p.base + off) % 120);
  const long c = p.u < p.l ? p.u : p.l, b = p.u < p.l ? p.bl : p.bu;
  const long g = (15 - std::labs(off)) * (b - c) / 30;
  const long cPrime = g > c ? 0 : c - g;
  return {code, b + g == 0 ? 255 : static_cast<int>(cPrime * 255 / (b + g))};
}

Maps naiveEstimate(const kve::ExtractorSettings& settings, kve::ConstGrayView r) {
  const auto grid = kve::blockGridSize(r.width, r.height, kve::kBlockSize);
  Maps maps{kve::allocGrayImage(grid.blocksX, grid.blocksY),
            kve::allocGrayImage(grid.blocksX, grid.blocksY)};
  auto px = [&](int x, int y) { return static_cast<int>(r.at(x, y)); };
  auto blockSums = [&](int bx, int by, long sums[4]) {
    for (int y = by * 16; y < by * 16 + 16; ++y)
      for (int x = bx * 16; x < bx * 16 + 16; ++x) {
        if (x < 1 || y < 1 || x > r.width - 2 || y > r.height - 2) continue;
        const int v = px(x, y);
        sums[0] += std::abs(v - px(x - 1, y)) + std::abs(v - px(x + 1, y));
        sums[1] += std::abs(v - px(x - 1, y - 1)) + std::abs(v - px(x + 1, y + 1));
        sums[2] += std::abs(v - px(x, y - 1)) + std::abs(v - px(x, y + 1));
        sums[3] += std::abs(v - px(x + 1, y - 1)) + std::abs(v - px(x - 1, y + 1));
      }
  };
  for (int by = 0; by < grid.blocksY; ++by)
    for (int bx = 0; bx < grid.blocksX; ++bx) {
      long sums[4] = {0, 0, 0, 0};
      int n = 0;
      for (int ny = by - 1; ny <= by + 1; ++ny)
        for (int nx = bx - 1; nx <= bx + 1; ++nx) {
          if (nx < 0 || ny < 0 || nx >= grid.blocksX || ny >= grid.blocksY) continue;
          blockSums(nx, ny, sums);
          ++n;
        }
      const int a0 = static_cast<int>(sums[0] / n), a90 = static_cast<int>(sums[2] / n);
      const int a45 = static_cast<int>(sums[1] * 71 / (100 * n));
      const int a135 = static_cast<int>(sums[3] * 71 / (100 * n));
      const auto result = naiveRule(a0, a45, a90, a135);
      const bool flat = std::max({a0, a45, a90, a135}) <= settings.blockContrastThreshold * 512;
      maps.codes.row(by)[bx] = static_cast<uint8_t>(result.code);
      maps.ratios.row(by)[bx] = static_cast<uint8_t>(flat ? 255 : result.ratio);
    }
  return maps;
}

}  // namespace

TEST(BlockGridSize, RoundsDownAndIsEmptyBelowOneBlock) {
  struct Case {
    int width, height, blocksX, blocksY;
  };
  constexpr Case kCases[] = {{640, 640, 40, 40}, {47, 16, 2, 1}, {15, 100, 0, 6},
                             {1, 1, 0, 0},       {0, 32, 0, 0},  {-16, 32, 0, 0}};
  for (const auto& c : kCases) {
    const auto grid = kve::blockGridSize(c.width, c.height, 16);
    EXPECT_EQ(grid.blocksX, c.blocksX) << c.width << " x " << c.height;
    EXPECT_EQ(grid.blocksY, c.blocksY) << c.width << " x " << c.height;
  }
}

TEST(EstimateBlockDirections, HorizontalRidgesGiveCodeZeroAndRatioZero) {
  // a0 = 0, a45 = a135 > 0, a90 largest: pairs 3 and 4 tie, pair 3 wins, 105 + 15 -> 0.
  auto r = rasterOf(64, 48, [](int, int y) { return (y / 2) % 2 == 0 ? 30 : 220; });
  auto maps = estimate(defaults(), r.view());
  EXPECT_EQ(rowsOf(maps.codes.view()), filled(4, 3, 0));
  EXPECT_EQ(rowsOf(maps.ratios.view()), filled(4, 3, 0));
}

TEST(EstimateBlockDirections, DownRightRidgesGiveCode30AndRatioZero) {
  // a45 = 0, a0 = a90, a135 largest: pairs 1 and 4 tie, pair 1 wins, 45 - 15 = 30.
  auto r = rasterOf(48, 64, [](int x, int y) { return ((x - y + 64) / 2) % 2 == 0 ? 30 : 220; });
  auto maps = estimate(defaults(), r.view());
  EXPECT_EQ(rowsOf(maps.codes.view()), filled(3, 4, 30));
  EXPECT_EQ(rowsOf(maps.ratios.view()), filled(3, 4, 0));
}

TEST(EstimateBlockDirections, DiagonalSumsAreScaledInOneDivision) {
  // Centre block, n = 9: H = 49726, D1 = 24910, V = 74636, D2 = 124268, so a0 = 5525,
  // a45 = 24910 x 71 / 900 = 1965, a90 = 8292, a135 = 9803 (C, above 17 x 512). Pair 4 wins
  // (7490), den = -13627, off = -121395 / -13627 = 8, code 23; c = 1965, b = 9803,
  // g = 7 x 7838 / 30 = 1828, ratio 137 x 255 / 11631 = 3. Dividing by n first gives
  // a45 = 1964, a135 = 9802 and ratio 2.
  auto r = rasterOf(48, 48, [](int x, int y) { return ((3 * y - 2 * x + 1000) / 8) % 2 ? 47 : 0; });
  auto maps = estimate(defaults(), r.view());
  EXPECT_EQ(maps.codes.row(1)[1], 23);
  EXPECT_EQ(maps.ratios.row(1)[1], 3);
}

TEST(EstimateBlockDirections, FlatImageHasNoDirection) {
  auto r = kvetest::uniformRaster(50, 35, 128);
  auto maps = estimate(defaults(), r.view());
  EXPECT_EQ(rowsOf(maps.codes.view()), filled(3, 2, 127));
  EXPECT_EQ(rowsOf(maps.ratios.view()), filled(3, 2, 255));
}

TEST(EstimateBlockDirections, ContrastFloorSetsRatioButKeepsCode) {
  // Steps of 4 grey levels: a90 is about 4 x 256, far below 17 x 512.
  auto r = rasterOf(48, 48, [](int, int y) { return (y / 2) % 2 == 0 ? 100 : 104; });
  auto maps = estimate(defaults(), r.view());
  EXPECT_EQ(rowsOf(maps.codes.view()), filled(3, 3, 0));
  EXPECT_EQ(rowsOf(maps.ratios.view()), filled(3, 3, 255));
  auto settings = defaults();
  settings.blockContrastThreshold = 0;
  EXPECT_EQ(rowsOf(estimate(settings, r.view()).ratios.view()), filled(3, 3, 0));
  // Steps of 98: the centre block's C = a90 = 46 x 46 x 98 / 9 = 23040 = 45 x 512 exactly, so
  // the floor is inclusive at 45 and lets the block through at 44.
  auto edge = rasterOf(48, 48, [](int, int y) { return (y / 2) % 2 == 0 ? 30 : 128; });
  for (const auto& [threshold, ratio] : std::vector<std::pair<int, int>>{{45, 255}, {44, 0}}) {
    settings.blockContrastThreshold = static_cast<uint8_t>(threshold);
    const auto centre = estimate(settings, edge.view());
    EXPECT_EQ(centre.codes.row(1)[1], 0);
    EXPECT_EQ(centre.ratios.row(1)[1], ratio) << "threshold " << threshold;
  }
}

TEST(EstimateBlockDirections, LastRowAndColumnOfAnExactGridAreNotVisited) {
  // Only row 31 holds detail along the row. Visited, it would make a0 the largest measure;
  // seen only as the lower neighbour of row 30 it leaves a0 = 0 and a horizontal code.
  auto r = rasterOf(32, 32, [](int x, int y) { return y == 31 && x % 2 == 1 ? 255 : 0; });
  auto settings = defaults();
  settings.blockContrastThreshold = 0;
  EXPECT_EQ(rowsOf(estimate(settings, r.view()).codes.view()), filled(2, 2, 0));
  auto transposed = rasterOf(32, 32, [](int x, int y) { return x == 31 && y % 2 == 1 ? 255 : 0; });
  EXPECT_EQ(rowsOf(estimate(settings, transposed.view()).codes.view()), filled(2, 2, 60));
}

TEST(EstimateBlockDirections, IncrementalSumsMatchDirectNeighbourhoodSums) {
  struct Size {
    int width, height;
  };
  // Exact grids, ragged edges, grids one or two blocks wide or high; rows that leave tails after
  // the 16-, 32- and 64-pixel steps of the measures.
  constexpr Size kSizes[] = {{16, 16}, {31, 17}, {32, 32},  {16, 80}, {97, 16},
                             {47, 33}, {80, 81}, {113, 65}, {15, 40}, {211, 35}};
  for (const auto& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
    // Smoothed noise, so that directions and ratios vary from block to block.
    auto r = kvetest::randomRaster(s.width, s.height, static_cast<unsigned>(s.width * s.height));
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        r.row(y)[x] = static_cast<uint8_t>((r.row(y)[x] + (x * 7 + y * 3) % 256) / 2);
    for (int threshold : {0, 17}) {
      auto settings = defaults();
      settings.blockContrastThreshold = static_cast<uint8_t>(threshold);
      auto naive = naiveEstimate(settings, r.view());
      for (const auto level : kve::availableSimdLevels()) {
        SCOPED_TRACE(kve::simdLevelName(level));
        auto fast = estimate(settings, r.view(), level);
        EXPECT_EQ(rowsOf(fast.codes.view()), rowsOf(naive.codes.view()));
        EXPECT_EQ(rowsOf(fast.ratios.view()), rowsOf(naive.ratios.view()));
      }
    }
  }
}

// Ridges at many angles, periods and contrasts: intermediate offsets, non-zero ratios and
// blocks on both sides of the contrast floor.
TEST(EstimateBlockDirections, RidgePatternsMatchTheRuleAppliedDirectly) {
  int intermediate = 0, partial = 0;
  for (int angle = 1; angle < 180; angle += 7) {
    const double t = angle * M_PI / 180, period = 6 + angle % 5, contrast = 10 + angle % 90;
    auto r = rasterOf(83, 71, [&](int x, int y) {
      const double phase = (-x * std::sin(t) + y * std::cos(t)) * 2 * M_PI / period;
      return static_cast<int>(128 + contrast * std::cos(phase) + (x * y) % 5);
    });
    SCOPED_TRACE(testing::Message() << "angle " << angle);
    const auto settings = defaults();
    auto fast = estimate(settings, r.view());
    auto naive = naiveEstimate(settings, r.view());
    ASSERT_EQ(rowsOf(fast.codes.view()), rowsOf(naive.codes.view()));
    ASSERT_EQ(rowsOf(fast.ratios.view()), rowsOf(naive.ratios.view()));
    for (const auto& row : rowsOf(fast.codes.view()))
      for (int code : row) intermediate += code % 15 != 0 && code != 127;
    for (const auto& row : rowsOf(fast.ratios.view()))
      for (int ratio : row) partial += ratio > 0 && ratio < 255;
  }
  EXPECT_GT(intermediate, 100);
  EXPECT_GT(partial, 100);
}

TEST(EstimateBlockDirections, GridIsClippedToTheMapsAndTheImage) {
  auto r = rasterOf(64, 64, [](int, int y) { return (y / 2) % 2 == 0 ? 30 : 220; });
  auto codes = kvetest::uniformRaster(2, 3, 99);
  auto ratios = kvetest::uniformRaster(2, 3, 99);
  // Asked for more blocks than the maps hold and than the image covers.
  kve::estimateBlockDirections(defaults(), r.view(), 8, 8, codes.view(2, 1), ratios.view(2, 1),
                               kvetest::bestLevel());
  EXPECT_EQ(rowsOf(codes.view()), (Rows{{0, 0}, {99, 99}, {99, 99}}));
  EXPECT_EQ(rowsOf(ratios.view()), (Rows{{0, 0}, {99, 99}, {99, 99}}));
}

TEST(PruneBlockMap, KeepsBlocksWithFiveOrientedNeighbours) {
  // Ratios below 207 count as oriented; the 255 at (2, 1) still has eight oriented neighbours.
  auto ratios = rasterFromRows({{0, 0, 0, 0, 0}, {0, 206, 255, 0, 0}, {0, 0, 0, 0, 207}});
  auto codes = rasterFromRows({{1, 2, 3, 4, 5}, {6, 7, 127, 9, 10}, {11, 12, 13, 14, 15}});
  kve::pruneBlockMap(defaults(), 5, 3, codes.view(), ratios.view());
  // Corners hold four blocks at most; (4, 1) counts five oriented of six, (3, 2) four of six.
  EXPECT_EQ(rowsOf(codes.view()),
            (Rows{{255, 2, 3, 4, 255}, {6, 7, 127, 9, 10}, {255, 12, 13, 255, 255}}));
}

TEST(PruneBlockMap, GridsOneBlockWideOrHighBecomeBackground) {
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {1, 6}, {7, 1}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    auto ratios = kvetest::uniformRaster(width, height, 0);
    auto codes = kvetest::uniformRaster(width, height, 60);
    kve::pruneBlockMap(defaults(), width, height, codes.view(), ratios.view());
    EXPECT_EQ(rowsOf(codes.view()), filled(width, height, 255));
  }
}

TEST(EstimateBlockDirections, LargestDifferencesMatchDirectNeighbourhoodSums) {
  // Checkerboards of 0 and 255, and stripes a pixel wide: every pixel measure at 0 or 510.
  for (int period : {1, 2}) {
    auto r = kve::allocGrayImage(50, 49);
    for (int y = 0; y < 49; ++y)
      for (int x = 0; x < 50; ++x)
        r.row(y)[x] = static_cast<uint8_t>(((x + (period == 1 ? y : 0)) % 2) * 255);
    const auto settings = defaults();
    auto naive = naiveEstimate(settings, r.view());
    for (const auto level : kve::availableSimdLevels()) {
      auto fast = estimate(settings, r.view(), level);
      EXPECT_EQ(rowsOf(fast.codes.view()), rowsOf(naive.codes.view()))
          << period << " " << kve::simdLevelName(level);
      EXPECT_EQ(rowsOf(fast.ratios.view()), rowsOf(naive.ratios.view()))
          << period << " " << kve::simdLevelName(level);
    }
  }
}
