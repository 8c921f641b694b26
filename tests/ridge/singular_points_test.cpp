#include "ridge/singular_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "ridge/direction_field.h"
#include "support/raster.h"

namespace {

// Ideal singular point: the direction code is half the polar angle around (cx, cy) for a core
// (ridges radial on its right), minus half of it for a delta.
int idealCode(double x, double y, double cx, double cy, int turn) {
  double angle = std::atan2(y - cy, x - cx) * 180.0 / M_PI;
  if (angle < 0) angle += 360.0;
  const int code = static_cast<int>(std::floor(angle / 3.0 + 0.5)) % 120;
  return turn > 0 ? code : (120 - code) % 120;
}

kve::GrayImage idealField(int width, int height, double cx, double cy, int turn) {
  auto field = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      field.row(y)[x] = static_cast<uint8_t>(idealCode(x, y, cx, cy, turn));
  return field;
}

// The block map of the same picture, sampled at block centres.
kve::GrayImage idealBlockMap(int blocksX, int blocksY, double cx, double cy, int turn) {
  auto map = kve::allocGrayImage(blocksX, blocksY);
  for (int by = 0; by < blocksY; ++by)
    for (int bx = 0; bx < blocksX; ++bx)
      map.row(by)[bx] = static_cast<uint8_t>(idealCode(16 * bx + 7.5, 16 * by + 7.5, cx, cy, turn));
  return map;
}

kve::SingularPointList listOf(std::initializer_list<std::array<int, 3>> entries) {
  kve::SingularPointList list;
  for (const auto& e : entries) {
    const auto k = static_cast<size_t>(list.count++);
    list.x[k] = static_cast<int16_t>(e[0]);
    list.y[k] = static_cast<int16_t>(e[1]);
    list.direction[k] = -1;
    list.type[k] = static_cast<int8_t>(e[2]);
  }
  return list;
}

}  // namespace

