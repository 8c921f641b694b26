#include "core/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kve {

namespace {

// Leaf 7 of cpuid (ebx, ecx) where the processor has AVX and the system saves every register
// state in `xcr0Bits`; false otherwise.
bool leafSevenWithState(unsigned xcr0Bits, unsigned& ebx, unsigned& ecx) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, a, b, c, d);
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & xcr0Bits) != xcr0Bits) return false;
  __cpuid_count(7, 0, a, b, c, d);
  ebx = b;
  ecx = c;
  return true;
#else
  (void)xcr0Bits;
  (void)ebx;
  (void)ecx;
  return false;
#endif
}

}  // namespace

bool cpuHasAvx2() {
  unsigned b = 0, c = 0;
  return leafSevenWithState(0x6U, b, c) && (b & (1U << 5)) != 0;
}

bool cpuHasAvx512() {
  unsigned b = 0, c = 0;
  // XMM, YMM, opmask, upper ZMM halves and ZMM16-31.
  if (!leafSevenWithState(0xE6U, b, c)) return false;
  constexpr unsigned kAvx2 = 1U << 5, kF = 1U << 16, kDq = 1U << 17, kBw = 1U << 30, kVl = 1U << 31;
  constexpr unsigned kVbmi = 1U << 1, kVbmi2 = 1U << 6;
  constexpr unsigned kEbx = kAvx2 | kF | kDq | kBw | kVl, kEcx = kVbmi | kVbmi2;
  return (b & kEbx) == kEbx && (c & kEcx) == kEcx;
}

SimdLevel detectSimdLevel() {
  if (KVE_HAS_AVX512_TARGET && cpuHasAvx512()) return SimdLevel::Avx512;
  if (KVE_HAS_AVX2_TARGET && cpuHasAvx2()) return SimdLevel::Avx2;
#if defined(__SSE2__)
  return SimdLevel::Sse2;
#else
  return SimdLevel::Scalar;
#endif
}

std::vector<SimdLevel> availableSimdLevels() {
  std::vector<SimdLevel> levels;
  const SimdLevel widest = detectSimdLevel();
  for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512})
    if (atLeast(widest, level)) levels.push_back(level);
  return levels;
}

const char* simdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::Scalar:
      return "scalar";
    case SimdLevel::Sse2:
      return "sse2";
    case SimdLevel::Avx2:
      return "avx2";
    case SimdLevel::Avx512:
      return "avx512";
  }
  return "scalar";
}

}  // namespace kve
