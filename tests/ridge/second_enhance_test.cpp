/*
 * Checks the second enhancement against naive references: repeated smoothing with freshly
 * estimated directions, planning of extra passes per pixel, and running those passes. Planning
 * writes new codes into the field and a pass count into the low three bits of r. Applying reads
 * both and counts r down to zero, so it comes after planning. The upper five bits of r and the
 * field's flag 0x80 must survive. Smoothing references read a copy frozen at the start of each
 * pass, since the tested functions work in place. The last test runs the whole chain, each stage
 * feeding the next.
 */
#include "ridge/second_enhance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/bmp.h"
#include "core/settings.h"
#include "front/binarise.h"
#include "ridge/direction_field.h"
#include "ridge/enhance.h"
#include "support/enhance_reference.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace {

kve::ExtractorSettings defaults() {
  kve::ExtractorSettings settings;
  kve::setDefaultSettings(settings);
  return settings;
}

// The count by its rule: take the span from t while what is left is at least half of it.
int countByDescription(const kve::ExtractorSettings& s, int ratio) {
  // Amounts to t / span rounded to nearest with halves counted up: for a span of 10, t = 14 counts
  // 1 and t = 15 counts 2. The ratio is first clamped between the low and high settings. The span
  // has to be above 0, or the loop would never bring t down.
  const int span = s.smoothingRatioHigh - s.smoothingRatioLow;
  int t = std::max(std::min<int>(ratio, s.smoothingRatioHigh) - s.smoothingRatioLow, 0) *
          s.smoothingPassesRange;
  int k = 0;
  while (t >= span / 2) {
    t -= span;
    ++k;
  }
  return s.smoothingPassesBase + k;
}

kve::GrayImage twoLevelPrint(int width, int height, unsigned seed) {
  auto image = kvetest::syntheticRaster(width, height, seed);
  // Only 0 and 255 remain, the two levels that the first binarisation leaves for the stages tested
  // here.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.row(y)[x] = image.row(y)[x] < 127 ? 0 : 255;
  return image;
}

kve::GrayImage randomTwoLevel(int width, int height, unsigned seed) {
  auto image = kvetest::randomRaster(width, height, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.row(y)[x] = image.row(y)[x] < 110 ? 0 : 255;
  return image;
}

// The radius is the reach of the window used to estimate a direction, not that of the smoothing
// kernel.
struct SizeCase {
  int width, height, radius;
  bool print = false;
};
// Tiny rasters, rasters smaller than the window, a radius below the kernel's reach (the kernel
// then needs rows the estimate's ring does not keep), and fingerprint-like ridges.
constexpr SizeCase kSizeCases[] = {{1, 1, 12},   {2, 7, 12},   {5, 3, 12},
                                   {17, 30, 12}, {40, 36, 12}, {30, 29, 3},
                                   {26, 33, 0},  {4, 31, 12},  {64, 56, 12, true}};

kve::GrayImage caseImage(const SizeCase& c, unsigned seed) {
  return c.print ? twoLevelPrint(c.width, c.height, seed) : randomTwoLevel(c.width, c.height, seed);
}

}  // namespace

TEST(ExtraSmoothingCount, TableByRatio) {
  const auto settings = defaults();
  for (int ratio = 0; ratio <= 255; ++ratio) {
    // With the default settings the count rises in four steps between ratios 22 and 29 and stays
    // at 4 from there on.
    const int expected = ratio <= 21 ? 0 : ratio <= 23 ? 1 : ratio <= 26 ? 2 : ratio <= 28 ? 3 : 4;
    EXPECT_EQ(kve::extraSmoothingCount(settings, ratio), expected) << ratio;
  }
  for (int mode = 1001; mode <= 1004; ++mode) {
    kve::ExtractorSettings s;
    ASSERT_TRUE(kve::settingsForMode(s, mode));
    for (int ratio = 0; ratio <= 255; ++ratio)
      EXPECT_EQ(kve::extraSmoothingCount(s, ratio), countByDescription(s, ratio))
          << mode << " " << ratio;
  }
  // An empty ratio range leaves nothing to count beyond the base.
  auto flat = settings;
  // With low equal to high the span is 0, for which countByDescription would not end, so the
  // expected count is written out.
  flat.smoothingRatioLow = flat.smoothingRatioHigh;
  flat.smoothingPassesBase = 1;
  EXPECT_EQ(kve::extraSmoothingCount(flat, 255), 1);
}

