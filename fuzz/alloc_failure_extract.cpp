// KVE_Extract when memory runs out: every allocation of one whole extraction is made to fail in
// turn (this program's operator new throws std::bad_alloc at the chosen one). Each such call
// must return KVE_ERROR, write nothing past the maximum template size, leak nothing (run under
// LeakSanitizer or valgrind), and leave the extractor usable: the next extraction gives the
// same bytes as before, whether the failure comes in a first extraction or a later one. Mode 1003
// (background correction) with the native template, mode 1004 with the ISO record.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "KVExtractor.h"
#include "fuzz_check.h"
#include "support/loop_print.h"

namespace {

std::atomic<long> allocationsLeft{-1};  // -1: never fail
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
  ++allocations;
  if (allocationsLeft.load() >= 0 && allocationsLeft.fetch_sub(1) == 0) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kGuard = 64;
constexpr uint8_t kUntouched = 0xB1;

struct Run {
  int status = 0, size = -1, quality = -1;
  std::vector<uint8_t> bytes;
  bool operator==(const Run& o) const {
    return status == o.status && size == o.size && quality == o.quality && bytes == o.bytes;
  }
};

// One extraction; with failAt >= 0 the allocation of that index inside KVE_Extract fails.
// `reached` tells whether it was reached.
Run extract(Extractor* handle, const std::vector<uint8_t>& image, int width, int height,
            long failAt = -1, bool* reached = nullptr) {
  int m = 0;
  KVE_GetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &m);
  Run r;
  r.bytes.assign(static_cast<size_t>(m + kGuard), kUntouched);
  allocationsLeft = failAt;
  r.status =
      KVE_Extract(handle, image.data(), width, height, 500, r.bytes.data(), &r.size, &r.quality);
  if (reached != nullptr) *reached = failAt >= 0 && allocationsLeft.load() < 0;
  allocationsLeft = -1;
  for (int i = m; i < m + kGuard; ++i) FUZZ_CHECK(r.bytes[static_cast<size_t>(i)] == kUntouched);
  return r;
}

// One failing extraction: allocation k fails, the call reports KVE_ERROR and writes nothing,
// and the next extraction gives the baseline's bytes.
void failAndRecover(Extractor* handle, const std::vector<uint8_t>& image, int width, int height,
                    long k, long count, const Run& baseline, int mode, int iso) {
  bool hit = false;
  const Run failed = extract(handle, image, width, height, k, &hit);
  if (!hit) {
    std::fprintf(stderr, "mode %d: allocation %ld of %ld was not reached\n", mode, k, count);
    std::abort();
  }
  if (failed.status != KVE_ERROR) {
    std::fprintf(stderr, "mode %d iso %d: allocation %ld of %ld failing gave status %d\n", mode,
                 iso, k, count, failed.status);
    std::abort();
  }
  // A failed call reports no template: neither a length nor template bytes.
  FUZZ_CHECK(failed.size == -1);
  for (size_t i = 0; i < failed.bytes.size(); ++i) FUZZ_CHECK(failed.bytes[i] == kUntouched);
  const Run after = extract(handle, image, width, height);
  FUZZ_CHECK(after == baseline);
}

Extractor* createExtractor(int mode, int iso) {
  Extractor* handle = nullptr;
  FUZZ_CHECK(KVE_Create(&handle) == KVE_OK);
  FUZZ_CHECK(KVE_SetMode(handle, mode) == KVE_OK);
  FUZZ_CHECK(KVE_SetParameter(handle, KVE_PARAM_ISO_FORMAT, &iso) == KVE_OK);
  return handle;
}

// Every allocation of a first extraction fails in turn on a fresh extractor, and every one of
// a later extraction (the workspace kept from the one before) on a used one. Returns the number
// of failure points tried.
long sweep(int mode, int iso) {
  const int width = 200, height = 200;
  const std::vector<uint8_t> image = kvetest::minutiaePrint(width, height, 2, 30);
  Extractor* used = createExtractor(mode, iso);
  long before = allocations.load();
  const Run baseline = extract(used, image, width, height);
  const long first = allocations.load() - before - 1;  // the template buffer is the harness's
  before = allocations.load();
  FUZZ_CHECK(extract(used, image, width, height) == baseline);
  const long later = allocations.load() - before - 1;
  FUZZ_CHECK(baseline.status == KVE_OK);
  FUZZ_CHECK(first > 0 && later >= 0);
  for (long k = 0; k < first; ++k) {
    Extractor* fresh = createExtractor(mode, iso);
    failAndRecover(fresh, image, width, height, k, first, baseline, mode, iso);
    FUZZ_CHECK(KVE_Delete(fresh) == KVE_OK);
  }
  for (long k = 0; k < later; ++k)
    failAndRecover(used, image, width, height, k, later, baseline, mode, iso);
  FUZZ_CHECK(KVE_Delete(used) == KVE_OK);
  return first + later;
}

}  // namespace

int main() {
  long points = 0;
  points += sweep(KVE_MODE_PROFILE_3, 0);
  points += sweep(KVE_MODE_DEFAULT, 1);
  std::printf("%ld allocation failures inside KVE_Extract handled\n", points);
  return 0;
}
