/*
 * Times the ridge direction steps one by one: direction field, singular point candidates, their
 * location and the reliability mask. RidgeFlow prepares the shared chain of inputs, from a
 * synthetic raster through the direction field to a candidate list in block units. Each benchmark
 * builds its own inputs before timing starts, and what a call changes is copied back inside the
 * loop, so those copies are timed.
 */
#include <benchmark/benchmark.h>

#include "bench_level.h"
#include "core/settings.h"
#include "ridge/direction_field.h"
#include "ridge/reliability_mask.h"
#include "ridge/singular_points.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace {

constexpr int kSize = 640;
constexpr int kRadius = 12;
constexpr int kHalfWindow = 16;

// The estimate reads ratios as the print and leaves in the same raster the ratios that the mask
// benchmark uses later. The member initialisers must therefore have filled it before the
// constructor body runs.
struct RidgeFlow {
  kve::GrayImage ratios = kvetest::syntheticRaster(kSize, kSize, 1);
  kve::GrayImage field = kve::allocGrayImage(kSize, kSize);
  kve::SingularPointList candidates;

  RidgeFlow() {
    kve::ExtractorSettings settings;
    kve::estimateDirectionField(settings, ratios.view(), field.view(), kRadius,
                                kvetest::bestLevel());
    // A block map sampled from the field at block centres stands in for block segmentation.
    auto blockMap = kve::allocGrayImage(kSize / 16, kSize / 16);
    // Takes the pixel at each block's centre: block 2 samples pixel 40, and the last block, 39,
    // samples 632, still inside 640.
    for (int by = 0; by < kSize / 16; ++by)
      for (int bx = 0; bx < kSize / 16; ++bx)
        blockMap.row(by)[bx] = field.row(16 * by + 8)[16 * bx + 8];
    kve::findSingularCandidates(kSize / 16, kSize / 16, blockMap.cview(), candidates);
    // Guarantees at least one candidate, so the locating step has work to do. It sits at 640 / 32
    // = 20, the middle of the 40 x 40 block grid.
    if (candidates.count == 0) {
      candidates.count = 1;
      candidates.x[0] = candidates.y[0] = kSize / 32;
      candidates.type[0] = 1;
    }
  }
};

void BM_EstimateDirectionField(benchmark::State& state) {
  const auto source = kvetest::syntheticRaster(kSize, kSize, 1);
  auto r = kvetest::cloneRaster(source.cview());
  auto field = kve::allocGrayImage(kSize, kSize);
  kve::ExtractorSettings settings;
  for (auto _ : state) {
    // The estimate overwrites r, so without this copy later iterations would run on its own
    // output.
    kve::copyGrayImage(source.cview(), r.view());
    kve::estimateDirectionField(settings, r.view(), field.view(), kRadius, kvetest::bestLevel());
    benchmark::DoNotOptimize(r.row(kSize / 2)[kSize / 2]);
  }
}
BENCHMARK(BM_EstimateDirectionField)->Unit(benchmark::kMicrosecond);

void BM_FindSingularCandidates(benchmark::State& state) {
  const RidgeFlow flow;
  auto blockMap = kve::allocGrayImage(kSize / 16, kSize / 16);
  for (int by = 0; by < kSize / 16; ++by)
    for (int bx = 0; bx < kSize / 16; ++bx)
      blockMap.row(by)[bx] = flow.field.row(16 * by + 8)[16 * bx + 8];
  kve::SingularPointList candidates;
  for (auto _ : state) {
    kve::findSingularCandidates(kSize / 16, kSize / 16, blockMap.cview(), candidates);
    benchmark::DoNotOptimize(candidates.count);
  }
}
BENCHMARK(BM_FindSingularCandidates)->Unit(benchmark::kMicrosecond);

void BM_LocateSingularPoints(benchmark::State& state) {
  const RidgeFlow flow;
  kve::SingularPointList result;
  for (auto _ : state) {
    // A fresh copy per call keeps the const inputs unchanged.
    kve::SingularPointList candidates = flow.candidates;
    kve::locateSingularPoints(flow.field.cview(), candidates, result);
    benchmark::DoNotOptimize(result.count);
  }
  state.counters["candidates"] = flow.candidates.count;
}
BENCHMARK(BM_LocateSingularPoints)->Unit(benchmark::kMicrosecond);

void BM_MaskUnreliableArea(benchmark::State& state) {
  kve::SimdLevel level{};
  if (!kvebench::chooseLevel(state, level)) return;
  const RidgeFlow flow;
  kve::SingularPointList points;
  {
    // The points are located once, outside timing, since masking only needs them as input.
    kve::SingularPointList candidates = flow.candidates;
    kve::locateSingularPoints(flow.field.cview(), candidates, points);
  }
  auto field = kvetest::cloneRaster(flow.field.cview());
  kve::ExtractorSettings settings;
  for (auto _ : state) {
    // The mask is written into the field, so it is restored each time; the ratios are passed as a
    // read-only view and need no copy.
    kve::copyGrayImage(flow.field.cview(), field.view());
    benchmark::DoNotOptimize(kve::maskUnreliableArea(settings, field.view(), flow.ratios.cview(),
                                                     points, kHalfWindow, level));
  }
}
BENCHMARK(BM_MaskUnreliableArea)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
