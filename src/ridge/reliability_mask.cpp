#include "ridge/reliability_mask.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "core/simd.h"
#include "ridge/direction_field.h"

namespace kve {
namespace {

constexpr int64_t kSingularReach2 = 256;  // spared closer than 16 pixels

bool nearSingularPoint(const SingularPointList& points, int count, int x, int y) {
  for (int i = 0; i < count; ++i) {
    const int64_t dx = int64_t{points.x[static_cast<size_t>(i)]} - x;
    const int64_t dy = int64_t{points.y[static_cast<size_t>(i)]} - y;
    if (dx * dx + dy * dy < kSingularReach2) return true;
  }
  return false;
}

// The vector form works in 16-bit lanes: column counts and row prefix sums wrap modulo 2^16,
// and a window count, the difference of two prefix sums, is exact while no window can hold
// 65536 pixels.
constexpr int64_t kMaxWindow16 = 65535;

// Inclusive prefix sums of n 16-bit values, modulo 2^16, continuing from carry; returns the
// last sum. One lane at a time where the build has no SSE2.
uint16_t prefixSums16Scalar(const uint16_t* in, uint16_t* out, int n, uint16_t carry) {
  for (int i = 0; i < n; ++i) out[i] = carry = static_cast<uint16_t>(carry + in[i]);
  return carry;
}

#if defined(__SSE2__)
// Prefix sums of the eight words of v.
inline __m128i wordPrefix(__m128i v) {
  v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
  v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
  return _mm_add_epi16(v, _mm_slli_si128(v, 8));
}

uint16_t prefixSums16Sse2(const uint16_t* in, uint16_t* out, int n, uint16_t carry) {
  int i = 0;
  __m128i total = _mm_set1_epi16(static_cast<short>(carry));
  for (; i + 8 <= n; i += 8) {
    const __m128i v =
        _mm_add_epi16(wordPrefix(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))), total);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    total = _mm_shufflehi_epi16(v, 0xFF);  // word 7 everywhere
    total = _mm_unpackhi_epi64(total, total);
  }
  return prefixSums16Scalar(in + i, out + i, n - i,
                            static_cast<uint16_t>(_mm_cvtsi128_si32(total)));
}
#endif

#if KVE_HAS_AVX2_TARGET
// Prefix sums of the sixteen words of v: along each 128-bit half, then the low half's total
// added onto the high half.
KVE_TARGET_AVX2 inline __m256i wordPrefix(__m256i v) {
  v = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
  v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
  v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
  __m256i half = _mm256_shufflehi_epi16(v, 0xFF);
  half = _mm256_unpackhi_epi64(half, half);
  return _mm256_add_epi16(v, _mm256_permute2x128_si256(half, half, 0x08));
}

KVE_TARGET_AVX2 uint16_t prefixSums16Avx2(const uint16_t* in, uint16_t* out, int n,
                                          uint16_t carry) {
  const __m256i word15 = _mm256_set1_epi16(0x0302);  // bytes 2 and 3 of each half
  __m256i total = _mm256_set1_epi16(static_cast<short>(carry));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_add_epi16(
        wordPrefix(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i))), total);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    total = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7)), word15);
  }
  return prefixSums16Sse2(in + i, out + i, n - i,
                          static_cast<uint16_t>(_mm256_cvtsi256_si32(total)));
}
#endif

#if KVE_HAS_AVX512_TARGET
KVE_TARGET_AVX512 uint16_t prefixSums16Avx512(const uint16_t* in, uint16_t* out, int n,
                                              uint16_t carry) {
  // Lane i takes lane i - s (zero below s) for s = 1, 2, 4, 8, 16: one word permute each.
  const __m512i lane = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                        16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i last = _mm512_set1_epi16(31);
  int i = 0;
  __m512i total = _mm512_set1_epi16(static_cast<short>(carry));
  for (; i + 32 <= n; i += 32) {
    __m512i v = _mm512_loadu_si512(in + i);
    for (int s = 1; s < 32; s *= 2) {
      const __mmask32 keep = ~((1u << s) - 1u);
      const __m512i from = _mm512_sub_epi16(lane, _mm512_set1_epi16(static_cast<short>(s)));
      v = _mm512_add_epi16(v, _mm512_maskz_permutexvar_epi16(keep, from, v));
    }
    v = _mm512_add_epi16(v, total);
    _mm512_storeu_si512(out + i, v);
    total = _mm512_permutexvar_epi16(last, v);
  }
  return prefixSums16Avx2(in + i, out + i, n - i,
                          static_cast<uint16_t>(_mm512_cvtsi512_si32(total)));
}
#endif

