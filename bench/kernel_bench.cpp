// One ridge-kernel pass (RidgeSmoothingRing over every row) per SimdLevel (0 scalar .. 3
// AVX-512): on a real print, fvc2002_db1b/101_1 (388 x 374), with the direction field estimated
// from the print itself, so that the codes change as often as they do in the pipeline (skipped
// without ../shared); and on random codes per pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_level.h"
#include "core/settings.h"
#include "ridge/direction_field.h"
#include "ridge/enhance.h"
#include "support/manifest.h"
#include "support/raster.h"
#include "support/simd.h"

namespace {

struct RealPrint {
  kve::GrayImage grey, field;
  bool loaded = false;

  RealPrint() {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    if (!kvetest::loadPrint(std::string(KVE_SHARED_DIR) + "/fingerprints/fvc2002_db1b/101_1.bmp",
                            pixels, width, height))
      return;
    grey = kve::allocGrayImage(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        grey.row(y)[x] =
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    kve::ExtractorSettings settings;
    kve::setDefaultSettings(settings);
    field = kve::allocGrayImage(width, height);
    auto ratio = kvetest::cloneRaster(grey.cview());
    kve::estimateDirectionField(settings, ratio.view(), field.view(), 12, kvetest::bestLevel());
    loaded = true;
  }
};

// One pass over every row of grey with the codes of field.
void kernelPass(benchmark::State& state, kve::ConstGrayView grey, const kve::GrayImage& field) {
  kve::SimdLevel level{};
  if (!kvebench::chooseLevel(state, level)) return;
  auto out = kve::allocGrayImage(grey.width, grey.height);
  kve::RidgeSmoothingRing ring(grey, level);
  for (auto _ : state) {
    ring.restart();
    for (int y = 0; y < grey.height; ++y) {
      ring.copyUpTo(y + kve::kRidgeKernelReach);
      ring.smoothRow(y, field.row(y), out.row(y));
    }
    benchmark::DoNotOptimize(out.row(grey.height / 2)[grey.width / 2]);
  }
}

void BM_KernelPassRealPrint(benchmark::State& state) {
  const RealPrint print;
  if (!print.loaded) {
    state.SkipWithError("no shared prints");
    return;
  }
  kernelPass(state, print.grey.cview(), print.field);
}

// The worst mix: a random code 0..127 per pixel, so that nearly every block of sixteen spans
// several windows of the AVX-512 table and holds a dozen kernels.
void BM_KernelPassRandomCodes(benchmark::State& state) {
  const auto grey = kvetest::randomRaster(388, 374, 3);
  auto field = kvetest::randomRaster(388, 374, 4);
  kernelPass(state, grey.cview(), field);
}

// The fastest repetition: on a shared machine the least disturbed one.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_KernelPassRealPrint)
    ->DenseRange(0, 3)  // the level: scalar, SSE2 and AVX2 blocks of eight, AVX-512 of sixteen
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelPassRandomCodes)
    ->DenseRange(0, 3)
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
