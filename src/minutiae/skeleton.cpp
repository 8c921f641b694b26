#include "minutiae/skeleton.h"

#include <algorithm>

#include "core/simd.h"

namespace kve {
namespace {

inline int pixelOrValley(ConstGrayView s, int r, int c) {
  if (r < 0 || c < 0 || r >= s.height || c >= s.width) return 255;
  return s.row(r)[c];
}

}  // namespace

int detail::crossingNumberAtBorder(ConstGrayView skeleton, int r, int c) {
  static constexpr int kDr[9] = {-1, -1, 0, 1, 1, 1, 0, -1, -1};
  static constexpr int kDc[9] = {0, 1, 1, 1, 0, -1, -1, -1, 0};
  int count = 0;
  for (int i = 0; i < 8; ++i) {
    if (pixelOrValley(skeleton, r + kDr[i], c + kDc[i]) == 255 &&
        pixelOrValley(skeleton, r + kDr[i + 1], c + kDc[i + 1]) == 0)
      ++count;
  }
  return count;
}

#if defined(__SSE2__)
namespace {

// The crossing numbers a mask selects, each in every byte.
struct WantedCounts {
  __m128i counts[5] = {};
  int size = 0;
  explicit WantedCounts(unsigned numbers) {
    for (int k = 0; k <= 4; ++k)
      if ((numbers >> k & 1u) != 0) counts[size++] = _mm_set1_epi8(static_cast<char>(k));
  }
};

// The crossingMask bits of the sixteen columns c .. c + 15 (1 <= c, c + 16 <= width - 1).
// Ring N, NE, E, SE, S, SW, W, NW: a transition where neighbour i is valley (255) and
// neighbour i + 1 ridge (0); each adds -1 to the count.
[[gnu::always_inline]] inline unsigned crossingBits16(const uint8_t* n, const uint8_t* m,
                                                      const uint8_t* s, const uint8_t* flags, int c,
                                                      const WantedCounts& numbers) {
  auto at = [](const uint8_t* row, int x) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
  };
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi8(-1);
  // Ridge pixels inside first: a span without one needs no ring.
  __m128i candidate = _mm_cmpeq_epi8(at(m, c), zero);
  if (flags != nullptr) candidate = _mm_and_si128(candidate, _mm_cmpgt_epi8(at(flags, c), full));
  if (_mm_movemask_epi8(candidate) == 0) return 0;
  const __m128i ring[8] = {at(n, c), at(n, c + 1), at(m, c + 1), at(s, c + 1),
                           at(s, c), at(s, c - 1), at(m, c - 1), at(n, c - 1)};
  __m128i count = zero;
  for (int i = 0; i < 8; ++i) {
    const __m128i valley = _mm_cmpeq_epi8(ring[i], full);
    const __m128i ridge = _mm_cmpeq_epi8(ring[(i + 1) % 8], zero);
    count = _mm_sub_epi8(count, _mm_and_si128(valley, ridge));
  }
  __m128i wanted = zero;
  for (int k = 0; k < numbers.size; ++k)
    wanted = _mm_or_si128(wanted, _mm_cmpeq_epi8(count, numbers.counts[k]));
  wanted = _mm_and_si128(wanted, candidate);
  return static_cast<unsigned>(_mm_movemask_epi8(wanted));
}

}  // namespace
#endif

uint64_t crossingMask(const uint8_t* n, const uint8_t* m, const uint8_t* s, const uint8_t* flags,
                      int width, int first, int last, unsigned numbers) {
  uint64_t bits = 0;
  int c = first;
#if defined(__SSE2__)
  const WantedCounts wanted(numbers);
  for (; c + 16 <= width - 1 && c + 15 <= last; c += 16)
    bits |= uint64_t{crossingBits16(n, m, s, flags, c, wanted)} << (c - first);
  // The tail from the last sixteen columns that can be read, its leading columns dropped.
  const int from = std::min(c, width - 17);
  if (c <= last && from >= 1) {
    const unsigned tail = crossingBits16(n, m, s, flags, from, wanted) >> (c - from);
    const unsigned keep = (2u << (last - c)) - 1u;  // last - c < 16
    return bits | uint64_t{tail & keep} << (c - first);
  }
#endif
  (void)width;
  for (; c <= last; ++c) {
    const bool ridge = m[c] == 0 && (flags == nullptr || (flags[c] & 0x80) == 0);
    if (ridge && (numbers >> crossingNumberInside(n, m, s, c) & 1u) != 0)
      bits |= uint64_t{1} << (c - first);
  }
  return bits;
}

RidgeStep nextRidgePixel(ConstGrayView skeleton, int r, int c) {
  static constexpr int kDr[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
  static constexpr int kDc[8] = {0, 1, 0, -1, 1, 1, -1, -1};
  for (int i = 0; i < 8; ++i)
    if (pixelOrValley(skeleton, r + kDr[i], c + kDc[i]) == 0) return {r + kDr[i], c + kDc[i]};
  return {r, c};
}

}  // namespace kve