namespace base {
#define KVE_ROWS_TARGET
#if defined(__SSE2__)
#define KVE_ROWS_PREFIX prefixSums16Sse2
#else
#define KVE_ROWS_PREFIX prefixSums16Scalar
#endif
#include "ridge/reliability_rows.inc"
}  // namespace base
#if KVE_HAS_AVX2_TARGET
namespace avx2 {
#define KVE_ROWS_TARGET KVE_TARGET_AVX2
#define KVE_ROWS_PREFIX prefixSums16Avx2
#include "ridge/reliability_rows.inc"
}  // namespace avx2
#endif
#if KVE_HAS_AVX512_TARGET
namespace avx512 {
#define KVE_ROWS_TARGET KVE_TARGET_AVX512
#define KVE_ROWS_PREFIX prefixSums16Avx512
#include "ridge/reliability_rows.inc"
}  // namespace avx512
#endif

using NarrowRow = decltype(&base::narrowRow);

NarrowRow narrowRowFor(SimdLevel level) {
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512)) return avx512::narrowRow;
#endif
#if KVE_HAS_AVX2_TARGET
  if (atLeast(level, SimdLevel::Avx2)) return avx2::narrowRow;
#endif
  (void)level;
  return base::narrowRow;
}

// Sets spare[x] to 1 for every x of row y at a squared distance below 256 from a point.
void markSpared(const SingularPointList& points, int count, int y, int w, uint8_t* spare) {
  for (int i = 0; i < count; ++i) {
    const int64_t dy = int64_t{points.y[static_cast<size_t>(i)]} - y;
    const int64_t px = points.x[static_cast<size_t>(i)];
    const int64_t room = kSingularReach2 - dy * dy;  // dx * dx < room
    if (room <= 0) continue;
    int64_t reach = 0;
    while ((reach + 1) * (reach + 1) < room) ++reach;
    const int64_t from = std::max<int64_t>(px - reach, 0),
                  to = std::min<int64_t>(px + reach, w - 1);
    for (int64_t x = from; x <= to; ++x) spare[x] = 1;
  }
}

// Adds (sign +1) or removes (-1) the oriented pixels of one ratio row to the column counts.
template <class T>
void countRow(const uint8_t* __restrict ratio, T* __restrict columns, int w, uint8_t threshold,
              int sign) {
  const auto step = static_cast<T>(sign);  // for uint16_t, 65535 removes one
  for (int x = 0; x < w; ++x)
    columns[x] = static_cast<T>(columns[x] + (ratio[x] < threshold ? step : 0));
}

}  // namespace

