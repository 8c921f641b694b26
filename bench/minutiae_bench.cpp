/*
 * Times the steps that turn a two-level print into final minutiae, each on synthetic 640 x 640
 * rasters. Inputs are built once before the timing loop. A step that overwrites its input gets it
 * copied back inside the loop, so that copy counts in its time. Benchmarks that call chooseLevel
 * run once per level argument 0 to 3; the others use bestLevel().
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_level.h"
#include "core/settings.h"
#include "minutiae/detect.h"
#include "minutiae/select.h"
#include "minutiae/thinning.h"
#include "minutiae/validate.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/skeleton_fixtures.h"
#include "support/synthetic.h"

namespace {

constexpr int kSize = 640;

// The synthetic print as a cleaned two-level image, ready for thinning.
kve::GrayImage cleanedTwoLevel() {
  auto image = kvetest::syntheticRaster(kSize, kSize, 1);
  // Thresholding comes before the filter so that it sees two levels only: 127 becomes 0 and 128
  // becomes 255.
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) image.row(y)[x] = image.row(y)[x] < 128 ? 0 : 255;
  kve::majorityFilter3x3(image.view(), kvetest::bestLevel());
  return image;
}

void BM_MajorityFilter3x3(benchmark::State& state) {
  kve::SimdLevel level{};
  // On false the function returns before the loop, so nothing is timed for that argument.
  if (!kvebench::chooseLevel(state, level)) return;
  const auto source = kvetest::syntheticRaster(kSize, kSize, 1);
  auto work = kvetest::cloneRaster(source.cview());
  for (auto _ : state) {
    kve::copyGrayImage(source.cview(), work.view());
    kve::majorityFilter3x3(work.view(), level);
    benchmark::DoNotOptimize(work.row(kSize / 2)[kSize / 2]);
  }
}
BENCHMARK(BM_MajorityFilter3x3)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_MeasureRidgeDensity(benchmark::State& state) {
  kve::SimdLevel level{};
  if (!kvebench::chooseLevel(state, level)) return;
  const auto image = cleanedTwoLevel();
  const auto field = kvetest::uniformRaster(kSize, kSize, 30);
  for (auto _ : state)
    benchmark::DoNotOptimize(kve::measureRidgeDensity(image.cview(), field.cview(), level));
}
BENCHMARK(BM_MeasureRidgeDensity)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Includes copying the 640 x 640 input back before each run.
void BM_ThinRidges(benchmark::State& state) {
  const auto source = cleanedTwoLevel();
  auto work = kvetest::cloneRaster(source.cview());
  kve::ExtractorSettings settings;
  for (auto _ : state) {
    kve::copyGrayImage(source.cview(), work.view());
    kve::thinRidges(settings, work.view(), kvetest::bestLevel());
    benchmark::DoNotOptimize(work.row(kSize / 2)[kSize / 2]);
  }
}
BENCHMARK(BM_ThinRidges)->Unit(benchmark::kMillisecond);

void BM_DetectMinutiae(benchmark::State& state) {
  auto skeleton = kvetest::syntheticSkeleton(kSize, kSize, 1);
  const auto field = kvetest::uniformRaster(kSize, kSize, 30);
  auto result = std::make_unique<kve::PipelineResult>();
  for (auto _ : state) {
    kve::detectMinutiae(skeleton.view(), field.cview(), *result, 20, 20, 10, 10,
                        kvetest::bestLevel());
    benchmark::DoNotOptimize(result->candidates.count);
  }
  // The count left by the last iteration.
  state.counters["candidates"] = result->candidates.count;
}
BENCHMARK(BM_DetectMinutiae)->Unit(benchmark::kMillisecond);

// Validation and selection of a full candidate list (their cost is quadratic in its length).
void BM_ValidateAndSelect(benchmark::State& state) {
  auto skeleton = kvetest::syntheticSkeleton(kSize, kSize, 1);
  const auto field = kvetest::uniformRaster(kSize, kSize, 30);
  auto detected = std::make_unique<kve::PipelineResult>();
  kve::detectMinutiae(skeleton.view(), field.cview(), *detected, 20, 20, 10, 10,
                      kvetest::bestLevel());
  // The detection call above is given no block map, so one is filled in by hand: 640 / 16 = 40
  // blocks each way, all holding 30 like the field.
  detected->blockWidth = detected->blockHeight = kSize / 16;
  detected->blockMap.fill(30);
  auto result = std::make_unique<kve::PipelineResult>();
  auto minutiae = std::make_unique<kve::MinutiaSet>();
  // Validation and dropping change result, so every iteration starts from a full copy of detected,
  // and that copy is timed. Rejected candidates have to be dropped before selection reads the
  // list.
  for (auto _ : state) {
    *result = *detected;
    kve::validateCandidates(field.cview(), *result);
    kve::dropRejected(*result);
    kve::selectMinutiae(*minutiae, *result);
    benchmark::DoNotOptimize(minutiae->count);
  }
  // The candidates are counted before validation, the minutiae after selection, so the two
  // counters show how far the list shrinks.
  state.counters["candidates"] = detected->candidates.count;
  state.counters["minutiae"] = minutiae->count;
}
BENCHMARK(BM_ValidateAndSelect)->Unit(benchmark::kMillisecond);

}  // namespace
