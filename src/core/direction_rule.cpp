#include "core/direction_rule.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "core/cpu_features.h"
#include "core/int_math.h"
#include "core/vector_intrinsics.h"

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

#if defined(__SSE2__)
// mask ? a : b per lane (mask lanes all ones or all zeros).
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i max32(__m128i a, __m128i b) { return select(_mm_cmpgt_epi32(a, b), a, b); }

// floor(x m / 2^32) per lane, x and m unsigned 32-bit, m the same in every lane.
inline __m128i mulHigh(__m128i x, __m128i m) {
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, m), 32);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), m);
  return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
}

// Low 32 bits of a x b per lane.
inline __m128i mulLow(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
}

// floor(s x 71 / 100) = floor(s x 3049426781 / 2^32) for s < 2^32 / 84: 3049426781 x 100
// exceeds 71 x 2^32 by 84.
inline __m128i scaleDiagonal(__m128i s) {
  return mulHigh(s, _mm_set1_epi32(static_cast<int32_t>(UINT32_C(3049426781))));
}

// floor(n / 30) = floor(n x 2290649225 / 2^36) for n < 2^36 / 14: 2290649225 x 30 exceeds
// 2^36 by 14.
inline __m128i divideBy30(__m128i n) {
  return _mm_srli_epi32(mulHigh(n, _mm_set1_epi32(static_cast<int32_t>(UINT32_C(2290649225)))), 4);
}

// floor(n / d) per lane by restoring division, for 0 <= n < 2^kBits d and d << (kBits - 1)
// below 2^31 (any quotient bit pattern of d = 0 is left to the caller).
template <int kBits>
inline __m128i divideSmall(__m128i n, __m128i d) {
  __m128i q = _mm_setzero_si128();
  for (int k = kBits - 1; k >= 0; --k) {
    const __m128i t = _mm_slli_epi32(d, k);
    const __m128i below = _mm_cmpgt_epi32(t, n);  // n < t: bit k stays clear
    n = _mm_sub_epi32(n, _mm_andnot_si128(below, t));
    q = _mm_or_si128(q, _mm_andnot_si128(below, _mm_set1_epi32(1 << k)));
  }
  return q;
}

// With every sum at most kRowRuleLimit (so |num| and spread at most 4 x, b + g at most 1.5 x
// the limit) every lane value, shifted divisor and multiply-high input above stays exact.
static_assert(uint64_t{3049426781} * 100 - (uint64_t{71} << 32) == 84 &&
              84 * uint64_t{kRowRuleLimit} < (uint64_t{1} << 32));
static_assert(uint64_t{2290649225} * 30 - (uint64_t{1} << 36) == 14 &&
              14 * 15 * uint64_t{kRowRuleLimit} < (uint64_t{1} << 36));
static_assert(int64_t{kRowRuleLimit} * 4 * 16 <= std::numeric_limits<int32_t>::max() &&
              int64_t{kRowRuleLimit} * 3 / 2 * 256 <= std::numeric_limits<int32_t>::max());

