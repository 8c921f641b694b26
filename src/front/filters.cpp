#include "front/filters.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/avx512_diagnostics.h"
#include "core/cpu_features.h"
#include "core/int_math.h"
#include "core/reciprocal.h"
#include "core/scratch.h"
#include "core/simd.h"

namespace kve {
namespace {

// A radius at least as large as the raster gives the same clipped windows as any larger one;
// clamping keeps the ring small and the arithmetic in range.
int effectiveRadius(int radius, int width, int height) {
  if (radius < 0) return 0;
  return minInt(radius, maxInt(width, height));
}

// 2R + 2 ring rows, or one slot per row when the raster is lower than that (row y then always
// has slot y, so no two live rows share one).
int ringRows(int radius, int height) { return minInt(2 * radius + 2, height); }

// Number of positions in [i - radius, i + radius] that lie in [0, size).
int clippedSpan(int i, int radius, int size) {
  return minInt(i + radius, size - 1) - maxInt(i - radius, 0) + 1;
}

// The unclipped middle of a row of means four windows at a time with SSE2, eight with AVX2, 16
// with AVX-512.
#define KVE_LANES_BODY "core/window_sums_lanes.inc"
#include "core/simd_widths.inc"

// Reciprocals of the counts rows x span of the windows clipped sideways (span 1 .. 2R + 1), for
// the row count of the current band, 0 where a count has none; recomputed only when the count
// changes, in the top and bottom R rows.
class SpanReciprocals {
 public:
  SpanReciprocals(int width, int radius, ScratchArena* scratch)
      : table_(scratchVector<uint64_t>(scratch,
                                       static_cast<size_t>(minInt(2 * radius + 1, width)) + 1)) {}
  const uint64_t* forRows(int rows) {
    if (rows != rows_) {
      for (size_t span = 1; span < table_.size(); ++span) {
        const int64_t count = int64_t{rows} * static_cast<int64_t>(span);
        table_[span] = count <= int64_t{kMaxReciprocalDivisor}
                           ? reciprocalOf(static_cast<uint32_t>(count))
                           : 0;
      }
      rows_ = rows;
    }
    return table_.data();
  }

