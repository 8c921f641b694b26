#include "core/cpu_features.h"

#include <gtest/gtest.h>

namespace kve {
namespace {

// The library asks cpuid itself; the compiler's own check (fine in a test) must agree.
TEST(CpuFeatures, LevelsAgreeWithTheCompilersCheck) {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                      __builtin_cpu_supports("avx512vbmi2");
  EXPECT_EQ(cpuHasAvx2(), avx2);
  EXPECT_EQ(cpuHasAvx512(), avx512);
  const SimdLevel expected = KVE_HAS_AVX512_TARGET && avx512 ? SimdLevel::Avx512
                             : KVE_HAS_AVX2_TARGET && avx2   ? SimdLevel::Avx2
                                                             : SimdLevel::Sse2;
  EXPECT_EQ(detectSimdLevel(), expected);
#else
  EXPECT_FALSE(cpuHasAvx2());
  EXPECT_FALSE(cpuHasAvx512());
  EXPECT_FALSE(atLeast(detectSimdLevel(), SimdLevel::Avx2));
#endif
}

TEST(CpuFeatures, AvailableLevelsRunFromScalarToTheDetectedOne) {
  const std::vector<SimdLevel> levels = availableSimdLevels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), SimdLevel::Scalar);
  EXPECT_EQ(levels.back(), detectSimdLevel());
  for (size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(static_cast<size_t>(levels[i]), i);
  EXPECT_STREQ(simdLevelName(SimdLevel::Avx2), "avx2");
  EXPECT_STREQ(simdLevelName(SimdLevel::Avx512), "avx512");
}

}  // namespace
}  // namespace kve
