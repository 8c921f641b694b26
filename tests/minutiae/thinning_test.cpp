#include "minutiae/thinning.h"

#include <gtest/gtest.h>

#include "support/minutiae_reference.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace {

using Art = std::vector<std::string>;
using kvetest::artOf;
using kvetest::twoLevelFromArt;

kve::ExtractorSettings withPassLimit(int limit) {
  kve::ExtractorSettings settings;
  settings.thinningPassLimit = limit;
  return settings;
}

Art thinned(const Art& art, int limit = 12) {
  auto image = twoLevelFromArt(art);
  kve::thinRidges(withPassLimit(limit), image.view(), kvetest::bestLevel());
  return artOf(image.cview());
}

// Straightforward whole-copy majority vote, to check the ring of row copies against.
kvetest::Rows referenceMajority(const kvetest::Rows& in) {
  const int h = static_cast<int>(in.size()), w = h > 0 ? static_cast<int>(in[0].size()) : 0;
  kvetest::Rows out = in;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      if (r == 0 || c == 0 || r == h - 1 || c == w - 1) {
        out[r][c] = 255;
        continue;
      }
      int sum = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) sum += in[r + dr][c + dc];
      out[r][c] = sum >= 1152 ? 255 : 0;
    }
  return out;
}

kve::GrayImage randomTwoLevel(int width, int height, unsigned seed) {
  auto image = kvetest::randomRaster(width, height, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.row(y)[x] = image.row(y)[x] < 128 ? 0 : 255;
  return image;
}

}  // namespace

TEST(MajorityFilter3x3, RemovesIsolatedPixelAndWhitensBorder) {
  auto image = twoLevelFromArt({"######", "#.....", "#.#...", "#...##", "#..###", "#..###"});
  kve::majorityFilter3x3(image.view(), kvetest::bestLevel());
  // (1, 1) sees six ridge pixels, the lone one at (2, 2) only itself.
  EXPECT_EQ(artOf(image.cview()),
            (Art{"......", ".#....", "......", "....#.", "...##.", "......"}));
}

TEST(MajorityFilter3x3, MatchesWholeCopyVoteForAnySizeAtEveryLevel) {
  const int sizes[][2] = {{1, 1}, {2, 1}, {1, 7},   {2, 2},  {3, 3},  {4, 2},
                          {2, 5}, {9, 4}, {31, 17}, {70, 5}, {133, 4}};
  for (const kve::SimdLevel level : kve::availableSimdLevels()) {
    unsigned seed = 1;
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message()
                   << size[0] << " x " << size[1] << " " << kve::simdLevelName(level));
      auto image = randomTwoLevel(size[0], size[1], seed++);
      const auto expected = referenceMajority(kvetest::rowsOf(image.cview()));
      kve::majorityFilter3x3(image.view(), level);
      EXPECT_EQ(kvetest::rowsOf(image.cview()), expected);
    }
  }
}

TEST(MaskOutside, WhitensFlaggedPixelsOnly) {
  auto image = twoLevelFromArt({"###", "###"});
  auto field = kvetest::rasterFromRows({{0x80, 127, 0}, {0xff, 0x7f, 0x81}});
  kve::maskOutside(image.view(), field.cview());
  EXPECT_EQ(artOf(image.cview()), (Art{".##", ".#."}));
}

TEST(MeasureRidgeDensity, CountsMixedNeighbourhoodsOfInsidePixels) {
  auto image = twoLevelFromArt({"......", "......", "......", "...#..", "......"});
  auto field = kvetest::uniformRaster(6, 5, 30);
  // Interior: 4 x 3 = 12 pixels; those within one pixel of (3, 3) are mixed: columns 2..4 of
  // rows 2..3, 6 pixels.
  EXPECT_EQ(kve::measureRidgeDensity(image.cview(), field.cview(), kvetest::bestLevel()),
            6 * 255 / 12);
  field.row(2)[2] = 0x80 | 30;  // one mixed pixel outside: 5 of 11
  field.row(1)[1] = 0x80;       // one plain pixel outside: 5 of 10
  EXPECT_EQ(kve::measureRidgeDensity(image.cview(), field.cview(), kvetest::bestLevel()),
            5 * 255 / 10);
}

