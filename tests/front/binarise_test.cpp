/*
 * Checks four binarisation steps (local mean, preliminary, ridge boundary density and adaptive) by
 * comparing whole rasters with the slow naive functions from the support code, which work out one
 * pixel at a time. Most tests build an input, fill an expected raster from it, run the routine and
 * compare rows. Several routines overwrite their input, so the expected raster, or a copy of the
 * input, has to be made before the call. The first group runs at the best SIMD level of the
 * machine, while the later group repeats the comparison at each available level with sizes and
 * radii chosen around the vector code's limits.
 */
#include "front/binarise.h"

#include <gtest/gtest.h>

#include <random>

#include "core/settings.h"
#include "ridge/second_enhance.h"
#include "support/enhance_reference.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace {

// Returns a fresh object on each call, so a test can change radii or thresholds in its own copy
// without affecting another test.
kve::ExtractorSettings defaults() {
  kve::ExtractorSettings settings;
  kve::setDefaultSettings(settings);
  return settings;
}

// A pixel equal to the threshold becomes 255: with threshold 128, 127 gives 0 and 128 gives 255.
// The result is written to a clone, so the source view keeps its bytes.
kve::GrayImage twoLevelOf(kve::ConstGrayView image, int threshold) {
  auto out = kvetest::cloneRaster(image);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) out.row(y)[x] = image.at(x, y) < threshold ? 0 : 255;
  return out;
}

// The print flag selects the synthetic fingerprint-like raster instead of random bytes. It
// defaults to false, so a plain {width, height} entry means noise.
struct SizeCase {
  int width, height;
  bool print = false;
};
// Down to 1 x 1, fewer rows than any ring, narrower than any window, and fingerprint-like.
constexpr SizeCase kSizeCases[] = {{1, 1},  {1, 6},   {6, 1},   {2, 2},        {3, 3},
                                   {9, 40}, {41, 17}, {37, 45}, {80, 72, true}};

// The seed fixes the content, so a failing case can be reproduced from its size and its place in
// the loops.
kve::GrayImage caseImage(const SizeCase& c, unsigned seed) {
  return c.print ? kvetest::syntheticRaster(c.width, c.height, seed)
                 : kvetest::randomRaster(c.width, c.height, seed);
}

}  // namespace

// Pins the table by a few literal values and then by symmetry, so one half-period determines the
// rest. Codes mirror about 30 and repeat after 60: w[92] equals w[32], which equals w[28], which
// is 78. Entries 120 to 127 weigh 0, so a code in that range contributes no density.
TEST(DirectionDensityWeight, FoldsEverySixtyCodes) {
  const auto& w = kve::directionDensityWeight;
  const int firstRow[] = {100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95};
  for (int k = 0; k <= 10; ++k) EXPECT_EQ(w[k], firstRow[k]) << k;
  EXPECT_EQ(w[11], 93);
  EXPECT_EQ(w[20], 84);
  EXPECT_EQ(w[25], 79);
  for (int k = 31; k <= 60; ++k) EXPECT_EQ(w[k], w[60 - k]) << k;
  for (int k = 61; k < 120; ++k) EXPECT_EQ(w[k], w[k - 60]) << k;
  for (int k = 120; k < 128; ++k) EXPECT_EQ(w[k], 0) << k;
  for (int k : {28, 30, 32, 88, 90, 92}) EXPECT_EQ(w[k], 78) << k;
  EXPECT_EQ(w[60], 100);
}

// Radius 0 is the degenerate window: the mean is the pixel itself, the comparison is >=, and so
// the whole result is 255.
TEST(BinariseLocalMean, InPlaceEqualsNaiveReference) {
  unsigned seed = 1;
  for (const SizeCase& c : kSizeCases)
    for (int radius : {0, 1, 5, 30}) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " radius " << radius);
      auto image = caseImage(c, seed++);
      // The expected raster is completed before the call because binariseLocalMean overwrites the
      // image the reference reads. Mixing the two would let already binarised neighbours enter the
      // means.
      auto expected = kvetest::cloneRaster(image.cview());
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          expected.row(y)[x] =
              image.row(y)[x] >= kvetest::naiveWindowMean(image.cview(), x, y, radius) ? 255 : 0;
      kve::binariseLocalMean(image.view(), radius, kvetest::bestLevel());
      EXPECT_EQ(kvetest::rowsOf(image.cview()), kvetest::rowsOf(expected.cview()));
    }
}

