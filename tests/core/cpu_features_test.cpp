#include "core/cpu_features.h"

#include <gtest/gtest.h>

namespace kve {
namespace {

// The library asks cpuid itself; the compiler's own check (fine in a test) must agree.
TEST(CpuFeatures, Avx2AgreesWithTheCompilersCheck) {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  EXPECT_EQ(cpuHasAvx2(), __builtin_cpu_supports("avx2") != 0);
#else
  EXPECT_FALSE(cpuHasAvx2());
#endif
}

}  // namespace
}  // namespace kve
