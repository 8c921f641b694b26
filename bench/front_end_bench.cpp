// Front end on a 640 x 640 synthetic print: the three filters, block segmentation and
// background correction.
#include <benchmark/benchmark.h>

#include "core/settings.h"
#include "front/background.h"
#include "front/block_map.h"
#include "front/filters.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"

namespace {

constexpr int kSide = 640;

void BM_Smooth3x3(benchmark::State& state) {
  auto image = kvetest::syntheticRaster(kSide, kSide);
  for (auto _ : state) {
    kve::smooth3x3(image.view(), kvetest::bestLevel());
    benchmark::DoNotOptimize(image.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Smooth3x3);

// The radius should not change the time per pixel.
void BM_BoxMean(benchmark::State& state) {
  auto image = kvetest::syntheticRaster(kSide, kSide);
  const int radius = static_cast<int>(state.range(0));
  for (auto _ : state) {
    kve::boxMean(image.view(), radius, kvetest::bestLevel());
    benchmark::DoNotOptimize(image.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_BoxMean)->Arg(1)->Arg(16)->Arg(64);

// Includes restoring the mean raster (one 400 kB copy) before every call.
void BM_NormaliseContrast(benchmark::State& state) {
  auto p = kvetest::syntheticRaster(kSide, kSide);
  auto mean = kvetest::cloneRaster(p.view());
  kve::boxMean(mean.view(), 16, kvetest::bestLevel());
  auto r = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    kve::copyGrayImage(mean.view(), r.view());
    kve::normaliseContrast(p.view(), r.view(), 16, kvetest::bestLevel());
    benchmark::DoNotOptimize(r.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_NormaliseContrast);

void BM_BlockSegmentation(benchmark::State& state) {
  kve::ExtractorSettings settings;
  kve::setDefaultSettings(settings);
  auto r = kvetest::syntheticRaster(kSide, kSide);
  const auto grid = kve::blockGridSize(kSide, kSide, kve::kBlockSize);
  auto codes = kve::allocGrayImage(grid.blocksX, grid.blocksY);
  auto ratios = kve::allocGrayImage(grid.blocksX, grid.blocksY);
  for (auto _ : state) {
    kve::estimateBlockDirections(settings, r.view(), grid.blocksX, grid.blocksY, codes.view(),
                                 ratios.view(), kvetest::bestLevel());
    kve::pruneBlockMap(settings, grid.blocksX, grid.blocksY, codes.view(), ratios.view());
    benchmark::DoNotOptimize(codes.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_BlockSegmentation);

// Includes restoring the input (one 400 kB copy) before every call.
void BM_EqualiseForeground(benchmark::State& state) {
  kve::ExtractorSettings settings;
  kve::settingsForMode(settings, 1003);
  auto source = kvetest::syntheticRaster(kSide, kSide);
  auto image = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    kve::copyGrayImage(source.view(), image.view());
    kve::equaliseForeground(settings, image.view(), image.view());
    benchmark::DoNotOptimize(image.row(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_EqualiseForeground);

}  // namespace