// On a flat image each window mean equals the pixel, and the tie goes to 255. With 90 everywhere,
// the preliminary threshold is (90 + 90) / 2 = 90, and 90 >= 90 holds at the clipped borders too.
TEST(Binarisation, UniformImageBecomesValleyEverywhere) {
  const auto settings = defaults();
  auto plain = kvetest::uniformRaster(23, 19, 90);
  kve::binariseLocalMean(plain.view(), 5, kvetest::bestLevel());
  EXPECT_EQ(kvetest::rowsOf(plain.cview()),
            kvetest::rowsOf(kvetest::uniformRaster(23, 19, 255).cview()));
  auto p = kvetest::uniformRaster(23, 19, 90);
  auto r = kve::allocGrayImage(23, 19);
  kve::binarisePreliminary(settings, p.cview(), r.view(), kvetest::bestLevel());
  EXPECT_EQ(kvetest::rowsOf(r.cview()),
            kvetest::rowsOf(kvetest::uniformRaster(23, 19, 255).cview()));
  // Random densities may select different radii from pixel to pixel, but on a flat image each
  // radius yields the same mean, so the density must not show in the result.
  auto density = kvetest::randomRaster(23, 19, 4);
  kve::binariseAdaptive(settings, p.view(), density.cview(), kvetest::bestLevel());
  EXPECT_EQ(kvetest::rowsOf(p.cview()),
            kvetest::rowsOf(kvetest::uniformRaster(23, 19, 255).cview()));
}

TEST(BinarisePreliminary, ThresholdIsMeanOfTwoMeansRoundedDown) {
  // One row: at x = 0 the 7-wide mean is 100 (400 / 4) and the 15-wide mean 101 (808 / 8), so
  // the threshold is 100 and the pixel of 100 is a valley pixel.
  auto settings = defaults();
  auto p = kvetest::rasterFromRows({{100, 100, 100, 100, 100, 100, 100, 108}});
  auto r = kve::allocGrayImage(8, 1);
  kve::binarisePreliminary(settings, p.cview(), r.view(), kvetest::bestLevel());
  // These two checks confirm the premise of the example: windows are clipped at the left edge and
  // divided by the pixels they really hold, 4 and 8, not by 7 and 15.
  EXPECT_EQ(kvetest::naiveWindowMean(p.cview(), 0, 0, 3), 100);
  EXPECT_EQ(kvetest::naiveWindowMean(p.cview(), 0, 0, 7), 101);
  // (100 + 101) / 2 truncates to 100, so the pixel passes. Rounding the half up would give a
  // threshold of 101 and turn this pixel into 0.
  EXPECT_EQ(r.row(0)[0], 255);
}

TEST(BinarisePreliminary, EqualsNaiveReference) {
  const auto settings = defaults();
  unsigned seed = 21;
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    auto p = caseImage(c, seed++);
    // The output starts as random bytes, so a pixel the routine fails to write is likely to differ
    // from the expected 0 or 255.
    auto r = kvetest::randomRaster(c.width, c.height, seed);
    auto expected = kve::allocGrayImage(c.width, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        // The two means are added first and halved once, in integers. Halving each mean separately
        // could lose one: 101 / 2 + 101 / 2 is 100, not 101.
        const int t = (kvetest::naiveWindowMean(p.cview(), x, y, 3) +
                       kvetest::naiveWindowMean(p.cview(), x, y, 7)) /
                      2;
        expected.row(y)[x] = p.row(y)[x] >= t ? 255 : 0;
      }
    // Unlike the in-place routines, this one has a separate output, so the input must come back
    // unchanged.
    const auto pBefore = kvetest::cloneRaster(p.cview());
    kve::binarisePreliminary(settings, p.cview(), r.view(), kvetest::bestLevel());
    EXPECT_EQ(kvetest::rowsOf(r.cview()), kvetest::rowsOf(expected.cview()));
    EXPECT_EQ(kvetest::rowsOf(p.cview()), kvetest::rowsOf(pBefore.cview()));
  }
}

