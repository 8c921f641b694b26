// The radius-16 window means on a 640 x 640 synthetic print at each level (0 scalar, 1 SSE2,
// 2 AVX2, 3 AVX-512; a level the processor lacks is skipped).
#include <benchmark/benchmark.h>

#include "bench_level.h"
#include "core/cpu_features.h"
#include "core/settings.h"
#include "front/binarise.h"
#include "front/filters.h"
#include "support/enhance_reference.h"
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

// The binarisations and the ridge-boundary density on a 640 x 640 synthetic print at each level
// (3 AVX-512), as the extractor runs them: radii 3, 5, 7 and 16.
struct BinariseInputs {
  kve::ExtractorSettings settings;
  kve::GrayImage grey = kvetest::syntheticRaster(kSide, kSide, 3);
  kve::GrayImage twoLevel = kve::allocGrayImage(kSide, kSide);
  kve::GrayImage field = kvetest::randomDirectionField(kSide, kSide, 5, kSide* kSide);
  kve::GrayImage density = kve::allocGrayImage(kSide, kSide);
  BinariseInputs() {
    kve::setDefaultSettings(settings);
    for (int y = 0; y < kSide; ++y)  // outside flags on a border band, as the mask leaves them
      for (int x = 0; x < kSide; ++x)
        if (x < 40 || y < 40 || x >= kSide - 40 || y >= kSide - 40) field.row(y)[x] |= 0x80;
    kve::binarisePreliminary(settings, grey.cview(), twoLevel.view(), kvetest::bestLevel());
    kve::copyGrayImage(twoLevel.cview(), density.view());
    kve::ridgeBoundaryDensity(density.view(), field.cview(), 16, kvetest::bestLevel());
    kve::boxMean(density.view(), 16, kvetest::bestLevel());
  }
};

void BM_BinarisePreliminaryLevel(benchmark::State& state) {
  kve::SimdLevel level{};
  if (!kvebench::chooseLevel(state, level)) return;
  BinariseInputs in;
  for (auto _ : state) {
    kve::binarisePreliminary(in.settings, in.grey.cview(), in.twoLevel.view(), level);
    benchmark::DoNotOptimize(in.twoLevel.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_BinarisePreliminaryLevel)->DenseRange(0, 3);

// Includes restoring the two-level raster before every call.
void BM_RidgeBoundaryDensityLevel(benchmark::State& state) {
  kve::SimdLevel level{};
  if (!kvebench::chooseLevel(state, level)) return;
  BinariseInputs in;
  auto r = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    kve::copyGrayImage(in.twoLevel.cview(), r.view());
    kve::ridgeBoundaryDensity(r.view(), in.field.cview(), 16, level);
    benchmark::DoNotOptimize(r.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_RidgeBoundaryDensityLevel)->DenseRange(0, 3);

// Includes restoring the grey raster before every call.
void BM_BinariseAdaptiveLevel(benchmark::State& state) {
  kve::SimdLevel level{};
  if (!kvebench::chooseLevel(state, level)) return;
  BinariseInputs in;
  auto p = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    kve::copyGrayImage(in.grey.cview(), p.view());
    kve::binariseAdaptive(in.settings, p.view(), in.density.cview(), level);
    benchmark::DoNotOptimize(p.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_BinariseAdaptiveLevel)->DenseRange(0, 3);

// The contrast normalisation's AVX-512 stretch.
BENCHMARK(BM_NormaliseContrastArithmetic)->Arg(3);

}  // namespace
