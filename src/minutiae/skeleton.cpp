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

#if KVE_HAS_AVX512_TARGET
namespace {

// The whole span in one step: every test a 64-bit mask, one bit per column, and the crossing
// numbers counted in three bit planes (a count never exceeds 4). Masked loads read no byte
// beyond last + 1.
KVE_TARGET_AVX512 uint64_t crossingMaskAvx512(const uint8_t* n, const uint8_t* m, const uint8_t* s,
                                              const uint8_t* flags, int first, int last,
                                              unsigned numbers) {
  const int span = last - first + 1;
  const __mmask64 keep = span >= 64 ? ~__mmask64{0} : (__mmask64{1} << span) - 1;
#define KVE_SPAN_AT(row, dx) _mm512_maskz_loadu_epi8(keep, (row) + first + (dx))
  const __m512i zero = _mm512_setzero_si512(), full = _mm512_set1_epi8(-1);
  const __m512i ring[8] = {KVE_SPAN_AT(n, 0),  KVE_SPAN_AT(n, 1), KVE_SPAN_AT(m, 1),
                           KVE_SPAN_AT(s, 1),  KVE_SPAN_AT(s, 0), KVE_SPAN_AT(s, -1),
                           KVE_SPAN_AT(m, -1), KVE_SPAN_AT(n, -1)};
  uint64_t ones = 0, twos = 0, fours = 0;
  for (int i = 0; i < 8; ++i) {
    const uint64_t step =
        _mm512_cmpeq_epi8_mask(ring[i], full) & _mm512_cmpeq_epi8_mask(ring[(i + 1) % 8], zero);
    const uint64_t carry = ones & step;
    ones ^= step;
    fours |= twos & carry;
    twos ^= carry;
  }
  uint64_t wanted = 0;
  for (int k = 0; k <= 4; ++k)
    if ((numbers >> k & 1u) != 0)
      wanted |= ((k & 1) != 0 ? ones : ~ones) & ((k & 2) != 0 ? twos : ~twos) &
                ((k & 4) != 0 ? fours : ~fours);
  wanted &= _mm512_cmpeq_epi8_mask(KVE_SPAN_AT(m, 0), zero) & keep;
  if (flags != nullptr) wanted &= ~_mm512_movepi8_mask(KVE_SPAN_AT(flags, 0));
  return wanted;
#undef KVE_SPAN_AT
}

}  // namespace
#endif

uint64_t crossingMask(const uint8_t* n, const uint8_t* m, const uint8_t* s, const uint8_t* flags,
                      int width, int first, int last, unsigned numbers, SimdLevel level) {
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512))
    return crossingMaskAvx512(n, m, s, flags, first, last, numbers);
#endif
  uint64_t bits = 0;
  int c = first;
#if defined(__SSE2__)
  if (level == SimdLevel::Scalar) width = 0;  // one column at a time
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
  (void)level;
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
  if (r >= 1 && c >= 1 && r <= skeleton.height - 2 && c <= skeleton.width - 2) {
    // Every neighbour inside: read in place.
    const uint8_t* rows[3] = {skeleton.row(r - 1), skeleton.row(r), skeleton.row(r + 1)};
    for (int i = 0; i < 8; ++i)
      if (rows[1 + kDr[i]][c + kDc[i]] == 0) return {r + kDr[i], c + kDc[i]};
    return {r, c};
  }
  for (int i = 0; i < 8; ++i)
    if (pixelOrValley(skeleton, r + kDr[i], c + kDc[i]) == 0) return {r + kDr[i], c + kDc[i]};
  return {r, c};
}

}  // namespace kve
