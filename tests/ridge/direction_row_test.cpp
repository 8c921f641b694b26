#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "ridge/direction_field.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace {

// Every level this processor runs, scalar first.
const std::vector<kve::SimdLevel> kLevels = kve::availableSimdLevels();

// Sums of one row, as resolveDirectionRow reads them.
struct Row {
  std::array<std::vector<int32_t>, 4> sums;  // h, s45, v, s135
  void push(int32_t h, int32_t s45, int32_t v, int32_t s135) {
    sums[0].push_back(h);
    sums[1].push_back(s45);
    sums[2].push_back(v);
    sums[3].push_back(s135);
  }
  int size() const { return static_cast<int>(sums[0].size()); }
  kve::RowSums view() const {
    return {sums[0].data(), sums[1].data(), sums[2].data(), sums[3].data()};
  }
};

// Every pixel of the row against resolveDirection, codes only and with ratios, for every
// arithmetic; the row is also taken in every shorter length down to 17 less, so that the last
// pixels fall in groups of 16, of eight, of four and in the scalar rest.
void expectRuleAtEveryPixel(const Row& row, int64_t contrastFloor) {
  for (const auto level : kLevels) {
    SCOPED_TRACE(kve::simdLevelName(level));
    for (int n = std::max(row.size() - 17, 0); n <= row.size(); ++n) {
      std::vector<uint8_t> codes(static_cast<size_t>(n) + 1, 200), ratios = codes,
                                                                   codesOnly = codes;
      kve::resolveDirectionRow(row.view(), n, contrastFloor, codes.data(), ratios.data(), level);
      kve::resolveDirectionRow(row.view(), n, contrastFloor, codesOnly.data(), nullptr, level);
      for (int i = 0; i < n; ++i) {
        const auto at = static_cast<size_t>(i);
        const int64_t h = row.sums[0][at], d1 = int64_t{row.sums[1][at]} * 71 / 100,
                      v = row.sums[2][at], d2 = int64_t{row.sums[3][at]} * 71 / 100;
        const kve::DirectionEstimate e = kve::resolveDirection(h, d1, v, d2);
        const bool floored = std::max({h, d1, v, d2}) <= contrastFloor;
        ASSERT_EQ(codes[at], e.code) << "n " << n << " pixel " << i << ": " << h << " "
                                     << row.sums[1][at] << " " << v << " " << row.sums[3][at];
        ASSERT_EQ(codesOnly[at], e.code) << "n " << n << " pixel " << i;
        ASSERT_EQ(ratios[at], floored ? 255 : e.ratio) << "n " << n << " pixel " << i;
      }
      // Nothing past n is written.
      EXPECT_EQ(codes[static_cast<size_t>(n)], 200);
      EXPECT_EQ(ratios[static_cast<size_t>(n)], 200);
      EXPECT_EQ(codesOnly[static_cast<size_t>(n)], 200);
    }
  }
}

}  // namespace

TEST(ResolveDirectionRow, MatchesTheRuleOnRandomSums) {
  // Ranges: the whole accepted range, the sums of a radius-12 window, and small values,
  // where equal measures, tied pair sums, den 0 and b + g = 0 are common.
  const int32_t ranges[] = {kve::kRowRuleLimit, 318750, 300, 40, 3};
  std::mt19937 rng(7);
  for (const int32_t range : ranges) {
    SCOPED_TRACE(range);
    std::uniform_int_distribution<int32_t> value(0, range);
    Row row;
    for (int i = 0; i < 4000; ++i) row.push(value(rng), value(rng), value(rng), value(rng));
    expectRuleAtEveryPixel(row, -1);
    expectRuleAtEveryPixel(row, range / 2);
  }
}

TEST(ResolveDirectionRow, MatchesTheRuleAtItsEdges) {
  constexpr int32_t kTop = kve::kRowRuleLimit;
  Row row;
  // All four equal after the scaling (den 0), and before it.
  for (int32_t m : {0, 1, 100, kTop / 2}) {
    const auto s = static_cast<int32_t>((int64_t{m} * 100 + 70) / 71);
    row.push(m, s, m, s);
  }
  for (int32_t m : {0, 1, kTop}) row.push(m, m, m, m);
  // One measure at the top, the others 0, in every position; two at the top.
  for (int k = 0; k < 4; ++k) {
    std::array<int32_t, 4> m{};
    m[static_cast<size_t>(k)] = kTop;
    row.push(m[0], m[1], m[2], m[3]);
    m[static_cast<size_t>((k + 1) % 4)] = kTop;
    row.push(m[0], m[1], m[2], m[3]);
    m[static_cast<size_t>((k + 2) % 4)] = kTop;
    row.push(m[0], m[1], m[2], m[3]);
  }
  // Straight ridges (offsets of +-15, the wrap of 120 to 0) and ties between pair sums.
  row.push(0, 70, 100, 70);
  row.push(50, 0, 50, 141);
  row.push(100, 70, 0, 70);
  row.push(50, 141, 50, 0);
  row.push(kTop, 0, 0, kTop);
  row.push(0, kTop, kTop, 0);
  row.push(5, 0, 0, 0);
  row.push(kTop, kTop, 0, 0);
  // Diagonal sums around multiples of 100 / 71, where the scaling rounds.
  for (int32_t s : {99, 100, 140, 141, 142, 4194303, 4194304, 4194200})
    row.push(kTop / 3, s, kTop / 5, kTop - s);
  // Every diagonal sum up to 3000 beside small others: the ratio follows the scaled value.
  for (int32_t s = 0; s <= 3000; ++s) {
    row.push(200, s, 150, 3000 - s);
    row.push(s / 3, s, s / 2, 40);
  }
  expectRuleAtEveryPixel(row, -1);
  expectRuleAtEveryPixel(row, kTop / 4);
  expectRuleAtEveryPixel(row, kTop);
}

