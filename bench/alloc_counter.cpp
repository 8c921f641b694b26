#include "alloc_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in a header of one max-aligned unit, so that unsized deletes
// can keep the live count.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::atomic<int64_t> totalAllocated{0};
std::atomic<int64_t> totalAllocations{0};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakLiveBytes{0};

void* countedAlloc(std::size_t size) {
  void* raw = std::malloc(size + kHeader);
  if (raw == nullptr) return nullptr;
  *static_cast<std::size_t*>(raw) = size;
  const auto bytes = static_cast<int64_t>(size);
  totalAllocated.fetch_add(bytes, std::memory_order_relaxed);
  totalAllocations.fetch_add(1, std::memory_order_relaxed);
  const int64_t live = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t peak = peakLiveBytes.load(std::memory_order_relaxed);
  while (live > peak &&
         !peakLiveBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(raw) + kHeader;
}

void countedFree(void* p) {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - kHeader;
  liveBytes.fetch_sub(static_cast<int64_t>(*static_cast<std::size_t*>(raw)),
                      std::memory_order_relaxed);
  std::free(raw);
}

void* throwingAlloc(std::size_t size) {
  void* p = countedAlloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return throwingAlloc(size); }
void* operator new[](std::size_t size) { return throwingAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return countedAlloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return countedAlloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedFree(p); }

namespace kvebench {

HeapScope::HeapScope()
    : startAllocated_(totalAllocated.load()),
      startAllocations_(totalAllocations.load()),
      startLive_(liveBytes.load()) {
  peakLiveBytes.store(startLive_);
}

HeapCounts HeapScope::counts() const {
  HeapCounts c;
  c.allocatedBytes = totalAllocated.load() - startAllocated_;
  c.allocations = totalAllocations.load() - startAllocations_;
  c.peakBytes = peakLiveBytes.load() - startLive_;
  return c;
}

}  // namespace kvebench
