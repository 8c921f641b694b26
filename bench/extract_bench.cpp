// The whole KVE_Extract per mode: on a drawn 640 x 640 print, and on real prints (the first of
// each set of ../shared/fingerprints with a known resolution, at that resolution; skipped when
// the folder is absent). "accepted" is the share of calls that returned KVE_OK.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KVExtractor.h"
#include "core/cpu_features.h"
#include "support/loop_print.h"
#include "support/manifest.h"

namespace {

struct BenchPrint {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0, dpi = 500;
};

// The first print of each set with a known resolution, as the manifest lists them.
std::vector<BenchPrint> loadRealPrints() {
  std::vector<BenchPrint> prints;
  std::map<std::string, bool> seen;
  for (const kvetest::PrintFile& file :
       kvetest::manifestPrints(std::string(KVE_SHARED_DIR) + "/fingerprints")) {
    if (!file.dpiKnown || seen[file.set]) continue;
    BenchPrint p;
    if (!kvetest::loadPrint(file.path, p.pixels, p.width, p.height)) continue;
    p.dpi = file.dpi;
    seen[file.set] = true;
    prints.push_back(std::move(p));
  }
  return prints;
}

void runExtractions(benchmark::State& state, const std::vector<BenchPrint>& prints) {
  Extractor* handle = nullptr;
  KVE_Create(&handle);
  KVE_SetMode(handle, static_cast<int>(state.range(0)));
  std::vector<uint8_t> buffer(1024);
  int size = 0, quality = 0, accepted = 0, runs = 0;
  for (auto _ : state) {
    for (const BenchPrint& p : prints) {
      const int status = KVE_Extract(handle, p.pixels.data(), p.width, p.height, p.dpi,
                                     buffer.data(), &size, &quality);
      benchmark::DoNotOptimize(status);
      accepted += status == KVE_OK;
      ++runs;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(runs));
  state.counters["accepted"] = runs > 0 ? static_cast<double>(accepted) / runs : 0;
  KVE_Delete(handle);
}

// A drawn 640 x 640 print, given at the resolution that makes the working image 640 x 640 in
// the mode (550 dpi in modes 1001 and 1003, 594 in mode 1002 with its 108/100): the largest
// image the pipeline takes.
void BM_ExtractDrawn640(benchmark::State& state) {
  BenchPrint p;
  p.width = p.height = 640;
  p.pixels = kvetest::minutiaePrint(640, 640, 11, 60);
  const int mode = static_cast<int>(state.range(0));
  p.dpi = mode == KVE_MODE_DEFAULT ? 500 : mode == KVE_MODE_PROFILE_2 ? 594 : 550;
  runExtractions(state, {p});
}
BENCHMARK(BM_ExtractDrawn640)
    ->Arg(1001)
    ->Arg(1002)
    ->Arg(1003)
    ->Arg(1004)
    ->Unit(benchmark::kMillisecond);

void BM_ExtractRealPrints(benchmark::State& state) {
  const std::vector<BenchPrint> prints = loadRealPrints();
  if (prints.empty()) {
    state.SkipWithError("no prints in ../shared/fingerprints");
    return;
  }
  runExtractions(state, prints);
}
BENCHMARK(BM_ExtractRealPrints)
    ->Arg(1001)
    ->Arg(1002)
    ->Arg(1003)
    ->Arg(1004)
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The processor question KVE_Create asks once per extractor (cpuid and xgetbv; on a virtual
// machine each cpuid may leave the guest). An extraction used to ask it about a dozen times.
void BM_DetectSimdLevel(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kve::detectSimdLevel());
}
BENCHMARK(BM_DetectSimdLevel);

}  // namespace