TEST(ResolveDirectionRow, NoPixelsWritesNothing) {
  const Row row;
  uint8_t code = 9, ratio = 9;
  for (const auto level : kLevels)
    kve::resolveDirectionRow(row.view(), 0, -1, &code, &ratio, level);
  EXPECT_EQ(code, 9);
  EXPECT_EQ(ratio, 9);
}

// The whole-row estimates of the window and its estimate(x) against the rule on its sums,
// over windows whose largest possible sum lies below, just above and far above
// kRowRuleLimit (then the rows take the rule one pixel at a time).
TEST(RunningDirectionWindow, RowEstimatesMatchTheRule) {
  struct Case {
    int width, height, radius;
  };
  // 510 x 89 x 89 < 2^22 < 510 x 91 x 91 measured pixels; 510 x 141 x 118 far above.
  const Case cases[] = {{91, 91, 44}, {93, 93, 45}, {160, 120, 70}, {1, 1, 12}, {2, 9, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " radius " << c.radius);
    auto img = kvetest::syntheticRaster(c.width, c.height, 3);
    kve::RunningDirectionWindow window(img.cview(), c.radius, kvetest::bestLevel(),
                                       kve::RunningDirectionWindow::RowCopies::None);
    std::vector<uint8_t> codes(static_cast<size_t>(c.width)), ratios = codes, codesOnly = codes,
                                                              floored = codes;
    for (int y = 0; y < c.height; ++y) {
      window.moveToRow(y);
      window.estimateRow(codes.data(), ratios.data());
      window.estimateRow(codes.data(), floored.data(), 20000);
      window.estimateCodes(codesOnly.data());
      for (int x = 0; x < c.width; ++x) {
        const auto at = static_cast<size_t>(x);
        const kve::WindowMeasures m = window.measures(x);
        const int64_t d1 = m.s45 * 71 / 100, d2 = m.s135 * 71 / 100;
        const kve::DirectionEstimate e = kve::resolveDirection(m.h, d1, m.v, d2);
        const int64_t strongest = std::max({m.h, d1, m.v, d2});
        const kve::DirectionEstimate pixel = window.estimate(x);
        ASSERT_EQ(pixel.code, e.code) << x << "," << y;
        ASSERT_EQ(pixel.ratio, e.ratio) << x << "," << y;
        ASSERT_EQ(codes[at], e.code) << x << "," << y;
        ASSERT_EQ(codesOnly[at], e.code) << x << "," << y;
        ASSERT_EQ(ratios[at], e.ratio) << x << "," << y;
        ASSERT_EQ(floored[at], strongest <= 20000 ? 255 : e.ratio) << x << "," << y;
      }
    }
  }
}

TEST(RunningDirectionWindow, SumsBeyond32BitsStayExact) {
  // A 0/255 checkerboard: every measured pixel has h = v = 510 and s45 = s135 = 0. With the
  // window over all 3998 x 1098 measured pixels, h reaches 510 x 3998 x 1098 > 2^31.
  constexpr int kWidth = 4000, kHeight = 1100;
  auto img = kve::allocGrayImage(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) img.row(y)[x] = static_cast<uint8_t>((x + y) % 2 * 255);
  kve::RunningDirectionWindow window(img.cview(), kWidth, kvetest::bestLevel(),
                                     kve::RunningDirectionWindow::RowCopies::None);
  window.moveToRow(0);
  const int64_t all = int64_t{510} * (kWidth - 2) * (kHeight - 2);
  ASSERT_GT(all, int64_t{1} << 31);
  std::vector<uint8_t> codes(kWidth), ratios(kWidth);
  window.estimateRow(codes.data(), ratios.data());
  for (int x : {0, 1, kWidth / 2, kWidth - 1}) {
    const kve::WindowMeasures m = window.measures(x);
    EXPECT_EQ(m.h, all) << x;
    EXPECT_EQ(m.v, all) << x;
    EXPECT_EQ(m.s45, 0) << x;
    EXPECT_EQ(m.s135, 0) << x;
    const kve::DirectionEstimate e = kve::resolveDirection(all, 0, all, 0);
    EXPECT_EQ(codes[static_cast<size_t>(x)], e.code);
    EXPECT_EQ(ratios[static_cast<size_t>(x)], e.ratio);
  }
}