TEST(RidgeBoundaryDensity, InPlaceEqualsNaiveReference) {
  unsigned seed = 41;
  for (const SizeCase& c : kSizeCases)
    for (int radius : {16, 2, 0}) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " radius " << radius);
      auto image = caseImage(c, seed++);
      auto r = twoLevelOf(image.cview(), 128);
      // Integer halving keeps the index inside the raster even at 1 x 1, where it selects (0, 0).
      r.row(c.height / 2)[c.width / 2] = 7;  // a byte that is neither level still sums in
      auto field = kvetest::randomDirectionField(c.width, c.height, seed);
      // Taken after the odd byte is planted and before the in-place call, so the reference sees
      // exactly the input that the routine sees.
      const auto before = kvetest::cloneRaster(r.cview());
      auto expected = kve::allocGrayImage(c.width, c.height);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          expected.row(y)[x] = static_cast<uint8_t>(
              kvetest::naiveBoundaryDensity(before.cview(), field.cview(), x, y, radius));
      kve::ridgeBoundaryDensity(r.view(), field.cview(), radius, kvetest::bestLevel());
      EXPECT_EQ(kvetest::rowsOf(r.cview()), kvetest::rowsOf(expected.cview()));
    }
}

// The stripes supply plenty of level changes, so a zero result has to come from the direction
// field and not from a raster without boundaries.
TEST(RidgeBoundaryDensity, ZeroWithoutCountedPixelsOrDirection) {
  auto r = twoLevelOf(kvetest::stripeRaster(30, 30, 6, 0).cview(), 128);
  auto r2 = kvetest::cloneRaster(r.cview());
  // Everything outside: no pixel is counted anywhere.
  auto outside = kvetest::uniformRaster(30, 30, 0x80);
  kve::ridgeBoundaryDensity(r.view(), outside.cview(), 16, kvetest::bestLevel());
  EXPECT_EQ(kvetest::rowsOf(r.cview()), kvetest::rowsOf(kvetest::uniformRaster(30, 30, 0).cview()));
  // Code 127 weighs 0; code 0 weighs 100, and border pixels get their window's density too.
  auto field = kvetest::uniformRaster(30, 30, 0);
  field.row(15)[15] = 127;
  kve::ridgeBoundaryDensity(r2.view(), field.cview(), 16, kvetest::bestLevel());
  // Only this pixel has code 127. Its neighbours are counted as usual, so the 0 comes from its own
  // weight and not from an empty window.
  EXPECT_EQ(r2.row(15)[15], 0);
  EXPECT_GT(r2.row(0)[0], 0);
  EXPECT_GT(r2.row(29)[29], 0);
}

TEST(RidgeBoundaryDensity, BoundarySumBoundsAreInclusive) {
  // Radius 0 on 3 x 3: only the centre is counted, and its density is 255 when its nine-pixel
  // sum lies in 9 .. 2286, else 0.
  for (auto [background, centre, density] : {std::tuple{0, 8, 0}, std::tuple{0, 9, 255},
                                             std::tuple{255, 246, 255}, std::tuple{255, 247, 0}}) {
    SCOPED_TRACE(testing::Message() << background << " around " << centre);
    auto r = kvetest::uniformRaster(3, 3, background);
    // The eight neighbours add 0 or 2040. Sums of 8 and 9 straddle the lower bound, and 2040 + 246
    // = 2286 and 2040 + 247 = 2287 straddle the upper one. With a single counted pixel, the
    // density can only be 0 or 255.
    r.row(1)[1] = static_cast<uint8_t>(centre);
    auto field = kve::allocGrayImage(3, 3);  // code 0, weight 100
    kve::ridgeBoundaryDensity(r.view(), field.cview(), 0, kvetest::bestLevel());
    EXPECT_EQ(r.row(1)[1], density);
  }
}

TEST(BinariseAdaptive, InPlaceEqualsNaiveReference) {
  const auto settings = defaults();
  unsigned seed = 61;
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    auto p = caseImage(c, seed++);
    // Densities around both thresholds.
    auto density = kve::allocGrayImage(c.width, c.height);
    // The modulus 35 gives densities from 105 to 139, so larger rasters use all three radii: 105
    // to 114 take 7, 115 to 129 take 5, and 130 to 139 take 3.
    std::mt19937 rng(seed);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) density.row(y)[x] = static_cast<uint8_t>(105 + rng() % 35);
    auto expected = kve::allocGrayImage(c.width, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int d = density.row(y)[x];
        // These literals repeat the default thresholds and radii, so a change to those defaults
        // has to be made here as well. Both bounds are inclusive: 130 already takes the small
        // window and 115 the medium one.
        const int radius = d >= 130 ? 3 : d >= 115 ? 5 : 7;
        expected.row(y)[x] =
            p.row(y)[x] >= kvetest::naiveWindowMean(p.cview(), x, y, radius) ? 255 : 0;
      }
    // The density raster is input only. The copy shows that adaptive binarisation leaves it intact
    // while rewriting the image.
    const auto densityBefore = kvetest::cloneRaster(density.cview());
    kve::binariseAdaptive(settings, p.view(), density.cview(), kvetest::bestLevel());
    EXPECT_EQ(kvetest::rowsOf(p.cview()), kvetest::rowsOf(expected.cview()));
    EXPECT_EQ(kvetest::rowsOf(density.cview()), kvetest::rowsOf(densityBefore.cview()));
  }
}