// Four pixels from i: codes (and ratios) as resolveRowScalar gives them. Lanes the 32-bit
// reasoning does not cover (an offset or ratio quotient beyond its bits, b below c) make the
// caller redo the four pixels by the scalar rule; with every sum at most kRowRuleLimit none
// occurs, the check only guards the arithmetic.
template <bool kRatio>
inline bool resolveFourVector(const RowSums& sums, int i, __m128i floor, uint8_t* codes,
                              uint8_t* ratios) {
  const auto load = [i](const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
  };
  const __m128i h = load(sums.h), v = load(sums.v);
  const __m128i d1 = scaleDiagonal(load(sums.s45)), d2 = scaleDiagonal(load(sums.s135));
  // Pair of least sum, a later one only when strictly less: lower, upper, below, above.
  __m128i base = _mm_set1_epi32(45), lower = d1, upper = v, below = h, above = d2;
  __m128i least = _mm_add_epi32(d1, v);
  const auto consider = [&](int code, __m128i l, __m128i u, __m128i bl, __m128i bu) {
    const __m128i sum = _mm_add_epi32(l, u);
    const __m128i less = _mm_cmpgt_epi32(least, sum);
    least = select(less, sum, least);
    base = select(less, _mm_set1_epi32(code), base);
    lower = select(less, l, lower);
    upper = select(less, u, upper);
    below = select(less, bl, below);
    above = select(less, bu, above);
  };
  consider(75, v, d2, d1, h);
  consider(105, d2, h, v, d1);
  consider(15, h, d1, d2, v);
  const __m128i strongest = max32(max32(h, d1), max32(v, d2));
  // den = -spread; spread = 0 only when all four are equal.
  const __m128i spread = _mm_sub_epi32(_mm_slli_epi32(strongest, 2),
                                       _mm_add_epi32(_mm_add_epi32(h, d1), _mm_add_epi32(v, d2)));
  const __m128i flat = _mm_cmpeq_epi32(spread, _mm_setzero_si128());
  const __m128i aboveLessBelow = _mm_sub_epi32(above, below);
  const __m128i num =
      _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(aboveLessBelow, 1), aboveLessBelow),
                    _mm_sub_epi32(upper, lower));
  // off = num x 15 / den truncates toward zero: its magnitude is floor(|num| x 15 / spread)
  // and its sign the opposite of num's.
  const __m128i sign = _mm_srai_epi32(num, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(num, sign), sign);
  const __m128i num15 = _mm_sub_epi32(_mm_slli_epi32(magnitude, 4), magnitude);
  __m128i good = _mm_or_si128(flat, _mm_cmpgt_epi32(_mm_slli_epi32(spread, 4), num15));
  const __m128i offMagnitude = divideSmall<4>(num15, spread);
  __m128i code = _mm_sub_epi32(base, _mm_sub_epi32(_mm_xor_si128(offMagnitude, sign), sign));
  code = _mm_andnot_si128(_mm_cmpeq_epi32(code, _mm_set1_epi32(120)), code);
  code = select(flat, _mm_set1_epi32(kNoDirection), code);
  if constexpr (kRatio) {
    const __m128i upperLess = _mm_cmpgt_epi32(lower, upper);
    const __m128i c = select(upperLess, upper, lower);
    const __m128i b = select(upperLess, below, above);
    good = _mm_andnot_si128(_mm_cmpgt_epi32(c, b), good);
    const __m128i g =
        divideBy30(mulLow(_mm_sub_epi32(_mm_set1_epi32(15), offMagnitude), _mm_sub_epi32(b, c)));
    const __m128i cPrime = _mm_andnot_si128(_mm_cmpgt_epi32(g, c), _mm_sub_epi32(c, g));
    const __m128i den = _mm_add_epi32(b, g);
    const __m128i num255 = _mm_sub_epi32(_mm_slli_epi32(cPrime, 8), cPrime);
    const __m128i saturated =
        _mm_or_si128(_mm_or_si128(flat, _mm_cmpeq_epi32(den, _mm_setzero_si128())),
                     _mm_andnot_si128(_mm_cmpgt_epi32(strongest, floor), _mm_set1_epi32(-1)));
    good = _mm_and_si128(good,
                         _mm_or_si128(saturated, _mm_cmpgt_epi32(_mm_slli_epi32(den, 8), num255)));
    if (_mm_movemask_epi8(good) != 0xFFFF) return false;
    const __m128i ratio = select(saturated, _mm_set1_epi32(255), divideSmall<8>(num255, den));
    const __m128i r16 = _mm_packs_epi32(ratio, ratio);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(r16, r16));
    std::memcpy(ratios + i, &bytes, 4);
  } else {
    if (_mm_movemask_epi8(good) != 0xFFFF) return false;
  }
  const __m128i c16 = _mm_packs_epi32(code, code);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(c16, c16));
  std::memcpy(codes + i, &bytes, 4);
  return true;
}

// Pixels i .. n - 1.
template <bool kRatio>
void resolveRowVector(const RowSums& sums, int i, int n, int64_t contrastFloor, uint8_t* codes,
                      uint8_t* ratios) {
  const __m128i floor = _mm_set1_epi32(static_cast<int32_t>(
      std::clamp<int64_t>(contrastFloor, -1, std::numeric_limits<int32_t>::max())));
  for (; i + 4 <= n; i += 4)
    if (!resolveFourVector<kRatio>(sums, i, floor, codes, ratios))
      resolveRowScalar(sums, i, i + 4, contrastFloor, codes, ratios);
  resolveRowScalar(sums, i, n, contrastFloor, codes, ratios);
}
#endif