TEST(ResmoothAlongRidges, InPlaceEqualsNaiveReference) {
  unsigned seed = 11;
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " radius " << c.radius);
    auto image = caseImage(c, seed++);
    auto expected = kvetest::cloneRaster(image.cview());
    const auto settings = defaults();
    // Two passes are needed to see that the second one takes its directions from the output of the
    // first.
    ASSERT_EQ(settings.resmoothPasses, 2);
    for (int pass = 0; pass < settings.resmoothPasses; ++pass) {
      // Both the direction estimate and the smoothing read this copy, so no pixel of a pass sees
      // another's new value.
      const auto start = kvetest::cloneRaster(expected.cview());
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          const int code = kvetest::naiveDirectionEstimate(start.cview(), x, y, c.radius).code;
          expected.row(y)[x] =
              static_cast<uint8_t>(kvetest::naiveSmooth(start.cview(), x, y, code));
        }
    }
    kve::resmoothAlongRidges(settings, image.view(), c.radius, kvetest::bestLevel());
    EXPECT_EQ(kvetest::rowsOf(image.cview()), kvetest::rowsOf(expected.cview()));
  }
}

TEST(ResmoothAlongRidges, ZeroPassesLeaveImage) {
  auto settings = defaults();
  settings.resmoothPasses = 0;
  auto image = randomTwoLevel(20, 20, 3);
  const auto before = kvetest::cloneRaster(image.cview());
  kve::resmoothAlongRidges(settings, image.view(), 12, kvetest::bestLevel());
  EXPECT_EQ(kvetest::rowsOf(image.cview()), kvetest::rowsOf(before.cview()));
}

TEST(PlanExtraSmoothing, EqualsNaiveReference) {
  // The defaults, counts rising by several passes per ratio step and clipped at 7, and one
  // count for every ratio.
  std::vector<kve::ExtractorSettings> settingsCases(3, defaults());
  // A count above 7 would spill into the bits of r that planning must keep, hence the clipping.
  // The range of -3 further down makes the product zero or negative, so the ratio no longer
  // matters.
  settingsCases[1].smoothingPassesRange = 40;
  settingsCases[1].smoothingPassesBase = 2;
  settingsCases[2].smoothingPassesRange = -3;
  unsigned seed = 31;
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " radius " << c.radius);
    auto p = caseImage(c, seed);
    const auto field = kvetest::randomDirectionField(c.width, c.height, seed + 1);
    const auto r = kvetest::randomRaster(c.width, c.height, seed + 2);
    ++seed;
    kve::SingularPointList points;
    points.count = 3;
    // The second and third points lie outside the raster, at x = -1 and x = width + 1, yet a point
    // still acts on pixels inside. The pixel in the last column and row is at squared distance 4
    // from the third.
    points.x = {static_cast<int16_t>(c.width / 2), -1, static_cast<int16_t>(c.width + 1)};
    points.y = {static_cast<int16_t>(c.height / 3), 2, static_cast<int16_t>(c.height - 1)};
    // The estimates depend on the picture and the radius alone, so one list in row order serves
    // all the settings.
    std::vector<kve::DirectionEstimate> estimates;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        estimates.push_back(kvetest::naiveDirectionEstimate(p.cview(), x, y, c.radius));
    const auto pBefore = kvetest::cloneRaster(p.cview());
    for (const kve::ExtractorSettings& settings : settingsCases) {
      SCOPED_TRACE(testing::Message() << "passes range " << settings.smoothingPassesRange);
      auto expectedField = kvetest::cloneRaster(field.cview());
      auto expectedR = kvetest::cloneRaster(r.cview());
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          const auto& e = estimates[static_cast<size_t>(y * c.width + x)];
          const uint8_t flag = field.row(y)[x] & 0x80;
          expectedField.row(y)[x] = static_cast<uint8_t>(flag | e.code);
          bool nearPoint = false;
          for (int i = 0; i < points.count; ++i) {
            const int dx = x - points.x[static_cast<size_t>(i)];
            const int dy = y - points.y[static_cast<size_t>(i)];
            nearPoint = nearPoint || dx * dx + dy * dy < 9;
          }
          // Flagged pixels and those closer than 3 to a point get no extra pass. The others take
          // the count from the tested library's own function, which has its own test above.
          const int count =
              flag != 0 || nearPoint ? 0 : kve::extraSmoothingCount(settings, e.ratio);
          // 0xF8 keeps the upper five bits and leaves 0..7 for the count. With r = 0xAD and a
          // count of 2 the byte becomes 0xAA.
          expectedR.row(y)[x] = static_cast<uint8_t>((r.row(y)[x] & 0xF8) | count);
        }
      auto outField = kvetest::cloneRaster(field.cview());
      auto outR = kvetest::cloneRaster(r.cview());
      kve::planExtraSmoothing(settings, p.cview(), outField.view(), outR.view(), points, c.radius,
                              kvetest::bestLevel());
      EXPECT_EQ(kvetest::rowsOf(outField.cview()), kvetest::rowsOf(expectedField.cview()));
      EXPECT_EQ(kvetest::rowsOf(outR.cview()), kvetest::rowsOf(expectedR.cview()));
      EXPECT_EQ(kvetest::rowsOf(p.cview()), kvetest::rowsOf(pBefore.cview()));
    }
  }
}

