#pragma once
// Around AVX-512 code: GCC 12 takes the undefined first operand of its 512-bit shift and
// conversion intrinsics for an uninitialised value (-Wmaybe-uninitialized); other compilers
// need nothing.
#if defined(__GNUC__) && !defined(__clang__)
#define KVE_GCC12_AVX512_WARNINGS_OFF \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define KVE_GCC12_AVX512_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define KVE_GCC12_AVX512_WARNINGS_OFF
#define KVE_GCC12_AVX512_WARNINGS_ON
#endif
