#include "core/scratch.h"

#include <cassert>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define KVE_SCRATCH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVE_SCRATCH_ASAN 1
#endif
#endif
#if defined(KVE_SCRATCH_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace kve {
namespace {

constexpr size_t roundUp(size_t bytes) {
  return (bytes + ScratchArena::kAlign - 1) / ScratchArena::kAlign * ScratchArena::kAlign;
}

// One free line after every buffer: packed back to back, the stages' row buffers made an
// extraction some 2 % slower than with heap blocks. Under AddressSanitizer the gap is
// poisoned, and so is a freed buffer, so that overruns and late uses inside the block are
// caught as on the heap.
constexpr size_t kGap = ScratchArena::kAlign;
#if defined(KVE_SCRATCH_ASAN)
void poison(const void* p, size_t bytes) { ASAN_POISON_MEMORY_REGION(p, bytes); }
void unpoison(const void* p, size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(p, bytes); }
#else
void poison(const void*, size_t) {}
void unpoison(const void*, size_t) {}
#endif

// The room a request takes in the extent of a call.
constexpr size_t extentOf(size_t bytes) { return roundUp(bytes == 0 ? 1 : bytes) + kGap; }

// Room for `bytes` behind `header` bytes, aligned: the raw allocation and the aligned start.
uint8_t* alignedIn(void* raw, size_t header) {
  const auto at = reinterpret_cast<uintptr_t>(raw) + header;
  return reinterpret_cast<uint8_t*>(roundUp(at));
}

}  // namespace

bool ScratchArena::inBlock(const void* p) const {
  return block_ != nullptr && !std::less<const void*>()(p, block_) &&
         std::less<const void*>()(p, block_ + capacity_);
}

void* ScratchArena::allocate(size_t bytes) {
  if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
  const size_t size = extentOf(bytes);
  const size_t offset = top_;
  if (offset + size <= capacity_) {
    top_ = offset + size;
    if (top_ > peak_) peak_ = top_;
    unpoison(block_ + offset, bytes);
    return block_ + offset;
  }
  // Plain operator new, so that a failing or counting replacement of it sees the request.
  void* raw = ::operator new(size + kAlign + sizeof(Spill));
  uint8_t* p = alignedIn(raw, sizeof(Spill));
  Spill* spill = reinterpret_cast<Spill*>(p) - 1;
  *spill = Spill{raw, offset, nullptr, spills_};
  if (spills_ != nullptr) spills_->previous = spill;
  spills_ = spill;
  top_ = offset + size;
  if (top_ > peak_) peak_ = top_;
  poison(p + bytes, size - bytes);
  return p;
}

void ScratchArena::deallocate(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  const size_t size = extentOf(bytes);
  size_t offset = 0;
  if (inBlock(p)) {
    offset = static_cast<size_t>(static_cast<uint8_t*>(p) - block_);
    poison(p, bytes);
  } else {
    Spill* spill = static_cast<Spill*>(p) - 1;
    offset = spill->offset;
    if (spill->previous != nullptr) spill->previous->next = spill->next;
    if (spill->next != nullptr) spill->next->previous = spill->previous;
    if (spills_ == spill) spills_ = spill->next;
    unpoison(p, size);
    ::operator delete(spill->raw);
  }
  if (offset + size == top_) top_ = offset;
}

void ScratchArena::reset(size_t limit) {
  assert(spills_ == nullptr);
  top_ = 0;
  if (peak_ <= capacity_) return;
  const size_t wanted = peak_;
  release();
  if (wanted > limit) return;
  raw_ = ::operator new(wanted + kAlign);
  block_ = alignedIn(raw_, 0);
  capacity_ = wanted;
  peak_ = wanted;
  poison(block_, capacity_);
}

void ScratchArena::release() noexcept {
  assert(spills_ == nullptr);
  if (block_ != nullptr) unpoison(block_, capacity_);
  ::operator delete(raw_);
  raw_ = nullptr;
  block_ = nullptr;
  capacity_ = 0;
  top_ = 0;
  peak_ = 0;
}

}  // namespace kve
