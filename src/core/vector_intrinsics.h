#pragma once
// The intrinsics the vector forms are written with: SSE2 where the build has it, AVX2 (for
// functions marked KVE_TARGET_AVX2) where KVE_HAS_AVX2_TARGET.
#include "core/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KVE_HAS_AVX2_TARGET
#include <immintrin.h>
#endif
