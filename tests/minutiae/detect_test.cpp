#include "minutiae/detect.h"

#include <gtest/gtest.h>

#include "minutiae/skeleton.h"
#include "support/minutiae_reference.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/skeleton_fixtures.h"

namespace {

using kvetest::artOf;
using kvetest::blankSkeleton;
using kvetest::drawPolyline;
using Points = std::vector<std::pair<int, int>>;

struct Found {
  int x, y, angle, type, quality;
  bool operator==(const Found& o) const {
    return x == o.x && y == o.y && angle == o.angle && type == o.type && quality == o.quality;
  }
};
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.x << ", " << f.y << ", " << f.angle << ", " << f.type << ", " << f.quality
            << "}";
}

// Runs the detection with the pipeline's arguments; checks that the skeleton is unchanged.
std::vector<Found> detect(kve::GrayImage& skeleton, kve::ConstGrayView field) {
  const auto before = artOf(skeleton.cview());
  auto result = std::make_unique<kve::PipelineResult>();
  result->candidates.count = 77;
  kve::detectMinutiae(skeleton.view(), field, *result, 20, 20, 10, 10, kvetest::bestLevel());
  EXPECT_EQ(artOf(skeleton.cview()), before);
  std::vector<Found> found;
  const auto& c = result->candidates;
  for (int i = 0; i < c.count; ++i)
    found.push_back({c.x[i], c.y[i], c.angle[i], c.type[i], c.quality[i]});
  return found;
}

std::vector<Found> detect(kve::GrayImage& skeleton) {
  auto field = kvetest::uniformRaster(skeleton.allocWidth, skeleton.allocHeight, 40);
  return detect(skeleton, field.cview());
}

// A Y-shaped fork at (25, 25): stem straight down, arms up-left and up-right; `armLength`
// pixels on the up-right arm, 22 on the other two.
kve::GrayImage yFork(int armLength) {
  auto s = blankSkeleton(51, 51);
  drawPolyline(s.view(), {{25, 47}, {25, 25}, {3, 3}});
  drawPolyline(s.view(), {{25, 25}, {25 + armLength, 25 - armLength}});
  return s;
}

}  // namespace

TEST(DetectMinutiae, StraightLineGivesTwoOutwardEndings) {
  auto s = blankSkeleton(40, 5);
  drawPolyline(s.view(), {{4, 2}, {33, 2}});  // 30 pixels
  EXPECT_EQ(detect(s), (std::vector<Found>{{4, 2, 180, 0, 0}, {33, 2, 0, 0, 0}}));

  auto shorter = blankSkeleton(40, 5);
  drawPolyline(shorter.view(), {{4, 2}, {18, 2}});  // 15 pixels
  EXPECT_EQ(detect(shorter), (std::vector<Found>{{4, 2, -20, 0, 0}, {18, 2, -20, 0, 0}}));
}

TEST(TraceEndingDirection, NeedsOneMorePixelThanSteps) {
  for (const int length : {20, 21}) {
    auto s = blankSkeleton(30, 5);
    drawPolyline(s.view(), {{2, 2}, {2 + length - 1, 2}});
    EXPECT_EQ(kve::traceEndingDirection(s.view(), 2, 2, 20, 20), length == 21 ? 180 : -20);
  }
}

TEST(TraceEndingDirection, StopsOnReachingTheOutermostRowOrColumn) {
  // The line runs into the last row (column) and on along it; the trace counts the step onto
  // it and stops there: 7 steps, measured from that pixel.
  struct Case {
    int width, height;
    Points line;
    int r, c, angle;
  };
  const Case cases[] = {{30, 10, {{3, 2}, {3, 9}, {25, 9}}, 2, 3, 90},
                        {10, 30, {{2, 3}, {9, 3}, {9, 25}}, 3, 2, 180}};
  for (const auto& k : cases) {
    auto s = blankSkeleton(k.width, k.height);
    drawPolyline(s.view(), k.line);
    EXPECT_EQ(kve::traceEndingDirection(s.view(), k.r, k.c, 20, 7), k.angle);
    EXPECT_EQ(kve::traceEndingDirection(s.view(), k.r, k.c, 20, 8), -20);
  }
}

