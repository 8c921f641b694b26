// The radius-16 window means on a 640 x 640 synthetic print in each arithmetic (0 portable,
// 1 SSE2, 2 AVX2; AVX2 skipped where the processor lacks it).
#include <benchmark/benchmark.h>

#include "core/cpu_features.h"
#include "front/filters.h"
#include "support/raster.h"
#include "support/synthetic.h"

namespace {

constexpr int kSide = 640;

bool chooseArithmetic(benchmark::State& state, kve::MeanArithmetic& arithmetic) {
  arithmetic = static_cast<kve::MeanArithmetic>(state.range(0));
  if (arithmetic == kve::MeanArithmetic::Avx2 && !kve::cpuHasAvx2()) {
    state.SkipWithError("no AVX2");
    return false;
  }
  return true;
}

void BM_BoxMeanArithmetic(benchmark::State& state) {
  kve::MeanArithmetic arithmetic{};
  if (!chooseArithmetic(state, arithmetic)) return;
  auto image = kvetest::syntheticRaster(kSide, kSide);
  for (auto _ : state) {
    kve::boxMean(image.view(), 16, arithmetic);
    benchmark::DoNotOptimize(image.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_BoxMeanArithmetic)->Arg(0)->Arg(1)->Arg(2);

// Includes restoring the mean raster before every call, as BM_NormaliseContrast.
void BM_NormaliseContrastArithmetic(benchmark::State& state) {
  kve::MeanArithmetic arithmetic{};
  if (!chooseArithmetic(state, arithmetic)) return;
  auto p = kvetest::syntheticRaster(kSide, kSide);
  auto mean = kvetest::cloneRaster(p.view());
  kve::boxMean(mean.view(), 16);
  auto r = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    kve::copyGrayImage(mean.view(), r.view());
    kve::normaliseContrast(p.view(), r.view(), 16, arithmetic);
    benchmark::DoNotOptimize(r.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_NormaliseContrastArithmetic)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
