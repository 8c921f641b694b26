#pragma once
#include <vector>

// Target code. KVE_HAS_AVX2_TARGET is 1 where the compiler builds functions for AVX2 beside the
// baseline code (x86 with SSE2, GCC or clang), else 0; KVE_TARGET_AVX2 marks such a function.
// A function so marked runs only where the extractor's SimdLevel is Avx2.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define KVE_HAS_AVX2_TARGET 1
#define KVE_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define KVE_HAS_AVX2_TARGET 0
#define KVE_TARGET_AVX2
#endif

namespace kve {

// The instruction sets the vector loops are written for, narrowest first; every level gives the
// same bytes. A stage given a level wider than any form it has runs its widest form below it
// (Sse2 where the build has SSE2, else Scalar). Wider sets join at the end.
enum class SimdLevel { Scalar, Sse2, Avx2 };

constexpr bool atLeast(SimdLevel level, SimdLevel floor) {
  return static_cast<int>(level) >= static_cast<int>(floor);
}

// True where the processor has AVX2 and the system saves its registers (OSXSAVE, XCR0 bits 1
// and 2); false on every other architecture. Asks the processor on each call.
bool cpuHasAvx2();

// The widest level this build and processor run: Avx2 where KVE_HAS_AVX2_TARGET and
// cpuHasAvx2(), else Sse2 where the build has SSE2, else Scalar. Asks the processor: the
// extractor calls it once, at creation, and passes the answer to every stage.
SimdLevel detectSimdLevel();

// Every level up to detectSimdLevel(), narrowest first: the paths a test or benchmark can pick.
std::vector<SimdLevel> availableSimdLevels();

// "scalar", "sse2", "avx2".
const char* simdLevelName(SimdLevel level);

}  // namespace kve
