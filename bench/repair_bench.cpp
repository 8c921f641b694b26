// Skeleton repair on the 640 x 640 skeleton of a fingerprint-like image (thresholded, majority
// filtered and thinned). Each iteration restores the thinned skeleton with a row copy.
#include <benchmark/benchmark.h>

#include "minutiae/repair.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/skeleton_fixtures.h"

namespace {

constexpr int kSide = 640;

struct RepairInputs {
  kve::GrayImage thinned = kvetest::syntheticSkeleton(kSide, kSide, 3);
  kve::GrayImage field = kvetest::uniformRaster(kSide, kSide, 30);  // no outside flags
  kve::GrayImage bridged = kvetest::cloneRaster(thinned.cview());
  RepairInputs() { kve::bridgeRidgeGaps(bridged.view(), field.cview(), 15, kvetest::bestLevel()); }
};

void BM_BridgeRidgeGaps(benchmark::State& state) {
  RepairInputs in;
  auto s = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    copyGrayImage(in.thinned.cview(), s.view());
    kve::bridgeRidgeGaps(s.view(), in.field.cview(), 15, kvetest::bestLevel());
    benchmark::DoNotOptimize(s.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_BridgeRidgeGaps)->Unit(benchmark::kMillisecond);

void BM_RepairJunctions(benchmark::State& state) {
  RepairInputs in;
  auto s = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    copyGrayImage(in.bridged.cview(), s.view());
    kve::repairJunctions(s.view(), in.field.cview(), 10, 15, kvetest::bestLevel());
    benchmark::DoNotOptimize(s.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_RepairJunctions)->Unit(benchmark::kMillisecond);

void BM_RowCopyOnly(benchmark::State& state) {  // the restore cost included above
  RepairInputs in;
  auto s = kve::allocGrayImage(kSide, kSide);
  for (auto _ : state) {
    copyGrayImage(in.thinned.cview(), s.view());
    benchmark::DoNotOptimize(s.row(kSide / 2)[kSide / 2]);
  }
}
BENCHMARK(BM_RowCopyOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