 private:
  ScratchVector<uint64_t> table_;
  int rows_ = 0;
};

// Running horizontal sum over the column sums: out[x] = clipped mean over the window.
// `rowsInWindow` is the vertical extent of the current window, `spanReciprocals` the table of
// SpanReciprocals for it. Where every count of the row has a reciprocal (the full one, then,
// and the raster wider than the window) each division is a multiplication.
void meanRowFromColumnSums(const ScratchVector<int32_t>& columnSums, int width, int radius,
                           int rowsInWindow, const uint64_t* spanReciprocals, uint8_t* out,
                           SimdLevel level) {
  const int32_t* columns = columnSums.data();
  const int64_t fullCount = int64_t{rowsInWindow} * (2 * int64_t{radius} + 1);
  if (width > 2 * radius + 1 && fullCount <= kMaxReciprocalDivisor && radius > 1) {
    uint32_t window = 0;
    for (int x = 0; x < radius; ++x) window += static_cast<uint32_t>(columns[x]);
    // Columns 0 .. R: column x + R enters, the span is x + R + 1.
    for (int x = 0; x <= radius; ++x) {
      window += static_cast<uint32_t>(columns[x + radius]);
      out[x] = static_cast<uint8_t>(divideByReciprocal(window, spanReciprocals[x + radius + 1]));
    }
    // Columns R + 1 .. width - R - 1: one column enters, one leaves, full span.
    const uint64_t reciprocal = spanReciprocals[2 * radius + 1];
    const int end = width - radius;
    int x = radius + 1;
#if KVE_HAS_AVX512_TARGET
    if (atLeast(level, SimdLevel::Avx512))
      x = avx512::windowMeans(columns, x, end, radius, static_cast<uint32_t>(reciprocal), window,
                              out);
#endif
#if KVE_HAS_AVX2_TARGET
    if (atLeast(level, SimdLevel::Avx2))
      x = avx2::windowMeans(columns, x, end, radius, static_cast<uint32_t>(reciprocal), window,
                            out);
#endif
#if defined(__SSE2__)
    if (level != SimdLevel::Scalar)
      x = sse2::windowMeans(columns, x, end, radius, static_cast<uint32_t>(reciprocal), window,
                            out);
#else
    (void)level;
#endif
    for (; x < end; ++x) {
      window += static_cast<uint32_t>(columns[x + radius] - columns[x - radius - 1]);
      out[x] = static_cast<uint8_t>(divideByReciprocal(window, reciprocal));
    }
    // Columns width - R .. width - 1: column x - R - 1 leaves, the span is width - x + R.
    for (; x < width; ++x) {
      window -= static_cast<uint32_t>(columns[x - radius - 1]);
      out[x] =
          static_cast<uint8_t>(divideByReciprocal(window, spanReciprocals[width - x + radius]));
    }
    return;
  }
  int64_t sum = 0;
  for (int x = 0; x < radius && x < width; ++x) sum += columns[x];
  auto clipped = [&](int x) {
    if (x + radius < width) sum += columns[x + radius];
    if (x - radius - 1 >= 0) sum -= columns[x - radius - 1];
    const int span = clippedSpan(x, radius, width);
    const uint64_t reciprocal = spanReciprocals[span];
    out[x] = static_cast<uint8_t>(reciprocal != 0
                                      ? divideByReciprocal(static_cast<uint32_t>(sum), reciprocal)
                                      : sum / (int64_t{rowsInWindow} * span));
  };
  const int first = minInt(radius + 1, width), end = maxInt(width - radius, first);
  int x = 0;
  for (; x < first; ++x) clipped(x);
  if (radius == 1 && fullCount <= 16 && x < end) {
    // 3 x 3: three columns summed directly, divided by a 16-bit reciprocal, which is exact for
    // sums up to 255 x 16 over at most 16 pixels; the loop vectorises.
    const auto reciprocal = static_cast<uint32_t>((1u << 16) / fullCount + 1);
    for (; x < end; ++x) {
      const auto window = static_cast<uint32_t>(columns[x - 1] + columns[x] + columns[x + 1]);
      out[x] = static_cast<uint8_t>((window * reciprocal) >> 16);
    }
    sum = int64_t{columns[x - 2]} + columns[x - 1] + columns[x];  // the window of x - 1
  }
  for (; x < width; ++x) clipped(x);
}

// sums[x] += in[x] - out[x], and the loop compiled for the wider sets.
inline void replaceColumnRow(int32_t* sums, const uint8_t* in, const uint8_t* out, size_t width) {
  for (size_t x = 0; x < width; ++x) sums[x] += in[x] - out[x];
}
#if KVE_HAS_AVX2_TARGET
KVE_TARGET_AVX2 void replaceColumnRowAvx2(int32_t* sums, const uint8_t* in, const uint8_t* out,
                                          size_t width) {
  replaceColumnRow(sums, in, out, width);
}
#endif
#if KVE_HAS_AVX512_TARGET
KVE_TARGET_AVX512 void replaceColumnRowAvx512(int32_t* sums, const uint8_t* in, const uint8_t* out,
                                              size_t width) {
  replaceColumnRow(sums, in, out, width);
}
#endif

// The in-place clipped mean of boxMean (ring of 2R + 2).
void clippedMeanInPlace(GrayView image, int radius, int ringSize, SimdLevel level,
                        ScratchArena* scratch) {
  const int width = image.width, height = image.height;
  const size_t w = static_cast<size_t>(width);
  auto ring = scratchVector<uint8_t>(scratch, static_cast<size_t>(ringSize) * w);
  auto columnSums = scratchVector<int32_t>(scratch, w);
  SpanReciprocals spanReciprocals(width, radius, scratch);
  auto slot = [&](int y) { return ring.data() + static_cast<size_t>(y % ringSize) * w; };

  // Rows 0 .. radius - 1 enter before the first output row.
  for (int y = 0; y < radius && y < height; ++y) {
    uint8_t* copy = slot(y);
    std::memcpy(copy, image.row(y), w);
    for (size_t x = 0; x < w; ++x) columnSums[x] += copy[x];
  }
  for (int y = 0; y < height; ++y) {
    const int leaving = y - radius - 1, entering = y + radius;
    int32_t* sums = columnSums.data();
    if (leaving >= 0 && entering < height) {
      // One pass for both rows; they hold different slots (2R + 1 apart in a ring of 2R + 2,
      // or of one slot per row).
      const uint8_t* out = slot(leaving);
      uint8_t* in = slot(entering);
      std::memcpy(in, image.row(entering), w);
#if KVE_HAS_AVX512_TARGET
      if (atLeast(level, SimdLevel::Avx512))
        replaceColumnRowAvx512(sums, in, out, w);
      else
#endif
#if KVE_HAS_AVX2_TARGET
          if (atLeast(level, SimdLevel::Avx2))
        replaceColumnRowAvx2(sums, in, out, w);
      else
#endif
        replaceColumnRow(sums, in, out, w);
    } else if (leaving >= 0) {
      const uint8_t* copy = slot(leaving);
      for (size_t x = 0; x < w; ++x) sums[x] -= copy[x];
    } else if (entering < height) {
      uint8_t* copy = slot(entering);
      std::memcpy(copy, image.row(entering), w);
      for (size_t x = 0; x < w; ++x) sums[x] += copy[x];
    }
    const int rows = clippedSpan(y, radius, height);
    meanRowFromColumnSums(columnSums, width, radius, rows, spanReciprocals.forRows(rows),
                          image.row(y), level);
  }
}

// reciprocalOf(span) for every span of a byte range, 0 for 0.
constexpr std::array<uint64_t, 256> buildSpanReciprocals() {
  std::array<uint64_t, 256> table{};
  for (uint32_t span = 1; span < 256; ++span) table[span] = reciprocalOf(span);
  return table;
}
constexpr std::array<uint64_t, 256> kSpanReciprocals = buildSpanReciprocals();

// One row's column update of normaliseContrast: the deviations |mean - pixel| of the entering
// row added and of the leaving row taken off; the loop compiled for the wider sets too.
inline void replaceDeviations(int32_t* sums, const uint8_t* meanIn, const uint8_t* pixelIn,
                              const uint8_t* meanOut, const uint8_t* pixelOut, size_t width) {
  for (size_t x = 0; x < width; ++x)
    sums[x] += absInt(meanIn[x] - pixelIn[x]) - absInt(meanOut[x] - pixelOut[x]);
}
#if KVE_HAS_AVX2_TARGET
KVE_TARGET_AVX2 void replaceDeviationsAvx2(int32_t* sums, const uint8_t* meanIn,
                                           const uint8_t* pixelIn, const uint8_t* meanOut,
                                           const uint8_t* pixelOut, size_t width) {
  replaceDeviations(sums, meanIn, pixelIn, meanOut, pixelOut, width);
}
#endif
#if KVE_HAS_AVX512_TARGET
KVE_TARGET_AVX512 void replaceDeviationsAvx512(int32_t* sums, const uint8_t* meanIn,
                                               const uint8_t* pixelIn, const uint8_t* meanOut,
                                               const uint8_t* pixelOut, size_t width) {
  replaceDeviations(sums, meanIn, pixelIn, meanOut, pixelOut, width);
}
#endif

// The stretch of normaliseContrast in 16-bit lanes, 16 pixels a step with AVX2 and 32 with
// AVX-512, from x on; each returns where it stopped. The quotient (v - lo) x 255 / (hi - lo)
// is below 256, so eight restoring steps against span x 2^k, k = 7 .. 0, give it exactly (the
// dividend stays below 2^16, every shifted span below 2^15).
#if KVE_HAS_AVX2_TARGET
KVE_TARGET_AVX2 inline __m256i widen(const uint8_t* bytes) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}
KVE_TARGET_AVX2 int stretchRowAvx2(const uint8_t* deviation, const uint8_t* mean,
                                   const uint8_t* pixel, int x, int width, uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(255);
  for (; x + 16 <= width; x += 16) {
    const __m256i d = widen(deviation + x), centre = widen(mean + x), v = widen(pixel + x);
    const __m256i lo = _mm256_max_epi16(_mm256_sub_epi16(centre, d), zero);
    const __m256i span = _mm256_sub_epi16(_mm256_min_epi16(_mm256_add_epi16(centre, d), top), lo);
    const __m256i inner = _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(v, lo), zero), span);
    __m256i rest = _mm256_mullo_epi16(inner, top), quotient = zero;
    __m256i step = _mm256_slli_epi16(span, 7), bit = _mm256_set1_epi16(128);
    for (int k = 0; k < 8; ++k) {
      const __m256i fits = _mm256_cmpeq_epi16(_mm256_max_epu16(rest, step), rest);
      rest = _mm256_sub_epi16(rest, _mm256_and_si256(fits, step));
      quotient = _mm256_or_si256(quotient, _mm256_and_si256(fits, bit));
      step = _mm256_srli_epi16(step, 1);
      bit = _mm256_srli_epi16(bit, 1);
    }
    const __m256i result = _mm256_blendv_epi8(quotient, v, _mm256_cmpeq_epi16(span, zero));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + x),
        _mm_packus_epi16(_mm256_castsi256_si128(result), _mm256_extracti128_si256(result, 1)));
  }
  return x;
}
#endif
#if KVE_HAS_AVX512_TARGET
KVE_GCC_AVX512_WARNINGS_OFF
KVE_TARGET_AVX512 int stretchRowAvx512(const uint8_t* deviation, const uint8_t* mean,
                                       const uint8_t* pixel, int x, int width, uint8_t* out) {
  const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi16(255);
  for (; x + 32 <= width; x += 32) {
    const __m512i d =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(deviation + x)));
    const __m512i centre =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mean + x)));
    const __m512i v =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel + x)));
    const __m512i lo = _mm512_max_epi16(_mm512_sub_epi16(centre, d), zero);
    const __m512i span = _mm512_sub_epi16(_mm512_min_epi16(_mm512_add_epi16(centre, d), top), lo);
    const __m512i inner = _mm512_min_epi16(_mm512_max_epi16(_mm512_sub_epi16(v, lo), zero), span);
    __m512i rest = _mm512_mullo_epi16(inner, top), quotient = zero;
    __m512i step = _mm512_slli_epi16(span, 7), bit = _mm512_set1_epi16(128);
    for (int k = 0; k < 8; ++k) {
      const __mmask32 fits = _mm512_cmpge_epu16_mask(rest, step);
      rest = _mm512_mask_sub_epi16(rest, fits, rest, step);
      quotient = _mm512_mask_add_epi16(quotient, fits, quotient, bit);
      step = _mm512_srli_epi16(step, 1);
      bit = _mm512_srli_epi16(bit, 1);
    }
    const __m512i result =
        _mm512_mask_blend_epi16(_mm512_cmpeq_epi16_mask(span, zero), quotient, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm512_cvtepi16_epi8(result));
  }
  return x;
}
KVE_GCC_AVX512_WARNINGS_ON
#endif

}  // namespace

