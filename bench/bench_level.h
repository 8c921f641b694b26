#pragma once
// The processor level a benchmark runs at: its argument range(0), 0 scalar, 1 SSE2, 2 AVX2,
// 3 AVX-512 (the values of kve::SimdLevel); a level this processor lacks skips the run.
#include <benchmark/benchmark.h>

#include "core/cpu_features.h"

namespace kvebench {

inline bool chooseLevel(benchmark::State& state, kve::SimdLevel& level) {
  level = static_cast<kve::SimdLevel>(state.range(0));
  if (!kve::atLeast(kve::detectSimdLevel(), level)) {
    state.SkipWithError("level not available on this processor");
    return false;
  }
  return true;
}

}  // namespace kvebench
