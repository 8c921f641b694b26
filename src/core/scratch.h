#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace kve {

// The stages' row buffers, carved in order from one block that the extractor keeps from call
// to call. A buffer freed while it is the last one carved is given back at once, any other at
// reset(). A request that does not fit the block comes from the heap; reset() then grows the
// block to the most the call held at once, so that the same requests fit next time and a
// stream of extractions of one size allocates nothing. Buffers are aligned to kAlign bytes,
// each followed by kAlign free bytes. One arena serves one thread at a time.
class ScratchArena {
 public:
  static constexpr size_t kAlign = 64;

  ScratchArena() = default;
  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;
  ~ScratchArena() { release(); }

  // Throws std::bad_alloc when the heap has to serve the request and cannot.
  void* allocate(size_t bytes);
  // `bytes` as given to allocate.
  void deallocate(void* p, size_t bytes) noexcept;
  // Forgets every buffer (none may be in use) and grows the block to the largest extent reached
  // since it was allocated, or frees it when that extent is above `limit`. Throws
  // std::bad_alloc when the block cannot grow; the arena then holds nothing.
  void reset(size_t limit);
  // Frees the block; no buffer may be in use.
  void release() noexcept;
  // Bytes of the block.
  size_t capacityBytes() const { return capacity_; }

 private:
  // Header in front of a buffer the heap serves.
  struct Spill {
    void* raw;
    size_t offset;  // where the buffer lies in the extent of the call
    Spill* previous;
    Spill* next;
  };

  bool inBlock(const void* p) const;

  void* raw_ = nullptr;       // the block as allocated
  uint8_t* block_ = nullptr;  // its aligned start
  size_t capacity_ = 0;
  size_t top_ = 0;   // extent of the buffers carved so far, the heap's ones included
  size_t peak_ = 0;  // largest top_ since the block was allocated
  Spill* spills_ = nullptr;
};

// An allocator drawing from a ScratchArena, or from the heap when it has none (the default, for
// stages called on their own).
template <class T>
class ScratchAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  ScratchAllocator() noexcept = default;
  explicit ScratchAllocator(ScratchArena* arena) noexcept : arena_(arena) {}
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>& other) noexcept  // NOLINT: rebinding
      : arena_(other.arena()) {}

  T* allocate(size_t n) {
    if (arena_ == nullptr) return std::allocator<T>().allocate(n);
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(arena_->allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (arena_ == nullptr)
      std::allocator<T>().deallocate(p, n);
    else
      arena_->deallocate(p, n * sizeof(T));
  }
  ScratchArena* arena() const noexcept { return arena_; }

  friend bool operator==(const ScratchAllocator& a, const ScratchAllocator& b) noexcept {
    return a.arena_ == b.arena_;
  }
  friend bool operator!=(const ScratchAllocator& a, const ScratchAllocator& b) noexcept {
    return a.arena_ != b.arena_;
  }

 private:
  ScratchArena* arena_ = nullptr;
};

template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// Makes the empty vector `v` draw from `arena` (the heap when null).
template <class T>
void drawFrom(ScratchVector<T>& v, ScratchArena* arena) {
  v = ScratchVector<T>(ScratchAllocator<T>(arena));
}

// `count` copies of `value` from `arena` (the heap when null).
template <class T>
ScratchVector<T> scratchVector(ScratchArena* arena, size_t count, const T& value = T()) {
  return ScratchVector<T>(count, value, ScratchAllocator<T>(arena));
}

}  // namespace kve
