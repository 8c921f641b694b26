#pragma once

namespace kve {

// True where the processor has AVX2 and the system saves its registers (OSXSAVE, XCR0 bits 1
// and 2); false on every other architecture. Asked of the processor on each call: a cache
// would be writable state shared by every extractor.
bool cpuHasAvx2();

// The instruction sets a stage's loops are written for; every level gives the same bytes.
enum class SimdLevel { Scalar, Sse2, Avx2 };

// The fastest level for a stage: Avx2 where the stage's AVX2 form is built (avx2Built) and
// cpuHasAvx2(), else Sse2 where the build has SSE2, else Scalar.
SimdLevel bestSimdLevel(bool avx2Built);

}  // namespace kve
