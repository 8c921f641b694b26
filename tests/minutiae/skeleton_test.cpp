#include "minutiae/skeleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "support/raster.h"
#include "support/simd.h"

TEST(CrossingNumber, EndLineJunction) {
  // clang-format off
  auto s = kvetest::twoLevelFromArt({
      ".....",
      ".###.",
      "..#..",
      "..#..",
      "....."});
  // clang-format on
  EXPECT_EQ(kve::crossingNumber(s.view(), 1, 1), 1);  // end of the bar
  EXPECT_EQ(kve::crossingNumber(s.view(), 1, 2), 3);  // T junction
  EXPECT_EQ(kve::crossingNumber(s.view(), 2, 2), 2);  // inside a line
  EXPECT_EQ(kve::crossingNumber(s.view(), 0, 0), 1);  // border pixel: outside reads as valley
}

TEST(NextRidgePixel, EdgeNeighboursBeforeCorners) {
  // clang-format off
  auto s = kvetest::twoLevelFromArt({
      "#..",
      ".#.",
      "..#"});
  // clang-format on
  EXPECT_EQ(kve::nextRidgePixel(s.view(), 1, 1).r, 2);  // SE is tried before NW
  EXPECT_EQ(kve::nextRidgePixel(s.view(), 1, 1).c, 2);
  // With the neighbours from the k-th on (in the order N, E, S, W, NE, SE, SW, NW) all ridge,
  // the step goes to the k-th.
  const int dr[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
  const int dc[8] = {0, 1, 0, -1, 1, 1, -1, -1};
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    auto ring = kvetest::twoLevelFromArt({"...", ".#.", "..."});
    for (int i = k; i < 8; ++i) ring.row(1 + dr[i])[1 + dc[i]] = 0;
    EXPECT_EQ(kve::nextRidgePixel(ring.view(), 1, 1).r, 1 + dr[k]);
    EXPECT_EQ(kve::nextRidgePixel(ring.view(), 1, 1).c, 1 + dc[k]);
  }
  auto lone = kvetest::twoLevelFromArt({"...", ".#.", "..."});
  EXPECT_EQ(kve::nextRidgePixel(lone.view(), 1, 1).r, 1);
  EXPECT_EQ(kve::nextRidgePixel(lone.view(), 1, 1).c, 1);
}

TEST(NextRidgePixel, MatchesTheOrderedNeighbourWalkEverywhere) {
  // Inside pixels and border pixels (outside neighbours read as valley); bytes other than 0 are
  // not ridge.
  const int dr[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
  const int dc[8] = {0, 1, 0, -1, 1, 1, -1, -1};
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {7, 6}}) {
    auto s = kvetest::randomRaster(w, h, static_cast<unsigned>(w * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) s.row(y)[x] = s.row(y)[x] < 90 ? 0 : s.row(y)[x] < 200 ? 255 : 7;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        int er = r, ec = c;
        for (int i = 0; i < 8; ++i) {
          const int y = r + dr[i], x = c + dc[i];
          if (y >= 0 && x >= 0 && y < h && x < w && s.row(y)[x] == 0) {
            er = y;
            ec = x;
            break;
          }
        }
        const kve::RidgeStep step = kve::nextRidgePixel(s.cview(), r, c);
        EXPECT_EQ(step.r, er) << w << "x" << h << " at " << r << ", " << c;
        EXPECT_EQ(step.c, ec) << w << "x" << h << " at " << r << ", " << c;
      }
  }
}

TEST(CrossingNumber, IsolatedPixelAndCrossing) {
  // clang-format off
  auto s = kvetest::twoLevelFromArt({
      "#.#..",
      ".#...",
      "#.#.#",
      "....."});
  // clang-format on
  EXPECT_EQ(kve::crossingNumber(s.view(), 1, 1), 4);  // four diagonal arms
  EXPECT_EQ(kve::crossingNumber(s.view(), 2, 4), 0);  // isolated
  EXPECT_EQ(kve::crossingNumber(s.view(), 3, 4), 1);  // valley pixel next to a ridge pixel
  // A filled neighbourhood has no valley-to-ridge transition.
  auto solid = kvetest::twoLevelFromArt({"###", "###", "###"});
  EXPECT_EQ(kve::crossingNumber(solid.view(), 1, 1), 0);
}

