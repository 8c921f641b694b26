#pragma once
// Vector code: the intrinsics, and operations overloaded for 128-bit (SSE2), 256-bit (AVX2) and
// 512-bit (AVX-512) integer vectors, so that a kernel body written once over a vector type Vec
// serves every width (core/simd_widths.inc compiles such a body for each). SSE2 intrinsics come
// where the build has SSE2, AVX2 and AVX-512 ones where KVE_HAS_AVX2_TARGET and
// KVE_HAS_AVX512_TARGET (core/cpu_features.h); code on __m256i is compiled with KVE_TARGET_AVX2
// and runs only where the extractor's SimdLevel is at least Avx2, code on __m512i likewise with
// KVE_TARGET_AVX512 and Avx512.
#include <cstdint>
#include <cstring>

#include "core/avx512_diagnostics.h"
#include "core/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KVE_HAS_AVX2_TARGET || KVE_HAS_AVX512_TARGET
KVE_GCC_AVX512_WARNINGS_OFF
#include <immintrin.h>
KVE_GCC_AVX512_WARNINGS_ON
#endif

#if defined(__SSE2__)
namespace kve::simd {

// Loads and constants by vector type: load<V>(p), zero<V>(), setInts<V>(v), setBytes<V>(v).
template <class V>
V load(const void* p);
template <class V>
V zero();
template <class V>
V setInts(int32_t v);
template <class V>
V setBytes(int v);

// 128 bits, SSE2 only: operations later sets have are composed of SSE2 ones with the same
// lane values.
template <>
inline __m128i load<__m128i>(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
template <>
inline __m128i zero<__m128i>() {
  return _mm_setzero_si128();
}
template <>
inline __m128i setInts<__m128i>(int32_t v) {
  return _mm_set1_epi32(v);
}
template <>
inline __m128i setBytes<__m128i>(int v) {
  return _mm_set1_epi8(static_cast<char>(v));
}
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i andBits(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i orBits(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i xorBits(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
inline __m128i andNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }  // ~a & b
inline __m128i add8(__m128i a, __m128i b) { return _mm_add_epi8(a, b); }
inline __m128i sub8(__m128i a, __m128i b) { return _mm_sub_epi8(a, b); }
inline __m128i equal8(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
inline __m128i greater8(__m128i a, __m128i b) { return _mm_cmpgt_epi8(a, b); }
inline bool anySet(__m128i v) { return _mm_movemask_epi8(v) != 0; }
inline bool allSet(__m128i v) { return _mm_movemask_epi8(v) == 0xFFFF; }
inline __m128i shiftLeft16(__m128i v, int bits) { return _mm_slli_epi16(v, bits); }
inline __m128i shiftRight16(__m128i v, int bits) { return _mm_srli_epi16(v, bits); }
inline __m128i add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m128i sub32(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
inline __m128i equal32(__m128i a, __m128i b) { return _mm_cmpeq_epi32(a, b); }
inline __m128i greater32(__m128i a, __m128i b) { return _mm_cmpgt_epi32(a, b); }
inline __m128i shiftLeft32(__m128i v, int bits) { return _mm_slli_epi32(v, bits); }
inline __m128i shiftRight32(__m128i v, int bits) { return _mm_srli_epi32(v, bits); }
inline __m128i shiftRightSigned32(__m128i v, int bits) { return _mm_srai_epi32(v, bits); }
// Lanes of a where mask is all ones, else of b (mask lanes all ones or zero).
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// Masks, as the comparisons give them: here vectors of all-ones or zero lanes, with AVX-512
// the 32-bit comparisons' mask registers. ~a & b; v with the masked lanes cleared.
inline __m128i maskOr(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i maskAnd(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i maskAndNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
inline __m128i maskNot(__m128i a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
inline __m128i clearWhere(__m128i mask, __m128i v) { return _mm_andnot_si128(mask, v); }
inline __m128i max32(__m128i a, __m128i b) { return select(_mm_cmpgt_epi32(a, b), a, b); }
// Unsigned minimum, by comparisons of the lanes less 2^31.
inline __m128i minUnsigned32(__m128i a, __m128i b) {
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  return select(_mm_cmpgt_epi32(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias)), b, a);
}
// max(v, 0) per lane.
inline __m128i positivePart32(__m128i v) { return _mm_andnot_si128(_mm_srai_epi32(v, 31), v); }
inline __m128i abs32(__m128i a) {
  const __m128i sign = _mm_srai_epi32(a, 31);
  return _mm_sub_epi32(_mm_xor_si128(a, sign), sign);
}
// Low 32 bits of each lane product.
inline __m128i mulLow32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
}
// High 32 bits of each unsigned lane product x * m, m the same in every lane.
inline __m128i mulHigh32(__m128i x, __m128i m) {
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, m), 32);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), m);
  return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
}
// One step of restoring division: where n >= t, n less t and `bit` set in q (n and t below
// 2^31, so that the signed comparison is the unsigned one).
inline void subtractWhereReached(__m128i& n, __m128i& q, __m128i t, __m128i bit) {
  const __m128i below = _mm_cmpgt_epi32(t, n);
  n = _mm_sub_epi32(n, _mm_andnot_si128(below, t));
  q = _mm_or_si128(q, _mm_andnot_si128(below, bit));
}
// Inclusive prefix sums of the 32-bit lanes, the last lane's value in every lane, lane 0.
inline __m128i prefixSum32(__m128i d) {
  d = _mm_add_epi32(d, _mm_slli_si128(d, 4));
  return _mm_add_epi32(d, _mm_slli_si128(d, 8));
}
inline __m128i broadcastLast32(__m128i v) { return _mm_shuffle_epi32(v, 0xFF); }
inline int32_t lowInt(__m128i v) { return _mm_cvtsi128_si32(v); }
// The 32-bit lanes (each 0 .. 255) as bytes at out: 4 bytes.
inline void storeIntsAsBytes(__m128i lanes, uint8_t* out) {
  const __m128i words = _mm_packs_epi32(lanes, lanes);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(out, &bytes, 4);
}

#if KVE_HAS_AVX2_TARGET
// 256 bits with AVX2.
template <>
KVE_TARGET_AVX2 inline __m256i load<__m256i>(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
template <>
KVE_TARGET_AVX2 inline __m256i zero<__m256i>() {
  return _mm256_setzero_si256();
}
template <>
KVE_TARGET_AVX2 inline __m256i setInts<__m256i>(int32_t v) {
  return _mm256_set1_epi32(v);
}
template <>
KVE_TARGET_AVX2 inline __m256i setBytes<__m256i>(int v) {
  return _mm256_set1_epi8(static_cast<char>(v));
}
KVE_TARGET_AVX2 inline void store(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
KVE_TARGET_AVX2 inline __m256i andBits(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
KVE_TARGET_AVX2 inline __m256i orBits(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
KVE_TARGET_AVX2 inline __m256i xorBits(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
KVE_TARGET_AVX2 inline __m256i andNot(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
KVE_TARGET_AVX2 inline __m256i add8(__m256i a, __m256i b) { return _mm256_add_epi8(a, b); }
KVE_TARGET_AVX2 inline __m256i sub8(__m256i a, __m256i b) { return _mm256_sub_epi8(a, b); }
KVE_TARGET_AVX2 inline __m256i equal8(__m256i a, __m256i b) { return _mm256_cmpeq_epi8(a, b); }
KVE_TARGET_AVX2 inline __m256i greater8(__m256i a, __m256i b) { return _mm256_cmpgt_epi8(a, b); }
KVE_TARGET_AVX2 inline bool anySet(__m256i v) { return _mm256_movemask_epi8(v) != 0; }
KVE_TARGET_AVX2 inline bool allSet(__m256i v) { return _mm256_movemask_epi8(v) == -1; }
KVE_TARGET_AVX2 inline __m256i shiftLeft16(__m256i v, int bits) {
  return _mm256_slli_epi16(v, bits);
}
KVE_TARGET_AVX2 inline __m256i shiftRight16(__m256i v, int bits) {
  return _mm256_srli_epi16(v, bits);
}
KVE_TARGET_AVX2 inline __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
KVE_TARGET_AVX2 inline __m256i sub32(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
KVE_TARGET_AVX2 inline __m256i equal32(__m256i a, __m256i b) { return _mm256_cmpeq_epi32(a, b); }
KVE_TARGET_AVX2 inline __m256i greater32(__m256i a, __m256i b) { return _mm256_cmpgt_epi32(a, b); }
KVE_TARGET_AVX2 inline __m256i shiftLeft32(__m256i v, int bits) {
  return _mm256_slli_epi32(v, bits);
}
KVE_TARGET_AVX2 inline __m256i shiftRight32(__m256i v, int bits) {
  return _mm256_srli_epi32(v, bits);
}
KVE_TARGET_AVX2 inline __m256i shiftRightSigned32(__m256i v, int bits) {
  return _mm256_srai_epi32(v, bits);
}
KVE_TARGET_AVX2 inline __m256i select(__m256i mask, __m256i a, __m256i b) {
  return _mm256_blendv_epi8(b, a, mask);
}
KVE_TARGET_AVX2 inline __m256i maskOr(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
KVE_TARGET_AVX2 inline __m256i maskAnd(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
KVE_TARGET_AVX2 inline __m256i maskAndNot(__m256i a, __m256i b) {
  return _mm256_andnot_si256(a, b);
}
KVE_TARGET_AVX2 inline __m256i maskNot(__m256i a) {
  return _mm256_xor_si256(a, _mm256_set1_epi32(-1));
}
KVE_TARGET_AVX2 inline __m256i clearWhere(__m256i mask, __m256i v) {
  return _mm256_andnot_si256(mask, v);
}
KVE_TARGET_AVX2 inline __m256i max32(__m256i a, __m256i b) { return _mm256_max_epi32(a, b); }
KVE_TARGET_AVX2 inline __m256i minUnsigned32(__m256i a, __m256i b) {
  return _mm256_min_epu32(a, b);
}
KVE_TARGET_AVX2 inline __m256i positivePart32(__m256i v) {
  return _mm256_max_epi32(v, _mm256_setzero_si256());
}
KVE_TARGET_AVX2 inline __m256i abs32(__m256i a) { return _mm256_abs_epi32(a); }
KVE_TARGET_AVX2 inline __m256i mulLow32(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
KVE_TARGET_AVX2 inline __m256i mulHigh32(__m256i x, __m256i m) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, m), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), m);
  return _mm256_blend_epi32(even, odd, 0xAA);
}
// The new n as the unsigned minimum of n and n - t (which wraps above 2^31 where t > n): two
// operations deep on n's chain, the quotient bit beside it.
KVE_TARGET_AVX2 inline void subtractWhereReached(__m256i& n, __m256i& q, __m256i t, __m256i bit) {
  q = _mm256_or_si256(q, _mm256_andnot_si256(_mm256_cmpgt_epi32(t, n), bit));
  n = _mm256_min_epu32(n, _mm256_sub_epi32(n, t));
}
// Along each 128-bit half, then the low half's total onto the high half.
KVE_TARGET_AVX2 inline __m256i prefixSum32(__m256i d) {
  d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
  d = _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
  const __m256i lowTotal = _mm256_shuffle_epi32(d, 0xFF);
  return _mm256_add_epi32(d, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
}
KVE_TARGET_AVX2 inline __m256i broadcastLast32(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
}
KVE_TARGET_AVX2 inline int32_t lowInt(__m256i v) { return _mm256_cvtsi256_si32(v); }
// 8 bytes.
KVE_TARGET_AVX2 inline void storeIntsAsBytes(__m256i lanes, uint8_t* out) {
  const __m128i words =
      _mm_packs_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}
#endif

#if KVE_HAS_AVX512_TARGET
// 512 bits with AVX-512 F, DQ, BW and VL. The 32-bit comparisons give mask registers
// (__mmask16), taken by select, allSet and the mask operations; the 8-bit ones vector masks as
// the narrower forms do (every bit of a lane set or clear).
template <>
KVE_TARGET_AVX512 inline __m512i load<__m512i>(const void* p) {
  return _mm512_loadu_si512(p);
}
template <>
KVE_TARGET_AVX512 inline __m512i zero<__m512i>() {
  return _mm512_setzero_si512();
}
template <>
KVE_TARGET_AVX512 inline __m512i setInts<__m512i>(int32_t v) {
  return _mm512_set1_epi32(v);
}
template <>
KVE_TARGET_AVX512 inline __m512i setBytes<__m512i>(int v) {
  return _mm512_set1_epi8(static_cast<char>(v));
}
KVE_TARGET_AVX512 inline void store(void* p, __m512i v) { _mm512_storeu_si512(p, v); }
KVE_TARGET_AVX512 inline __m512i andBits(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
KVE_TARGET_AVX512 inline __m512i orBits(__m512i a, __m512i b) { return _mm512_or_si512(a, b); }
KVE_TARGET_AVX512 inline __m512i xorBits(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
KVE_TARGET_AVX512 inline __m512i andNot(__m512i a, __m512i b) { return _mm512_andnot_si512(a, b); }
KVE_TARGET_AVX512 inline __m512i add8(__m512i a, __m512i b) { return _mm512_add_epi8(a, b); }
KVE_TARGET_AVX512 inline __m512i sub8(__m512i a, __m512i b) { return _mm512_sub_epi8(a, b); }
KVE_TARGET_AVX512 inline __m512i equal8(__m512i a, __m512i b) {
  return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b));
}
KVE_TARGET_AVX512 inline __m512i greater8(__m512i a, __m512i b) {
  return _mm512_movm_epi8(_mm512_cmpgt_epi8_mask(a, b));
}
KVE_TARGET_AVX512 inline bool anySet(__m512i v) { return _mm512_movepi8_mask(v) != 0; }
KVE_TARGET_AVX512 inline bool allSet(__m512i v) { return ~_mm512_movepi8_mask(v) == 0; }
KVE_TARGET_AVX512 inline __m512i shiftLeft16(__m512i v, int bits) {
  return _mm512_sll_epi16(v, _mm_cvtsi32_si128(bits));  // the immediate forms' types differ
}
KVE_TARGET_AVX512 inline __m512i shiftRight16(__m512i v, int bits) {
  return _mm512_srl_epi16(v, _mm_cvtsi32_si128(bits));
}
KVE_TARGET_AVX512 inline __m512i add32(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
KVE_TARGET_AVX512 inline __m512i sub32(__m512i a, __m512i b) { return _mm512_sub_epi32(a, b); }
KVE_TARGET_AVX512 inline __mmask16 equal32(__m512i a, __m512i b) {
  return _mm512_cmpeq_epi32_mask(a, b);
}
KVE_TARGET_AVX512 inline __mmask16 greater32(__m512i a, __m512i b) {
  return _mm512_cmpgt_epi32_mask(a, b);
}
KVE_TARGET_AVX512 inline __mmask16 maskOr(__mmask16 a, __mmask16 b) { return _kor_mask16(a, b); }
KVE_TARGET_AVX512 inline __mmask16 maskAnd(__mmask16 a, __mmask16 b) { return _kand_mask16(a, b); }
KVE_TARGET_AVX512 inline __mmask16 maskAndNot(__mmask16 a, __mmask16 b) {
  return _kandn_mask16(a, b);
}
KVE_TARGET_AVX512 inline __mmask16 maskNot(__mmask16 a) { return _knot_mask16(a); }
KVE_TARGET_AVX512 inline bool allSet(__mmask16 m) { return m == 0xFFFF; }
KVE_TARGET_AVX512 inline __m512i select(__mmask16 mask, __m512i a, __m512i b) {
  return _mm512_mask_blend_epi32(mask, b, a);
}
KVE_TARGET_AVX512 inline __m512i clearWhere(__mmask16 mask, __m512i v) {
  return _mm512_mask_mov_epi32(v, mask, _mm512_setzero_si512());
}
KVE_TARGET_AVX512 inline __m512i shiftLeft32(__m512i v, int bits) {
  return _mm512_slli_epi32(v, static_cast<unsigned>(bits));
}
KVE_TARGET_AVX512 inline __m512i shiftRight32(__m512i v, int bits) {
  return _mm512_srli_epi32(v, static_cast<unsigned>(bits));
}
KVE_TARGET_AVX512 inline __m512i shiftRightSigned32(__m512i v, int bits) {
  return _mm512_srai_epi32(v, static_cast<unsigned>(bits));
}
// Bitwise: bits of a where mask has them, else of b.
KVE_TARGET_AVX512 inline __m512i select(__m512i mask, __m512i a, __m512i b) {
  return _mm512_ternarylogic_epi32(mask, a, b, 0xCA);
}
KVE_TARGET_AVX512 inline __m512i max32(__m512i a, __m512i b) { return _mm512_max_epi32(a, b); }
KVE_TARGET_AVX512 inline __m512i minUnsigned32(__m512i a, __m512i b) {
  return _mm512_min_epu32(a, b);
}
KVE_TARGET_AVX512 inline __m512i positivePart32(__m512i v) {
  return _mm512_max_epi32(v, _mm512_setzero_si512());
}
KVE_TARGET_AVX512 inline __m512i abs32(__m512i a) { return _mm512_abs_epi32(a); }
KVE_TARGET_AVX512 inline __m512i mulLow32(__m512i a, __m512i b) { return _mm512_mullo_epi32(a, b); }
KVE_TARGET_AVX512 inline __m512i mulHigh32(__m512i x, __m512i m) {
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(x, m), 32);
  const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(x, 32), m);
  return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}
KVE_TARGET_AVX512 inline void subtractWhereReached(__m512i& n, __m512i& q, __m512i t, __m512i bit) {
  q = _mm512_mask_or_epi32(q, _mm512_cmpge_epi32_mask(n, t), q, bit);
  n = _mm512_min_epu32(n, _mm512_sub_epi32(n, t));
}
// In four steps across the whole vector, each adding the lanes k places below (zero below 0).
KVE_TARGET_AVX512 inline __m512i prefixSum32(__m512i d) {
  const __m512i none = _mm512_setzero_si512();
  d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, none, 15));
  d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, none, 14));
  d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, none, 12));
  return _mm512_add_epi32(d, _mm512_alignr_epi32(d, none, 8));
}
KVE_TARGET_AVX512 inline __m512i broadcastLast32(__m512i v) {
  return _mm512_permutexvar_epi32(_mm512_set1_epi32(15), v);
}
KVE_TARGET_AVX512 inline int32_t lowInt(__m512i v) {
  return _mm_cvtsi128_si32(_mm512_castsi512_si128(v));
}
// 16 bytes.
KVE_TARGET_AVX512 inline void storeIntsAsBytes(__m512i lanes, uint8_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(lanes));
}
#endif

}  // namespace kve::simd
#endif
