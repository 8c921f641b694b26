#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "core/cpu_features.h"
#include "core/gray_image.h"

namespace kve {

// Skeleton primitives: 0 = ridge pixel, 255 = valley. r is the row, c the column.
// Neighbours outside the raster read as valley, so a caller at the border never reads out.

namespace detail {
constexpr std::array<uint8_t, 256> bitCounts() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i)
    for (int bit = 0; bit < 8; ++bit)
      table[static_cast<size_t>(i)] =
          static_cast<uint8_t>(table[static_cast<size_t>(i)] + ((i >> bit) & 1));
  return table;
}
inline constexpr std::array<uint8_t, 256> kBitCount = bitCounts();

// Neighbour words of the ring N, NE, E, SE, S, SW, W, NW (bit 0 = N) from the rows above, at
// and below the pixel: bits set where the neighbour is ridge (ridge) or valley (valley).
struct RingBits {
  unsigned ridge, valley;
};
// Bit k set where byte k of x is 0 (each byte's test is exact: no carry crosses a byte, and
// the multiplication moves bit 8k to bit 56 + k without two terms meeting).
constexpr unsigned zeroBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t high = ~(((x & kLow7) + kLow7) | x | kLow7);  // 0x80 in each zero byte
  return static_cast<unsigned>(((high >> 7) * 0x0102040810204080ULL) >> 56);
}
// Every byte value in every position, beside bytes of 0 and of 255.
constexpr bool zeroBytesIsExact() {
  for (uint64_t v = 0; v < 256; ++v)
    for (int k = 0; k < 8; ++k) {
      const uint64_t alone = v << (8 * k), amongFull = alone | ~(uint64_t{0xFF} << (8 * k));
      const unsigned bit = 1u << k, self = v == 0 ? bit : 0u;
      if (zeroBytes(alone) != ((0xFFu & ~bit) | self) || zeroBytes(amongFull) != self) return false;
    }
  return true;
}
static_assert(zeroBytesIsExact());

inline RingBits ringBits(const uint8_t* n, const uint8_t* m, const uint8_t* s, int c) {
  const uint64_t ring = uint64_t{n[c]} | uint64_t{n[c + 1]} << 8 | uint64_t{m[c + 1]} << 16 |
                        uint64_t{s[c + 1]} << 24 | uint64_t{s[c]} << 32 | uint64_t{s[c - 1]} << 40 |
                        uint64_t{m[c - 1]} << 48 | uint64_t{n[c - 1]} << 56;
  return {zeroBytes(ring), zeroBytes(~ring)};
}

int crossingNumberAtBorder(ConstGrayView skeleton, int r, int c);
}  // namespace detail

// crossingNumber of a pixel with all eight neighbours inside: (r, c) with n, m, s the rows
// r - 1, r, r + 1 and 1 <= c <= width - 2.
inline int crossingNumberInside(const uint8_t* n, const uint8_t* m, const uint8_t* s, int c) {
  const detail::RingBits bits = detail::ringBits(n, m, s, c);
  // Bit i of `next` is neighbour i + 1 (NW is followed by N).
  const unsigned next = ((bits.ridge >> 1) | (bits.ridge << 7)) & 0xFFu;
  return detail::kBitCount[bits.valley & next];
}

// Valley-to-ridge transitions around (r, c) in the order N, NE, E, SE, S, SW, W, NW, N: 0..4.
inline int crossingNumber(ConstGrayView skeleton, int r, int c) {
  if (r >= 1 && c >= 1 && r <= skeleton.height - 2 && c <= skeleton.width - 2)
    return crossingNumberInside(skeleton.row(r - 1), skeleton.row(r), skeleton.row(r + 1), c);
  return detail::crossingNumberAtBorder(skeleton, r, c);
}

// First column in first..last of `row` whose pixel is ridge; last + 1 when there is none.
inline int nextRidgeInRow(const uint8_t* row, int first, int last) {
  if (first > last) return last + 1;
  const void* hit = std::memchr(row + first, 0, static_cast<size_t>(last - first + 1));
  return hit == nullptr ? last + 1 : static_cast<int>(static_cast<const uint8_t*>(hit) - row);
}

// Bit i set where column first + i (first <= c <= last, at most 64 columns from first) of the
// row m, between rows n above and s below, is a ridge pixel whose crossing number has its bit
// in `numbers` (bit k for crossing number k) and, when flags is not null, whose flags byte lacks
// bit 7. The rows (and flags) hold columns 0 .. width - 1, and 1 <= first, last <= width - 2.
// One column at a time with Scalar; sixteen with Sse2 and Avx2, a short tail read from further
// left; the whole span at once with Avx512. All give the same bits.
uint64_t crossingMask(const uint8_t* n, const uint8_t* m, const uint8_t* s, const uint8_t* flags,
                      int width, int first, int last, unsigned numbers, SimdLevel level);

// Every column of first..last, in increasing order, that crossingMask selects on the rows as
// they are when that column is reached: visit(c) returns true after it has changed the
// skeleton, so that the rest of the row is examined afresh.
template <class Visit>
void forEachCrossing(ConstGrayView skeleton, const uint8_t* flags, int r, int first, int last,
                     unsigned numbers, SimdLevel level, Visit&& visit) {
  const uint8_t* n = skeleton.row(r - 1);
  const uint8_t* m = skeleton.row(r);
  const uint8_t* s = skeleton.row(r + 1);
  for (int c = first; c <= last;) {
    const int end = c + 63 < last ? c + 63 : last;
    uint64_t bits = crossingMask(n, m, s, flags, skeleton.width, c, end, numbers, level);
    const int base = c;
    c = end + 1;
    while (bits != 0) {
      const int hit = base + __builtin_ctzll(bits);
      bits &= bits - 1;
      if (visit(hit)) {
        c = hit + 1;
        break;
      }
    }
  }
}

struct RidgeStep {
  int r, c;
};
// First ridge neighbour in the order N, E, S, W, NE, SE, SW, NW; (r, c) itself when none.
RidgeStep nextRidgePixel(ConstGrayView skeleton, int r, int c);

}  // namespace kve