TEST(BinariseAdaptive, SecondRunReadsDensityWithCountBitsCleared) {
  // The second enhancement keeps its counters in the low three bits of the density raster and
  // leaves them 0: a density of 133 reads as 128 (medium window, not small) and 117 as 112
  // (large window, not medium).
  const auto settings = defaults();
  const int width = 48, height = 40;
  for (const auto& [density, cleared, radius, uncleared] :
       {std::tuple{133, 128, 5, 3}, std::tuple{117, 112, 7, 5}}) {
    SCOPED_TRACE(density);
    auto p = twoLevelOf(kvetest::syntheticRaster(width, height, 9).cview(), 127);
    auto field = kve::allocGrayImage(width, height);
    auto r = kvetest::uniformRaster(width, height, density);
    kve::SingularPointList none;
    // The three enhancement calls run in pipeline order on the same rasters, and r goes through
    // planning and application as a writable view. The density that binariseAdaptive later
    // receives is therefore the one these steps left behind, not the one set above.
    kve::resmoothAlongRidges(settings, p.view(), 12, kvetest::bestLevel());
    kve::planExtraSmoothing(settings, p.cview(), field.view(), r.view(), none, 12,
                            kvetest::bestLevel());
    kve::applyExtraSmoothing(p.view(), field.view(), r.view(), kvetest::bestLevel());
    EXPECT_EQ(kvetest::rowsOf(r.cview()),
              kvetest::rowsOf(kvetest::uniformRaster(width, height, cleared).cview()));
    // Cloned after the enhancement, since that is the image to be binarised. The density is now
    // the same everywhere, so the adaptive result must equal a plain local mean with one fixed
    // radius.
    auto expected = kvetest::cloneRaster(p.cview());
    kve::binariseLocalMean(expected.view(), radius, kvetest::bestLevel());
    auto withoutClearing = kvetest::cloneRaster(p.cview());
    kve::binariseLocalMean(withoutClearing.view(), uncleared, kvetest::bestLevel());
    // Guards the strength of the test: if both radii gave the same raster, the final comparison
    // could not tell whether the low bits had been cleared. ASSERT ends the test at once in that
    // case.
    ASSERT_NE(kvetest::rowsOf(withoutClearing.cview()), kvetest::rowsOf(expected.cview()));
    kve::binariseAdaptive(settings, p.view(), r.cview(), kvetest::bestLevel());
    EXPECT_EQ(kvetest::rowsOf(p.cview()), kvetest::rowsOf(expected.cview()));
  }
}

TEST(Binarisation, EmptyRastersAreLeftAlone) {
  const auto settings = defaults();
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 4}, std::pair{4, 0}}) {
    // The pointer is null and at least one dimension is 0, so a routine that touched a pixel would
    // dereference null. There is nothing to compare; the test passes when all four calls return
    // normally.
    const kve::GrayView empty{nullptr, width, height};
    kve::binariseLocalMean(empty, 5, kvetest::bestLevel());
    kve::binarisePreliminary(settings, empty, empty, kvetest::bestLevel());
    kve::ridgeBoundaryDensity(empty, empty, 16, kvetest::bestLevel());
    kve::binariseAdaptive(settings, empty, empty, kvetest::bestLevel());
  }
}

