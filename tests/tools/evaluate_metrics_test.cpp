// Error rates on small score sets worked out by hand.
#include "evaluate_metrics.h"

#include <gtest/gtest.h>

namespace kvetool {
namespace {

// A score equal to the threshold is accepted. At 5 the impostor 5 matches, so FMR is 1 of 2, and
// both genuine 5s pass. At 6 those two are rejected, so FNMR is 2 of 3.
TEST(EvaluateMetrics, TiesCountAsMatches) {
  const ScoreSets s({5, 5, 7}, {3, 5});
  const OperatingPoint at5 = s.at(5);
  EXPECT_EQ(at5.falseMatches, 1u);
  EXPECT_EQ(at5.falseNonMatches, 0u);
  EXPECT_DOUBLE_EQ(at5.fmr, 0.5);
  const OperatingPoint at6 = s.at(6);
  EXPECT_EQ(at6.falseMatches, 0u);
  EXPECT_EQ(at6.falseNonMatches, 2u);
  EXPECT_DOUBLE_EQ(at6.fnmr, 2.0 / 3);
  // Error counts change only just above a score, so the list is the lowest score, 3, then one past
  // each distinct score: 3+1, 5+1, 7+1. The repeated 5 adds a single entry.
  EXPECT_EQ(s.candidateThresholds(), (std::vector<int>{3, 4, 6, 8}));
}

TEST(EvaluateMetrics, EqualErrorRate) {
  struct Case {
    std::vector<int> genuine, impostor;
    double eer;
    int low, high;
  };
  const Case cases[] = {
      {{10, 20, 30}, {0, 1, 2}, 0.0, 3, 3},       // separated: FMR = FNMR = 0 at the gap
      {{1, 3}, {0, 2}, 0.5, 2, 2},                // FMR = FNMR = 1/2 at threshold 2 exactly
      {{1, 2, 3, 4}, {0, 1, 2, 3}, 0.375, 2, 3},  // (1/2, 1/4) to (1/4, 1/2): crossing halfway
      {{0}, {0}, 0.5, 0, 1},                      // (1, 0) to (0, 1)
      {{3, 3, 3}, {0, 9}, 0.5, 1, 4},             // (1/2, 0) to (1/2, 1) crosses at 1/2
  };
  for (const Case& c : cases) {
    const Metrics m = ScoreSets(c.genuine, c.impostor).metrics();
    ASSERT_TRUE(m.valid);
    // Where no candidate threshold gives equal rates, the expected value lies on the straight
    // lines between the two neighbours, eerLow and eerHigh.
    EXPECT_DOUBLE_EQ(m.eer, c.eer) << c.low;
    EXPECT_EQ(m.eerLow, c.low);
    EXPECT_EQ(m.eerHigh, c.high);
  }
}

TEST(EvaluateMetrics, FnmrAtFmrTargets) {
  std::vector<int> impostor;
  for (int i = 0; i < 1000; ++i) impostor.push_back(i);
  // Impostors are 0 to 999. At 990 only the genuine 500 is rejected, 1 of 4. At 999 one impostor
  // is left, exactly 0.1 %, and 995 is rejected too. At 1000 no impostor is left, and the genuine
  // 1000 still passes as a tie.
  const Metrics m = ScoreSets({500, 995, 1000, 1500}, impostor).metrics();
  EXPECT_EQ(m.genuine, 4u);
  EXPECT_EQ(m.impostor, 1000u);
  // 10 of 1000 impostors at or above 990: FMR 1 % exactly is allowed.
  EXPECT_EQ(m.atFmr100.threshold, 990);
  EXPECT_EQ(m.atFmr100.falseMatches, 10u);
  EXPECT_DOUBLE_EQ(m.atFmr100.fnmr, 0.25);
  EXPECT_EQ(m.atFmr1000.threshold, 999);
  EXPECT_DOUBLE_EQ(m.atFmr1000.fnmr, 0.5);
  EXPECT_EQ(m.atFmrZero.threshold, 1000);
  EXPECT_EQ(m.atFmrZero.falseMatches, 0u);
  EXPECT_DOUBLE_EQ(m.atFmrZero.fnmr, 0.5);
}

TEST(EvaluateMetrics, MissingScoresLeaveRatesUndefined) {
  // Each rate divides by the size of its own set, so one empty side is enough to make the metrics
  // invalid.
  EXPECT_FALSE(ScoreSets({}, {1, 2}).metrics().valid);
  EXPECT_FALSE(ScoreSets({1, 2}, {}).metrics().valid);
  EXPECT_TRUE(ScoreSets({}, {}).candidateThresholds().empty());
}

}  // namespace
}  // namespace kvetool
