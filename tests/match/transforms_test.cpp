// Known transforms of drawn prints score as genuine; unrelated prints score as impostors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "match_fixtures.h"
#include "support/loop_print.h"
#include "template/template_reader.h"

namespace {

using kvmtest::Minutia;

constexpr int kWidth = 320, kHeight = 400;

std::vector<uint8_t> drawnTemplate(unsigned seed) {
  return kvmtest::extract(kvetest::minutiaePrint(kWidth, kHeight, seed), kWidth, kHeight);
}

std::vector<Minutia> minutiaeOf(const std::vector<uint8_t>& t) {
  auto set = std::make_unique<kve::MinutiaSet>();
  kve::NativeTemplateHeader header;
  EXPECT_EQ(kve::readNativeTemplate(t.data(), static_cast<int>(t.size()), header, *set),
            kve::TemplateReadStatus::kOk);
  std::vector<Minutia> out;
  for (int i = 0; i < set->count; ++i) {
    const auto s = static_cast<size_t>(i);
    out.push_back({set->x[s], set->y[s], set->angle[s], set->type[s]});
  }
  return out;
}

// Turns the points by `degrees` about (cx, cy) (clockwise on screen), then shifts them; points
// that leave the 10-bit coordinate range are dropped.
std::vector<Minutia> moved(const std::vector<Minutia>& in, double degrees, int dx, int dy) {
  const double a = degrees * 3.14159265358979 / 180, cx = 160, cy = 200;
  std::vector<Minutia> out;
  for (const Minutia& m : in) {
    const double x = cx + (m.x - cx) * std::cos(a) - (m.y - cy) * std::sin(a) + dx;
    const double y = cy + (m.x - cx) * std::sin(a) + (m.y - cy) * std::cos(a) + dy;
    const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
    if (ix < 0 || iy < 0 || ix > 1023 || iy > 1023) continue;
    out.push_back({ix, iy, m.angle - static_cast<int>(std::lround(degrees)), m.type});
  }
  return out;
}

struct Case {
  std::string name;
  double degrees;
  int dx, dy;
  int cropRight;  // drop minutiae with x at or beyond this (0: keep all)
  int dropEvery;  // drop every n-th minutia (0: none)
  int added;      // spurious minutiae added at random places
  // Shown by name: the default byte dump would read the struct's padding.
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class DrawnPrintTransforms : public ::testing::TestWithParam<Case> {};

TEST_P(DrawnPrintTransforms, ScoreAsGenuine) {
  const Case& c = GetParam();
  const auto original = drawnTemplate(3);
  ASSERT_FALSE(original.empty());
  const auto base = minutiaeOf(original);
  ASSERT_GE(base.size(), 20u);
  std::vector<Minutia> changed;
  for (size_t i = 0; i < base.size(); ++i) {
    if (c.cropRight > 0 && base[i].x >= c.cropRight) continue;
    if (c.dropEvery > 0 && i % static_cast<size_t>(c.dropEvery) == 0) continue;
    changed.push_back(base[i]);
  }
  std::mt19937 random(11);
  for (int i = 0; i < c.added; ++i) {
    changed.push_back({static_cast<int>(random() % 300) + 10, static_cast<int>(random() % 380) + 10,
                       static_cast<int>(random() % 360), static_cast<int>(random() % 2)});
  }
  changed = moved(changed, c.degrees, c.dx, c.dy);
  // Neither side keeps a direction map, so that only the minutiae decide.
  const int score =
      kvmtest::compare(kvmtest::nativeTemplate(base), kvmtest::nativeTemplate(changed));
  EXPECT_GE(score, kvmtest::threshold(KVM_DEFAULT_THRESHOLD_FMR)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawnPrintTransforms,
                         ::testing::Values(Case{"identity", 0, 0, 0, 0, 0, 0},
                                           Case{"rotated", 35, 0, 0, 0, 0, 0},
                                           Case{"upsideDown", 180, 0, 0, 0, 0, 0},
                                           Case{"shifted", 0, 90, -60, 0, 0, 0},
                                           Case{"turnedAndShifted", -25, 40, 70, 0, 0, 0},
                                           Case{"croppedToHalf", 10, 0, 0, 170, 0, 0},
                                           Case{"thirdRemoved", 0, 0, 0, 0, 3, 0},
                                           Case{"spuriousAdded", 0, 0, 0, 0, 0, 15},
                                           Case{"everythingAtOnce", 20, 30, -20, 230, 4, 10}),
                         [](const ::testing::TestParamInfo<Case>& c) { return c.param.name; });

// The drawn prints share one loop pattern, so their ridge flow agrees nearly everywhere; only
// the minutiae tell them apart, and the default decision must say no-match.
TEST(DrawnPrints, UnrelatedPrintsScoreAsImpostors) {
  const int limit = kvmtest::threshold(KVM_DEFAULT_THRESHOLD_FMR);
  const auto a = drawnTemplate(3), b = drawnTemplate(8), c = drawnTemplate(21);
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  EXPECT_LT(kvmtest::compare(a, b), limit);
  EXPECT_LT(kvmtest::compare(a, c), limit);
  EXPECT_LT(kvmtest::compare(b, c), limit);
}

// The whole chain: the drawn image itself turned and shifted, then extracted again.
TEST(DrawnPrints, TurnedImageMatchesItsOriginal) {
  const auto pixels = kvetest::minutiaePrint(kWidth, kHeight, 3);
  std::vector<uint8_t> turned(pixels.size(), 255);
  const double a = 12 * 3.14159265358979 / 180;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Inverse mapping with nearest neighbour; shift (8, -6).
      const double u = x - 8 - 160.0, v = y + 6 - 200.0;
      const int sx = static_cast<int>(std::lround(160 + u * std::cos(a) + v * std::sin(a)));
      const int sy = static_cast<int>(std::lround(200 - u * std::sin(a) + v * std::cos(a)));
      if (sx >= 0 && sy >= 0 && sx < kWidth && sy < kHeight)
        turned[static_cast<size_t>(y * kWidth + x)] = pixels[static_cast<size_t>(sy * kWidth + sx)];
    }
  }
  const auto original = kvmtest::extract(pixels, kWidth, kHeight);
  const auto again = kvmtest::extract(turned, kWidth, kHeight);
  ASSERT_FALSE(original.empty() || again.empty());
  EXPECT_GE(kvmtest::compare(original, again), kvmtest::threshold(KVM_DEFAULT_THRESHOLD_FMR));
}

}  // namespace
