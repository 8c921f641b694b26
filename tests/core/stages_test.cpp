#include "core/stages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The keys name files and benchmarks: each stage has its own, and numbers run in order.
TEST(Stages, EveryStageHasItsOwnKeyInOrder) {
  std::set<std::string> keys;
  for (int n = 0; n < kve::kStageCount; ++n) {
    const kve::Stage stage = kve::stageOfNumber(n);
    EXPECT_EQ(kve::stageNumber(stage), n);
    const std::string key(kve::stageKey(stage));
    EXPECT_FALSE(key.empty()) << n;
    EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << key;
    EXPECT_TRUE(keys.insert(key).second) << key;
  }
  EXPECT_EQ(kve::stageKey(kve::Stage::Orientation), "orientation");
  EXPECT_EQ(kve::stageNumber(kve::Stage::Skeleton), 17);
}

}  // namespace
