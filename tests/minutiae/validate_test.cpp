#include "minutiae/validate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "minutiae/detect.h"
#include "support/minutiae_reference.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/skeleton_fixtures.h"

namespace {

struct Candidate {
  int x, y, angle, type;
};

std::unique_ptr<kve::PipelineResult> resultWith(const std::vector<Candidate>& candidates) {
  auto result = std::make_unique<kve::PipelineResult>();
  auto& list = result->candidates;
  list.count = static_cast<int32_t>(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    list.x[i] = static_cast<int16_t>(candidates[i].x);
    list.y[i] = static_cast<int16_t>(candidates[i].y);
    list.angle[i] = static_cast<int16_t>(candidates[i].angle);
    list.type[i] = static_cast<uint8_t>(candidates[i].type);
  }
  return result;
}

// Angles after validation on a field without outside cells (unless one is given).
std::vector<int> validated(const std::vector<Candidate>& candidates,
                           const kve::GrayImage* field = nullptr) {
  auto inside = kvetest::uniformRaster(300, 300, 30);
  auto result = resultWith(candidates);
  kve::validateCandidates(field != nullptr ? field->cview() : inside.cview(), *result);
  std::vector<int> angles;
  for (int i = 0; i < result->candidates.count; ++i) angles.push_back(result->candidates.angle[i]);
  return angles;
}

}  // namespace

TEST(DistanceEstimate, OddFloorOfRootOverTheWholeRange) {
  // The row of dx is walked with an incremental root to keep the sweep fast.
  for (int dx = 0; dx <= 1024; ++dx) {
    int root = dx;
    for (int dy = 0; dy <= 1024; ++dy) {
      const int v = dx * dx + dy * dy;
      if (v > 1024 * 1024) {
        ASSERT_EQ(kve::distanceEstimate(dx, dy), kve::kNoDistanceEstimate) << dx << ", " << dy;
        continue;
      }
      while ((root + 1) * (root + 1) <= v) ++root;
      ASSERT_EQ(kve::distanceEstimate(dx, dy), 2 * (root / 2) + 1) << dx << ", " << dy;
    }
  }
  EXPECT_EQ(kve::distanceEstimate(-1024, 0), 1025);  // v = 1024^2: beyond the table's last square
  EXPECT_EQ(kve::distanceEstimate(-3, -4), 5);
  EXPECT_EQ(kve::distanceEstimate(1025, 0), kve::kNoDistanceEstimate);
  EXPECT_EQ(kve::distanceEstimate(0, -1025), kve::kNoDistanceEstimate);
  EXPECT_EQ(kve::distanceEstimate(INT32_MIN, 0), kve::kNoDistanceEstimate);
}

TEST(EstimateBelow, AgreesWithTheEstimate) {
  for (const int limit : {3, 6, 7, 15})
    for (int dx = -40; dx <= 40; ++dx)
      for (int dy = -40; dy <= 40; ++dy)
        ASSERT_EQ(kve::estimateBelow(dx, dy, limit), kve::distanceEstimate(dx, dy) < limit)
            << dx << ", " << dy << " below " << limit;
}

TEST(ValidateCandidates, CrowdingNeedsSixOthersCloserThanFourteen) {
  const std::vector<Candidate> five = {{100, 100, 10, 0}, {113, 100, 20, 0}, {87, 100, 30, 0},
                                       {100, 113, 40, 0}, {100, 87, 50, 0},  {109, 109, 60, 0}};
  EXPECT_EQ(validated(five)[0], 10);
  auto atFourteen = five;
  atFourteen.push_back({114, 100, 70, 0});  // v = 196 does not count
  EXPECT_EQ(validated(atFourteen)[0], 10);
  auto six = five;
  six.push_back({91, 91, -20, 1});  // already rejected, still counted
  EXPECT_EQ(validated(six)[0], -15);
}

