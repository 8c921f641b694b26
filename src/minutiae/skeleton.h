#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "pipeline/gray_image.h"

namespace kve {

// Skeleton primitives: 0 = ridge pixel, 255 = valley. r is the row, c the column.
// Neighbours outside the raster read as valley, so a caller at the border never reads out.

namespace detail {
constexpr std::array<uint8_t, 256> bitCounts() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i)
    for (int bit = 0; bit < 8; ++bit) table[static_cast<size_t>(i)] += (i >> bit) & 1;
  return table;
}
inline constexpr std::array<uint8_t, 256> kBitCount = bitCounts();

// Neighbour words of the ring N, NE, E, SE, S, SW, W, NW (bit 0 = N) from the rows above, at
// and below the pixel: bits set where the neighbour is ridge (ridge) or valley (valley).
struct RingBits {
  unsigned ridge, valley;
};
inline unsigned bitIf(bool set, unsigned bit) { return set ? 1u << bit : 0u; }
inline RingBits ringBits(const uint8_t* n, const uint8_t* m, const uint8_t* s, int c) {
  const auto ridge = [](uint8_t v) { return v == 0; };
  const auto valley = [](uint8_t v) { return v == 255; };
  return {bitIf(ridge(n[c]), 0) | bitIf(ridge(n[c + 1]), 1) | bitIf(ridge(m[c + 1]), 2) |
              bitIf(ridge(s[c + 1]), 3) | bitIf(ridge(s[c]), 4) | bitIf(ridge(s[c - 1]), 5) |
              bitIf(ridge(m[c - 1]), 6) | bitIf(ridge(n[c - 1]), 7),
          bitIf(valley(n[c]), 0) | bitIf(valley(n[c + 1]), 1) | bitIf(valley(m[c + 1]), 2) |
              bitIf(valley(s[c + 1]), 3) | bitIf(valley(s[c]), 4) | bitIf(valley(s[c - 1]), 5) |
              bitIf(valley(m[c - 1]), 6) | bitIf(valley(n[c - 1]), 7)};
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

struct RidgeStep {
  int r, c;
};
// First ridge neighbour in the order N, E, S, W, NE, SE, SW, NW; (r, c) itself when none.
RidgeStep nextRidgePixel(ConstGrayView skeleton, int r, int c);

}  // namespace kve
