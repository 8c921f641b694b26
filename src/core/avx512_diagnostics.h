#pragma once
// Around AVX-512 code: GCC 12's 512-bit intrinsics start from self-initialised "undefined"
// vectors (the unused pass-through operand of shifts, conversions and masked forms), which its
// uninitialised-use analysis reports wherever they are inlined; the operand is never read.
// Other compilers need nothing.
#if defined(__GNUC__) && !defined(__clang__)
#define KVE_GCC_AVX512_WARNINGS_OFF                                                    \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
      _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define KVE_GCC_AVX512_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define KVE_GCC_AVX512_WARNINGS_OFF
#define KVE_GCC_AVX512_WARNINGS_ON
#endif
