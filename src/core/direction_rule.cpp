#include "core/direction_rule.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "core/int_math.h"
#include "core/simd.h"

namespace kve {

namespace {

// The pair of neighbouring measures in the cycle h, d1, v, d2 of least sum (the first on ties)
// and the offset its outer neighbours give:
//   base  lower upper below above
//   45    d1    v     h     d2
//   75    v     d2    d1    h
//   105   d2    h     v     d1
//   15    h     d1    d2    v
struct Interpolation {
  bool directed;  // false when all four measures are equal (no dominant direction)
  int code;
  int64_t lower, upper, below, above, off;
};

Interpolation interpolate(int64_t h, int64_t d1, int64_t v, int64_t d2) {
  int64_t base = 45, lower = d1, upper = v, below = h, above = d2;
  int64_t least = d1 + v;
  if (v + d2 < least) {
    least = v + d2;
    base = 75, lower = v, upper = d2, below = d1, above = h;
  }
  if (d2 + h < least) {
    least = d2 + h;
    base = 105, lower = d2, upper = h, below = v, above = d1;
  }
  if (h + d1 < least) base = 15, lower = h, upper = d1, below = d2, above = v;
  const int64_t strongest = std::max(std::max(h, d1), std::max(v, d2));
  // The same for every pair: the sum of all four less four times the strongest.
  const int64_t den = h + d1 + v + d2 - 4 * strongest;
  if (den == 0) return {false, kNoDirection, lower, upper, below, above, 0};
  const int64_t off = (3 * above - 3 * below - lower + upper) * 15 / den;
  int code = static_cast<int>(base + off);
  if (code == 120) code = 0;
  return {true, code, lower, upper, below, above, off};
}

}  // namespace

DirectionEstimate resolveDirection(int64_t h, int64_t d1, int64_t v, int64_t d2) {
  const Interpolation t = interpolate(h, d1, v, d2);
  if (!t.directed) return {kNoDirection, 255};
  const bool upperLess = t.upper < t.lower;
  const int64_t c = upperLess ? t.upper : t.lower;
  const int64_t b = upperLess ? t.below : t.above;
  const int64_t g = (15 - (t.off < 0 ? -t.off : t.off)) * (b - c) / 30;
  const int64_t cPrime = g > c ? 0 : c - g;
  const int ratio = (b + g == 0) ? 255 : static_cast<int>(cPrime * 255 / (b + g));
  return {t.code, ratio};
}

int resolveDirectionCode(int64_t h, int64_t d1, int64_t v, int64_t d2) {
  return interpolate(h, d1, v, d2).code;
}

namespace {

// The rule at pixels i .. end - 1 of a row, one pixel at a time.
void resolveRowScalar(const RowSums& sums, int i, int end, int64_t contrastFloor, uint8_t* codes,
                      uint8_t* ratios) {
  for (; i < end; ++i) {
    const int64_t h = sums.h[i], d1 = int64_t{sums.s45[i]} * 71 / 100, v = sums.v[i],
                  d2 = int64_t{sums.s135[i]} * 71 / 100;
    if (ratios == nullptr) {
      codes[i] = static_cast<uint8_t>(resolveDirectionCode(h, d1, v, d2));
      continue;
    }
    const DirectionEstimate e = resolveDirection(h, d1, v, d2);
    const int64_t strongest = std::max(std::max(h, d1), std::max(v, d2));
    codes[i] = static_cast<uint8_t>(e.code);
    ratios[i] = static_cast<uint8_t>(strongest <= contrastFloor ? 255 : e.ratio);
  }
}

// With every sum at most kRowRuleLimit (so |num| and spread at most 4 x, b + g at most 1.5 x
// the limit) every lane value, shifted divisor and multiply-high input above stays exact.
static_assert(uint64_t{3049426781} * 100 - (uint64_t{71} << 32) == 84 &&
              84 * uint64_t{kRowRuleLimit} < (uint64_t{1} << 32));
static_assert(uint64_t{2290649225} * 30 - (uint64_t{1} << 36) == 14 &&
              14 * 15 * uint64_t{kRowRuleLimit} < (uint64_t{1} << 36));
static_assert(int64_t{kRowRuleLimit} * 4 * 16 <= std::numeric_limits<int32_t>::max() &&
              int64_t{kRowRuleLimit} * 3 / 2 * 256 <= std::numeric_limits<int32_t>::max());

// The rule on vectors: four pixels at a time with SSE2, eight with AVX2, 16 with AVX-512.
#define KVE_LANES_BODY "core/direction_rule_lanes.inc"
#include "core/simd_widths.inc"

// Pixels 0 .. n - 1: whole vectors of the widest form the level allows, then narrower ones,
// then one pixel at a time.
template <bool kRatio>
void resolveRow(const RowSums& sums, int n, int64_t contrastFloor, uint8_t* codes, uint8_t* ratios,
                SimdLevel level) {
  int i = 0;
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512))
    i = avx512::resolveLanes<kRatio>(sums, i, n, contrastFloor, codes, ratios);
#endif
#if KVE_HAS_AVX2_TARGET
  if (atLeast(level, SimdLevel::Avx2))
    i = avx2::resolveLanes<kRatio>(sums, i, n, contrastFloor, codes, ratios);
#endif
#if defined(__SSE2__)
  if (level != SimdLevel::Scalar)
    i = sse2::resolveLanes<kRatio>(sums, i, n, contrastFloor, codes, ratios);
#endif
  (void)level;
  resolveRowScalar(sums, i, n, contrastFloor, codes, ratios);
}

}  // namespace

void resolveDirectionRow(const RowSums& sums, int n, int64_t contrastFloor, uint8_t* codes,
                         uint8_t* ratios, SimdLevel level) {
  assert(n >= 0);
#ifndef NDEBUG
  for (int i = 0; i < n; ++i)
    for (const int32_t* m : {sums.h, sums.s45, sums.v, sums.s135})
      assert(m[i] >= 0 && m[i] <= kRowRuleLimit);
#endif
  if (ratios != nullptr)
    resolveRow<true>(sums, n, contrastFloor, codes, ratios, level);
  else
    resolveRow<false>(sums, n, contrastFloor, codes, ratios, level);
}

int directionToward(int x1, int y1, int x2, int y2) {
  // 64-bit differences: any two 32-bit points give a defined result.
  const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
  int64_t f = dx < 0 ? -dx : dx, e = dy < 0 ? -dy : dy;
  while (e >= 50 || f >= 50) {
    e /= 2;
    f /= 2;
  }
  int g = arctanTable()[static_cast<size_t>(e)][static_cast<size_t>(f)];
  if (dx <= 0) {
    g = dy <= 0 ? g + 180 : 180 - g;
  } else if (dy < 0) {
    g = 360 - g;
  }
  int result = 180 - g;
  if (result < 0) result += 360;
  return result;
}

}  // namespace kve