TEST(MeasureRidgeDensity, EveryLevelMatchesTheDirectCount) {
  // Any byte values (sums near both ends of the mixed range), widths around the vector sizes.
  for (const kve::SimdLevel level : kve::availableSimdLevels())
    for (const int w : {3, 17, 64, 70, 133}) {
      SCOPED_TRACE(testing::Message() << w << " " << kve::simdLevelName(level));
      auto image = kvetest::randomRaster(w, 9, static_cast<unsigned>(w));
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < w; ++x) {
          const int v = image.row(y)[x];  // mostly 0 and 255, some 1 and 254, some anything
          image.row(y)[x] = static_cast<uint8_t>(v < 90    ? 0
                                                 : v < 180 ? 255
                                                 : v < 200 ? 1
                                                 : v < 220 ? 254
                                                           : v);
        }
      // 3 x 3 blocks summing to exactly 9 and 2286 (both mixed), and to 2287 (not).
      for (int y = 2; y <= 6; ++y)
        for (int x = 0; x + 2 < w && x < 15; ++x)
          image.row(y)[x] = static_cast<uint8_t>(x < 5 ? 1 : x < 10 ? 254 : 255);
      image.row(4)[11] = 254;
      const auto field = kvetest::maskedDirectionField(w, 9, 3);
      EXPECT_EQ(kve::measureRidgeDensity(image.cview(), field.cview(), level),
                kvetest::naiveRidgeDensity(kvetest::rowsOf(image.cview()),
                                           kvetest::rowsOf(field.cview())));
    }
}

TEST(MeasureRidgeDensity, ZeroWithoutInsidePixels) {
  auto ridges = randomTwoLevel(20, 20, 3);
  auto allOutside = kvetest::uniformRaster(20, 20, 0x80 | 127);
  EXPECT_EQ(kve::measureRidgeDensity(ridges.cview(), allOutside.cview(), kvetest::bestLevel()), 0);
  auto white = kvetest::uniformRaster(20, 20, 255);
  auto inside = kvetest::uniformRaster(20, 20, 0);
  EXPECT_EQ(kve::measureRidgeDensity(white.cview(), inside.cview(), kvetest::bestLevel()), 0);
  for (int h = 1; h <= 2; ++h) {
    auto flat = randomTwoLevel(20, h, 4);
    EXPECT_EQ(kve::measureRidgeDensity(flat.cview(), inside.cview(), kvetest::bestLevel()), 0);
  }
  auto solid = kvetest::uniformRaster(20, 20, 0);
  EXPECT_EQ(kve::measureRidgeDensity(solid.cview(), inside.cview(), kvetest::bestLevel()),
            0);  // no valley anywhere
}

TEST(ThinRidges, KeepsIsolatedPixelAndLineEnds) {
  const Art art = {".......", ".#.....", "...###.", "......."};
  EXPECT_EQ(thinned(art), art);
}

TEST(ThinRidges, ThickBarBecomesOnePixelLine) {
  // The passes remove from some sides before others: the line is shorter than the bar and
  // off its centre row.
  EXPECT_EQ(thinned({"................", "................", "..############..", "..############..",
                     "..############..", "................", "................"},
                    3),
            (Art{"................", "................", "................", "............##..",
                 "....########....", "................", "................"}));
}

TEST(ThinRidges, TwoPixelDiagonalThinsThroughStaircaseEntries) {
  EXPECT_EQ(thinned({"..........", ".##.......", "..##......", "...##.....", "....##....",
                     ".....##...", "......##..", ".........."}),
            (Art{"..........", ".#........", "..#.......", "...#......", "....#.....", ".....#....",
                 "......##..", ".........."}));
}

TEST(ThinRidges, PassLimitZeroOrNegativeChangesNothing) {
  const Art bar = {".....", ".###.", ".###.", ".###.", "....."};
  EXPECT_EQ(thinned(bar, 0), bar);
  EXPECT_EQ(thinned(bar, -5), bar);
  EXPECT_NE(thinned(bar, 1), bar);
}

TEST(ThinRidges, SettledRowIsNotExaminedAgain) {
  // Pass 1 deletes nothing in row 2 and settles it; a later pass changes row 3, after which
  // the middle pixel of row 2 would be deletable, but row 2 is not looked at again.
  EXPECT_EQ(thinned({".....", ".#.#.", "..##.", ".###.", "....."}),
            (Art{".....", ".#.#.", "..##.", ".#...", "....."}));
}

TEST(ThinRidges, NeverWritesBorderAndAcceptsAnySize) {
  for (int w = 1; w <= 4; ++w)
    for (int h = 1; h <= 4; ++h) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      auto image = kvetest::uniformRaster(w, h, 0);
      kve::thinRidges(withPassLimit(12), image.view(), kvetest::bestLevel());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (y == 0 || x == 0 || y == h - 1 || x == w - 1) {
            EXPECT_EQ(image.row(y)[x], 0);
          }
    }
  auto solid = kvetest::uniformRaster(40, 30, 0);
  kve::thinRidges(withPassLimit(12), solid.view(), kvetest::bestLevel());
  const Art art = artOf(solid.cview());
  EXPECT_EQ(art.front(), std::string(40, '#'));
  EXPECT_EQ(art.back(), std::string(40, '#'));
  for (const auto& line : art) EXPECT_TRUE(line.front() == '#' && line.back() == '#');
}