TEST(ValidateCandidates, FacingPairs) {
  struct Case {
    const char* what;
    std::vector<Candidate> candidates;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"forks 5 apart, 30 / 183", {{50, 50, 30, 1}, {53, 54, 183, 1}}, {-45, -45}},
      {"forks 5 apart, 30 / 182", {{50, 50, 30, 1}, {53, 54, 182, 1}}, {30, 182}},
      {"forks 6 apart", {{50, 50, 0, 1}, {56, 50, 180, 1}}, {0, 180}},
      {"ending and fork 3 apart", {{50, 50, 90, 0}, {50, 53, 270, 1}}, {90, 270}},
      {"endings 1 apart", {{50, 50, 90, 0}, {51, 50, 270, 0}}, {-45, -45}},
      {"endings 2 apart", {{50, 50, 90, 0}, {52, 50, 270, 0}}, {90, 270}},
      {"wraps below zero", {{50, 50, 350, 1}, {52, 50, 175, 1}}, {-45, -45}},
      {"rejected partner", {{50, 50, 0, 1}, {52, 50, -20, 1}}, {0, -20}},
      // The first pair found takes both; the third candidate is left without a partner.
      {"greedy", {{50, 50, 0, 1}, {52, 50, 180, 1}, {51, 52, 180, 1}}, {-45, -45, 180}},
      // Candidate 1 pairs with 2 before candidate 2 is examined for itself.
      {"later partner", {{10, 10, 90, 1}, {50, 50, 0, 1}, {52, 50, 180, 1}}, {90, -45, -45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(validated(c.candidates), c.expected);
  }
}

TEST(ValidateCandidates, OutsideProximityReachesTenPixels) {
  auto field = kvetest::uniformRaster(60, 40, 30);
  field.row(20)[40] = 0x80 | 30;
  // 10 pixels left, right, below and above the flagged cell, then 11.
  EXPECT_EQ(validated({{30, 20, 5, 0},
                       {50, 20, 5, 0},
                       {40, 30, 5, 1},
                       {40, 10, 5, 1},
                       {29, 20, 5, 0},
                       {51, 20, 5, 0},
                       {40, 31, 5, 1},
                       {40, 9, 5, 1}},
                      &field),
            (std::vector<int>{-25, -25, -25, -25, 5, 5, 5, 5}));

  // Outside cells only in the last row and the last column are never seen.
  auto edges = kvetest::uniformRaster(60, 40, 30);
  for (int x = 0; x < 60; ++x) edges.row(39)[x] = 0x80;
  for (int y = 0; y < 40; ++y) edges.row(y)[59] = 0x80;
  EXPECT_EQ(validated({{55, 35, 5, 0}, {58, 38, 5, 0}}, &edges), (std::vector<int>{5, 5}));
  edges.row(38)[58] = 0x80;
  EXPECT_EQ(validated({{55, 35, 5, 0}, {57, 37, -15, 0}}, &edges), (std::vector<int>{-25, -15}));
}

TEST(ValidateCandidates, CrowdingComesBeforeFacingPairs) {
  // Fork 0 is crowded by six candidates 12 pixels to its left, all 14 or more from fork 1.
  // Once fork 0 carries -15, fork 1 has no partner and keeps its direction.
  std::vector<Candidate> candidates = {{50, 50, 0, 1}, {52, 50, 180, 1}};
  for (int y = 44; y <= 54; y += 2) candidates.push_back({38, y, -20, 0});
  const auto angles = validated(candidates);
  EXPECT_EQ(angles[0], -15);
  EXPECT_EQ(angles[1], 180);
}

TEST(ValidateCandidates, MatchesPlainRulesOnDetectedAndDenseLists) {
  // Candidates detected on print-like skeletons with a masked field, then dense random lists
  // on distinct pixels (sorted by row, a few already rejected) where every rule has work.
  std::vector<std::pair<kvetest::NaiveCandidates, kve::GrayImage>> cases;
  std::vector<kve::GrayImage> skeletons;
  skeletons.push_back(kvetest::syntheticSkeleton(400, 420, 4));
  skeletons.push_back(kvetest::strokeSkeleton(200, 180, 12));
  for (auto& skeleton : skeletons) {
    auto field = kvetest::maskedDirectionField(skeleton.allocWidth, skeleton.allocHeight, 21);
    auto result = std::make_unique<kve::PipelineResult>();
    kve::detectMinutiae(skeleton.view(), field.cview(), *result, 20, 20, 10, 10,
                        kvetest::bestLevel());
    cases.emplace_back(kvetest::candidatesOf(result->candidates), std::move(field));
  }
  std::mt19937 rng(31);
  for (int round = 0; round < 40; ++round) {
    const int area = 20 + round * 3, n = 30 + round * 5;
    std::vector<bool> taken(static_cast<size_t>(area * area), false);
    kvetest::NaiveCandidates m;
    while (static_cast<int>(m.size()) < n) {
      const int x = static_cast<int>(rng() % area), y = static_cast<int>(rng() % area);
      if (taken[static_cast<size_t>(y * area + x)]) continue;
      taken[static_cast<size_t>(y * area + x)] = true;
      const int angle = rng() % 8 == 0 ? -20 : static_cast<int>(rng() % 360);
      m.push_back({x + 30, y + 30, angle, static_cast<int>(rng() % 2), 0});
    }
    std::sort(m.begin(), m.end(),
              [](const auto& a, const auto& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    auto field = kvetest::uniformRaster(200, 200, 40);
    for (int k = 0; k < 3; ++k) field.row(static_cast<int>(rng() % 200))[rng() % 200] = 0x80 | 40;
    cases.emplace_back(std::move(m), std::move(field));
  }
  int rejected[3] = {0, 0, 0};
  for (auto& [candidates, field] : cases) {
    auto result = std::make_unique<kve::PipelineResult>();
    kvetest::setCandidates(result->candidates, candidates);
    kve::validateCandidates(field.cview(), *result);
    kvetest::naiveValidation(candidates, kvetest::rowsOf(field.cview()));
    ASSERT_EQ(kvetest::candidatesOf(result->candidates), candidates);
    for (const auto& m : candidates)
      rejected[0] += m.angle == -15, rejected[1] += m.angle == -45, rejected[2] += m.angle == -25;
  }
  EXPECT_GT(rejected[0], 50);
  EXPECT_GT(rejected[1], 10);
  EXPECT_GT(rejected[2], 5);
}
