#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "ridge/direction_field.h"

TEST(ArctanTable, FollowsItsRule) {
  const auto& table = kve::arctanTable();
  for (int e = 0; e < 50; ++e) {
    EXPECT_EQ(table[e][0], 90);
    for (int f = 1; f < 50; ++f)
      EXPECT_EQ(table[e][f], static_cast<int>(std::floor(std::atan2(e, f) * 180.0 / M_PI + 0.5)))
          << e << "/" << f;
  }
  EXPECT_EQ(table[1][1], 45);
  EXPECT_EQ(table[1][2], 27);
  EXPECT_EQ(table[1][3], 18);
  EXPECT_EQ(table[2][1], 63);
  EXPECT_EQ(table[1][49], 1);
}

TEST(ResolveDirection, PairOrderAndInterpolation) {
  // Horizontal ridges: h = 0, d1 = d2, v largest: pair 3 wins the tie, 105 + 15 wraps to 0.
  auto horizontal = kve::resolveDirection(0, 50, 100, 50);
  EXPECT_EQ(horizontal.code, 0);
  EXPECT_EQ(horizontal.ratio, 0);
  // Down-right ridges: d1 = 0, h = v, d2 largest: pair 1 wins, 45 - 15 = 30.
  auto diagonal = kve::resolveDirection(50, 0, 50, 100);
  EXPECT_EQ(diagonal.code, 30);
  EXPECT_EQ(diagonal.ratio, 0);
  auto vertical = kve::resolveDirection(100, 50, 0, 50);
  EXPECT_EQ(vertical.code, 60);
  auto downLeft = kve::resolveDirection(50, 100, 50, 0);
  EXPECT_EQ(downLeft.code, 90);
  auto flat = kve::resolveDirection(7, 7, 7, 7);
  EXPECT_EQ(flat.code, 127);
  EXPECT_EQ(flat.ratio, 255);
}

TEST(ResolveDirection, HandComputedInterpolationAndRatio) {
  // Worked by hand through the pair table, the offset and the ratio rule.
  struct Case {
    const char* name;
    int64_t h, d1, v, d2;
    int code, ratio;
  };
  const Case cases[] = {
      // Pair 1 (L 30, U 20, BL 60, BU 100): off = 1650 / -190 = -8 (toward zero, not -9);
      // U < L: c = 20, b = BL = 60, g = 7 x 40 / 30 = 9, ratio 11 x 255 / 69 = 40.
      {"negative offset truncates toward zero", 60, 30, 20, 100, 37, 40},
      // Pair 3 (L 30, U 10, BL 100, BU 40): off = -3000 / -220 = 13, code 118;
      // c = 10, b = 100, g = 2 x 90 / 30 = 6, ratio 4 x 255 / 106 = 9.
      {"pair 3 with U below L", 10, 40, 100, 30, 118, 9},
      // Pair 4 (L 20, U 35, BL 70, BU 90): off = 1125 / -145 = -7, code 8;
      // U >= L: c = 20, b = BU = 90, g = 8 x 70 / 30 = 18, ratio 2 x 255 / 108 = 4.
      {"pair 4 with U above L", 20, 35, 90, 70, 8, 4},
      // Pair 1: off = 1, c = 20, b = 90, g = 14 x 70 / 30 = 32 > c: c' = 0.
      {"g above c clips to 0", 100, 20, 30, 90, 46, 0},
      // Pairs 1 and 2 tie at 0; pair 1 keeps the choice: off = 15, c = 0, b = BU = 0, g = 0,
      // so b + g = 0 gives 255 (pair 2 would give b = 5 and ratio 0).
      {"b + g = 0", 5, 0, 0, 0, 60, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = kve::resolveDirection(c.h, c.d1, c.v, c.d2);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.ratio, c.ratio);
  }
}

TEST(DirectionToward, ScreenAngles) {
  struct Case {
    int x1, y1, x2, y2, expected;
  };
  const Case cases[] = {{0, 0, 10, 0, 180}, {0, 0, 0, 10, 90}, {0, 0, 0, -10, 270},
                        {0, 0, -10, 0, 0},  {5, 5, 5, 5, 270}, {0, 0, 100, 1, 180}};
  for (const auto& c : cases)
    EXPECT_EQ(kve::directionToward(c.x1, c.y1, c.x2, c.y2), c.expected)
        << c.x2 - c.x1 << "," << c.y2 - c.y1;
}

TEST(DirectionToward, ExtremeCoordinatesStayDefined) {
  constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  EXPECT_EQ(kve::directionToward(kMin, 0, kMax, 0), 180);
  EXPECT_EQ(kve::directionToward(kMax, kMax, kMin, kMin), 315);
  EXPECT_EQ(kve::directionToward(0, kMin, 0, kMax), 90);
}

TEST(ResolveDirection, WideMeasuresScaleLikeSmallOnes) {
  // The same proportions far beyond 32 bits give the same code and ratio.
  constexpr int64_t kScale = int64_t{1} << 36;
  for (auto [h, d1, v, d2] :
       {std::array<int64_t, 4>{0, 50, 100, 50}, {37, 12, 80, 64}, {90, 91, 5, 40}, {7, 7, 7, 7}}) {
    const auto small = kve::resolveDirection(h, d1, v, d2);
    const auto wide = kve::resolveDirection(h * kScale, d1 * kScale, v * kScale, d2 * kScale);
    EXPECT_EQ(wide.code, small.code) << h << " " << d1 << " " << v << " " << d2;
    EXPECT_EQ(wide.ratio, small.ratio);
  }
}

TEST(ResolveDirection, CodeAndRatioStayInRangeForAnyMeasures) {
  // The chosen pair has the least sum, which bounds |offset| by 15: the code is 0..119 or 127
  // and the ratio fits a byte, which the row form and its callers rely on.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&](int64_t limit) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<int64_t>((state >> 33) % static_cast<uint64_t>(limit));
  };
  for (int i = 0; i < 200000; ++i) {
    const int64_t limit = i % 3 == 0 ? 4 : i % 3 == 1 ? 300 : (int64_t{1} << 30);
    const auto e = kve::resolveDirection(next(limit), next(limit), next(limit), next(limit));
    ASSERT_TRUE((e.code >= 0 && e.code < 120) || e.code == kve::kNoDirection) << e.code;
    ASSERT_TRUE(e.ratio >= 0 && e.ratio <= 255) << e.ratio;
  }
}