TEST(ThinRidges, AllWhiteStaysWhite) {
  auto white = kvetest::uniformRaster(9, 9, 255);
  kve::thinRidges(withPassLimit(12), white.view(), kvetest::bestLevel());
  EXPECT_EQ(kvetest::rowsOf(white.cview()),
            kvetest::rowsOf(kvetest::uniformRaster(9, 9, 255).cview()));
}

TEST(ThinRidges, MatchesPlainPassesOnRandomAndPrintLikeImages) {
  // Majority filter, ridge density and thinning against whole-image references; thinning also
  // on unfiltered noise (thick blobs, single pixels) and with several pass limits.
  struct Input {
    kve::GrayImage image;
    const char* what;
  };
  std::vector<Input> inputs;
  inputs.push_back({kvetest::thresholded(kvetest::syntheticRaster(200, 230, 2), 128), "print"});
  inputs.push_back({kvetest::thresholded(kvetest::stripeRaster(90, 70, 7, 30), 128), "stripes"});
  inputs.push_back({kvetest::thresholded(kvetest::randomRaster(61, 47, 5), 150), "noise"});
  inputs.push_back({kvetest::thresholded(kvetest::randomRaster(33, 29, 6), 100), "sparse noise"});
  for (auto& input : inputs) {
    SCOPED_TRACE(input.what);
    const int w = input.image.allocWidth, h = input.image.allocHeight;
    const kvetest::Rows raw = kvetest::rowsOf(input.image.cview());
    kve::majorityFilter3x3(input.image.view(), kvetest::bestLevel());
    const kvetest::Rows filtered = kvetest::rowsOf(input.image.cview());
    ASSERT_EQ(filtered, referenceMajority(raw));
    auto field = kvetest::maskedDirectionField(w, h, 11);
    EXPECT_EQ(kve::measureRidgeDensity(input.image.cview(), field.cview(), kvetest::bestLevel()),
              kvetest::naiveRidgeDensity(filtered, kvetest::rowsOf(field.cview())));
    for (const kvetest::Rows* start : {&filtered, &raw})
      for (const int limit : {1, 2, 3, 12, 40}) {
        SCOPED_TRACE(limit);
        auto image = kvetest::rasterFromRows(*start);
        kve::thinRidges(withPassLimit(limit), image.view(), kvetest::bestLevel());
        ASSERT_EQ(kvetest::rowsOf(image.cview()), kvetest::naiveThinning(*start, limit));
      }
  }
}

namespace {

// The 256 neighbourhoods of a ridge pixel as 3 x 3 tiles, 16 x 16 of them with a valley row
// and column between tiles (bit i of the tile number sets neighbour i, N first, clockwise).
kve::GrayImage everyNeighbourhood() {
  constexpr int dr[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  constexpr int dc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  auto image = kvetest::uniformRaster(65, 65, 255);
  for (int code = 0; code < 256; ++code) {
    const int r = 2 + code / 16 * 4, c = 2 + code % 16 * 4;
    image.row(r)[c] = 0;
    for (int i = 0; i < 8; ++i)
      if ((code >> i & 1) != 0) image.row(r + dr[i])[c + dc[i]] = 0;
  }
  return image;
}

}  // namespace

TEST(ThinRidges, EveryLevelAgreesWithThePlainPasses) {
  // Widths around the 16-, 32- and 64-pixel steps of the vectorised passes (rows narrower than one
  // step go to the next narrower pass, wider ones end on a step that overlaps the one before);
  // every neighbourhood code; sparse rows, whose steps often hold no ridge pixel; several pass
  // limits. The passes at every level against the plain passes.
  std::vector<kve::GrayImage> inputs;
  inputs.push_back(everyNeighbourhood());
  inputs.push_back(kvetest::thresholded(kvetest::syntheticRaster(200, 230, 2), 128));
  unsigned seed = 20;
  for (const int w : {3, 4, 16, 17, 18, 19, 20, 33, 34, 35, 36, 50, 65, 66, 67, 68, 100, 130, 131})
    for (const int threshold : {20, 90, 128, 170})
      inputs.push_back(kvetest::thresholded(kvetest::randomRaster(w, 23, ++seed), threshold));
  for (const auto& input : inputs) {
    const kvetest::Rows start = kvetest::rowsOf(input.cview());
    SCOPED_TRACE(testing::Message() << start[0].size() << " x " << start.size());
    for (const int limit : {1, 3, 40}) {
      SCOPED_TRACE(limit);
      const kvetest::Rows expected = kvetest::naiveThinning(start, limit);
      for (const kve::SimdLevel level : kve::availableSimdLevels()) {
        SCOPED_TRACE(kve::simdLevelName(level));
        auto image = kvetest::rasterFromRows(start);
        kve::thinRidges(withPassLimit(limit), image.view(), level);
        ASSERT_EQ(kvetest::rowsOf(image.cview()), expected);
      }
    }
  }
}
