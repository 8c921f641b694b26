#include "minutiae/repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "minutiae/skeleton.h"
#include "ridge/direction_field.h"
#include "support/minutiae_reference.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/skeleton_fixtures.h"

namespace {

using kvetest::artOf;
using kvetest::twoLevelFromArt;
using Art = std::vector<std::string>;

// A valley canvas of width x height with `art` ('#' = ridge) pasted at (left, top).
kve::GrayImage canvas(int width, int height, int left, int top, const Art& art) {
  auto image = kvetest::uniformRaster(width, height, 255);
  for (size_t y = 0; y < art.size(); ++y)
    for (size_t x = 0; x < art[y].size(); ++x)
      if (art[y][x] == '#') image.row(top + static_cast<int>(y))[left + static_cast<int>(x)] = 0;
  return image;
}

// The art of the window of `like`'s size at (left, top).
Art window(kve::ConstGrayView view, int left, int top, const Art& like) {
  Art out;
  const Art all = artOf(view);
  for (size_t y = 0; y < like.size(); ++y)
    out.push_back(
        all[static_cast<size_t>(top) + y].substr(static_cast<size_t>(left), like[y].size()));
  return out;
}

kve::GrayImage clearField(const kve::GrayImage& skeleton) {
  return kvetest::uniformRaster(skeleton.allocWidth, skeleton.allocHeight, 30);
}

void bridge(kve::GrayImage& skeleton) {
  const auto field = clearField(skeleton);
  kve::bridgeRidgeGaps(skeleton.view(), field.cview(), 15, kvetest::bestLevel());
}

void repair(kve::GrayImage& skeleton) {
  const auto field = clearField(skeleton);
  kve::repairJunctions(skeleton.view(), field.cview(), 10, 15, kvetest::bestLevel());
}

using Lines = std::vector<std::array<int, 4>>;  // digital lines (x1, y1, x2, y2)

void drawLines(kve::GrayImage& s, const Lines& lines) {
  for (const auto& k : lines) kve::drawRidgeLine(k[0], k[1], k[2], k[3], s.view());
}

// A horizontal piece of `length` pixels on row 10 of a 60 x 21 canvas from column `from`.
void piece(kve::GrayImage& s, int from, int length, int row = 10) {
  for (int x = from; x < from + length; ++x) s.row(row)[x] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Line stepping

struct LineCase {
  int x1, y1, x2, y2;
  Art drawn;
};

TEST(DrawRidgeLine, StepsAlongTheMajorAxisWithARoundedAccumulator) {
  const LineCase cases[] = {
      // Slope 40: the minor coordinate moves once the accumulator reaches 50.
      {0, 0, 5, 2, {"##....", "..##..", "....##"}},
      // Backwards the same pixels result here, stepping from P1.
      {5, 2, 0, 0, {"##....", "..##..", "....##"}},
      // Slope exactly 50: +1 then -1 in the same step, so the first move comes one step late.
      {0, 0, 4, 2, {"##...", "..##.", "....#"}},
      // Equal differences step along y.
      {0, 0, 2, 2, {"#..", ".#.", "..#"}},
      // Steep line, y major.
      {1, 0, 0, 3, {".#", ".#", "#.", "#."}},
      // Slope -83: the accumulator reaches exactly -49 on the third step and stays.
      {0, 5, 6, 0, {"......#", ".....#.", "....#..", "..##...", ".#.....", "#......"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "(" << c.x1 << ", " << c.y1 << ") to (" << c.x2 << ", " << c.y2 << ")");
    auto s = kvetest::uniformRaster(static_cast<int>(c.drawn[0].size()),
                                    static_cast<int>(c.drawn.size()), 255);
    kve::drawRidgeLine(c.x1, c.y1, c.x2, c.y2, s.view());
    EXPECT_EQ(artOf(s.cview()), c.drawn);
  }
}

TEST(DrawRidgeLine, SinglePointAndOutsidePointsDrawNothingOutside) {
  auto s = kvetest::uniformRaster(4, 3, 255);
  kve::drawRidgeLine(1, 1, 1, 1, s.view());
  EXPECT_EQ(artOf(s.cview()), (Art{"....", "....", "...."}));
  kvetest::TightRaster tight(s.cview());
  kve::drawRidgeLine(-3, 1, 8, 1, tight.view());  // clipped to the raster
  EXPECT_EQ(artOf(tight.cview()), (Art{"....", "####", "...."}));
}

TEST(LineIsClear, TestsOnlyThePointsStrictlyBetween) {
  auto s = twoLevelFromArt({
      "#...#",
      ".....",
      "#.#.#",
  });
  EXPECT_TRUE(kve::lineIsClear(0, 0, 4, 0, s.cview()));   // both ends are ridge
  EXPECT_FALSE(kve::lineIsClear(0, 2, 4, 2, s.cview()));  // (2, 2) lies between
  EXPECT_FALSE(kve::lineIsClear(0, 0, 0, 0, s.cview()));  // a point is never clear to itself
  EXPECT_TRUE(kve::lineIsClear(0, 0, 0, 2, s.cview()));
}

// ---------------------------------------------------------------------------------------------
// Gap bridging

TEST(BridgeRidgeGaps, JoinsCollinearPiecesAcrossAGap) {
  auto joined = kvetest::uniformRaster(60, 21, 255);
  piece(joined, 5, 29);
  for (const int reach : {15, std::numeric_limits<int>::max(), -1}) {
    SCOPED_TRACE(testing::Message() << "reach " << reach);
    auto s = kvetest::uniformRaster(60, 21, 255);
    piece(s, 5, 12);   // 5..16
    piece(s, 22, 12);  // 22..33: five valley pixels between
    const Art before = artOf(s.cview());
    const auto field = clearField(s);
    kve::bridgeRidgeGaps(s.view(), field.cview(), reach, kvetest::bestLevel());
    EXPECT_EQ(artOf(s.cview()), reach < 0 ? before : artOf(joined.cview()));
  }
}

struct GapCase {
  const char* name;
  int gap;          // valley pixels between the pieces
  int rightLength;  // pixels of the right piece
  int rightRow;     // row of the right piece (the left one is on row 10)
  bool blocker;     // an isolated ridge pixel in the middle of the gap
  bool joined;
};

TEST(BridgeRidgeGaps, JoinsOnlyFacingEndingsWithinReach) {
  const GapCase cases[] = {
      {"offset 8 rows: more than 15 degrees off", 5, 12, 18, false, false},
      {"offset 1 row: within 15 degrees", 5, 12, 11, false, true},
      {"columns 15 apart", 14, 12, 10, false, true},
      {"columns 16 apart", 15, 12, 10, false, false},
      {"partner of 5 pixels: 4 trace steps", 5, 5, 10, false, true},
      {"partner of 4 pixels: 3 trace steps", 5, 4, 10, false, false},
      {"ridge pixel on the line", 5, 12, 10, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = kvetest::uniformRaster(60, 21, 255);
    piece(s, 5, 12);
    const int from = 17 + c.gap;
    piece(s, from, c.rightLength, c.rightRow);
    if (c.blocker) s.row(10)[17 + c.gap / 2] = 0;
    const Art before = artOf(s.cview());
    bridge(s);
    if (!c.joined) {
      EXPECT_EQ(artOf(s.cview()), before);
      continue;
    }
    // The gap is filled and nothing else changes.
    int filled = 0;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 60; ++x) {
        EXPECT_FALSE(before[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#' &&
                     s.row(y)[x] != 0);
        filled += before[static_cast<size_t>(y)][static_cast<size_t>(x)] != '#' && s.row(y)[x] == 0;
      }
    EXPECT_EQ(filled, c.gap);
    // Every end left is one of the two outer ends.
    int endings = 0;
    for (int y = 1; y < 20; ++y)
      for (int x = 1; x < 59; ++x)
        endings += s.row(y)[x] == 0 && kve::crossingNumber(s.cview(), y, x) == 1;
    EXPECT_EQ(endings, 2);
  }
}

struct FacingCase {
  const char* name;
  std::vector<std::array<int, 4>> strokes;  // digital lines (x1, y1, x2, y2) on a 48 x 48 canvas
  std::vector<kve::SkeletonPoint> flagged;  // partner ends that may not start a search
  kve::SkeletonPoint e;
  bool joined;
  kve::SkeletonPoint p;  // the partner joined to e
};

TEST(BridgeRidgeGaps, FacingTestsWindowAndTraceBounds) {
  // The left piece ends at E (16, 10) pointing right (0 degrees).
  const std::array<int, 4> left = {5, 10, 16, 10};
  const FacingCase cases[] = {
      // b = 165 from P toward E; P's line runs right (180): both differences exactly 165.
      {"both tests at 165", {left, {31, 14, 42, 14}}, {{31, 14}}, {16, 10}, true, {31, 14}},
      {"both tests at 164", {left, {23, 12, 34, 12}}, {{23, 12}}, {16, 10}, false, {}},
      {"E's test at 164, P's line points back at E",
       {left, {23, 12, 37, 16}},
       {{23, 12}},
       {16, 10},
       false,
       {}},
      {"P straight ahead, P's line at 164",
       {left, {24, 10, 31, 12}},
       {{24, 10}},
       {16, 10},
       false,
       {}},
      {"window right edge", {left, {31, 10, 42, 10}}, {{31, 10}}, {16, 10}, true, {31, 10}},
      {"window left edge", {{31, 10, 42, 10}, left}, {{16, 10}}, {31, 10}, true, {16, 10}},
      {"window bottom edge",
       {{20, 5, 20, 16}, {20, 31, 20, 42}},
       {{20, 31}},
       {20, 16},
       true,
       {20, 31}},
      {"rows 16 apart", {{20, 5, 20, 16}, {20, 32, 20, 43}}, {{20, 32}}, {20, 16}, false, {}},
      {"window top edge",
       {{20, 31, 20, 42}, {20, 5, 20, 16}},
       {{20, 16}},
       {20, 31},
       true,
       {20, 16}},
      // E's line bends after 10 pixels: the point reached after 10 steps gives e1 = 354.
      {"10-step trace, P at 160",
       {{16, 10, 7, 10}, {7, 10, 2, 5}, {27, 14, 41, 19}},
       {{27, 14}},
       {16, 10},
       true,
       {27, 14}},
      {"10-step trace, P at 189",
       {{16, 10, 7, 10}, {7, 10, 2, 5}, {28, 8, 42, 6}},
       {{28, 8}},
       {16, 10},
       true,
       {28, 8}},
      // The trace stops where it leaves columns 1..W-2 or rows 1..H-2: 4 steps, enough.
      {"trace up to column W-2",
       {{43, 20, 47, 20}, {26, 20, 37, 20}},
       {{37, 20}},
       {43, 20},
       true,
       {37, 20}},
      {"trace up to row 1", {{30, 4, 30, 0}, {30, 9, 30, 20}}, {{30, 9}}, {30, 4}, true, {30, 9}},
      // The line is stepped from E: (22, 10) lies on it, (22, 11) only on the one from P.
      {"ridge pixel on the line from E",
       {left, {28, 11, 39, 11}, {22, 10, 23, 10}},
       {{28, 11}},
       {16, 10},
       false,
       {}},
      {"ridge pixel on the line from P only",
       {left, {28, 11, 39, 11}, {21, 11, 22, 11}},
       {{28, 11}},
       {16, 10},
       true,
       {28, 11}},
      // B (14, 12) faces P (24, 10) as well and would join it alone; once E has joined P
      // in raster order, P is a line point and no partner for B.
      {"joined end is no partner later",
       {left, {24, 10, 35, 10}, {3, 12, 14, 12}},
       {{24, 10}},
       {16, 10},
       true,
       {24, 10}},
      // Both partners pass; the one in the earlier row is found first.
      {"first partner in raster order",
       {left, {26, 9, 37, 9}, {26, 11, 37, 11}},
       {{26, 9}, {26, 11}},
       {16, 10},
       true,
       {26, 9}},
      {"first partner in its row",
       {left, {24, 12, 34, 16}, {30, 12, 44, 14}},
       {{24, 12}, {30, 12}},
       {16, 10},
       true,
       {24, 12}},
      // Endings on rows 1 and H-2 and in columns 1 and W-2 are searched from.
      {"ending on row 1", {{5, 1, 16, 1}, {24, 1, 35, 1}}, {{24, 1}}, {16, 1}, true, {24, 1}},
      {"ending on row H-2",
       {{5, 46, 16, 46}, {24, 46, 35, 46}},
       {{24, 46}},
       {16, 46},
       true,
       {24, 46}},
      {"ending in column 1", {{1, 5, 1, 16}, {1, 24, 1, 35}}, {{1, 24}}, {1, 16}, true, {1, 24}},
      {"ending in column W-2",
       {{46, 5, 46, 16}, {46, 24, 46, 35}},
       {{46, 24}},
       {46, 16},
       true,
       {46, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = kvetest::uniformRaster(48, 48, 255);
    for (const auto& k : c.strokes) kve::drawRidgeLine(k[0], k[1], k[2], k[3], s.view());
    auto field = clearField(s);
    for (const auto& f : c.flagged) field.row(f.y)[f.x] |= kve::kOutsideFlag;
    auto expected = kvetest::cloneRaster(s.cview());
    if (c.joined) kve::drawRidgeLine(c.e.x, c.e.y, c.p.x, c.p.y, expected.view());
    kve::bridgeRidgeGaps(s.view(), field.cview(), 15, kvetest::bestLevel());
    EXPECT_EQ(artOf(s.cview()), artOf(expected.cview()));
  }
}

TEST(BridgeRidgeGaps, OutsideFlagStopsOnlyTheEndingItMarks) {
  for (const int flagged : {1, 2}) {
    SCOPED_TRACE(flagged == 1 ? "left facing end flagged" : "both facing ends flagged");
    auto s = kvetest::uniformRaster(60, 21, 255);
    piece(s, 5, 12);
    piece(s, 22, 12);
    auto field = clearField(s);
    field.row(10)[16] |= kve::kOutsideFlag;
    if (flagged == 2) field.row(10)[22] |= kve::kOutsideFlag;
    kve::bridgeRidgeGaps(s.view(), field.cview(), 15, kvetest::bestLevel());
    // The unflagged right end still finds the flagged one as its partner.
    EXPECT_EQ(s.row(10)[19] == 0, flagged == 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Branch tracing and classification

TEST(TraceJunctionBranches, RecordsBranchesStatusesAndDirections) {
  // A T: ridge through (20, 20) from left to right, a branch up; all inside the inner area.
  auto s = kvetest::uniformRaster(60, 40, 255);
  piece(s, 10, 21, 20);                            // 10..30 on row 20
  for (int y = 12; y < 20; ++y) s.row(y)[20] = 0;  // 8 pixels up from the junction
  const Art before = artOf(s.cview());
  kve::JunctionTrace t;
  kve::traceJunctionBranches(s.view(), 20, 20, t, true);
  EXPECT_EQ(artOf(s.cview()), before);
  const auto& b = t.branches;
  // Branch 0 goes up (N first), 1 right, 2 left; each ends freely.
  EXPECT_EQ(b[0].count, 9);
  EXPECT_EQ(b[1].count, 11);
  EXPECT_EQ(b[2].count, 11);
  for (const auto& branch : b) {
    EXPECT_EQ(branch.status, kve::BranchStatus::kEnded);
    EXPECT_EQ(branch.points[0], (kve::SkeletonPoint{20, 20}));
  }
  EXPECT_EQ(b[0].points[8], (kve::SkeletonPoint{20, 12}));
  EXPECT_EQ(b[0].direction, 270);  // from the end above toward the junction
  EXPECT_EQ(b[1].direction, 180);
  EXPECT_EQ(b[2].direction, 0);
  EXPECT_EQ(t.d01, 90);
  EXPECT_EQ(t.d12, 180);
  EXPECT_EQ(t.d02, 90);
  EXPECT_EQ(kve::classifyJunction(t), 1);

  kve::traceJunctionBranches(s.view(), 20, 20, t, false);
  auto gone = kvetest::uniformRaster(60, 40, 255);
  EXPECT_EQ(artOf(s.cview()), artOf(gone.cview()));
}

TEST(TraceJunctionBranches, LongAndCrowdedBranches) {
  // A junction at (5, 20): right branch runs 40 pixels, the up branch reaches a junction.
  auto s = kvetest::uniformRaster(60, 40, 255);
  piece(s, 5, 40, 20);
  for (int y = 21; y < 26; ++y) s.row(y)[5] = 0;  // down
  for (int y = 14; y < 20; ++y) s.row(y)[5] = 0;  // up to (5, 14) ...
  piece(s, 2, 7, 13);                             // ... into a bar with a spur up:
  s.row(12)[5] = s.row(11)[5] = 0;                // (5, 13) has 3 crossings
  kve::JunctionTrace t;
  kve::traceJunctionBranches(s.view(), 5, 20, t, true);
  EXPECT_EQ(t.branches[0].status, kve::BranchStatus::kCrowded);  // up
  EXPECT_EQ(t.branches[1].status, kve::BranchStatus::kLong);     // right
  EXPECT_EQ(t.branches[1].count, 30);
  EXPECT_EQ(t.branches[2].status, kve::BranchStatus::kEnded);  // down
}

TEST(TraceJunctionBranches, EmptyAndCutBranchesHaveNoStatus) {
  // The junction's three neighbours lie on one path. Branch 0 runs N, E, S and ends on S
  // (left ridge), branch 1 meets it there, and branch 2 starts with crossing number 0.
  const Art diamondArt = {
      ".#.",
      ".##",
      ".#.",
  };
  auto diamond = canvas(12, 12, 4, 4, diamondArt);
  kve::JunctionTrace t;
  kve::traceJunctionBranches(diamond.view(), 5, 5, t, true);
  EXPECT_EQ(t.branches[0].count, 5);  // junction, N, N again (no way on at l = 1), E, S
  EXPECT_EQ(t.branches[0].status, kve::BranchStatus::kEnded);
  EXPECT_EQ(t.branches[1].count, 2);
  EXPECT_EQ(t.branches[1].status, kve::BranchStatus::kMet);
  EXPECT_EQ(t.branches[1].direction, 90);
  EXPECT_EQ(t.branches[2].count, 0);
  EXPECT_EQ(t.branches[2].status, kve::BranchStatus::kNone);
  EXPECT_EQ(t.branches[2].direction, 270);  // from the junction to itself
  EXPECT_EQ(t.d12, 180);
  kve::BranchTrace empty;
  EXPECT_FALSE(empty.sameLastPoint(empty));
  EXPECT_FALSE(t.branches[2].sameLastPoint(t.branches[1]));
  EXPECT_TRUE(t.branches[0].sameLastPoint(t.branches[1]));

  // A branch running out of columns 2..W-3 or rows 2..H-3 of a 30 x 30 raster stops without
  // status, keeping its 9 points up to the last one inside.
  struct CutCase {
    const char* name;
    Lines lines;  // a ridge to the border with a spur at the junction
    kve::SkeletonPoint junction, last;
  };
  const CutCase cuts[] = {
      {"left", {{0, 15, 20, 15}, {10, 15, 10, 19}}, {10, 15}, {2, 15}},
      {"right", {{9, 15, 29, 15}, {19, 15, 19, 19}}, {19, 15}, {27, 15}},
      {"top", {{15, 0, 15, 20}, {15, 10, 19, 10}}, {15, 10}, {15, 2}},
      {"bottom", {{15, 9, 15, 29}, {15, 19, 19, 19}}, {15, 19}, {15, 27}},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    auto s = kvetest::uniformRaster(30, 30, 255);
    drawLines(s, c.lines);
    kve::traceJunctionBranches(s.view(), c.junction.x, c.junction.y, t, true);
    int cut = 0;
    for (const auto& b : t.branches) {
      if (b.status != kve::BranchStatus::kNone) continue;
      ++cut;
      EXPECT_EQ(b.count, 9);
      EXPECT_EQ(b.points[8], c.last);
    }
    EXPECT_EQ(cut, 1);
  }
}

TEST(TraceJunctionBranches, StopsFromTheThirdPointAndMeetsAnEarlierThirdPoint) {
  // J (22, 22) and X (24, 22) are joined by one pixel and, below, by a V. Branch 1 reaches X
  // as its third point, where the crossing number is 2: met, and X stays ridge. Branch 2 runs
  // round the V and meets X as branch 1's third point.
  // clang-format off
  const Art art = {
      "..#.#..",
      "..#.#..",
      "..###..",
      "..#.#..",
      "..#.#..",
      "...#..."};
  // clang-format on
  auto s = canvas(40, 40, 20, 20, art);
  kve::JunctionTrace t;
  kve::traceJunctionBranches(s.view(), 22, 22, t, true);
  const auto& b = t.branches;
  EXPECT_EQ(b[0].count, 3);  // up: its third point has crossing number 0
  EXPECT_EQ(b[0].status, kve::BranchStatus::kEnded);
  EXPECT_EQ(b[1].count, 3);
  EXPECT_EQ(b[1].status, kve::BranchStatus::kMet);
  EXPECT_EQ(b[1].points[2], (kve::SkeletonPoint{24, 22}));
  EXPECT_EQ(b[2].count, 7);
  EXPECT_EQ(b[2].status, kve::BranchStatus::kMet);
  EXPECT_TRUE(b[1].sameLastPoint(b[2]));
  EXPECT_EQ(artOf(s.cview()), artOf(canvas(40, 40, 20, 20, art).cview()));
}

TEST(TraceJunctionBranches, HidesTheJunctionsOtherEdgeNeighboursDuringTheSecondStep) {
  // Junction J at (3, 3) of each figure. The second step of branch 0 would slip into the
  // neighbouring branch through J's E, W or S neighbour if that were not hidden.
  struct HideCase {
    const char* name;
    Art art;
    std::vector<kve::SkeletonPoint> branch0;
  };
  const HideCase cases[] = {
      {"N and E: up, E and W hidden",
       {".#......", "..#.....", "...#....", "...####.", "..#.....", ".#......", "#......."},
       {{3, 3}, {3, 2}, {2, 1}, {1, 0}}},
      {"W and N: up, E and W hidden",
       {".#......", "..#.....", "...#....", "####....", "....#...", ".....#..", "......#."},
       {{3, 3}, {3, 2}, {2, 1}, {1, 0}}},
      // The one-pixel spur E touches S: with S hidden the second step finds no way on and
      // records the spur again before going on to S.
      {"E and S: right, S and N hidden",
       {"........", "........", "........", "#####...", "...#....", "...#....", "...#...."},
       {{3, 3}, {4, 3}, {4, 3}, {3, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = canvas(40, 40, 20, 20, c.art);
    kve::JunctionTrace t;
    kve::traceJunctionBranches(s.view(), 23, 23, t, true);
    const auto& b0 = t.branches[0];
    ASSERT_EQ(b0.count, static_cast<int>(c.branch0.size()));
    for (int i = 0; i < b0.count; ++i)
      EXPECT_EQ(b0.points[static_cast<size_t>(i)],
                (kve::SkeletonPoint{c.branch0[static_cast<size_t>(i)].x + 20,
                                    c.branch0[static_cast<size_t>(i)].y + 20}));
    EXPECT_EQ(artOf(s.cview()), artOf(canvas(40, 40, 20, 20, c.art).cview()));
  }
}

struct ClassifyCase {
  int d01, d12, d02, expected;
};

TEST(ClassifyJunction, TAndYByWidestPairAndTheOtherTwo) {
  // clang-format off
  const ClassifyCase cases[] = {
      {180, 90, 90, 1},  {90, 166, 76, 1},  {104, 90, 170, 1},  // T: widest above 165
      {165, 90, 90, 2},  {180, 75, 105, 2}, {141, 46, 139, 2},  // Y
      {140, 70, 70, -1}, {141, 45, 96, -1}, {150, 150, 60, -1}, {180, 0, 180, -1},
      // Each bound on its own: the T bounds fall back to Y, the Y bounds to -1.
      {180, 75, 90, 2},  {180, 90, 75, 2},  {180, 105, 90, 2},  {180, 90, 105, 2},
      {150, 140, 90, -1}, {150, 90, 140, -1}, {150, 45, 90, -1}, {150, 90, 45, -1},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.d01 << ", " << c.d12 << ", " << c.d02);
    kve::JunctionTrace t;
    t.d01 = c.d01;
    t.d12 = c.d12;
    t.d02 = c.d02;
    EXPECT_EQ(kve::classifyJunction(t), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Junction repair

// A junction at (3, 2) with a stem to the left and a small loop that closes at (12, 2), from
// where a tail runs on.
// clang-format off
const Art kLoop = {
    ".....######.....",
    "....#......#....",
    "####........####",
    "....#......#....",
    ".....######....."};
// clang-format on

TEST(RepairJunctions, OpensALoopOnItsLongerSide) {
  struct LoopCase {
    const char* name;
    Art loop, opened;
  };
  const LoopCase cases[] = {
      // Equal counts: branch 1 of the pair (1, 2), the upper side, goes.
      {"equal sides",
       kLoop,
       {
           "................",
           "................",
           "####........####",
           "....#......#....",
           ".....######.....",
       }},
      {"lower side longer",
       {
           ".....######.....",
           "....#......#....",
           "####........####",
           "....#......#....",
           "....#......#....",
           ".....######.....",
       },
       {
           ".....######.....",
           "....#......#....",
           "####........####",
           "................",
           "................",
           "................",
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = canvas(60, 50, 24, 22, c.loop);  // junction at (27, 24)
    repair(s);
    EXPECT_EQ(window(s.cview(), 24, 22, c.loop), c.opened);
  }
}

TEST(RepairJunctions, LeavesJunctionsNearTheBorderAlone) {
  // Both junctions of the loop lie on row top + 2: row 20 is too close to the top border,
  // row 21 is repaired.
  for (const int top : {18, 19}) {
    auto s = canvas(60, 50, 24, top, kLoop);
    repair(s);
    EXPECT_EQ(window(s.cview(), 24, top, kLoop) == kLoop, top == 18);
  }
}

TEST(RepairJunctions, RepairsOnlyUnflaggedThreeWayJunctionsInTheInnerArea) {
  // The loop's junctions lie at (left + 3, top + 2) and (left + 12, top + 2) of a 60 x 50
  // canvas; either one opens the loop. The inner area is columns and rows 21..W-22 / H-22.
  // The crossing figure has the same loop between two pixels of crossing number 4.
  // clang-format off
  const Art crossings = {
      ".....######.....",
      "#...#......#...#",
      ".#.#........#.#.",
      "..#..........#..",
      ".#.#........#.#.",
      "#...#......#...#",
      ".....######....."};
  // clang-format on
  struct ScanCase {
    const char* name;
    int left, top;
    const Art* art;
    bool flagged, repaired;
  };
  const ScanCase cases[] = {
      {"first junction on column W-22", 35, 22, &kLoop, false, true},
      {"first junction on column W-21", 36, 22, &kLoop, false, false},
      {"second junction on column 21", 9, 22, &kLoop, false, true},
      {"second junction on column 20", 8, 22, &kLoop, false, false},
      {"junctions on row H-22", 24, 26, &kLoop, false, true},
      {"junctions on row H-21", 24, 27, &kLoop, false, false},
      {"both junctions flagged outside", 24, 22, &kLoop, true, false},
      {"crossing number 4", 24, 22, &crossings, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = canvas(60, 50, c.left, c.top, *c.art);
    const Art before = artOf(s.cview());
    auto field = clearField(s);
    if (c.flagged) {
      field.row(c.top + 2)[c.left + 3] |= kve::kOutsideFlag;
      field.row(c.top + 2)[c.left + 12] |= kve::kOutsideFlag;
    }
    kve::repairJunctions(s.view(), field.cview(), 10, 15, kvetest::bestLevel());
    EXPECT_EQ(artOf(s.cview()) != before, c.repaired);
  }
}

TEST(RepairJunctions, LeavesJunctionsWithoutMetBranchesUnchanged) {
  // Three long branches (status long) and a short free-ending fork (status ended).
  auto s = kvetest::uniformRaster(100, 100, 255);
  kvetest::drawPolyline(s.view(), {{10, 50}, {90, 50}});
  kvetest::drawPolyline(s.view(), {{50, 50}, {50, 90}});
  kvetest::drawPolyline(s.view(), {{30, 30}, {25, 25}});
  kvetest::drawPolyline(s.view(), {{30, 30}, {35, 25}});
  kvetest::drawPolyline(s.view(), {{30, 30}, {30, 36}});
  const Art before = artOf(s.cview());
  repair(s);
  EXPECT_EQ(artOf(s.cview()), before);
}

TEST(RepairJunctions, CollapsesASmallTriangleIntoOneJunction) {
  // clang-format off
  const Art art = {
      "#...........#",
      ".#.........#.",
      "..#########..",
      "..#.......#..",
      "...#.....#...",
      "....#...#....",
      ".....#.#.....",
      "......#......",
      "......#......",
      "......#......"};
  // clang-format on
  auto s = canvas(80, 80, 30, 30, art);
  kvetest::drawPolyline(s.view(), {{30, 30}, {5, 5}});  // J's stem is long: 2 short branches
  repair(s);
  // Corners (2, 2), (10, 2), (6, 7); centroid (6, 3), joined to each corner.
  EXPECT_EQ(window(s.cview(), 30, 30, art), (Art{
                                                "#...........#",
                                                ".#.........#.",
                                                "..###...###..",
                                                ".....###.....",
                                                "......#......",
                                                "......#......",
                                                "......#......",
                                                "......#......",
                                                "......#......",
                                                "......#......",
                                            }));
}

// Two vertical ridges through (30, 40) and (30 + span, 45), 80 pixels long, linked by a
// slanting bridge that leaves the first to the right and enters the second from the left.
kve::GrayImage twoForks(int span) {
  auto s = kvetest::uniformRaster(100, 100, 255);
  const int xb = 30 + span;
  kvetest::drawPolyline(s.view(), {{30, 5}, {30, 85}});
  kvetest::drawPolyline(s.view(), {{xb, 10}, {xb, 90}});
  // Bridge pixels for columns 31 .. xb - 1, dropping one row every second column, ending on
  // row 45 beside the second fork.
  for (int x = 31; x < xb; ++x) {
    const int y = 40 + (x - 31) * 5 / (span - 2);
    s.row(y)[x] = 0;
  }
  return s;
}

TEST(RepairJunctions, RemovesABridgeBetweenTwoForksOnlyBelow15Points) {
  for (const int span : {13, 14}) {  // the link records span + 1 points, both forks included
    SCOPED_TRACE(testing::Message() << span + 1 << " points");
    auto s = twoForks(span);
    ASSERT_EQ(kve::crossingNumber(s.cview(), 40, 30), 3);
    ASSERT_EQ(kve::crossingNumber(s.cview(), 45, 30 + span), 3);
    kve::JunctionTrace t;
    kve::traceJunctionBranches(s.view(), 30, 40, t, true);
    ASSERT_EQ(t.branches[1].count, span + 1);
    ASSERT_EQ(t.branches[1].status, kve::BranchStatus::kMet);
    ASSERT_EQ(kve::classifyJunction(t), 2);
    const Art before = artOf(s.cview());
    repair(s);
    if (span + 1 == 15) {
      EXPECT_EQ(artOf(s.cview()), before);
    } else {
      auto verticals = kvetest::uniformRaster(100, 100, 255);
      kvetest::drawPolyline(verticals.view(), {{30, 5}, {30, 85}});
      kvetest::drawPolyline(verticals.view(), {{30 + span, 10}, {30 + span, 90}});
      EXPECT_EQ(artOf(s.cview()), artOf(verticals.cview()));
    }
  }
}

TEST(RepairJunctions, CollapsesATriangleOnlyWithTwoShortBranches) {
  // Corners J (30, 30), K (40, 30), L (35, 36). J's branches: the 11-point bar to K and the
  // 7-point side to L (both met), and a free stem up-left of 10 or 11 points; K and L have
  // long stems. With a 10-point stem J has two short branches: the triangle collapses at the
  // centroid (35, 32). With 11 points it has one, and the bar, a link between two Y-shaped
  // forks, is removed instead.
  const Lines triangle = {{30, 30, 40, 30}, {30, 30, 30, 31}, {30, 31, 34, 35}, {40, 30, 40, 31},
                          {40, 31, 36, 35}, {34, 35, 35, 36}, {36, 35, 35, 36}};
  for (const int stemPoints : {10, 11}) {
    SCOPED_TRACE(testing::Message() << "stem of " << stemPoints << " points");
    const int end = 30 - (stemPoints - 1);
    const Lines stems = {{30, 30, end, end}, {40, 30, 55, 15}, {35, 36, 35, 60}};
    auto s = kvetest::uniformRaster(80, 80, 255);
    drawLines(s, triangle);
    drawLines(s, stems);
    auto expected = kvetest::cloneRaster(s.cview());
    if (stemPoints == 10) {
      expected = kvetest::uniformRaster(80, 80, 255);
      drawLines(expected, stems);
      drawLines(expected, {{35, 32, 40, 30}, {35, 32, 35, 36}, {35, 32, 30, 30}});
    } else {
      for (int x = 31; x < 40; ++x) expected.row(30)[x] = 255;
    }
    repair(s);
    EXPECT_EQ(artOf(s.cview()), artOf(expected.cview()));
  }
}

TEST(RepairJunctions, DrawsTheCollapsedTriangleFromItsCentroid) {
  // Corners J (30, 30), K (42, 30), L (36, 35), centroid (36, 31). Stepped from the centroid,
  // the line to K runs on row 31 up to column 39 and the one to J down to column 33; stepped
  // from the corners they would keep row 30 one pixel longer.
  const Lines stems = {{30, 30, 21, 21}, {42, 30, 57, 15}, {36, 35, 36, 60}};
  auto s = kvetest::uniformRaster(90, 90, 255);
  drawLines(s, {{30, 30, 42, 30},
                {30, 30, 30, 31},
                {30, 31, 35, 34},
                {42, 30, 42, 31},
                {42, 31, 37, 34},
                {35, 34, 36, 35},
                {37, 34, 36, 35}});
  drawLines(s, stems);
  repair(s);
  auto expected = kvetest::uniformRaster(90, 90, 255);
  drawLines(expected, stems);
  for (int x = 33; x <= 39; ++x) expected.row(31)[x] = 0;
  for (const int x : {30, 31, 32, 40, 41, 42}) expected.row(30)[x] = 0;
  for (int y = 31; y <= 35; ++y) expected.row(y)[36] = 0;
  EXPECT_EQ(artOf(s.cview()), artOf(expected.cview()));
}

TEST(RepairJunctions, RemovesABridgeOnlyBetweenTwoYShapedForks) {
  // The 14-point link of RemovesABridgeBetweenTwoForksOnlyBelow15Points, with the first fork's
  // upper branch turned to leave left and run down-left: that fork's directions (159, 90, 40)
  // have their widest difference at 119, so it is not Y-shaped, and neither junction removes
  // the link, whichever end it is seen from.
  auto s = twoForks(13);
  for (int y = 5; y < 40; ++y) s.row(y)[30] = 255;
  drawLines(s, {{30, 40, 27, 40}, {27, 40, 12, 55}});
  kve::JunctionTrace t;
  kve::traceJunctionBranches(s.view(), 30, 40, t, true);
  ASSERT_EQ(kve::classifyJunction(t), -1);
  kve::traceJunctionBranches(s.view(), 43, 45, t, true);
  ASSERT_EQ(kve::classifyJunction(t), 2);
  const Art before = artOf(s.cview());
  repair(s);
  EXPECT_EQ(artOf(s.cview()), before);
}

TEST(RepairJunctions, CutsAShortLinkBetweenTwoNarrowForks) {
  // J (40, 30) with two arms up, a vertical link down to X (40, 30 + points - 1) with two arms
  // down. Narrow arms leave diagonally and run straight on (directions 8 degrees apart);
  // wide ones are single lines to the given ends, 60 or 61 degrees apart. X is flagged
  // outside, so only J's repair runs: J's arms are its own other branches, X's arms the far
  // trace's branches other than the one back along the link.
  struct CutCase {
    const char* name;
    int points;
    Lines jArms, xArms;  // offsets from J and from X
    bool cut;
  };
  const Lines narrowUp = {{0, 0, -1, -1}, {-1, -1, -1, -14}, {0, 0, 1, -1}, {1, -1, 1, -14}};
  const Lines narrowDown = {{0, 0, -1, 1}, {-1, 1, -1, 14}, {0, 0, 1, 1}, {1, 1, 1, 14}};
  const CutCase cases[] = {
      {"5 points", 5, narrowUp, narrowDown, true},
      {"3 points", 3, narrowUp, narrowDown, true},
      {"6 points", 6, narrowUp, narrowDown, false},
      {"J's arms 60 apart", 5, {{0, 0, -8, -14}, {0, 0, 8, -14}}, narrowDown, true},
      {"J's arms 61 apart", 5, {{0, 0, -8, -14}, {0, 0, 6, -10}}, narrowDown, false},
      {"X's arms 60 apart", 5, narrowUp, {{0, 0, -8, 14}, {0, 0, 8, 14}}, true},
      {"X's arms 61 apart", 5, narrowUp, {{0, 0, -8, 14}, {0, 0, 6, 10}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int xy = 30 + c.points - 1;
    auto s = kvetest::uniformRaster(80, 80, 255);
    drawLines(s, {{40, 30, 40, xy}});
    for (const auto& k : c.jArms) drawLines(s, {{40 + k[0], 30 + k[1], 40 + k[2], 30 + k[3]}});
    for (const auto& k : c.xArms) drawLines(s, {{40 + k[0], xy + k[1], 40 + k[2], xy + k[3]}});
    auto expected = kvetest::cloneRaster(s.cview());
    if (c.cut)
      for (int y = 31; y < xy; ++y) expected.row(y)[40] = 255;  // J and X stay
    auto field = clearField(s);
    field.row(xy)[40] |= kve::kOutsideFlag;
    kve::repairJunctions(s.view(), field.cview(), 10, 15, kvetest::bestLevel());
    EXPECT_EQ(artOf(s.cview()), artOf(expected.cview()));
  }
}

TEST(RepairJunctions, GoesOnWithTheNextLinkAfterACut) {
  // J (40, 40) has a 3-point link right to the fork Y (42, 40), one down to the fork X
  // (40, 42), both forks with narrow arms, and a free branch that leaves up and comes round
  // to end down-right of J (direction 137, within 61 degrees of both links' 180 and 90).
  // Both links are cut, one after the other, at J.
  auto s = kvetest::uniformRaster(80, 80, 255);
  drawLines(s, {{40, 40, 40, 37}, {40, 37, 52, 37}, {52, 37, 52, 55}});
  drawLines(
      s,
      {{40, 40, 42, 40}, {42, 40, 43, 39}, {43, 39, 48, 39}, {42, 40, 43, 41}, {43, 41, 48, 41}});
  drawLines(
      s,
      {{40, 40, 40, 42}, {40, 42, 41, 43}, {41, 43, 41, 55}, {40, 42, 39, 43}, {39, 43, 39, 55}});
  auto expected = kvetest::cloneRaster(s.cview());
  expected.row(40)[41] = 255;
  expected.row(41)[40] = 255;
  repair(s);
  EXPECT_EQ(artOf(s.cview()), artOf(expected.cview()));
}

TEST(RepairJunctions, StopsAfterRemovingABridge) {
  // J (40, 40), Y-shaped (directions 180, 131, 0): a long ridge right, links down-right to the
  // Y-shaped fork X (46, 47) with 8 points and left to Z (38, 40) with 3; Z has narrow arms
  // and is flagged outside. The first link is removed as a bridge and J stops there: the
  // second, which a short-link cut would take, stays.
  auto s = kvetest::uniformRaster(80, 80, 255);
  drawLines(s, {{40, 40, 75, 40}, {40, 40, 40, 41}, {40, 41, 46, 47}});
  drawLines(s, {{46, 47, 60, 61}, {46, 47, 29, 57}});
  drawLines(
      s,
      {{40, 40, 38, 40}, {38, 40, 37, 39}, {37, 39, 32, 39}, {38, 40, 37, 41}, {37, 41, 32, 41}});
  auto expected = kvetest::cloneRaster(s.cview());
  for (int i = 0; i < 6; ++i) expected.row(41 + i)[40 + i] = 255;  // J and X stay
  auto field = clearField(s);
  field.row(40)[38] |= kve::kOutsideFlag;
  kve::repairJunctions(s.view(), field.cview(), 10, 15, kvetest::bestLevel());
  EXPECT_EQ(artOf(s.cview()), artOf(expected.cview()));
}

TEST(RepairJunctions, EmptyBranchesMatchNoPointAndPointAt270) {
  // Junction J (30, 30) has its N, E and S neighbours on one path: branch 0 runs N, E, S and
  // on down to the fork X (30, 33), where it meets after 7 points; branches 1 and 2 record
  // nothing. At J the far trace from X ends one branch on J itself; an empty branch has no
  // last point, so no triangle collapses and J's repair changes nothing. At X the link to J
  // has 4 points, X's steep arms are 12 degrees apart and the far trace from J has its two
  // empty branches both at 270: the short link is cut, keeping X and J.
  auto s = kvetest::uniformRaster(80, 90, 255);
  for (const auto& [x, y] :
       std::vector<std::pair<int, int>>{{30, 29}, {30, 30}, {31, 30}, {30, 31}, {30, 32}, {30, 33}})
    s.row(y)[x] = 0;
  kvetest::drawPolyline(s.view(), {{29, 34}, {29, 60}, {20, 69}});
  kvetest::drawPolyline(s.view(), {{31, 34}, {31, 60}, {40, 69}});
  kve::JunctionTrace t;
  kve::traceJunctionBranches(s.view(), 30, 30, t, true);
  ASSERT_EQ(t.branches[0].count, 7);
  ASSERT_EQ(t.branches[0].status, kve::BranchStatus::kMet);
  ASSERT_EQ(t.branches[1].count, 0);
  ASSERT_EQ(t.branches[2].count, 0);
  auto expected = kvetest::cloneRaster(s.cview());
  expected.row(31)[30] = 255;
  expected.row(32)[30] = 255;
  repair(s);
  EXPECT_EQ(artOf(s.cview()), artOf(expected.cview()));
}

TEST(RepairJunctions, EmptyBranchCountsAsShort) {
  // J (30, 21) on a vertical ridge with a one-pixel spur E. Branch 0 runs up to K (30, 16),
  // 6 points; branch 1 takes E, then S and runs down to L (30, 30), 12 points; branch 2 finds
  // every neighbour white and records nothing. K and L are also joined by a long side, so the
  // far trace from K ends on L: with the empty branch counted as short (2 short branches) the
  // figure collapses at the centroid (30, 22) into one straight ridge. K lies above row 21 and
  // is not itself repaired.
  auto s = kvetest::uniformRaster(80, 80, 255);
  kvetest::drawPolyline(s.view(), {{30, 8}, {30, 45}});
  s.row(21)[31] = 0;
  kvetest::drawPolyline(s.view(), {{30, 16}, {36, 16}, {36, 29}, {35, 30}, {30, 30}});
  kve::JunctionTrace t;
  kve::traceJunctionBranches(s.view(), 30, 21, t, true);
  ASSERT_EQ(t.branches[0].count, 6);
  ASSERT_EQ(t.branches[1].count, 12);
  ASSERT_EQ(t.branches[2].count, 0);
  repair(s);
  auto expected = kvetest::uniformRaster(80, 80, 255);
  kvetest::drawPolyline(expected.view(), {{30, 8}, {30, 45}});
  EXPECT_EQ(artOf(s.cview()), artOf(expected.cview()));
}

// ---------------------------------------------------------------------------------------------
// Hostile skeletons: nothing is read or written outside the raster (rows are separate
// allocations), and traces with restore leave the skeleton as they found it.

TEST(SkeletonRepair, StaysInsideOnAnySkeleton) {
  std::vector<kve::GrayImage> inputs;
  for (int size = 1; size <= 8; ++size) {
    inputs.push_back(kvetest::uniformRaster(size, size, 0));
    inputs.push_back(kvetest::uniformRaster(size + 3, size, 0));
  }
  inputs.push_back(kvetest::uniformRaster(50, 50, 0));
  for (unsigned seed = 1; seed <= 6; ++seed) {
    for (const int size : {3, 7, 30, 64}) {
      auto s = kvetest::randomRaster(size, size + static_cast<int>(seed % 3), seed);
      const int threshold = 60 + static_cast<int>(seed) * 25;  // sparse to dense
      for (int y = 0; y < s.allocHeight; ++y)
        for (int x = 0; x < s.allocWidth; ++x) s.row(y)[x] = s.row(y)[x] < threshold ? 0 : 255;
      inputs.push_back(std::move(s));
    }
  }
  auto frame = kvetest::uniformRaster(45, 45, 255);  // ridges along every border
  kvetest::drawPolyline(frame.view(), {{0, 0}, {44, 0}, {44, 44}, {0, 44}, {0, 0}});
  kvetest::drawPolyline(frame.view(), {{0, 22}, {44, 22}});
  kvetest::drawPolyline(frame.view(), {{22, 0}, {22, 44}});
  inputs.push_back(std::move(frame));
  inputs.push_back(kvetest::syntheticSkeleton(120, 140, 3));

  for (const auto& input : inputs) {
    SCOPED_TRACE(testing::Message() << input.allocWidth << " x " << input.allocHeight);
    const int w = input.allocWidth, h = input.allocHeight;
    auto fieldImage = kvetest::uniformRaster(w, h, 20);
    kvetest::TightRaster field(fieldImage.cview());

    kvetest::TightRaster bridged(input.cview());
    kve::bridgeRidgeGaps(bridged.view(), field.cview(), 15, kvetest::bestLevel());
    kvetest::TightRaster repaired(bridged.cview());
    kve::repairJunctions(repaired.view(), field.cview(), 10, 15, kvetest::bestLevel());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_TRUE(repaired.cview().row(y)[x] == 0 || repaired.cview().row(y)[x] == 255);
      }

    // Traces and single-junction repairs from every position, border ones included.
    kvetest::TightRaster s(input.cview());
    const auto unchanged = [&] {
      for (int y = 0; y < h; ++y)
        if (!std::equal(input.row(y), input.row(y) + w, s.cview().row(y))) return false;
      return true;
    };
    kve::JunctionTrace t;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (s.cview().row(y)[x] != 0) continue;
        kve::traceJunctionBranches(s.view(), x, y, t, true);
        ASSERT_TRUE(unchanged()) << "trace from (" << x << ", " << y << ")";
      }
    }
    if (w <= 30) {
      kvetest::TightRaster cleared(input.cview());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          kvetest::TightRaster one(input.cview());
          kve::repairJunction(one.view(), x, y, 10, 15);
          kve::traceJunctionBranches(cleared.view(), x, y, t, false);
        }
    }
  }
}

TEST(TraceJunctionBranches, WithoutRestoreWhitensExactlyTheRecordedPoints) {
  auto input = kvetest::syntheticSkeleton(320, 320, 2);
  int junctions = 0;
  for (int y = 2; y < 318; ++y) {
    for (int x = 2; x < 318; ++x) {
      if (input.row(y)[x] != 0 || kve::crossingNumber(input.cview(), y, x) != 3) continue;
      ++junctions;
      auto s = kvetest::cloneRaster(input.cview());
      kve::JunctionTrace t;
      kve::traceJunctionBranches(s.view(), x, y, t, false);
      auto expected = kvetest::cloneRaster(input.cview());
      for (const auto& b : t.branches)
        for (int i = 0; i < b.count; ++i) expected.row(b.points[i].y)[b.points[i].x] = 255;
      ASSERT_EQ(artOf(s.cview()), artOf(expected.cview())) << "junction (" << x << ", " << y << ")";
    }
  }
  EXPECT_GT(junctions, 10);
}

TEST(RepairJunctions, MatchesAPixelByPixelScan) {
  // The scan skips to the next ridge pixel of the row as it is after each repair, which may
  // have changed the rest of the row; a plain scan tests every pixel in turn.
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const int w = 320 + static_cast<int>(seed) * 7, h = 300;
    const auto input = seed % 2 == 0 ? kvetest::syntheticSkeleton(w, h, seed)
                                     : kvetest::strokeSkeleton(w, h, seed);
    const auto field =
        seed <= 2 ? kvetest::maskedDirectionField(w, h, seed) : kvetest::uniformRaster(w, h, 30);
    auto expected = kvetest::cloneRaster(input.cview());
    int junctions = 0;
    for (int r = 21; r <= h - 22; ++r)
      for (int c = 21; c <= w - 22; ++c) {
        if (expected.row(r)[c] != 0 || (field.row(r)[c] & kve::kOutsideFlag) != 0) continue;
        if (kve::crossingNumber(expected.cview(), r, c) != 3) continue;
        ++junctions;
        kve::repairJunction(expected.view(), c, r, 10, 15);
      }
    auto s = kvetest::cloneRaster(input.cview());
    kve::repairJunctions(s.view(), field.cview(), 10, 15, kvetest::bestLevel());
    EXPECT_GT(junctions, 5);
    ASSERT_EQ(artOf(s.cview()), artOf(expected.cview()));
  }
}