TEST(WindingNumber, CountsHalfTurns) {
  struct Case {
    const char* name;
    std::vector<uint8_t> codes;
    int expected;
  };
  const Case cases[] = {
      {"core", {0, 15, 30, 45, 60, 75, 90, 105}, 1},
      {"delta", {105, 90, 75, 60, 45, 30, 15, 0}, -1},
      {"uniform", {10, 10, 10, 10, 10, 10, 10, 10}, 0},
      {"full turn", {0, 30, 60, 90, 0, 30, 60, 90}, 2},
      {"outer core", {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, 1},
      // A 60-step jump anywhere makes the lift ambiguous.
      {"60-step jump", {0, 60, 61, 62, 63, 64, 65, 66}, 0},
      {"60-step jump across the wrap", {60, 1, 2, 3, 4, 5, 6, 0}, 0},
      // 127 is lifted like any number: 127 is 7 steps from 0 + 120.
      {"127 among small codes", {0, 10, 127, 20, 30, 40, 50, 60}, 0},
      {"127 in a core", {0, 15, 30, 45, 60, 75, 90, 127}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kve::windingNumber(static_cast<int>(c.codes.size()), c.codes.data()), c.expected);
  }
}

TEST(FindSingularCandidates, FindsCoresAndDeltasWithTheirRings) {
  for (int turn : {1, -1}) {
    SCOPED_TRACE(turn);
    auto map = idealBlockMap(10, 9, 83.3, 77.6, turn);
    kve::SingularPointList candidates;
    kve::findSingularCandidates(10, 9, map.cview(), candidates);
    ASSERT_GT(candidates.count, 0);
    for (int i = 0; i < candidates.count; ++i) {
      const auto k = static_cast<size_t>(i);
      EXPECT_EQ(candidates.type[k], turn);
      EXPECT_EQ(candidates.direction[k], -1);
      // Blocks next to the core's block (5, 4).
      EXPECT_LE(std::abs(candidates.x[k] - 5), 1);
      EXPECT_LE(std::abs(candidates.y[k] - 4), 1);
      if (i > 0) {
        EXPECT_LT(candidates.y[k - 1] * 100 + candidates.x[k - 1],
                  candidates.y[k] * 100 + candidates.x[k]);
      }
    }
  }
}

TEST(FindSingularCandidates, BackgroundAndMapSize) {
  // 5 x 5: only the centre block is tested.
  auto map = idealBlockMap(5, 5, 39.5, 39.5, 1);
  kve::SingularPointList candidates;
  kve::findSingularCandidates(5, 5, map.cview(), candidates);
  ASSERT_EQ(candidates.count, 1);
  EXPECT_EQ(candidates.x[0], 2);
  EXPECT_EQ(candidates.y[0], 2);
  EXPECT_EQ(candidates.type[0], 1);

  // Background at the centre does not matter; in either ring it does.
  map.row(2)[2] = 255;
  kve::findSingularCandidates(5, 5, map.cview(), candidates);
  EXPECT_EQ(candidates.count, 1);
  for (auto [bx, by] : {std::pair{1, 1}, std::pair{0, 2}, std::pair{4, 3}}) {
    auto holed = kvetest::cloneRaster(map.cview());
    holed.row(by)[bx] = 255;
    kve::findSingularCandidates(5, 5, holed.cview(), candidates);
    EXPECT_EQ(candidates.count, 0) << bx << "," << by;
  }
  // Corners of the 5 x 5 square belong to no ring.
  map.row(0)[0] = 255;
  kve::findSingularCandidates(5, 5, map.cview(), candidates);
  EXPECT_EQ(candidates.count, 1);

  // Four blocks or fewer in a direction: nothing is visited.
  auto narrow = idealBlockMap(4, 9, 31.5, 71.5, 1);
  candidates.count = 7;
  kve::findSingularCandidates(4, 9, narrow.cview(), candidates);
  EXPECT_EQ(candidates.count, 0);
}

TEST(FindSingularCandidates, InnerRingMustAgreeInSign) {
  // A 5 x 5 map: the inner ring around the centre block, the outer ring on its border.
  const std::vector<uint8_t> uniform(12, 10),
      innerCore = {0, 15, 30, 45, 60, 75, 90, 105}, innerDelta = {105, 90, 75, 60, 45, 30, 15, 0},
      innerFullTurn = {0, 30, 60, 90, 0, 30, 60, 90},
      outerCore = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  constexpr int kInner[8][2] = {{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}};
  constexpr int kOuter[12][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {4, 2}, {4, 3},
                                 {3, 4}, {2, 4}, {1, 4}, {0, 3}, {0, 2}, {0, 1}};
  struct Case {
    const char* name;
    const std::vector<uint8_t>& inner;
    const std::vector<uint8_t>& outer;
    int count, type;
  };
  const Case cases[] = {
      {"inner ring without a turn", uniform, outerCore, 0, 0},
      {"both rings wind as a core", innerCore, outerCore, 1, 1},
      {"opposite senses", innerDelta, outerCore, 0, 0},
      {"inner full turn, outer half turn: the outer ring decides", innerFullTurn, outerCore, 1, 1},
      {"outer ring without a turn", innerCore, uniform, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = kvetest::uniformRaster(5, 5, 10);
    for (int i = 0; i < 8; ++i)
      map.row(kInner[i][1])[kInner[i][0]] = c.inner[static_cast<size_t>(i)];
    for (int i = 0; i < 12; ++i)
      map.row(kOuter[i][1])[kOuter[i][0]] = c.outer[static_cast<size_t>(i)];
    kve::SingularPointList candidates;
    kve::findSingularCandidates(5, 5, map.cview(), candidates);
    ASSERT_EQ(candidates.count, c.count);
    if (c.count == 1) {
      EXPECT_EQ(candidates.type[0], c.type);
    }
  }
}

TEST(FindSingularCandidates, KeepsTheFirstHundredInScanOrder) {
  auto map = kve::allocGrayImage(40, 40);
  std::mt19937 rng(5);
  for (int by = 0; by < 40; ++by)
    for (int bx = 0; bx < 40; ++bx) map.row(by)[bx] = static_cast<uint8_t>(rng() % 120);
  // Uncapped reference: each block row scanned alone on its five map rows (a row yields at
  // most 36 candidates), then concatenated.
  std::vector<std::array<int, 3>> all;
  for (int by = 2; by <= 37; ++by) {
    kve::ConstGrayView band(map.cview().rows + by - 2, 40, 5);
    kve::SingularPointList row;
    kve::findSingularCandidates(40, 5, band, row);
    for (int i = 0; i < row.count; ++i) {
      const auto k = static_cast<size_t>(i);
      all.push_back({row.x[k], by, row.type[k]});
    }
  }
  ASSERT_GT(all.size(), 100u);
  kve::SingularPointList candidates;
  kve::findSingularCandidates(40, 40, map.cview(), candidates);
  ASSERT_EQ(candidates.count, 100);
  for (size_t k = 0; k < 100; ++k) {
    EXPECT_EQ(candidates.x[k], all[k][0]) << k;
    EXPECT_EQ(candidates.y[k], all[k][1]) << k;
    EXPECT_EQ(candidates.type[k], all[k][2]) << k;
  }
}

TEST(DirectionSpread5x5, FoldsDifferencesAndSkipsNoDirection) {
  auto field = kve::allocGrayImage(9, 9);
  for (int y = 0; y < 9; ++y) std::fill_n(field.row(y), 9, 10);
  EXPECT_EQ(kve::directionSpread5x5(field.cview(), 4, 4), 0);
  field.row(2)[2] = 100;        // 90 steps apart: folded to 30
  field.row(6)[5] = 127;        // no direction: skipped
  field.row(3)[6] = 0x80 | 40;  // read without the flag: 30
  field.row(1)[4] = 0;          // outside the window
  EXPECT_EQ(kve::directionSpread5x5(field.cview(), 4, 4), 60);
  field.row(4)[4] = 127;
  EXPECT_EQ(kve::directionSpread5x5(field.cview(), 4, 4), 0);

  for (int y = 0; y < 9; ++y) std::fill_n(field.row(y), 9, 60);
  field.row(4)[4] = 0;
  EXPECT_EQ(kve::directionSpread5x5(field.cview(), 4, 4), 1440);
  // At the border the window is clipped to the field.
  field.row(0)[0] = 0;
  EXPECT_EQ(kve::directionSpread5x5(field.cview(), 0, 0), 8 * 60);
}

TEST(DirectionSpreadRow, MatchesTheWindowOfEachColumn) {
  // Any byte: flags, codes 121..126 that fold below 0, 127. Rows and spans touching the edges,
  // runs of eight columns and their tails.
  const auto field = kvetest::randomRaster(29, 9, 3);
  for (const int row : {0, 1, 2, 4, 6, 7, 8})
    for (const auto& [first, last] :
         std::vector<std::pair<int, int>>{{0, 28}, {2, 9}, {1, 17}, {3, 26}, {5, 5}, {20, 28}}) {
      SCOPED_TRACE(testing::Message() << row << ": " << first << ".." << last);
      std::vector<int> got(static_cast<size_t>(last - first + 1), -1);
      kve::directionSpreadRow(field.cview(), row, first, last, got.data());
      for (int x = first; x <= last; ++x)
        EXPECT_EQ(got[static_cast<size_t>(x - first)],
                  kve::directionSpread5x5(field.cview(), row, x))
            << x;
    }
}

TEST(SingularRayScore, WalksTheLineAsWritten) {
  // Ring point (px, py) = (4, 2), centre (40, 20): slope 18 x 100 / 36 = 50 exactly. Each odd
  // step reaches 50, steps down and back at once; each even step reaches 100 and steps down. So
  // the line visits every row twice, starting with two samples on row 2.
  constexpr int kRef = 18;  // line from the ring point toward the centre
  ASSERT_EQ(120 - kve::directionToward(40, 20, 4, 2) * 120 / 180 % 120, kRef);
  auto field = kve::allocGrayImage(48, 24);
  for (int y = 0; y < 24; ++y) std::fill_n(field.row(y), 48, kRef + 60);
  for (int i = 0; i < 36; ++i) field.row(2 + i / 2)[4 + i] = kRef;
  EXPECT_EQ(kve::singularRayScore(field.cview(), 20, 40, 4, 2, kRef), 0);
  // Off the line by one sample: 60 / 36 truncates to 1.
  field.row(2)[5] = kRef + 60;
  EXPECT_EQ(kve::singularRayScore(field.cview(), 20, 40, 4, 2, kRef), 1);
}

TEST(SingularRayScore, CountsNoDirectionAndTruncatesTowardZero) {
  auto field = kvetest::uniformRaster(30, 30, 127);
  // |127 - 1| = 126 folds to -6 per sample: a negative score.
  EXPECT_EQ(kve::singularRayScore(field.cview(), 10, 20, 0, 10, 1), -6);
  // 127 against ref 120: 7 per sample.
  EXPECT_EQ(kve::singularRayScore(field.cview(), 10, 20, 0, 10, 120), 7);
  // Samples -6 x 19 and +50 x 1 (code 51 at the ring point): -64 / 20 = -3.2 -> -3.
  field.row(10)[0] = 51;
  EXPECT_EQ(kve::singularRayScore(field.cview(), 10, 20, 0, 10, 1), -3);
  // Partly outside: (-35, 10) toward (5, 10) has 5 of its 40 samples inside, columns 0 .. 4:
  // (50 - 4 x 6) / 5 = 5; the mean is over those 5, not the 40 (which would give 0).
  EXPECT_EQ(kve::singularRayScore(field.cview(), 10, 5, -35, 10, 1), 5);
  // Entirely outside: 60.
  EXPECT_EQ(kve::singularRayScore(field.cview(), -50, -50, -90, -50, 10), 60);
}

TEST(SingularDirection, PointsFromTheRadiusTheRidgesFollow) {
  auto core = idealField(120, 120, 60, 60, 1);
  const int angle = kve::singularDirection(core.cview(), 60, 60);
  EXPECT_LE(std::abs(angle - 180), 6) << angle;
  // A field without directions: 127 takes part, and ref stays 120 for k = 0 (7 per sample), so
  // the best rays are those with ref 1 (126 folds to -6): o = 179 or 359, never 0 or 180.
  auto none = kvetest::uniformRaster(120, 120, 127);
  EXPECT_EQ(kve::singularDirection(none.cview(), 60, 60) % 180, 179);
  // All rays outside the field: every score is 60 and the first ring point wins.
  EXPECT_EQ(kve::singularDirection(core.cview(), -200, -200),
            kve::directionToward(-200, -200, -206, -240));
}

TEST(LocateSingularPoints, PlacesCoresAndDeltasWhereTheDirectionsTurn) {
  const double cx = 83.3, cy = 77.6;
  for (int turn : {1, -1}) {
    SCOPED_TRACE(turn > 0 ? "loop core" : "delta");
    auto map = idealBlockMap(10, 10, cx, cy, turn);
    auto field = idealField(160, 160, cx, cy, turn);
    kve::SingularPointList candidates, result;
    kve::findSingularCandidates(10, 10, map.cview(), candidates);
    ASSERT_GT(candidates.count, 1);
    kve::locateSingularPoints(field.cview(), candidates, result);
    ASSERT_EQ(result.count, 1);
    EXPECT_LE(std::abs(result.x[0] - 83), 1);
    EXPECT_LE(std::abs(result.y[0] - 78), 1);
    EXPECT_EQ(result.type[0], turn);
    // For the core: from the right-hand end of the radius toward the point.
    if (turn > 0) {
      EXPECT_LE(std::abs(result.direction[0] - 180), 6) << result.direction[0];
    }
    for (int i = 0; i < candidates.count; ++i)
      EXPECT_EQ(candidates.type[static_cast<size_t>(i)], 0);
  }
}

TEST(LocateSingularPoints, GroupsTouchingCandidatesAndDropsMixedGroups) {
  // A uniform field has spread 0 everywhere: each group sits on the top-left pixel of its
  // first member, since later pixels must be strictly better.
  auto field = kvetest::uniformRaster(200, 200, 10);
  struct Case {
    const char* name;
    kve::SingularPointList candidates;
    std::vector<std::array<int, 3>> expected;  // x, y, type
  };
  const Case cases[] = {
      {"chain joins on a later pass", listOf({{5, 5, 1}, {7, 5, 1}, {6, 6, 1}}), {{80, 80, 1}}},
      {"apart", listOf({{5, 5, 1}, {7, 5, -1}}), {{80, 80, 1}, {112, 80, -1}}},
      {"diagonal touch", listOf({{5, 5, -1}, {6, 6, -1}}), {{80, 80, -1}}},
      {"mixed group dropped", listOf({{5, 5, 1}, {6, 5, -1}, {9, 9, 1}}), {{144, 144, 1}}},
      {"full turn", listOf({{3, 8, 2}}), {{48, 128, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto candidates = c.candidates;
    kve::SingularPointList result;
    kve::locateSingularPoints(field.cview(), candidates, result);
    ASSERT_EQ(result.count, static_cast<int>(c.expected.size()));
    for (size_t k = 0; k < c.expected.size(); ++k) {
      EXPECT_EQ(result.x[k], c.expected[k][0]);
      EXPECT_EQ(result.y[k], c.expected[k][1]);
      EXPECT_EQ(result.type[k], c.expected[k][2]);
    }
    for (int i = 0; i < candidates.count; ++i)
      EXPECT_EQ(candidates.type[static_cast<size_t>(i)], 0);
    // A consumed list gives nothing (and returns).
    kve::locateSingularPoints(field.cview(), candidates, result);
    EXPECT_EQ(result.count, 0);
  }
}

TEST(LocateSingularPoints, CoarseSearchInJoinOrderAndFineBoundsFixed) {
  struct Dot {
    int x, y, code;
  };
  struct Case {
    const char* name;
    std::vector<Dot> dots;  // on a field of code 10
    kve::SingularPointList candidates;
    int x, y;
  };
  const Case cases[] = {
      // (7, 5) joins first, (6, 5) next on the first pass, (5, 5) only on the second. The dots
      // in blocks (5, 5) and (6, 5) tie at 24 x 40; the member that joined earlier wins.
      {"members in join order",
       {{90, 85, 50}, {100, 85, 50}},
       listOf({{7, 5, 1}, {5, 5, 1}, {6, 5, 1}}),
       100,
       85},
      // Coarse maximum at (95, 85); the fine search moves to (105, 85), spread 1280, but its
      // bounds stay around (95, 85), so the stronger dot at (119, 85) (1440) is never seen.
      {"fine bounds fixed around the coarse position",
       {{95, 85, 50},
        {105, 83, 50},
        {105, 84, 50},
        {105, 85, 70},
        {105, 86, 50},
        {105, 87, 50},
        {119, 85, 70}},
       listOf({{5, 5, 1}}),
       105,
       85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = kvetest::uniformRaster(200, 200, 10);
    for (const Dot& d : c.dots) field.row(d.y)[d.x] = static_cast<uint8_t>(d.code);
    auto candidates = c.candidates;
    kve::SingularPointList result;
    kve::locateSingularPoints(field.cview(), candidates, result);
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(result.x[0], c.x);
    EXPECT_EQ(result.y[0], c.y);
  }
}

TEST(LocateSingularPoints, FineSearchReachesSixteenPixels) {
  // Spread peaks just outside the candidate block: the fine search finds it within 16 pixels,
  // not beyond.
  for (auto [peakX, peakY, expectX] :
       {std::array<int, 3>{95 + 16, 85, 111}, std::array<int, 3>{95 + 17, 85, 95}}) {
    auto field = kvetest::uniformRaster(200, 200, 10);
    field.row(85)[95] = 50;  // coarse maximum in block (5, 5): spread 24 x 40 = 960
    for (int y = peakY - 2; y <= peakY + 2; ++y) field.row(y)[peakX] = 50;
    field.row(peakY)[peakX] = 70;  // spread 4 x 20 + 20 x 60 = 1280
    kve::SingularPointList candidates = listOf({{5, 5, 1}}), result;
    kve::locateSingularPoints(field.cview(), candidates, result);
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(result.x[0], expectX) << peakX;
  }
}
