#pragma once
#include <vector>

// Target code. KVE_HAS_AVX2_TARGET is 1 where the compiler builds functions for AVX2 beside the
// baseline code (x86 with SSE2, GCC or clang), else 0; KVE_TARGET_AVX2 marks such a function.
// KVE_HAS_AVX512_TARGET and KVE_TARGET_AVX512 do the same for the AVX-512 subsets the Avx512
// level stands for (F, DQ, BW, VL, VBMI, VBMI2, with AVX2 and everything below). A function so
// marked runs only where the extractor's SimdLevel is at least that level.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#define KVE_HAS_AVX2_TARGET 1
#define KVE_TARGET_AVX2 __attribute__((target("avx2")))
#define KVE_HAS_AVX512_TARGET 1
#define KVE_TARGET_AVX512 \
  __attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))
#else
#define KVE_HAS_AVX2_TARGET 0
#define KVE_TARGET_AVX2
#define KVE_HAS_AVX512_TARGET 0
#define KVE_TARGET_AVX512
#endif

namespace kve {

// The instruction sets the vector loops are written for, narrowest first; every level gives the
// same bytes. A stage given a level wider than any form it has runs its widest form below it
// (Avx2 where the stage has no Avx512 form, and so on down). Wider sets join at the end.
enum class SimdLevel { Scalar, Sse2, Avx2, Avx512 };

constexpr bool atLeast(SimdLevel level, SimdLevel floor) {
  return static_cast<int>(level) >= static_cast<int>(floor);
}

// True where the processor has AVX2 and the system saves its registers (OSXSAVE, XCR0 bits 1
// and 2); false on every other architecture. Asks the processor on each call.
bool cpuHasAvx2();

// True where the processor has AVX2 and AVX-512 F, DQ, BW, VL, VBMI and VBMI2 and the system
// saves the 512-bit state (XCR0 bits 1, 2 and 5 to 7). Asks the processor on each call.
bool cpuHasAvx512();

// The widest level this build and processor run: Avx512 where KVE_HAS_AVX512_TARGET and
// cpuHasAvx512(), else Avx2 where KVE_HAS_AVX2_TARGET and cpuHasAvx2(), else Sse2 where the build
// has SSE2, else Scalar. Asks the processor: the extractor calls it once, at creation, and passes
// the answer to every stage.
SimdLevel detectSimdLevel();

// Every level up to detectSimdLevel(), narrowest first: the paths a test or benchmark can pick.
std::vector<SimdLevel> availableSimdLevels();

// "scalar", "sse2", "avx2", "avx512".
const char* simdLevelName(SimdLevel level);

}  // namespace kve