namespace {

// Bytes in [floor, 255], so that window sums sit near the top of the 16-bit range and
// (value + 1) x count lands next to them.
kve::GrayImage brightRaster(int width, int height, int floor, unsigned seed) {
  auto out = kve::allocGrayImage(width, height);
  std::mt19937 rng(seed);
  // The floor must stay at or below 255, because 256 would make the modulus zero. A floor of 250
  // gives bytes from 250 to 255.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out.row(y)[x] = static_cast<uint8_t>(floor + static_cast<int>(rng() % (256 - floor)));
  return out;
}

// Random, fingerprint-like, all 255 (the largest sums; the prefix wraps) and near 255.
std::vector<kve::GrayImage> laneImages(const SizeCase& c, unsigned seed) {
  // The caller receives ownership of all three rasters. Each has the size of the case, so one
  // expected-value loop serves them all.
  std::vector<kve::GrayImage> images;
  images.push_back(caseImage(c, seed));
  images.push_back(kvetest::uniformRaster(c.width, c.height, 255));
  images.push_back(brightRaster(c.width, c.height, 250, seed + 1));
  return images;
}

// Widths around the 8-, 16-, 32- and 64-pixel steps, narrower than every window, and wide
// enough to wrap.
constexpr SizeCase kLaneCases[] = {{1, 1},   {7, 3},   {8, 9},    {9, 17},       {15, 2},
                                   {16, 31}, {17, 16}, {33, 5},   {41, 17},      {63, 4},
                                   {65, 6},  {129, 3}, {300, 20}, {80, 72, true}};

}  // namespace

// Radius 7 is the last whose sums fit 16 bits: 15 x 15 x 255 = 57375, whereas radius 8 can reach
// 17 x 17 x 255 = 73695, above 65535. Testing both sides covers the change of path.
TEST(BinariseLocalMean, BothLanesEqualNaiveReferenceUpToAndPastRadiusSeven) {
  unsigned seed = 101;
  for (const SizeCase& c : kLaneCases)
    for (int radius : {0, 2, 7, 8})
      for (const auto& image : laneImages(c, seed++)) {
        auto expected = kvetest::cloneRaster(image.cview());
        for (int y = 0; y < c.height; ++y)
          for (int x = 0; x < c.width; ++x)
            expected.row(y)[x] =
                image.row(y)[x] >= kvetest::naiveWindowMean(image.cview(), x, y, radius) ? 255 : 0;
        for (const auto level : kve::availableSimdLevels()) {
          SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " radius " << radius
                                          << " " << kve::simdLevelName(level));
          // Each level gets its own clone because the call works in place. The original image and
          // the expected raster are shared by all levels.
          auto out = kvetest::cloneRaster(image.cview());
          kve::binariseLocalMean(out.view(), radius, level);
          EXPECT_EQ(kvetest::rowsOf(out.cview()), kvetest::rowsOf(expected.cview()));
        }
      }
}

// The names small and large imply no order here: the pair 9, 2 puts the wider window first. The
// pair 7, 7 makes both means equal, so the threshold is simply that mean.
TEST(BinarisePreliminary, BothLanesEqualNaiveReferenceForEveryRadiusPair) {
  unsigned seed = 201;
  // The default pair, the widest 16-bit windows, and pairs that take the general path.
  for (auto [small, large] :
       {std::pair{3, 7}, std::pair{0, 7}, std::pair{7, 7}, std::pair{3, 8}, std::pair{9, 2}})
    for (const SizeCase& c : kLaneCases)
      for (const auto& p : laneImages(c, seed++)) {
        auto settings = defaults();
        settings.binariseRadiusSmall = small;
        settings.binariseRadiusLarge = large;
        auto expected = kve::allocGrayImage(c.width, c.height);
        for (int y = 0; y < c.height; ++y)
          for (int x = 0; x < c.width; ++x) {
            // With radius 0 the first mean is the pixel itself, which makes the truncation
            // visible: a pixel of 100 with a wide mean of 101 gets threshold 100 and becomes 255,
            // while a wide mean of 102 gives 101 and 0.
            const int t = (kvetest::naiveWindowMean(p.cview(), x, y, small) +
                           kvetest::naiveWindowMean(p.cview(), x, y, large)) /
                          2;
            expected.row(y)[x] = p.row(y)[x] >= t ? 255 : 0;
          }
        for (const auto level : kve::availableSimdLevels()) {
          SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " radii " << small
                                          << ", " << large << " " << kve::simdLevelName(level));
          auto r = kvetest::randomRaster(c.width, c.height, seed);
          kve::binarisePreliminary(settings, p.cview(), r.view(), level);
          EXPECT_EQ(kvetest::rowsOf(r.cview()), kvetest::rowsOf(expected.cview()));
        }
      }
}

