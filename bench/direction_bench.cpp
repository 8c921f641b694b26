#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bench_level.h"
#include "ridge/direction_field.h"
#include "support/synthetic.h"

namespace {

constexpr int kSize = 640;
constexpr int kRadius = 12;

// The radius-12 window sums of every row of a drawn 640 x 640 print, 32-bit.
struct PrintSums {
  std::array<std::vector<int32_t>, 4> sums;

  PrintSums() {
    const auto image = kvetest::syntheticRaster(kSize, kSize, 1);
    kve::RunningDirectionWindow window(image.cview(), kRadius, kve::SimdLevel::Scalar,
                                       kve::RunningDirectionWindow::RowCopies::None);
    for (auto& s : sums) s.reserve(static_cast<size_t>(kSize) * kSize);
    for (int y = 0; y < kSize; ++y) {
      window.moveToRow(y);
      for (int x = 0; x < kSize; ++x) {
        const kve::WindowMeasures m = window.measures(x);
        sums[0].push_back(static_cast<int32_t>(m.h));
        sums[1].push_back(static_cast<int32_t>(m.s45));
        sums[2].push_back(static_cast<int32_t>(m.v));
        sums[3].push_back(static_cast<int32_t>(m.s135));
      }
    }
  }
};

const PrintSums& printSums() {
  static const PrintSums sums;
  return sums;
}

// resolveDirectionRow over the 640 rows: range(0) the level (0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512);
// range(1) 1 = with ratios and the contrast floor of the orientation stage, 0 = codes only.
void BM_DirectionRow(benchmark::State& state) {
  const PrintSums& p = printSums();
  kve::SimdLevel level{};
  if (!kvebench::chooseLevel(state, level)) return;
  const bool withRatios = state.range(1) != 0;
  std::vector<uint8_t> codes(kSize), ratios(kSize);
  for (auto _ : state) {
    for (size_t y = 0; y < kSize; ++y) {
      const size_t at = y * kSize;
      const kve::RowSums row{p.sums[0].data() + at, p.sums[1].data() + at, p.sums[2].data() + at,
                             p.sums[3].data() + at};
      kve::resolveDirectionRow(row, kSize, 23750, codes.data(),
                               withRatios ? ratios.data() : nullptr, level);
      benchmark::DoNotOptimize(codes.data());
      benchmark::DoNotOptimize(ratios.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_DirectionRow)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMicrosecond);

// One orientation window over the print: moving through every row, no rule; range(0) as
// for BM_DirectionRow.
void BM_DirectionWindowSums(benchmark::State& state) {
  const auto image = kvetest::syntheticRaster(kSize, kSize, 1);
  kve::SimdLevel level{};
  if (!kvebench::chooseLevel(state, level)) return;
  for (auto _ : state) {
    kve::RunningDirectionWindow window(image.cview(), kRadius, level,
                                       kve::RunningDirectionWindow::RowCopies::None);
    for (int y = 0; y < kSize; ++y) window.moveToRow(y);
    benchmark::DoNotOptimize(window.measures(kSize / 2));
  }
  state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_DirectionWindowSums)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