TEST(PlanExtraSmoothing, NoCountNearSingularPointsOrOutside) {
  auto settings = defaults();
  settings.smoothingPassesBase = 1;  // every eligible pixel gets at least one pass
  auto p = twoLevelPrint(40, 40, 4);
  auto field = kve::allocGrayImage(40, 40);
  field.row(30)[30] = 0x80 | 5;
  // 0xA8 has its low three bits clear, so the counts start at 0, and some upper bits set, so
  // losing one shows in the last loop.
  auto r = kvetest::uniformRaster(40, 40, 0xA8);
  kve::SingularPointList points;
  points.count = 1;
  points.x[0] = 10;
  points.y[0] = 12;
  kve::planExtraSmoothing(settings, p.cview(), field.view(), r.view(), points, 12,
                          kvetest::bestLevel());
  auto count = [&](int x, int y) { return r.row(y)[x] & 7; };
  EXPECT_EQ(count(10, 12), 0);
  EXPECT_EQ(count(12, 14), 0);  // squared distance 8
  EXPECT_EQ(count(8, 10), 0);
  // The limit is strict: 9 is not less than 9, so a point three pixels away no longer blocks the
  // passes.
  EXPECT_GE(count(13, 12), 1);  // squared distance 9
  EXPECT_GE(count(10, 9), 1);
  EXPECT_GE(count(12, 15), 1);  // 4 + 9
  // The flagged pixel gets a fresh code, keeps its flag, and no count.
  EXPECT_EQ(count(30, 30), 0);
  EXPECT_EQ(field.row(30)[30] & 0x80, 0x80);
  EXPECT_EQ(field.row(30)[30] & 127, kvetest::naiveDirectionEstimate(p.cview(), 30, 30, 12).code);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(r.row(y)[x] & 0xF8, 0xA8);
}

