// The template toolkit: reading (with detection) and writing a record of 60 minutiae, per format.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "KVTemplate.h"

namespace {

std::unique_ptr<KVE_TemplateRecord> sampleModel() {
  auto r = std::make_unique<KVE_TemplateRecord>();
  *r = KVE_TemplateRecord{};
  r->format = KVE_TEMPLATE_FORMAT_ISO2005;
  r->viewCount = 1;
  KVE_TemplateView& v = r->views[0];
  v.imageWidth = 400;
  v.imageHeight = 500;
  v.xResolution = v.yResolution = 197;
  v.minutiaCount = 60;
  // Steps of 37, 53 and 29 share no factor with 400, 500 and 256, so no two minutiae repeat a
  // value there and x and y stay inside the image; i = 59 gives {2, 183, 127, 175, 0, 60}.
  for (int i = 0; i < 60; ++i)
    v.minutiae[i] = {1 + i % 2, (i * 37) % 400, (i * 53) % 500, (i * 29) % 256, 0, 60};
  return r;
}

void BM_WriteTemplate(benchmark::State& state) {
  const auto model = sampleModel();
  std::vector<unsigned char> out(KVE_TEMPLATE_MAX_BYTES);
  for (auto _ : state) {
    // Reset on every pass because the call takes the capacity in through this variable and hands
    // the written length back in it.
    int size = static_cast<int>(out.size());
    benchmark::DoNotOptimize(KVE_WriteTemplate(model.get(), static_cast<int>(state.range(0)),
                                               nullptr, out.data(), &size, nullptr));
  }
}
// Runs once for each format code from 1 to 8, both ends included, delivered as state.range(0).
BENCHMARK(BM_WriteTemplate)->DenseRange(1, 8);

void BM_ReadTemplate(benchmark::State& state) {
  const auto model = sampleModel();
  std::vector<unsigned char> bytes(KVE_TEMPLATE_MAX_BYTES);
  int size = static_cast<int>(bytes.size());
  // Encoded once before the timed loop, so only reading is measured; size now holds the encoded
  // length.
  KVE_WriteTemplate(model.get(), static_cast<int>(state.range(0)), nullptr, bytes.data(), &size,
                    nullptr);
  KVE_TemplateReadOptions options{};
  options.format = static_cast<int>(state.range(0));
  options.imageWidth = 400;
  options.imageHeight = 500;
  auto record = std::make_unique<KVE_TemplateRecord>();
  for (auto _ : state)
    benchmark::DoNotOptimize(KVE_ReadTemplate(bytes.data(), size, &options, record.get(), nullptr));
}
BENCHMARK(BM_ReadTemplate)->DenseRange(1, 8);

}  // namespace