TEST(DetectMinutiae, YForkPointsAlongItsStem) {
  auto s = yFork(22);
  // Arm tips (up-left, up-right), the fork, the stem's end.
  // clang-format off
  EXPECT_EQ(detect(s), (std::vector<Found>{{3, 3, 135, 0, 0},
                                           {47, 3, 45, 0, 0},
                                           {25, 25, 270, 1, 0},
                                           {25, 47, 270, 0, 0}}));
}
// clang-format on

TEST(TraceBifurcationDirection, ShortBranchOrBadGeometryIsRejected) {
  auto shortArm = yFork(6);
  EXPECT_EQ(kve::traceBifurcationDirection(shortArm.view(), 25, 25, 20, 10), -666);
  auto tenSteps = yFork(10);
  EXPECT_EQ(kve::traceBifurcationDirection(tenSteps.view(), 25, 25, 20, 10), 270);

  // T: a horizontal line with a branch straight down. Branches in tracing order E (180),
  // S (90), W (0); the closest pair is (0, 90).
  auto t = blankSkeleton(51, 51);
  drawPolyline(t.view(), {{3, 25}, {47, 25}});
  drawPolyline(t.view(), {{25, 25}, {25, 47}});
  EXPECT_EQ(kve::traceBifurcationDirection(t.view(), 25, 25, 20, 10), 45);
}

TEST(TraceBifurcationDirection, MeanOfPairAcrossZeroWrapsTo0) {
  // A fork opening to the left: stem east (180, traced first), arms down-left (45) and
  // up-left (315). The arms are the closest pair; 315 + (360 - 270) / 2 = 360 becomes 0.
  auto s = blankSkeleton(51, 51);
  drawPolyline(s.view(), {{47, 25}, {25, 25}, {3, 3}});
  drawPolyline(s.view(), {{25, 25}, {3, 47}});
  EXPECT_EQ(kve::traceBifurcationDirection(s.view(), 25, 25, 20, 10), 0);
}

TEST(TraceBifurcationDirection, HidesJunctionNeighboursForTheSecondStep) {
  // Branch 0 leaves north and turns up-left. From its first pixel the ridge step would try
  // the junction's E neighbour (its SE) before its NW, but E is hidden for that step.
  // Branches: 314 (up-left, seen from its end), 180 (east), 90 (south); closest pair 90 / 180.
  auto s = blankSkeleton(51, 51);
  drawPolyline(s.view(), {{25, 47}, {25, 24}, {3, 2}});
  drawPolyline(s.view(), {{25, 25}, {47, 25}});
  ASSERT_EQ(kve::crossingNumber(s.cview(), 25, 25), 3);
  EXPECT_EQ(kve::traceBifurcationDirection(s.view(), 25, 25, 20, 10), 135);
}

TEST(TraceBifurcationDirection, GivesHiddenNeighboursBackWhenBranchStopsEarly) {
  // With one step per branch no branch reaches its second step.
  auto s = yFork(22);
  const auto before = artOf(s.cview());
  for (const int maxSteps : {0, 1, 2}) {
    kve::traceBifurcationDirection(s.view(), 25, 25, maxSteps, 0);
    EXPECT_EQ(artOf(s.cview()), before) << maxSteps;
  }
}

