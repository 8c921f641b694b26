#pragma once
#include <vector>

#include "core/cpu_features.h"

namespace kvetest {

// Every SimdLevel this build and processor run, narrowest first: the paths a test compares.
inline std::vector<kve::SimdLevel> simdLevels() {
  std::vector<kve::SimdLevel> levels{kve::SimdLevel::Scalar};
#if defined(__SSE2__)
  levels.push_back(kve::SimdLevel::Sse2);
#endif
  if (kve::bestSimdLevel(true) == kve::SimdLevel::Avx2) levels.push_back(kve::SimdLevel::Avx2);
  return levels;
}

}  // namespace kvetest
