// Ridge enhancement, second enhancement and binarisation on a 640 x 640 fingerprint-like raster.
// Each iteration restores the stage's input with a row copy (well under 1 % of a stage's time).
#include <benchmark/benchmark.h>

#include "core/settings.h"
#include "front/binarise.h"
#include "ridge/direction_field.h"
#include "ridge/enhance.h"
#include "ridge/second_enhance.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace {

constexpr int kSide = 640;

struct Inputs {
  kve::ExtractorSettings settings;
  kve::GrayImage grey = kvetest::syntheticRaster(kSide, kSide, 3);
  kve::GrayImage field = kve::allocGrayImage(kSide, kSide);
  kve::GrayImage twoLevel = kve::allocGrayImage(kSide, kSide);
  kve::GrayImage density = kve::allocGrayImage(kSide, kSide);
  kve::GrayImage counts = kve::allocGrayImage(kSide, kSide);
  kve::SingularPointList points;

  Inputs() {
    kve::setDefaultSettings(settings);
    auto ratio = kvetest::cloneRaster(grey.cview());
    kve::estimateDirectionField(settings, ratio.view(), field.view(), 12, kvetest::bestLevel());
    for (int y = 0; y < kSide; ++y)  // outside flags on a border band, as the mask leaves them
      for (int x = 0; x < kSide; ++x)
        if (x < 40 || y < 40 || x >= kSide - 40 || y >= kSide - 40) field.row(y)[x] |= 0x80;
    copyGrayImage(grey.cview(), twoLevel.view());
    kve::binarisePreliminary(settings, grey.cview(), twoLevel.view(), kvetest::bestLevel());
    copyGrayImage(twoLevel.cview(), density.view());
    kve::ridgeBoundaryDensity(density.view(), field.cview(), 16, kvetest::bestLevel());
    auto fieldCopy = kvetest::cloneRaster(field.cview());
    copyGrayImage(density.cview(), counts.view());
    kve::planExtraSmoothing(settings, twoLevel.cview(), fieldCopy.view(), counts.view(), points, 12,
                            kvetest::bestLevel());
  }
};

void BM_SmoothAlongRidges(benchmark::State& state) {
  Inputs in;
  auto p = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    copyGrayImage(in.grey.cview(), p.view());
    kve::smoothAlongRidges(p.view(), in.field.cview(), kvetest::bestLevel());
    benchmark::DoNotOptimize(p.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_SmoothAlongRidges)->Unit(benchmark::kMillisecond);

void BM_BinariseLocalMean(benchmark::State& state) {
  Inputs in;
  auto p = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    copyGrayImage(in.grey.cview(), p.view());
    kve::binariseLocalMean(p.view(), 5, kvetest::bestLevel());
    benchmark::DoNotOptimize(p.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_BinariseLocalMean)->Unit(benchmark::kMillisecond);

void BM_BinarisePreliminary(benchmark::State& state) {
  Inputs in;
  auto r = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    kve::binarisePreliminary(in.settings, in.grey.cview(), r.view(), kvetest::bestLevel());
    benchmark::DoNotOptimize(r.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_BinarisePreliminary)->Unit(benchmark::kMillisecond);

void BM_RidgeBoundaryDensity(benchmark::State& state) {
  Inputs in;
  auto r = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    copyGrayImage(in.twoLevel.cview(), r.view());
    kve::ridgeBoundaryDensity(r.view(), in.field.cview(), 16, kvetest::bestLevel());
    benchmark::DoNotOptimize(r.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_RidgeBoundaryDensity)->Unit(benchmark::kMillisecond);

void BM_BinariseAdaptive(benchmark::State& state) {
  Inputs in;
  auto p = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    copyGrayImage(in.grey.cview(), p.view());
    kve::binariseAdaptive(in.settings, p.view(), in.density.cview(), kvetest::bestLevel());
    benchmark::DoNotOptimize(p.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_BinariseAdaptive)->Unit(benchmark::kMillisecond);

void BM_ResmoothAlongRidges(benchmark::State& state) {
  Inputs in;  // default settings: two passes
  auto p = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    copyGrayImage(in.twoLevel.cview(), p.view());
    kve::resmoothAlongRidges(in.settings, p.view(), 12, kvetest::bestLevel());
    benchmark::DoNotOptimize(p.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_ResmoothAlongRidges)->Unit(benchmark::kMillisecond);

void BM_PlanExtraSmoothing(benchmark::State& state) {
  Inputs in;
  auto field = kvetest::cloneRaster(in.field.cview());
  auto r = kvetest::cloneRaster(in.density.cview());
  for (auto _ : state) {
    kve::planExtraSmoothing(in.settings, in.twoLevel.cview(), field.view(), r.view(), in.points, 12,
                            kvetest::bestLevel());
    benchmark::DoNotOptimize(r.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_PlanExtraSmoothing)->Unit(benchmark::kMillisecond);

void BM_ApplyExtraSmoothing(benchmark::State& state) {
  Inputs in;
  auto p = kve::allocGrayImage(kSide, kSide);
  auto r = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    copyGrayImage(in.twoLevel.cview(), p.view());
    copyGrayImage(in.counts.cview(), r.view());
    kve::applyExtraSmoothing(p.view(), in.field.view(), r.view(), kvetest::bestLevel());
    benchmark::DoNotOptimize(p.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_ApplyExtraSmoothing)->Unit(benchmark::kMillisecond);

}  // namespace