namespace {

// smooth3x3 for a raster of at least one pixel; inlined into the wider sets' copies below.
[[gnu::always_inline]] inline void smoothRows3x3(GrayView image, ScratchArena* scratch) {
  const int width = image.width, height = image.height;
  // Column sums of three rows (at most 765) and window sums of nine pixels (at most 2295) in
  // 16 bits; the division by the count of an unclipped row of windows is the 16-bit
  // reciprocal of meanRowFromColumnSums, one high-half product: loops that vectorise.
  const size_t w = static_cast<size_t>(width);
  auto saved = scratchVector<uint8_t>(scratch, 2 * w);  // rows y - 1 and y as they were
  auto columnSums = scratchVector<uint16_t>(scratch, w);
  uint8_t* above = saved.data();
  uint8_t* here = saved.data() + w;
  std::memcpy(here, image.row(0), w);
  for (int y = 0; y < height; ++y) {
    const uint8_t* below = y + 1 < height ? image.row(y + 1) : nullptr;
    uint16_t* columns = columnSums.data();
    if (y > 0 && below != nullptr) {
      for (size_t x = 0; x < w; ++x)
        columns[x] = static_cast<uint16_t>(above[x] + here[x] + below[x]);
    } else if (y > 0 || below != nullptr) {
      const uint8_t* other = y > 0 ? above : below;
      for (size_t x = 0; x < w; ++x) columns[x] = static_cast<uint16_t>(here[x] + other[x]);
    } else {
      for (size_t x = 0; x < w; ++x) columns[x] = here[x];
    }
    const int rows = 1 + (y > 0 ? 1 : 0) + (below != nullptr ? 1 : 0);
    uint8_t* out = image.row(y);
    const auto reciprocal = static_cast<uint16_t>((1u << 16) / static_cast<uint32_t>(3 * rows) + 1);
    for (int x = 1; x < width - 1; ++x) {
      const auto window = static_cast<uint16_t>(columns[x - 1] + columns[x] + columns[x + 1]);
      out[x] = static_cast<uint8_t>((uint32_t{window} * reciprocal) >> 16);
    }
    // The first and last columns: windows of one or two columns.
    if (width == 1) {
      out[0] = static_cast<uint8_t>(columns[0] / rows);
    } else {
      out[0] = static_cast<uint8_t>((columns[0] + columns[1]) / (2 * rows));
      out[width - 1] = static_cast<uint8_t>((columns[width - 2] + columns[width - 1]) / (2 * rows));
    }
    if (below != nullptr) {
      std::swap(above, here);
      std::memcpy(here, below, w);
    }
  }
}

#if KVE_HAS_AVX2_TARGET
KVE_TARGET_AVX2 void smoothRows3x3Avx2(GrayView image, ScratchArena* scratch) {
  smoothRows3x3(image, scratch);
}
#endif
#if KVE_HAS_AVX512_TARGET
KVE_TARGET_AVX512 void smoothRows3x3Avx512(GrayView image, ScratchArena* scratch) {
  smoothRows3x3(image, scratch);
}
#endif

}  // namespace