TEST(Traces, LeaveAnySkeletonAsFoundAndStayInside) {
  std::vector<kve::GrayImage> skeletons;
  skeletons.push_back(kvetest::uniformRaster(7, 6, 0));  // all ridge
  // clang-format off
  skeletons.push_back(kvetest::twoLevelFromArt({
      "#.#.##",
      "##.#.#",
      ".###..",
      "#.#.##",
      "##..#."}));  // ridges on the border, junction clusters
  // clang-format on
  skeletons.push_back(kvetest::randomRaster(9, 8, 7));  // not even two-level
  auto noise = kvetest::randomRaster(30, 30, 8);        // dense two-level noise: many junctions
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) noise.row(y)[x] = noise.row(y)[x] < 110 ? 0 : 255;
  skeletons.push_back(std::move(noise));
  for (int size = 1; size <= 3; ++size) skeletons.push_back(kvetest::uniformRaster(size, size, 0));
  for (auto& image : skeletons) {
    kvetest::TightRaster s(image.cview());
    const auto before = kvetest::rowsOf(s.cview());
    for (int r = 0; r < s.view().height; ++r)
      for (int c = 0; c < s.view().width; ++c) {
        kve::traceEndingDirection(s.view(), r, c, 20, 1);
        kve::traceBifurcationDirection(s.view(), r, c, 20, 1);
        ASSERT_EQ(kvetest::rowsOf(s.cview()), before) << r << ", " << c;
      }
    kvetest::TightRaster field(kvetest::uniformRaster(s.view().width, s.view().height, 40).cview());
    auto result = std::make_unique<kve::PipelineResult>();
    kve::detectMinutiae(s.view(), field.cview(), *result, 20, 20, 10, 10, kvetest::bestLevel());
    EXPECT_EQ(kvetest::rowsOf(s.cview()), before);
  }
}

TEST(DetectMinutiae, SkipsOuterTwoRowsAndColumnsAndOutsidePixels) {
  // The dashes' endings lie in rows 1, 2 and 6 at columns 1, 2, 9 and 10, outside the scan
  // (rows 2..5, columns 2..9) by row or by column; the bar's ends are inside unless flagged.
  // clang-format off
  auto s = kvetest::twoLevelFromArt({
      "............",
      ".#........#.",
      ".#........#.",
      "............",
      "...######...",
      "............",
      ".##......##.",
      "............"});
  // clang-format on
  auto field = kvetest::uniformRaster(12, 8, 40);
  auto found = detect(s, field.cview());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].x, 3);
  EXPECT_EQ(found[1].x, 8);
  field.row(4)[8] = 0x80 | 40;
  found = detect(s, field.cview());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].x, 3);
}

TEST(DetectMinutiae, RecordsTheFirstThousandInRasterOrder) {
  // Vertical two-pixel dashes: every pixel of them is an ending.
  auto s = blankSkeleton(100, 100);
  std::vector<std::pair<int, int>> endings;
  for (int y = 2; y + 1 <= 97; y += 3)
    for (int x = 2; x <= 97; x += 2) drawPolyline(s.view(), {{x, y}, {x, y + 1}});
  for (int y = 2; y <= 97; ++y)
    for (int x = 2; x <= 97; ++x)
      if (s.row(y)[x] == 0) endings.push_back({x, y});
  ASSERT_GT(endings.size(), 1000u);
  const auto found = detect(s);
  ASSERT_EQ(found.size(), 1000u);
  EXPECT_EQ(found.back().x, endings[999].first);
  EXPECT_EQ(found.back().y, endings[999].second);
  EXPECT_EQ(found.back().angle, -20);
}

TEST(OrientationSpread, MeanFoldedDeviationOfTheWindow) {
  // clang-format off
  auto field = kvetest::rasterFromRows({
      {0x80 | 10, 127, 115, 200},
      {70, 0, 30, 100},
      {0xff, 60, 5, 1}});
  // clang-format on
  // Centre (1, 1) code 0, radius 1: codes 10, 115 (folds to 5), 70 (50), 0, 30, 60 and 5;
  // the two cells without a direction are skipped, the outside flag ignored.
  EXPECT_EQ(kve::orientationSpread(field.cview(), 1, 1, 1),
            (10 + 5 + 50 + 0 + 30 + 60 + 5) * 255 / (7 * 60));
  EXPECT_EQ(kve::orientationSpread(field.cview(), 0, 1, 3), 0);  // centre has no direction
  EXPECT_EQ(kve::orientationSpread(field.cview(), 2, 3, 0), 0);  // only the centre
  // Centre (1, 0) code 70, window clipped to columns 0..1: 10 (60), 70, 0 (50), 60 (10).
  EXPECT_EQ(kve::orientationSpread(field.cview(), 1, 0, 1), (60 + 0 + 50 + 10) * 255 / (4 * 60));
}