TEST(ApplyExtraSmoothing, EqualsNaiveReferenceAndClearsCounts) {
  unsigned seed = 51;
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    auto p = c.print ? kvetest::syntheticRaster(c.width, c.height, seed)
                     : kvetest::randomRaster(c.width, c.height, seed);
    auto field = kvetest::randomDirectionField(c.width, c.height, seed + 1);
    auto r = kvetest::randomRaster(c.width, c.height, seed + 2);  // counts 0..7, other bits random
    ++seed;
    const auto fieldBefore = kvetest::cloneRaster(field.cview());
    auto expectedP = kvetest::cloneRaster(p.cview());
    auto counts = kvetest::cloneRaster(r.cview());
    // Each round smooths the pixels that have passes left, reading only the state at the start of
    // the round. A pixel with count 3 takes part in the first three rounds, then stays fixed but
    // is still read as a neighbour. At most seven rounds change anything, and the one after them
    // finds no count and ends the loop.
    for (;;) {
      bool any = false;
      const auto start = kvetest::cloneRaster(expectedP.cview());
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          if ((counts.row(y)[x] & 7) == 0) continue;
          any = true;
          expectedP.row(y)[x] = static_cast<uint8_t>(
              kvetest::naiveSmooth(start.cview(), x, y, field.row(y)[x] & 127));
          // The low three bits are not 0 here, so the decrement cannot borrow from the upper five:
          // 0xA9 becomes 0xA8.
          --counts.row(y)[x];
        }
      if (!any) break;
    }
    const auto rBefore = kvetest::cloneRaster(r.cview());
    kve::applyExtraSmoothing(p.view(), field.view(), r.view(), kvetest::bestLevel());
    EXPECT_EQ(kvetest::rowsOf(p.cview()), kvetest::rowsOf(expectedP.cview()));
    // The field is handed over as a writable view, yet has to come back unchanged, flags included.
    EXPECT_EQ(kvetest::rowsOf(field.cview()), kvetest::rowsOf(fieldBefore.cview()));
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(r.row(y)[x], rBefore.row(y)[x] & 0xF8) << x << "," << y;
  }
}

TEST(SecondEnhancement, EmptyRastersAreLeftAlone) {
  const auto settings = defaults();
  kve::SingularPointList points;
  points.count = 1;
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 4}, std::pair{4, 0}}) {
    // The row table is null, so no function may look up a row, even where only one side is 0. The
    // singular point is there so that planning also meets a point without any pixels around it.
    const kve::GrayView empty{nullptr, width, height};
    kve::smoothAlongRidges(empty, empty, kvetest::bestLevel());
    kve::resmoothAlongRidges(settings, empty, 12, kvetest::bestLevel());
    kve::planExtraSmoothing(settings, empty, empty, empty, points, 12, kvetest::bestLevel());
    kve::applyExtraSmoothing(empty, empty, empty, kvetest::bestLevel());
  }
}