#if KVE_HAS_AVX2_TARGET
// The same with AVX2, eight pixels at a time, chosen at run time where the processor has it:
// every helper as for SSE2, line by line.
#define KVE_AVX2 KVE_TARGET_AVX2

KVE_AVX2 inline __m256i select(__m256i mask, __m256i a, __m256i b) {
  return _mm256_blendv_epi8(b, a, mask);
}

KVE_AVX2 inline __m256i mulHigh(__m256i x, __m256i m) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, m), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), m);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

KVE_AVX2 inline __m256i scaleDiagonal(__m256i s) {
  return mulHigh(s, _mm256_set1_epi32(static_cast<int32_t>(UINT32_C(3049426781))));
}

KVE_AVX2 inline __m256i divideBy30(__m256i n) {
  return _mm256_srli_epi32(
      mulHigh(n, _mm256_set1_epi32(static_cast<int32_t>(UINT32_C(2290649225)))), 4);
}

template <int kBits>
KVE_AVX2 inline __m256i divideSmall(__m256i n, __m256i d) {
  __m256i q = _mm256_setzero_si256();
  for (int k = kBits - 1; k >= 0; --k) {
    const __m256i t = _mm256_slli_epi32(d, k);
    const __m256i below = _mm256_cmpgt_epi32(t, n);
    n = _mm256_sub_epi32(n, _mm256_andnot_si256(below, t));
    q = _mm256_or_si256(q, _mm256_andnot_si256(below, _mm256_set1_epi32(1 << k)));
  }
  return q;
}

// Eight lanes of 0 .. 255 to bytes at out.
KVE_AVX2 inline void storeBytes(__m256i lanes, uint8_t* out) {
  const __m128i words =
      _mm_packs_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

template <bool kRatio>
KVE_AVX2 inline bool resolveEightVector(const RowSums& sums, int i, __m256i floor, uint8_t* codes,
                                        uint8_t* ratios) {
  const auto load = [i](const int32_t* p) KVE_AVX2 {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
  };
  const __m256i h = load(sums.h), v = load(sums.v);
  const __m256i d1 = scaleDiagonal(load(sums.s45)), d2 = scaleDiagonal(load(sums.s135));
  __m256i base = _mm256_set1_epi32(45), lower = d1, upper = v, below = h, above = d2;
  __m256i least = _mm256_add_epi32(d1, v);
  const auto consider = [&](int code, __m256i l, __m256i u, __m256i bl, __m256i bu) KVE_AVX2 {
    const __m256i sum = _mm256_add_epi32(l, u);
    const __m256i less = _mm256_cmpgt_epi32(least, sum);
    least = _mm256_min_epi32(least, sum);
    base = select(less, _mm256_set1_epi32(code), base);
    lower = select(less, l, lower);
    upper = select(less, u, upper);
    below = select(less, bl, below);
    above = select(less, bu, above);
  };
  consider(75, v, d2, d1, h);
  consider(105, d2, h, v, d1);
  consider(15, h, d1, d2, v);
  const __m256i strongest = _mm256_max_epi32(_mm256_max_epi32(h, d1), _mm256_max_epi32(v, d2));
  const __m256i spread =
      _mm256_sub_epi32(_mm256_slli_epi32(strongest, 2),
                       _mm256_add_epi32(_mm256_add_epi32(h, d1), _mm256_add_epi32(v, d2)));
  const __m256i flat = _mm256_cmpeq_epi32(spread, _mm256_setzero_si256());
  const __m256i aboveLessBelow = _mm256_sub_epi32(above, below);
  const __m256i num =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(aboveLessBelow, 1), aboveLessBelow),
                       _mm256_sub_epi32(upper, lower));
  const __m256i sign = _mm256_srai_epi32(num, 31);
  const __m256i magnitude = _mm256_abs_epi32(num);
  const __m256i num15 = _mm256_sub_epi32(_mm256_slli_epi32(magnitude, 4), magnitude);
  __m256i good = _mm256_or_si256(flat, _mm256_cmpgt_epi32(_mm256_slli_epi32(spread, 4), num15));
  const __m256i offMagnitude = divideSmall<4>(num15, spread);
  __m256i code =
      _mm256_sub_epi32(base, _mm256_sub_epi32(_mm256_xor_si256(offMagnitude, sign), sign));
  code = _mm256_andnot_si256(_mm256_cmpeq_epi32(code, _mm256_set1_epi32(120)), code);
  code = select(flat, _mm256_set1_epi32(kNoDirection), code);
  if constexpr (kRatio) {
    const __m256i upperLess = _mm256_cmpgt_epi32(lower, upper);
    const __m256i c = _mm256_min_epi32(lower, upper);
    const __m256i b = select(upperLess, below, above);
    good = _mm256_andnot_si256(_mm256_cmpgt_epi32(c, b), good);
    const __m256i g = divideBy30(_mm256_mullo_epi32(
        _mm256_sub_epi32(_mm256_set1_epi32(15), offMagnitude), _mm256_sub_epi32(b, c)));
    const __m256i cPrime = _mm256_andnot_si256(_mm256_cmpgt_epi32(g, c), _mm256_sub_epi32(c, g));
    const __m256i den = _mm256_add_epi32(b, g);
    const __m256i num255 = _mm256_sub_epi32(_mm256_slli_epi32(cPrime, 8), cPrime);
    const __m256i saturated = _mm256_or_si256(
        _mm256_or_si256(flat, _mm256_cmpeq_epi32(den, _mm256_setzero_si256())),
        _mm256_andnot_si256(_mm256_cmpgt_epi32(strongest, floor), _mm256_set1_epi32(-1)));
    good = _mm256_and_si256(
        good, _mm256_or_si256(saturated, _mm256_cmpgt_epi32(_mm256_slli_epi32(den, 8), num255)));
    if (_mm256_movemask_epi8(good) != -1) return false;
    storeBytes(select(saturated, _mm256_set1_epi32(255), divideSmall<8>(num255, den)), ratios + i);
  } else {
    if (_mm256_movemask_epi8(good) != -1) return false;
  }
  storeBytes(code, codes + i);
  return true;
}