void smooth3x3(GrayView image, SimdLevel level, ScratchArena* scratch) {
  if (image.width <= 0 || image.height <= 0) return;
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512)) return smoothRows3x3Avx512(image, scratch);
#endif
#if KVE_HAS_AVX2_TARGET
  if (atLeast(level, SimdLevel::Avx2)) return smoothRows3x3Avx2(image, scratch);
#endif
  (void)level;
  smoothRows3x3(image, scratch);
}

void boxMean(GrayView image, int radius, SimdLevel level, ScratchArena* scratch) {
  if (image.width <= 0 || image.height <= 0) return;
  const int r = effectiveRadius(radius, image.width, image.height);
  if (r == 0) return;
  clippedMeanInPlace(image, r, ringRows(r, image.height), level, scratch);
}

void normaliseContrast(ConstGrayView image, GrayView mean, int radius, SimdLevel level,
                       ScratchArena* scratch) {
  assert(image.width == mean.width && image.height == mean.height);
  assert(image.rows != mean.rows || image.height == 0);
  const int width = minInt(image.width, mean.width), height = minInt(image.height, mean.height);
  if (width <= 0 || height <= 0) return;
  const int r = effectiveRadius(radius, width, height);
  const int ringSize = ringRows(r, height);
  const size_t w = static_cast<size_t>(width);
  auto ring = scratchVector<uint8_t>(scratch, static_cast<size_t>(ringSize) * w);
  auto columnSums = scratchVector<int32_t>(scratch, w);
  auto deviationMean = scratchVector<uint8_t>(scratch, w);
  auto spanRow = scratchVector<uint8_t>(scratch, w);
  auto innerRow = scratchVector<uint8_t>(scratch, w);
  SpanReciprocals spanReciprocals(width, r, scratch);
  auto slot = [&](int y) { return ring.data() + static_cast<size_t>(y % ringSize) * w; };
  // e(x, y) = |mean - pixel|, always from the ring copy of the mean row.
  auto addDeviations = [&](int y, int sign) {
    const uint8_t* m = slot(y);
    const uint8_t* p = image.row(y);
    for (size_t x = 0; x < w; ++x) columnSums[x] += sign * absInt(m[x] - p[x]);
  };
  auto enter = [&](int y) {
    std::memcpy(slot(y), mean.row(y), w);
    addDeviations(y, 1);
  };

  for (int y = 0; y < r && y < height; ++y) enter(y);
  for (int y = 0; y < height; ++y) {
    const int leaving = y - r - 1, entering = y + r;
    if (leaving >= 0 && entering < height) {
      // Both rows in one pass.
      std::memcpy(slot(entering), mean.row(entering), w);
      const uint8_t* mOut = slot(leaving);
      const uint8_t* pOut = image.row(leaving);
      const uint8_t* mIn = slot(entering);
      const uint8_t* pIn = image.row(entering);
      int32_t* sums = columnSums.data();
#if KVE_HAS_AVX512_TARGET
      if (atLeast(level, SimdLevel::Avx512))
        replaceDeviationsAvx512(sums, mIn, pIn, mOut, pOut, w);
      else
#endif
#if KVE_HAS_AVX2_TARGET
          if (atLeast(level, SimdLevel::Avx2))
        replaceDeviationsAvx2(sums, mIn, pIn, mOut, pOut, w);
      else
#endif
        replaceDeviations(sums, mIn, pIn, mOut, pOut, w);
    } else {
      if (leaving >= 0) addDeviations(leaving, -1);
      if (entering < height) enter(entering);
    }
    const int rows = clippedSpan(y, r, height);
    meanRowFromColumnSums(columnSums, width, r, rows, spanReciprocals.forRows(rows),
                          deviationMean.data(), level);
    const uint8_t* m = slot(y);
    const uint8_t* p = image.row(y);
    uint8_t* out = mean.row(y);
    filters_detail::stretchRow(deviationMean.data(), m, p, width, out, spanRow.data(),
                               innerRow.data(), level);
  }
}