TEST(SlidingRowSums, MatchesDirectSums) {
  std::mt19937 rng(11);
  // Lengths around the groups of four, radii from 0 to beyond the row; values up to sums
  // just inside 32 bits.
  for (const int n : {1, 2, 3, 4, 5, 8, 9, 12, 16, 27, 31, 64, 391}) {
    for (const int radius : {0, 1, 2, 3, 12, n / 2, n - 1, n, n + 5}) {
      const int window = std::min(2 * radius + 1, n);
      std::uniform_int_distribution<int32_t> value(0, std::numeric_limits<int32_t>::max() / window);
      std::vector<int32_t> col(static_cast<size_t>(n));
      for (auto& c : col) c = value(rng);
      for (const auto level : kLevels) {
        SCOPED_TRACE(testing::Message()
                     << "n " << n << " radius " << radius << " " << kve::simdLevelName(level));
        std::vector<int32_t> out(static_cast<size_t>(n) + 1, -7);
        kve::slidingRowSums(col.data(), n, radius, out.data(), level);
        for (int x = 0; x < n; ++x) {
          int64_t expected = 0;
          for (int j = std::max(x - radius, 0); j <= std::min(x + radius, n - 1); ++j)
            expected += col[static_cast<size_t>(j)];
          ASSERT_EQ(out[static_cast<size_t>(x)], expected) << x;
        }
        EXPECT_EQ(out[static_cast<size_t>(n)], -7);
      }
    }
  }
}

TEST(RunningDirectionWindow, ImagesTallerThan32BitColumnSumsAllow) {
  // Beyond 4 million rows the column sums are 64-bit, and so are the row sums. Horizontal
  // ridges three pixels wide: the window sums of the first rows against direct ones.
  constexpr int kWidth = 3, kHeight = 4000003, kRadius = 1;
  auto img = kve::allocGrayImage(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) std::fill_n(img.row(y), kWidth, y % 4 < 2 ? 200 : 20);
  kve::RunningDirectionWindow window(img.cview(), kRadius, kvetest::bestLevel(),
                                     kve::RunningDirectionWindow::RowCopies::None);
  std::vector<uint8_t> codes(kWidth), ratios(kWidth);
  for (int y = 0; y < 8; ++y) {
    window.moveToRow(y);
    window.estimateRow(codes.data(), ratios.data());
    int64_t v = 0;  // the one measured column is x = 1; h, s45 and s135 follow from v
    for (int m = std::max(1, y - kRadius); m <= y + kRadius; ++m) {
      const int c = img.row(m)[1];
      v += std::abs(c - img.row(m - 1)[1]) + std::abs(c - img.row(m + 1)[1]);
    }
    for (int x = 0; x < kWidth; ++x) {
      const kve::WindowMeasures m = window.measures(x);
      EXPECT_EQ(m.h, 0) << x << "," << y;
      EXPECT_EQ(m.v, v) << x << "," << y;
      EXPECT_EQ(m.s45, v) << x << "," << y;
      EXPECT_EQ(m.s135, v) << x << "," << y;
      const kve::DirectionEstimate e = kve::resolveDirection(0, v * 71 / 100, v, v * 71 / 100);
      EXPECT_EQ(codes[static_cast<size_t>(x)], e.code) << x << "," << y;
      EXPECT_EQ(ratios[static_cast<size_t>(x)], e.ratio) << x << "," << y;
    }
  }
}

TEST(RunningDirectionWindow, EveryLevelGivesTheSameSums) {
  // The window sums of each level's window (its column updates and row sums) against the
  // scalar window's, over ring and direct rows.
  struct Case {
    int width, height, radius;
  };
  const Case cases[] = {{1, 1, 12},   {3, 40, 2},  {16, 20, 3}, {33, 18, 20},
                        {37, 29, 12}, {47, 25, 7}, {70, 90, 5}, {130, 64, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " radius " << c.radius);
    auto img = kvetest::syntheticRaster(c.width, c.height, 5);
    kve::RunningDirectionWindow reference(img.cview(), c.radius, kve::SimdLevel::Scalar,
                                          kve::RunningDirectionWindow::RowCopies::None);
    std::vector<kve::RunningDirectionWindow> windows;
    windows.reserve(kLevels.size());
    for (const auto level : kLevels)
      windows.emplace_back(img.cview(), c.radius, level,
                           windows.size() % 2 == 0 ? kve::RunningDirectionWindow::RowCopies::Ring
                                                   : kve::RunningDirectionWindow::RowCopies::None);
    for (int y = 0; y < c.height; ++y) {
      reference.moveToRow(y);
      for (auto& w : windows) w.moveToRow(y);
      for (int x = 0; x < c.width; ++x) {
        const kve::WindowMeasures r = reference.measures(x);
        for (const auto& w : windows) {
          const kve::WindowMeasures m = w.measures(x);
          ASSERT_EQ(m.h, r.h) << x << "," << y;
          ASSERT_EQ(m.s45, r.s45) << x << "," << y;
          ASSERT_EQ(m.v, r.v) << x << "," << y;
          ASSERT_EQ(m.s135, r.s135) << x << "," << y;
        }
      }
    }
  }
}