template <bool kRatio>
KVE_AVX2 void resolveRowAvx2(const RowSums& sums, int n, int64_t contrastFloor, uint8_t* codes,
                             uint8_t* ratios) {
  const __m256i floor = _mm256_set1_epi32(static_cast<int32_t>(
      std::clamp<int64_t>(contrastFloor, -1, std::numeric_limits<int32_t>::max())));
  int i = 0;
  for (; i + 8 <= n; i += 8)
    if (!resolveEightVector<kRatio>(sums, i, floor, codes, ratios))
      resolveRowScalar(sums, i, i + 8, contrastFloor, codes, ratios);
  resolveRowVector<kRatio>(sums, i, n, contrastFloor, codes, ratios);
}
#undef KVE_AVX2
#endif

}  // namespace

void resolveDirectionRow(const RowSums& sums, int n, int64_t contrastFloor, uint8_t* codes,
                         uint8_t* ratios, SimdLevel level) {
  assert(n >= 0);
#ifndef NDEBUG
  for (int i = 0; i < n; ++i)
    for (const int32_t* m : {sums.h, sums.s45, sums.v, sums.s135})
      assert(m[i] >= 0 && m[i] <= kRowRuleLimit);
#endif
#if KVE_HAS_AVX2_TARGET
  if (level == SimdLevel::Avx2) {
    if (ratios != nullptr)
      resolveRowAvx2<true>(sums, n, contrastFloor, codes, ratios);
    else
      resolveRowAvx2<false>(sums, n, contrastFloor, codes, ratios);
    return;
  }
#endif
#if defined(__SSE2__)
  if (level != SimdLevel::Scalar) {
    if (ratios != nullptr)
      resolveRowVector<true>(sums, 0, n, contrastFloor, codes, ratios);
    else
      resolveRowVector<false>(sums, 0, n, contrastFloor, codes, ratios);
    return;
  }
#else
  (void)level;
#endif
  resolveRowScalar(sums, 0, n, contrastFloor, codes, ratios);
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
