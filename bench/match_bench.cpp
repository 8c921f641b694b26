// The matcher: one 1:1 comparison with both preparations, comparison alone, 1:N search over a
// prepared gallery (items = comparisons, so items_per_second is comparisons per second on one
// core), and the memory of a prepared template. Templates: mode 1004, 384 bytes (argument 0) or
// 1024 bytes (1), of the 80 prints of ../shared/fingerprints/fvc2002_db1b, or of 80 drawn
// prints when that folder is absent.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "KVExtractor.h"
#include "KVMatch.h"
#include "alloc_counter.h"
#include "support/loop_print.h"
#include "support/manifest.h"

namespace {

std::vector<uint8_t> extractTemplate(const std::vector<uint8_t>& pixels, int width, int height,
                                     int dpi, int size) {
  Extractor* handle = nullptr;
  KVE_Create(&handle);
  KVE_SetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &size);
  std::vector<uint8_t> t(static_cast<size_t>(size));
  int length = 0, quality = 0;
  const int status =
      KVE_Extract(handle, pixels.data(), width, height, dpi, t.data(), &length, &quality);
  KVE_Delete(handle);
  if (status != KVE_OK) return {};
  t.resize(static_cast<size_t>(length));
  return t;
}

std::vector<std::vector<uint8_t>> makeTemplates(int size) {
  std::vector<std::vector<uint8_t>> out;
  const std::string dir = std::string(KVE_SHARED_DIR) + "/fingerprints/fvc2002_db1b/";
  for (int finger = 101; finger <= 110; ++finger) {
    for (int impression = 1; impression <= 8; ++impression) {
      std::vector<uint8_t> pixels;
      int width = 0, height = 0;
      const std::string path =
          dir + std::to_string(finger) + "_" + std::to_string(impression) + ".bmp";
      if (!kvetest::loadPrint(path, pixels, width, height)) continue;
      auto t = extractTemplate(pixels, width, height, 500, size);
      if (!t.empty()) out.push_back(std::move(t));
    }
  }
  for (unsigned seed = 1; out.size() < 80 && seed < 200; ++seed) {
    auto t = extractTemplate(kvetest::minutiaePrint(320, 400, seed), 320, 400, 500, size);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

const std::vector<std::vector<uint8_t>>& templates(int64_t which) {
  static std::map<int64_t, std::vector<std::vector<uint8_t>>> cache;
  auto& t = cache[which];
  if (t.empty()) t = makeTemplates(which == 0 ? 384 : 1024);
  return t;
}

struct PreparedSet {
  std::vector<KVM_Prepared*> items;
  explicit PreparedSet(const std::vector<std::vector<uint8_t>>& ts) {
    for (const auto& t : ts) {
      KVM_Prepared* p = nullptr;
      if (KVM_Prepare(t.data(), static_cast<int>(t.size()), nullptr, &p) == KVE_OK)
        items.push_back(p);
    }
  }
  ~PreparedSet() {
    for (KVM_Prepared* p : items) KVM_Release(p);
  }
  PreparedSet(const PreparedSet&) = delete;
  PreparedSet& operator=(const PreparedSet&) = delete;
};

// Every pair of neighbouring templates in turn: preparation of both, then the comparison.
void BM_MatchWithPreparation(benchmark::State& state) {
  const auto& ts = templates(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const auto& a = ts[i % ts.size()];
    const auto& b = ts[(i + 1) % ts.size()];
    KVM_Prepared *pa = nullptr, *pb = nullptr;
    int score = 0;
    KVM_Prepare(a.data(), static_cast<int>(a.size()), nullptr, &pa);
    KVM_Prepare(b.data(), static_cast<int>(b.size()), nullptr, &pb);
    KVM_Compare(pa, pb, &score);
    benchmark::DoNotOptimize(score);
    KVM_Release(pa);
    KVM_Release(pb);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchWithPreparation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Prepare(benchmark::State& state) {
  const auto& ts = templates(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const auto& a = ts[i++ % ts.size()];
    KVM_Prepared* p = nullptr;
    KVM_Prepare(a.data(), static_cast<int>(a.size()), nullptr, &p);
    benchmark::DoNotOptimize(p);
    KVM_Release(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Prepare)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 1:N: each iteration searches the gallery of all templates with the next one as the probe.
void BM_GallerySearch(benchmark::State& state) {
  const PreparedSet set(templates(state.range(0)));
  KVM_Gallery* gallery = nullptr;
  KVM_GalleryCreate(&gallery);
  for (size_t i = 0; i < set.items.size(); ++i)
    KVM_GalleryAdd(gallery, static_cast<int>(i), set.items[i]);
  int ids[10], scores[10], found = 0;
  size_t probe = 0;
  for (auto _ : state) {
    KVM_GallerySearch(gallery, set.items[probe++ % set.items.size()], 10, ids, scores, &found);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set.items.size()));
  KVM_GalleryDelete(gallery);
}
BENCHMARK(BM_GallerySearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Memory per prepared template: KVM_PreparedBytes and the heap the preparation keeps.
void BM_PreparedMemory(benchmark::State& state) {
  const auto& ts = templates(state.range(0));
  int64_t reported = 0, kept = 0, count = 0, minutiae = 0;
  for (auto _ : state) {
    for (const auto& t : ts) {
      kvebench::HeapScope scope;
      KVM_Prepared* p = nullptr;
      KVM_Prepare(t.data(), static_cast<int>(t.size()), nullptr, &p);
      const kvebench::HeapCounts heap = scope.counts();
      int bytes = 0, n = 0;
      KVM_PreparedBytes(p, &bytes);
      KVM_PreparedMinutiae(p, &n);
      reported += bytes;
      minutiae += n;
      kept += heap.peakBytes;
      ++count;
      KVM_Release(p);
    }
  }
  state.counters["bytes_reported"] = static_cast<double>(reported) / static_cast<double>(count);
  state.counters["heap_peak_bytes"] = static_cast<double>(kept) / static_cast<double>(count);
  state.counters["minutiae"] = static_cast<double>(minutiae) / static_cast<double>(count);
}
BENCHMARK(BM_PreparedMemory)->Arg(0)->Arg(1)->Iterations(1);

}  // namespace
