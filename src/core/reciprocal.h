#pragma once
#include <cstdint>

namespace kve {

// floor(n / d) by one multiplication, for 0 <= n <= 255 d (a window sum of bytes over d
// pixels, or a share scaled to 255): with m = floor(2^32 / d) + 1, m d = 2^32 + e with
// 0 < e <= d, so n m / 2^32 exceeds n / d by n e / (d 2^32) < 1 / d while n d < 2^32, which
// holds for every d up to kMaxReciprocalDivisor.
constexpr uint32_t kMaxReciprocalDivisor = 4103;
static_assert(255ull * kMaxReciprocalDivisor * kMaxReciprocalDivisor < (1ull << 32));

constexpr uint64_t reciprocalOf(uint32_t d) { return (uint64_t{1} << 32) / d + 1; }

constexpr uint32_t divideByReciprocal(uint32_t n, uint64_t reciprocal) {
  return static_cast<uint32_t>((n * reciprocal) >> 32);
}

static_assert(divideByReciprocal(255 * 4103 + 4102, reciprocalOf(4103)) == 255 &&
              divideByReciprocal(255 * 1089, reciprocalOf(1089)) == 255 &&
              divideByReciprocal(1088, reciprocalOf(1089)) == 0 &&
              divideByReciprocal(17, reciprocalOf(1)) == 17);

}  // namespace kve