TEST(BinariseAdaptive, BothLanesEqualNaiveReferenceForEveryRadiusTriple) {
  unsigned seed = 301;
  // Holds the three radii followed by the two density thresholds, in the order of the aggregate
  // initialisers below.
  struct RadiusCase {
    int small, medium, large, high, low;
  };
  // Defaults; the widest 16-bit windows; thresholds crossed (high below low) and at the ends
  // of the byte range; a triple that takes the general path.
  for (const RadiusCase& k :
       {RadiusCase{3, 5, 7, 130, 115}, RadiusCase{7, 0, 6, 130, 115}, RadiusCase{1, 4, 2, 110, 125},
        RadiusCase{2, 3, 5, 255, 0}, RadiusCase{3, 5, 8, 130, 115}})
    for (const SizeCase& c : kLaneCases)
      for (const auto& image : laneImages(c, seed++)) {
        auto settings = defaults();
        settings.binariseRadiusSmall = k.small;
        settings.binariseRadiusMedium = k.medium;
        settings.binariseRadiusLarge = k.large;
        settings.densityHighThreshold = static_cast<uint8_t>(k.high);
        settings.densityLowThreshold = static_cast<uint8_t>(k.low);
        auto density = kvetest::randomRaster(c.width, c.height, seed);
        auto expected = kve::allocGrayImage(c.width, c.height);
        for (int y = 0; y < c.height; ++y)
          for (int x = 0; x < c.width; ++x) {
            const int d = density.row(y)[x];
            // The high threshold is tested first, which decides the crossed case: with high 110
            // and low 125, a density of 120 takes the small radius and the medium one is never
            // reached. With 255 and 0, only 255 takes the small radius, the other densities take
            // the medium one, and the large one is never used.
            const int radius = d >= k.high ? k.small : d >= k.low ? k.medium : k.large;
            expected.row(y)[x] =
                image.row(y)[x] >= kvetest::naiveWindowMean(image.cview(), x, y, radius) ? 255 : 0;
          }
        for (const auto level : kve::availableSimdLevels()) {
          SCOPED_TRACE(testing::Message()
                       << c.width << " x " << c.height << " radii " << k.small << ", " << k.medium
                       << ", " << k.large << " " << kve::simdLevelName(level));
          // Only the image is cloned for each level. The density is passed as a constant view and
          // can be reused.
          auto p = kvetest::cloneRaster(image.cview());
          kve::binariseAdaptive(settings, p.view(), density.cview(), level);
          EXPECT_EQ(kvetest::rowsOf(p.cview()), kvetest::rowsOf(expected.cview()));
        }
      }
}

TEST(RidgeBoundaryDensity, EveryColumnLayoutAndLevelEqualsNaiveReference) {
  unsigned seed = 401;
  // Radius 26 holds the largest windows the lanes divide (53 x 53); 27 leaves them to the
  // one-pixel path. The stripes put as many boundary pixels in a window as it can hold.
  for (const SizeCase& c : kLaneCases)
    for (int radius : {0, 1, 16, 26, 27}) {
      auto image = caseImage(c, seed++);
      auto r = twoLevelOf(image.cview(), 128);
      // Replaces the thresholded image for radii 26 and 27. The expected raster below reads r, so
      // this choice has to be made before it is filled.
      if (radius >= 26) r = twoLevelOf(kvetest::stripeRaster(c.width, c.height, 2, 0).cview(), 128);
      // Without outside pixels neighbouring windows count alike, with them they differ.
      auto field =
          kvetest::randomDirectionField(c.width, c.height, seed, radius >= 26 ? 1 << 30 : 4);
      auto expected = kve::allocGrayImage(c.width, c.height);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          expected.row(y)[x] = static_cast<uint8_t>(
              kvetest::naiveBoundaryDensity(r.cview(), field.cview(), x, y, radius));
      // The detail entry point takes the column layout as an argument, which the public function
      // does not, so both layouts are run at each level and must give identical bytes.
      for (bool wide : {false, true})
        for (const auto level : kve::availableSimdLevels()) {
          SCOPED_TRACE(testing::Message()
                       << c.width << " x " << c.height << " radius " << radius
                       << (wide ? " wide " : " narrow ") << kve::simdLevelName(level));
          // r stays untouched, so each combination of layout and level starts from the same input
          // the reference read.
          auto out = kvetest::cloneRaster(r.cview());
          kve::binarise_detail::ridgeBoundaryDensity(out.view(), field.cview(), radius, wide,
                                                     level);
          EXPECT_EQ(kvetest::rowsOf(out.cview()), kvetest::rowsOf(expected.cview()));
        }
    }
}
