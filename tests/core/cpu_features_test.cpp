#include "core/cpu_features.h"

#include <gtest/gtest.h>

namespace kve {
namespace {

// The library asks cpuid itself; the compiler's own check (fine in a test) must agree.
TEST(CpuFeatures, Avx2AgreesWithTheCompilersCheck) {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  EXPECT_EQ(cpuHasAvx2(), avx2);
  EXPECT_EQ(detectSimdLevel() == SimdLevel::Avx2, KVE_HAS_AVX2_TARGET && avx2);
#else
  EXPECT_FALSE(cpuHasAvx2());
  EXPECT_NE(detectSimdLevel(), SimdLevel::Avx2);
#endif
}

TEST(CpuFeatures, AvailableLevelsRunFromScalarToTheDetectedOne) {
  const std::vector<SimdLevel> levels = availableSimdLevels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), SimdLevel::Scalar);
  EXPECT_EQ(levels.back(), detectSimdLevel());
  for (size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(static_cast<size_t>(levels[i]), i);
  EXPECT_STREQ(simdLevelName(SimdLevel::Avx2), "avx2");
}

}  // namespace
}  // namespace kve
