#include "core/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct Request {
  size_t bytes;
  int freeAfter;  // index of the request after which it is freed, -1: at the end
};

// Requests of a stage-like call: nested lifetimes, one buffer freed out of order, one of size
// 0. Each buffer is filled with its own byte and checked when freed, so overlapping buffers
// show. Returns the addresses handed out.
std::vector<const void*> runCall(kve::ScratchArena& arena) {
  const std::vector<Request> requests = {{100, -1}, {3000, 3}, {1, 2},   {0, 3},
                                         {640, 5},  {5000, 6}, {70, -1}, {200000, 7}};
  std::vector<const void*> addresses;
  std::vector<uint8_t*> live(requests.size(), nullptr);
  auto release = [&](size_t i) {
    const auto fill = static_cast<uint8_t>(i + 1);
    EXPECT_TRUE(
        std::all_of(live[i], live[i] + requests[i].bytes, [fill](uint8_t b) { return b == fill; }))
        << "buffer " << i;
    arena.deallocate(live[i], requests[i].bytes);
    live[i] = nullptr;
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    live[i] = static_cast<uint8_t*>(arena.allocate(requests[i].bytes));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(live[i]) % kve::ScratchArena::kAlign, 0u);
    std::fill(live[i], live[i] + requests[i].bytes, static_cast<uint8_t>(i + 1));
    addresses.push_back(live[i]);
    for (size_t j = 0; j <= i; ++j)
      if (live[j] != nullptr && requests[j].freeAfter == static_cast<int>(i)) release(j);
  }
  for (size_t i = requests.size(); i-- > 0;)
    if (live[i] != nullptr) release(i);
  return addresses;
}

}  // namespace

// The first call is served partly by the heap; after reset the block holds the most the call
// held at once, and every later identical call gets the same addresses from it.
TEST(ScratchArena, BlockGrowsToTheCallsExtentAndIsReused) {
  kve::ScratchArena arena;
  EXPECT_EQ(arena.capacityBytes(), 0u);
  runCall(arena);
  arena.reset(SIZE_MAX);
  const size_t capacity = arena.capacityBytes();
  EXPECT_GE(capacity, 200000u + 5000u);
  const std::vector<const void*> second = runCall(arena);
  arena.reset(SIZE_MAX);
  EXPECT_EQ(arena.capacityBytes(), capacity);
  EXPECT_EQ(runCall(arena), second);
  arena.reset(SIZE_MAX);
  EXPECT_EQ(arena.capacityBytes(), capacity);
}

TEST(ScratchArena, LastBufferIsGivenBackAtOnceOthersAtReset) {
  kve::ScratchArena arena;
  runCall(arena);
  arena.reset(SIZE_MAX);
  void* a = arena.allocate(64);
  void* b = arena.allocate(64);
  arena.deallocate(b, 64);
  EXPECT_EQ(arena.allocate(10), b);  // the freed last buffer's room
  arena.deallocate(b, 10);
  arena.deallocate(a, 64);  // now the last one again
  EXPECT_EQ(arena.allocate(1), a);
  void* c = arena.allocate(64);
  arena.deallocate(a, 1);  // not the last: its room stays taken until reset
  void* d = arena.allocate(1);
  EXPECT_NE(d, a);
  arena.deallocate(d, 1);
  arena.deallocate(c, 64);
  arena.reset(SIZE_MAX);
  EXPECT_EQ(arena.allocate(1), a);
}

// An extent above the limit frees the block instead of growing it; the arena still serves
// requests (from the heap) and grows again under a larger limit.
TEST(ScratchArena, ExtentAboveTheLimitReleasesTheBlock) {
  kve::ScratchArena arena;
  runCall(arena);
  arena.reset(1000);
  EXPECT_EQ(arena.capacityBytes(), 0u);
  runCall(arena);
  arena.reset(SIZE_MAX);
  EXPECT_GT(arena.capacityBytes(), 1000u);
  arena.release();
  EXPECT_EQ(arena.capacityBytes(), 0u);
}

TEST(ScratchVector, DrawsFromTheArenaOrTheHeap) {
  kve::ScratchArena arena;
  for (kve::ScratchArena* source : {static_cast<kve::ScratchArena*>(nullptr), &arena}) {
    auto v = kve::scratchVector<int32_t>(source, 5, 7);
    EXPECT_EQ(v, (kve::ScratchVector<int32_t>{{7, 7, 7, 7, 7}, v.get_allocator()}));
    v.push_back(1);
    EXPECT_EQ(v.back(), 1);
    EXPECT_EQ(v.get_allocator().arena(), source);
    kve::ScratchVector<int32_t> w;
    kve::drawFrom(w, source);
    w.assign(3, 2);
    w.swap(v);
    EXPECT_EQ(w.size(), 6u);
    EXPECT_EQ(v.size(), 3u);
  }
  arena.reset(SIZE_MAX);
  EXPECT_GT(arena.capacityBytes(), 0u);
}