int maskUnreliableArea(const ExtractorSettings& settings, GrayView directionField,
                       ConstGrayView ratioField, const SingularPointList& singularPoints,
                       int halfWindow, SimdLevel level, ScratchArena* scratch) {
  assert(directionField.width == ratioField.width && directionField.height == ratioField.height);
  assert(halfWindow >= 0);
  const int width = std::max(directionField.width, 0), height = std::max(directionField.height, 0);
  // Beyond the image size a larger window changes no count; clamping keeps the row arithmetic
  // in range. The limit still comes from the requested window.
  const int reach = std::clamp(halfWindow, 0, std::max(width, height) + 1);
  const int64_t side = 2 * int64_t{std::max(halfWindow, 0)} + 1;
  const int64_t limit = side * side / 2;
  const int pointCount = std::clamp(int{singularPoints.count}, 0, kMaxSingularPoints);
  const uint8_t threshold = settings.pixelRatioThreshold;

  // Oriented pixels per column over rows y - reach .. y + reach: in 32 bits, or with a vector
  // level in 16 (every window then holds fewer than 65536 pixels).
  const int64_t maxWindow =
      int64_t{std::min(2 * reach + 1, width)} * int64_t{std::min(2 * reach + 1, height)};
  const auto w = static_cast<size_t>(width);
  int64_t sum = 0, count = 0;
  auto pointNearRow = [&](int y) {  // no point lies within reach of a row further than that
    bool near = false;
    for (int i = 0; i < pointCount; ++i) {
      const int64_t dy = int64_t{singularPoints.y[static_cast<size_t>(i)]} - y;
      near = near || dy * dy < kSingularReach2;
    }
    return near;
  };

  if (atLeast(level, SimdLevel::Sse2) && maxWindow <= kMaxWindow16) {
    const NarrowRow row = narrowRowFor(level);
    // One block: the column counts; edge, where edge[j] is the sum of the columns left of
    // j - reach, clamped to 0 .. width (the window at x holds edge[x + 2 reach + 1] - edge[x]);
    // and the spared flags of a row, bytes, all 0 between rows.
    const size_t edgeSize = w + 2 * static_cast<size_t>(reach) + 1;
    auto block = scratchVector<uint16_t>(scratch, w + edgeSize + (w + 1) / 2);
    uint16_t* columns = block.data();
    uint16_t* edge = columns + w;
    uint8_t* spare = reinterpret_cast<uint8_t*>(edge + edgeSize);
    for (int y = 0; y < std::min(reach, height); ++y)
      countRow(ratioField.row(y), columns, width, threshold, 1);
    const auto limit16 = static_cast<uint16_t>(std::min<int64_t>(limit, kMaxWindow16));
    for (int y = 0; y < height; ++y) {
      const bool near = pointNearRow(y);
      if (near) markSpared(singularPoints, pointCount, y, width, spare);
      int32_t rowSum = 0, rowCount = 0;
      row(y + reach < height ? ratioField.row(y + reach) : nullptr,
          y - reach - 1 >= 0 ? ratioField.row(y - reach - 1) : nullptr, threshold, columns, edge,
          width, reach, spare, limit16, ratioField.row(y), directionField.row(y), rowSum, rowCount);
      if (near) std::fill(spare, spare + w, uint8_t{0});
      sum += rowSum;
      count += rowCount;
    }
    return count == 0 ? 255 : static_cast<int>(sum / count);
  }

  auto columnCount = scratchVector<int32_t>(scratch, w);
  auto orientedRow = scratchVector<int32_t>(scratch, w);
  for (int y = 0; y < std::min(reach, height); ++y)
    countRow(ratioField.row(y), columnCount.data(), width, threshold, 1);
  // A window holds at most width x height pixels, so the counts and the limit compare in 32
  // bits.
  const auto limit32 = static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
  for (int y = 0; y < height; ++y) {
    if (y + reach < height)
      countRow(ratioField.row(y + reach), columnCount.data(), width, threshold, 1);
    if (y - reach - 1 >= 0)
      countRow(ratioField.row(y - reach - 1), columnCount.data(), width, threshold, -1);
    // Column x + reach enters while it exists, column x - reach - 1 leaves once it exists.
    const int32_t* columns = columnCount.data();
    int32_t* oriented = orientedRow.data();
    const int r = reach;
    int32_t window = 0;
    for (int x = 0; x < std::min(r, width); ++x) window += columns[x];
    const int enterEnd = std::max(width - r, 0), leaveStart = std::min(r + 1, width);
    int x = 0;
    for (; x < std::min(enterEnd, leaveStart); ++x) oriented[x] = window += columns[x + r];
    for (; x < enterEnd; ++x) oriented[x] = window += columns[x + r] - columns[x - r - 1];
    for (; x < leaveStart; ++x) oriented[x] = window;
    for (; x < width; ++x) oriented[x] = window -= columns[x - r - 1];

    const uint8_t* ratio = ratioField.row(y);
    uint8_t* code = directionField.row(y);
    const bool near = pointNearRow(y);
    int32_t rowSum = 0, rowCount = 0;  // at most 255 x width
    for (x = 0; x < width; ++x) {
      const bool outside =
          oriented[x] <= limit32 && !(near && nearSingularPoint(singularPoints, pointCount, x, y));
      code[x] = static_cast<uint8_t>(code[x] | (outside ? kOutsideFlag : 0));
      rowSum += outside ? 0 : ratio[x];
      rowCount += outside ? 0 : 1;
    }
    sum += rowSum;
    count += rowCount;
  }
  return count == 0 ? 255 : static_cast<int>(sum / count);
}

}  // namespace kve
