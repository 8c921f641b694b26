#pragma once
// Shared pieces of the fuzz targets: the invariant check, a reader of fuzzer bytes, and the
// entry point (left out when a replay test includes a target's source).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// An invariant that must hold for every input: on failure, say which and abort, so libFuzzer
// keeps the input as a crash and a replay fails.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

#ifndef KVE_FUZZ_NO_ENTRY
#define KVE_FUZZ_ENTRY(function)                                            \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    return function(data, size);                                            \
  }
#else
#define KVE_FUZZ_ENTRY(function)
#endif

namespace kvefuzz {

// Takes values from the front of the input; past its end every value is 0.
class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
  // An int that often lands on the values that matter at a boundary: a selector byte picks
  // small values, the edges of the int range or a full 32-bit value.
  int32_t edgyInt(int32_t typical) {
    const uint8_t selector = byte();
    const uint32_t raw = u32();
    switch (selector % 8) {
      case 0:
        return INT32_MIN;
      case 1:
        return INT32_MAX;
      case 2:
        return static_cast<int32_t>(raw);  // anything
      case 3:
        return -static_cast<int32_t>(raw % 1024);
      case 4:
        return static_cast<int32_t>(raw % 4);  // 0..3
      default:
        return typical + static_cast<int32_t>(raw % 512) - 256;
    }
  }
  const uint8_t* rest() const { return data_ + offset_; }
  size_t remaining() const { return offset_ < size_ ? size_ - offset_ : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace kvefuzz