TEST(EnhancementChain, RealPrintCropMatchesNaiveReferences) {
  const std::string path = std::string(KVE_SHARED_DIR) + "/fingerprints/fvc2002_db1b/101_1.bmp";
  if (!std::ifstream(path).good()) GTEST_SKIP() << "no shared prints";
  std::vector<uint8_t> pixels(1024 * 768);
  int width = 0, height = 0;
  ASSERT_EQ(kve::loadBmpFile(path.c_str(), pixels.data(), width, height), 0);
  const int w = 110, h = 100;
  ASSERT_GE(width, w);
  ASSERT_GE(height, h);
  auto p = kve::allocGrayImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.row(y)[x] =
          pixels[static_cast<size_t>((height / 2 - h / 2 + y) * width + width / 2 - w / 2 + x)];
  const auto settings = defaults();
  auto field = kve::allocGrayImage(w, h);
  {
    // The estimate overwrites its picture argument with ratios, so it gets a copy and p keeps the
    // print.
    auto r = kvetest::cloneRaster(p.cview());
    kve::estimateDirectionField(settings, r.view(), field.view(), 12, kvetest::bestLevel());
  }
  // Smoothing ignores the flag, but planning must give these twelve columns no count.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 12; ++x) field.row(y)[x] |= 0x80;  // an outside band
  auto forEachPixel = [&](auto&& body) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) body(x, y);
  };

  auto expected = kvetest::cloneRaster(p.cview());
  // The reference has to be filled while p still holds the unsmoothed crop, before the call below
  // overwrites it.
  forEachPixel([&](int x, int y) {
    expected.row(y)[x] =
        static_cast<uint8_t>(kvetest::naiveSmooth(p.cview(), x, y, field.row(y)[x] & 127));
  });
  kve::smoothAlongRidges(p.view(), field.cview(), kvetest::bestLevel());
  // ASSERT ends the test at the first stage that differs, since the later stages take p as their
  // input.
  ASSERT_EQ(kvetest::rowsOf(p.cview()), kvetest::rowsOf(expected.cview()));

  // First binarisation, then both halves of the second enhancement, each against its reference.
  forEachPixel([&](int x, int y) {
    // p and expected are equal at this point, and the mean is read from p because expected is
    // being overwritten. A pixel equal to its mean becomes 255.
    expected.row(y)[x] = p.row(y)[x] >= kvetest::naiveWindowMean(p.cview(), x, y, 5) ? 255 : 0;
  });
  kve::binariseLocalMean(p.view(), 5, kvetest::bestLevel());
  ASSERT_EQ(kvetest::rowsOf(p.cview()), kvetest::rowsOf(expected.cview()));

  for (int pass = 0; pass < settings.resmoothPasses; ++pass) {
    const auto start = kvetest::cloneRaster(expected.cview());
    forEachPixel([&](int x, int y) {
      const int code = kvetest::naiveDirectionEstimate(start.cview(), x, y, 12).code;
      expected.row(y)[x] = static_cast<uint8_t>(kvetest::naiveSmooth(start.cview(), x, y, code));
    });
  }
  kve::resmoothAlongRidges(settings, p.view(), 12, kvetest::bestLevel());
  ASSERT_EQ(kvetest::rowsOf(p.cview()), kvetest::rowsOf(expected.cview()));

  kve::SingularPointList points;
  points.count = 1;
  points.x[0] = 60;
  points.y[0] = 50;
  auto r = kvetest::randomRaster(w, h, 77);
  auto expectedField = kvetest::cloneRaster(field.cview());
  auto counts = kvetest::cloneRaster(r.cview());
  int smoothedAgain = 0;
  // This has to run before planExtraSmoothing, which replaces the codes in field and the counts in
  // r. The estimate reads p as the resmoothing left it.
  forEachPixel([&](int x, int y) {
    const auto e = kvetest::naiveDirectionEstimate(p.cview(), x, y, 12);
    const uint8_t flag = field.row(y)[x] & 0x80;
    expectedField.row(y)[x] = static_cast<uint8_t>(flag | e.code);
    const int dx = x - 60, dy = y - 50;
    const int count =
        flag != 0 || dx * dx + dy * dy < 9 ? 0 : countByDescription(settings, e.ratio);
    counts.row(y)[x] = static_cast<uint8_t>((r.row(y)[x] & 0xF8) | count);
    smoothedAgain += count > 0 ? 1 : 0;
  });
  // More than a twentieth of the crop, 550 of 11000 pixels, must have passes to run, or the last
  // stage would prove little.
  EXPECT_GT(smoothedAgain, w * h / 20);
  kve::planExtraSmoothing(settings, p.cview(), field.view(), r.view(), points, 12,
                          kvetest::bestLevel());
  ASSERT_EQ(kvetest::rowsOf(field.cview()), kvetest::rowsOf(expectedField.cview()));
  ASSERT_EQ(kvetest::rowsOf(r.cview()), kvetest::rowsOf(counts.cview()));

  for (bool any = true; any;) {
    any = false;
    const auto start = kvetest::cloneRaster(expected.cview());
    forEachPixel([&](int x, int y) {
      // The return leaves only this pixel's call, so the scan goes on with the next one.
      if ((counts.row(y)[x] & 7) == 0) return;
      any = true;
      // The codes are the ones planning wrote, not those of the first estimate.
      expected.row(y)[x] = static_cast<uint8_t>(
          kvetest::naiveSmooth(start.cview(), x, y, expectedField.row(y)[x] & 127));
      --counts.row(y)[x];
    });
  }
  kve::applyExtraSmoothing(p.view(), field.view(), r.view(), kvetest::bestLevel());
  EXPECT_EQ(kvetest::rowsOf(p.cview()), kvetest::rowsOf(expected.cview()));
  // The reference loop has counted its low bits down to 0 and kept the upper ones, which is the
  // state r has to end in.
  EXPECT_EQ(kvetest::rowsOf(r.cview()), kvetest::rowsOf(counts.cview()));
}