namespace filters_detail {

void stretchRow(const uint8_t* deviation, const uint8_t* mean, const uint8_t* pixel, int width,
                uint8_t* out, uint8_t* spans, uint8_t* inners, SimdLevel level) {
  int first = 0;  // the pixels from here on take the byte loops
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512))
    first = stretchRowAvx512(deviation, mean, pixel, first, width, out);
#endif
#if KVE_HAS_AVX2_TARGET
  if (atLeast(level, SimdLevel::Avx2))
    first = stretchRowAvx2(deviation, mean, pixel, first, width, out);
#else
  (void)level;
#endif
  // The range [lo, hi] = [centre - d, centre + d] clipped to the bytes, its span and the
  // pixel's place in it, in bytes: a loop the compiler vectorises.
  for (int x = first; x < width; ++x) {
    const int d = deviation[x], centre = mean[x], v = pixel[x];
    const int lo = maxInt(centre - d, 0), hi = minInt(centre + d, 255);
    spans[x] = static_cast<uint8_t>(hi - lo);
    inners[x] = static_cast<uint8_t>(minInt(maxInt(v - lo, 0), hi - lo));
  }
  // The stretch (v - lo) x 255 / (hi - lo) by the reciprocal of the span, which is also the
  // 0 below lo and the 255 above hi (inner is 0 or the span there); a span of 0 keeps v.
  for (int x = first; x < width; ++x) {
    const auto stretched = static_cast<uint8_t>(
        divideByReciprocal(static_cast<uint32_t>(inners[x] * 255), kSpanReciprocals[spans[x]]));
    out[x] = spans[x] == 0 ? pixel[x] : stretched;
  }
}

}  // namespace filters_detail

}  // namespace kve