TEST(DetectMinutiae, ThinnedPrintKeepsSkeletonAndRasterOrder) {
  auto s = kvetest::syntheticSkeleton(240, 240, 3);
  auto field = kvetest::randomRaster(240, 240, 9);  // direction codes, a few without one
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 240; ++x) field.row(y)[x] = static_cast<uint8_t>(field.row(y)[x] % 120);
  for (int y = 0; y < 240; y += 7) field.row(y)[y] = 127;
  const auto found = detect(s, field.cview());
  ASSERT_GT(found.size(), 20u);
  int endings = 0, forks = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    const Found& f = found[i];
    EXPECT_EQ(kve::crossingNumber(s.cview(), f.y, f.x), f.type == 0 ? 1 : 3);
    EXPECT_TRUE(f.angle == -20 || f.angle == -666 || (f.angle >= 0 && f.angle < 360));
    EXPECT_EQ(f.quality, kve::orientationSpread(field.cview(), f.y, f.x, 10));
    if (i > 0) {
      EXPECT_TRUE(f.y > found[i - 1].y || (f.y == found[i - 1].y && f.x > found[i - 1].x));
    }
    (f.type == 0 ? endings : forks) += f.angle >= 0 ? 1 : 0;
  }
  EXPECT_GT(endings, 0);
  EXPECT_GT(forks, 0);
}

TEST(DetectMinutiae, MatchesPlainScanOnPrintLikeSkeletons) {
  struct Input {
    kve::GrayImage skeleton;
    const char* what;
  };
  std::vector<Input> inputs;
  inputs.push_back({kvetest::syntheticSkeleton(400, 420, 4), "print"});
  inputs.push_back({kvetest::syntheticSkeleton(180, 150, 9), "second print"});
  inputs.push_back({kvetest::strokeSkeleton(200, 180, 12), "strokes"});
  for (auto& input : inputs) {
    SCOPED_TRACE(input.what);
    auto field =
        kvetest::maskedDirectionField(input.skeleton.allocWidth, input.skeleton.allocHeight, 21);
    const auto skeleton = kvetest::rowsOf(input.skeleton.cview());
    auto result = std::make_unique<kve::PipelineResult>();
    kve::detectMinutiae(input.skeleton.view(), field.cview(), *result, 20, 20, 10, 10,
                        kvetest::bestLevel());
    EXPECT_EQ(kvetest::rowsOf(input.skeleton.cview()), skeleton);
    const auto expected = kvetest::naiveDetection(skeleton, kvetest::rowsOf(field.cview()));
    EXPECT_GT(expected.size(), 10u);
    EXPECT_EQ(kvetest::candidatesOf(result->candidates), expected);
  }
}

TEST(Traces, MatchPlainTracesFromEveryRidgePixel) {
  // Short minimum lengths too, so that most traces give a direction and the pairing and mean
  // of the branch directions meet every kind of junction.
  std::vector<kve::GrayImage> skeletons;
  skeletons.push_back(kvetest::syntheticSkeleton(160, 170, 6));
  skeletons.push_back(kvetest::strokeSkeleton(120, 110, 13));
  int measured = 0;
  for (auto& image : skeletons) {
    auto s = kvetest::rowsOf(image.cview());
    for (int r = 1; r <= image.allocHeight - 2; ++r)
      for (int c = 1; c <= image.allocWidth - 2; ++c) {
        if (s[r][c] != 0) continue;
        for (const auto& steps : {std::pair<int, int>{20, 10}, {12, 3}, {3, 2}}) {
          ASSERT_EQ(kve::traceEndingDirection(image.view(), r, c, steps.first, steps.second),
                    kvetest::naiveEndingDirection(s, r, c, steps.first, steps.second))
              << r << ", " << c;
          const int fork =
              kve::traceBifurcationDirection(image.view(), r, c, steps.first, steps.second);
          ASSERT_EQ(fork, kvetest::naiveBifurcationDirection(s, r, c, steps.first, steps.second))
              << r << ", " << c;
          measured += fork >= 0 ? 1 : 0;
        }
      }
    EXPECT_EQ(kvetest::rowsOf(image.cview()), s);
  }
  EXPECT_GT(measured, 100);
}
