// The radius-16 window means on a 640 x 640 synthetic print at each level (0 scalar, 1 SSE2,
// 2 AVX2, 3 AVX-512; a level the processor lacks is skipped).
#include <benchmark/benchmark.h>

#include "bench_level.h"
#include "core/cpu_features.h"
#include "front/filters.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace {

constexpr int kSide = 640;

void BM_BoxMeanArithmetic(benchmark::State& state) {
  kve::SimdLevel level{};
  if (!kvebench::chooseLevel(state, level)) return;
  auto image = kvetest::syntheticRaster(kSide, kSide);
  for (auto _ : state) {
    kve::boxMean(image.view(), 16, level);
    benchmark::DoNotOptimize(image.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_BoxMeanArithmetic)->DenseRange(0, 3);

// Includes restoring the mean raster before every call, as BM_NormaliseContrast.
void BM_NormaliseContrastArithmetic(benchmark::State& state) {
  kve::SimdLevel level{};
  if (!kvebench::chooseLevel(state, level)) return;
  auto p = kvetest::syntheticRaster(kSide, kSide);
  auto mean = kvetest::cloneRaster(p.view());
  kve::boxMean(mean.view(), 16, kvetest::bestLevel());
  auto r = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    kve::copyGrayImage(mean.view(), r.view());
    kve::normaliseContrast(p.view(), r.view(), 16, level);
    benchmark::DoNotOptimize(r.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_NormaliseContrastArithmetic)->DenseRange(0, 3);

}  // namespace