TEST(CrossingNumber, MatchesRingWalkOnAnyValues) {
  // Bytes other than 0 and 255 are neither ridge nor valley; border pixels read outside
  // neighbours as valley. Sizes 1 x 1 up, every pixel.
  const int dr[9] = {-1, -1, 0, 1, 1, 1, 0, -1, -1};
  const int dc[9] = {0, 1, 1, 1, 0, -1, -1, -1, 0};
  unsigned seed = 1;
  for (const int w : {1, 2, 3, 7})
    for (const int h : {1, 2, 3, 6}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      auto s = kvetest::randomRaster(w, h, ++seed);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int v = s.row(y)[x];
          s.row(y)[x] = static_cast<uint8_t>(v < 100 ? 0 : v < 200 ? 255 : v);
        }
      const auto value = [&](int r, int c) {
        return r < 0 || c < 0 || r >= h || c >= w ? 255 : s.row(r)[c];
      };
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
          int expected = 0;
          for (int i = 0; i < 8; ++i)
            expected +=
                value(r + dr[i], c + dc[i]) == 255 && value(r + dr[i + 1], c + dc[i + 1]) == 0;
          EXPECT_EQ(kve::crossingNumber(s.cview(), r, c), expected) << r << ", " << c;
        }
    }
}

TEST(NextRidgeInRow, FirstRidgeColumnOrOnePastTheEnd) {
  auto s = kvetest::twoLevelFromArt({"..#...#.."});
  const uint8_t* row = s.row(0);
  EXPECT_EQ(kve::nextRidgeInRow(row, 0, 8), 2);
  EXPECT_EQ(kve::nextRidgeInRow(row, 2, 8), 2);
  EXPECT_EQ(kve::nextRidgeInRow(row, 3, 8), 6);
  EXPECT_EQ(kve::nextRidgeInRow(row, 3, 5), 6);  // none in 3..5
  EXPECT_EQ(kve::nextRidgeInRow(row, 7, 8), 9);
  EXPECT_EQ(kve::nextRidgeInRow(row, 5, 4), 5);  // empty range
}

TEST(CrossingMask, MatchesCrossingNumberColumnByColumn) {
  // Values 0, 255 and others; spans across the 16-column steps, their tails (read further left
  // near the row's end) and rows too narrow for a step; with and without flags; single numbers
  // and sets of them; every level.
  for (const kve::SimdLevel level : kve::availableSimdLevels())
    for (const int width : {80, 18, 17, 5}) {
      auto s = kvetest::randomRaster(width, 3, 5);
      for (int x = 0; x < width; ++x)
        for (int y = 0; y < 3; ++y) {
          const int v = s.row(y)[x];
          s.row(y)[x] = static_cast<uint8_t>(v < 110 ? 0 : v < 230 ? 255 : v);
        }
      const auto flags = kvetest::randomRaster(width, 1, 6);
      for (const unsigned numbers : {1u << 1, 1u << 3, 1u << 1 | 1u << 3, 0x1Fu, 1u << 0})
        for (const uint8_t* f : {static_cast<const uint8_t*>(nullptr), flags.cview().row(0)})
          for (const int first : {1, 2, 9, 60, 70})
            for (const int span : {1, 15, 16, 17, 33, 64}) {
              const int last = std::min(first + span - 1, width - 2);
              if (first > last) continue;
              SCOPED_TRACE(testing::Message() << kve::simdLevelName(level) << " " << width << ": "
                                              << numbers << " " << first << ".." << last);
              uint64_t expected = 0;
              for (int c = first; c <= last; ++c) {
                const bool ridge = s.row(1)[c] == 0 && (f == nullptr || f[c] < 128);
                if (ridge && (numbers >> kve::crossingNumber(s.cview(), 1, c) & 1u) != 0)
                  expected |= uint64_t{1} << (c - first);
              }
              EXPECT_EQ(kve::crossingMask(s.row(0), s.row(1), s.row(2), f, width, first, last,
                                          numbers, level),
                        expected);
            }
    }
}

TEST(ForEachCrossing, LooksAgainAfterAVisitChangesTheRow) {
  // Lone pixels at columns 1, 3, 5 and 70 (beyond the first 64 columns from 1).
  auto s = kvetest::uniformRaster(80, 3, 255);
  for (const int c : {1, 3, 5, 70}) s.row(1)[c] = 0;
  std::vector<int> seen;
  kve::forEachCrossing(s.cview(), nullptr, 1, 1, 78, 1u << 0, kvetest::bestLevel(), [&](int c) {
    seen.push_back(c);
    if (c == 1) s.row(1)[3] = 255;  // erased ahead: not visited
    if (c == 5) s.row(1)[6] = 0;    // 5 and 6 now form a line of two ends
    return c == 1 || c == 5;
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 5, 70}));
  seen.clear();
  kve::forEachCrossing(s.cview(), nullptr, 1, 1, 78, 1u << 1, kvetest::bestLevel(), [&](int c) {
    seen.push_back(c);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<int>{5, 6}));  // 1 and 70 stay alone
}
