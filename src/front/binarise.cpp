#include "front/binarise.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "core/avx512_diagnostics.h"
#include "core/direction_rule.h"
#include "core/int_math.h"
#include "core/reciprocal.h"
#include "core/scratch.h"
#include "core/simd.h"

namespace kve {

namespace {

// Rows of a raster as they were when the stage began, in a ring of `slots` copies (row q in
// slot q mod slots). With slots >= height every row has its own slot.
class RowRing {
 public:
  RowRing(ConstGrayView image, int slots, ScratchArena* scratch)
      : image_(image),
        slots_(minInt(slots, image.height)),
        buffer_(scratchVector<uint8_t>(
            scratch, static_cast<size_t>(slots_) * static_cast<size_t>(image.width))) {}
  // Copies rows up to `last` (clipped to the raster) that are not yet in the ring.
  void copyUpTo(int last) {
    for (; copied_ < image_.height && copied_ <= last; ++copied_)
      std::memcpy(slot(copied_), image_.row(copied_), static_cast<size_t>(image_.width));
  }
  const uint8_t* row(int q) const {
    assert(q >= 0 && q < copied_ && q >= copied_ - slots_);
    return buffer_.data() + offset(q);
  }

 private:
  size_t offset(int q) const {
    return static_cast<size_t>(q % slots_) * static_cast<size_t>(image_.width);
  }
  uint8_t* slot(int q) { return buffer_.data() + offset(q); }
  ConstGrayView image_;
  int slots_;
  int copied_ = 0;
  ScratchVector<uint8_t> buffer_;
};

// Clipped (2R+1)^2 window sums by running column sums, with the number of pixels of every
// window. For output row y: leave(y - R - 1), enter(y + R), then rowSums.
class WindowMean {
 public:
  WindowMean(int width, int height, int radius, ScratchArena* scratch)
      : width_(width),
        height_(height),
        radius_(radius),
        columnSums_(scratchVector<int32_t>(scratch, static_cast<size_t>(width))),
        sums_(scratchVector<int32_t>(scratch, static_cast<size_t>(width))),
        columns_(scratchVector<int32_t>(scratch, static_cast<size_t>(width))),
        counts_(scratchVector<int32_t>(scratch, static_cast<size_t>(width))),
        reciprocals_(scratchVector<uint64_t>(scratch, static_cast<size_t>(width))),
        means_(scratchVector<int32_t>(scratch, static_cast<size_t>(width))) {
    for (int x = 0; x < width; ++x)
      columns_[static_cast<size_t>(x)] =
          minInt(x + radius_, width_ - 1) - maxInt(x - radius_, 0) + 1;
  }
  int radius() const { return radius_; }
  void enter(const uint8_t* row) {
    int32_t* sums = columnSums_.data();
    const int w = width_;  // a local bound lets the loop vectorise
    for (int x = 0; x < w; ++x) sums[x] += row[x];
    ++rows_;
  }
  void leave(const uint8_t* row) {
    int32_t* sums = columnSums_.data();
    const int w = width_;
    for (int x = 0; x < w; ++x) sums[x] -= row[x];
    --rows_;
  }
  // Rows that enter before output row 0 (0 .. R - 1) and the rows for output row y.
  int firstRowsEnd() const { return minInt(radius_, height_); }
  int enteringRow(int y) const { return y + radius_ < height_ ? y + radius_ : -1; }
  int leavingRow(int y) const { return y - radius_ - 1 >= 0 ? y - radius_ - 1 : -1; }
  // Sum of every window of the current row band.
  const int32_t* rowSums() {
    const int32_t* columns = columnSums_.data();
    int32_t* out = sums_.data();
    const int w = width_, r = radius_;
    int32_t sum = 0;
    for (int x = 0; x < minInt(r, w); ++x) sum += columns[x];
    // Column x + R enters while it exists; column x - R - 1 leaves once it exists.
    const int enterEnd = maxInt(w - r, 0), leaveStart = minInt(r + 1, w);
    int x = 0;
    for (; x < minInt(enterEnd, leaveStart); ++x) out[x] = sum += columns[x + r];
    for (; x < enterEnd; ++x) out[x] = sum += columns[x + r] - columns[x - r - 1];
    for (; x < leaveStart; ++x) out[x] = sum;
    for (; x < w; ++x) out[x] = sum -= columns[x - r - 1];
    return out;
  }
  // Pixels in every window of the current row band.
  const int32_t* counts() {
    refreshCounts();
    return counts_.data();
  }
  // floor(sum / count) of every window of the current row band.
  const int32_t* rowMeans() {
    const int32_t* sums = rowSums();
    refreshCounts();
    int32_t* out = means_.data();
    const int w = width_;
    if (reciprocalsExact_) {
      const uint64_t* reciprocals = reciprocals_.data();
      for (int x = 0; x < w; ++x)
        out[x] = static_cast<int32_t>(
            divideByReciprocal(static_cast<uint32_t>(sums[x]), reciprocals[x]));
    } else {
      for (int x = 0; x < w; ++x) out[x] = sums[x] / counts_[static_cast<size_t>(x)];
    }
    return out;
  }

 private:
  // The counts change only while the band is clipped at the top or bottom.
  void refreshCounts() {
    if (countRows_ == rows_) return;
    reciprocalsExact_ = true;
    for (size_t x = 0; x < static_cast<size_t>(width_); ++x) {
      counts_[x] = columns_[x] * rows_;
      const auto d = static_cast<uint32_t>(counts_[x]);
      reciprocalsExact_ = reciprocalsExact_ && d >= 1 && d <= kMaxReciprocalDivisor;
      reciprocals_[x] = d >= 1 && d <= kMaxReciprocalDivisor ? reciprocalOf(d) : 0;
    }
    countRows_ = rows_;
  }

  int width_, height_, radius_;
  int rows_ = 0, countRows_ = -1;
  bool reciprocalsExact_ = false;
  ScratchVector<int32_t> columnSums_;
  ScratchVector<int32_t> sums_;
  ScratchVector<int32_t> columns_;  // columns of the clipped window at x
  ScratchVector<int32_t> counts_;
  ScratchVector<uint64_t> reciprocals_;
  ScratchVector<int32_t> means_;
};

// Window sums of radius up to kNarrowRadius in 16-bit lanes: the largest, (2R + 1)^2 x 255,
// and the largest (value + 1) x count both stay below 2^16.
constexpr int kNarrowRadius = 7;
static_assert((2 * kNarrowRadius + 1) * (2 * kNarrowRadius + 1) * 256 <= 65535);

int roundUpTo8(int n) { return (n + 7) / 8 * 8; }

// sums[x] += entering[x] - leaving[x] modulo 2^16, and the loop compiled for the wider sets.
inline void replaceRow(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving, int width) {
  for (int x = 0; x < width; ++x)
    sums[x] = static_cast<uint16_t>(sums[x] + entering[x] - leaving[x]);
}
#if KVE_HAS_AVX2_TARGET
KVE_TARGET_AVX2 void replaceRowAvx2(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving,
                                    int width) {
  replaceRow(sums, entering, leaving, width);
}
#endif
#if KVE_HAS_AVX512_TARGET
KVE_TARGET_AVX512 void replaceRowAvx512(uint16_t* sums, const uint8_t* entering,
                                        const uint8_t* leaving, int width) {
  replaceRow(sums, entering, leaving, width);
}
#endif

// Running sums of 16-bit columns modulo 2^16 into prefix, continuing from `sum` and leaving
// the last in it, 8, 16 or 32 columns a step; each returns the columns it took (whole steps of
// n). The local sums of a step do not wait for the previous step: the chain between steps is
// one addition.
#if defined(__SSE2__)
inline int scanColumnsSse2(const uint16_t* columns, int n, uint16_t* prefix, uint16_t& sum) {
  __m128i carry = _mm_set1_epi16(static_cast<int16_t>(sum));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + x));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + x), _mm_add_epi16(v, carry));
    const __m128i last = _mm_shufflehi_epi16(v, 0xFF);
    carry = _mm_add_epi16(carry, _mm_unpackhi_epi64(last, last));
  }
  sum = static_cast<uint16_t>(_mm_cvtsi128_si32(carry));
  return x;
}
#endif
#if KVE_HAS_AVX2_TARGET
KVE_TARGET_AVX2 int scanColumnsAvx2(const uint16_t* columns, int n, uint16_t* prefix,
                                    uint16_t& sum) {
  __m256i carry = _mm256_set1_epi16(static_cast<int16_t>(sum));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + x));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
    // Each half's total in all its lanes; the low half's onto the high half.
    __m256i totals = _mm256_shufflehi_epi16(v, 0xFF);
    totals = _mm256_unpackhi_epi64(totals, totals);
    v = _mm256_add_epi16(v, _mm256_permute2x128_si256(totals, totals, 0x08));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + x), _mm256_add_epi16(v, carry));
    __m256i last = _mm256_shufflehi_epi16(v, 0xFF);
    last = _mm256_unpackhi_epi64(last, last);
    carry = _mm256_add_epi16(carry, _mm256_permute2x128_si256(last, last, 0x11));
  }
  sum = static_cast<uint16_t>(_mm256_cvtsi256_si32(carry));
  return x;
}
#endif
#if KVE_HAS_AVX512_TARGET
KVE_GCC_AVX512_WARNINGS_OFF
KVE_TARGET_AVX512 int scanColumnsAvx512(const uint16_t* columns, int n, uint16_t* prefix,
                                        uint16_t& sum) {
  const __m512i zero = _mm512_setzero_si512(), lastLane = _mm512_set1_epi16(31);
  __m512i carry = _mm512_set1_epi16(static_cast<int16_t>(sum));
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m512i v = _mm512_loadu_si512(columns + x);
    v = _mm512_add_epi16(v, _mm512_bslli_epi128(v, 2));
    v = _mm512_add_epi16(v, _mm512_bslli_epi128(v, 4));
    v = _mm512_add_epi16(v, _mm512_bslli_epi128(v, 8));
    // The totals of the 128-bit quarters below each quarter (valignd shifts in zeros).
    __m512i totals = _mm512_shufflehi_epi16(v, 0xFF);
    totals = _mm512_unpackhi_epi64(totals, totals);
    totals = _mm512_add_epi16(totals, _mm512_alignr_epi32(totals, zero, 12));
    totals = _mm512_add_epi16(totals, _mm512_alignr_epi32(totals, zero, 8));
    v = _mm512_add_epi16(v, _mm512_alignr_epi32(totals, zero, 12));
    _mm512_storeu_si512(prefix + x, _mm512_add_epi16(v, carry));
    carry = _mm512_add_epi16(carry, _mm512_permutexvar_epi16(lastLane, v));
  }
  sum = static_cast<uint16_t>(_mm512_cvtsi512_si32(carry));
  return x;
}
KVE_GCC_AVX512_WARNINGS_ON
#endif

// A band of a NarrowWindow: window sum high[x] - low[x] (modulo 2^16), pixel count and
// reciprocal of every window.
struct WindowRow {
  const uint16_t* high;
  const uint16_t* low;
  const uint16_t* counts;
  const uint32_t* reciprocals;
};

// Clipped (2R+1)^2 window sums for R <= kNarrowRadius. The column sums of a row band are
// 16-bit; a row's window sums are differences of one running prefix over them, taken modulo
// 2^16 (the prefix may wrap; a difference of two is still the exact window sum). With
// level Sse2 or wider the prefix is scanned eight columns at a time. Rows are stepped as in
// WindowMean.
class NarrowWindow {
 public:
  NarrowWindow(int width, int height, int radius, SimdLevel level, ScratchArena* scratch)
      : width_(width),
        height_(height),
        radius_(radius),
        level_(level),
        scanned_(roundUpTo8(width + radius)),
        // zero past the raster
        columnSums_(scratchVector<uint16_t>(scratch, static_cast<size_t>(scanned_))),
        prefix_(scratchVector<uint16_t>(scratch, static_cast<size_t>(radius + 1 + scanned_))),
        spans_(scratchVector<uint16_t>(scratch, static_cast<size_t>(width))),
        counts_(scratchVector<uint16_t>(scratch, static_cast<size_t>(width))),
        reciprocals_(scratchVector<uint32_t>(scratch, static_cast<size_t>(width))) {
    assert(radius >= 0 && radius <= kNarrowRadius);
    for (int x = 0; x < width; ++x)
      spans_[static_cast<size_t>(x)] =
          static_cast<uint16_t>(minInt(x + radius, width - 1) - maxInt(x - radius, 0) + 1);
  }
  int radius() const { return radius_; }
  int firstRowsEnd() const { return minInt(radius_, height_); }
  int enteringRow(int y) const { return y + radius_ < height_ ? y + radius_ : -1; }
  int leavingRow(int y) const { return y - radius_ - 1 >= 0 ? y - radius_ - 1 : -1; }
  void enter(const uint8_t* row) {
    uint16_t* sums = columnSums_.data();
    const int w = width_;
    for (int x = 0; x < w; ++x) sums[x] = static_cast<uint16_t>(sums[x] + row[x]);
    ++rows_;
  }
  void leave(const uint8_t* row) {
    uint16_t* sums = columnSums_.data();
    const int w = width_;
    for (int x = 0; x < w; ++x) sums[x] = static_cast<uint16_t>(sums[x] - row[x]);
    --rows_;
  }
  // enter(entering) and leave(leaving) in one pass.
  void replace(const uint8_t* entering, const uint8_t* leaving) {
#if KVE_HAS_AVX512_TARGET
    if (atLeast(level_, SimdLevel::Avx512))
      return replaceRowAvx512(columnSums_.data(), entering, leaving, width_);
#endif
#if KVE_HAS_AVX2_TARGET
    if (atLeast(level_, SimdLevel::Avx2))
      return replaceRowAvx2(columnSums_.data(), entering, leaving, width_);
#endif
    replaceRow(columnSums_.data(), entering, leaving, width_);
  }
  // The prefix of the current band; the window sum at x is then high()[x] - low()[x].
  void scanRow() {
    const uint16_t* columns = columnSums_.data();
    uint16_t* prefix = prefix_.data() + radius_ + 1;  // prefix_[0 .. R] stay 0
    const int n = scanned_;
    int x = 0;
    uint16_t sum = 0;
#if KVE_HAS_AVX512_TARGET
    if (atLeast(level_, SimdLevel::Avx512)) x = scanColumnsAvx512(columns, n, prefix, sum);
#endif
#if KVE_HAS_AVX2_TARGET
    if (atLeast(level_, SimdLevel::Avx2)) x += scanColumnsAvx2(columns + x, n - x, prefix + x, sum);
#endif
#if defined(__SSE2__)
    if (level_ != SimdLevel::Scalar) x += scanColumnsSse2(columns + x, n - x, prefix + x, sum);
#endif
    for (; x < n; ++x) prefix[x] = sum = static_cast<uint16_t>(sum + columns[x]);
  }
  const uint16_t* low() const { return prefix_.data(); }
  const uint16_t* high() const { return prefix_.data() + 2 * radius_ + 1; }
  // Pixels in every window of the current band.
  const uint16_t* counts() {
    refreshCounts();
    return counts_.data();
  }
  // floor(2^24 / count) + 1 of every window: floor(sum / count) = (sum x that) >> 24, exact as
  // sum x count < 2^24 (see reciprocal.h).
  const uint32_t* reciprocals() {
    refreshCounts();
    return reciprocals_.data();
  }
  // The current band for the row loops below.
  WindowRow row() {
    refreshCounts();
    return {high(), low(), counts_.data(), reciprocals_.data()};
  }

 private:
  // The counts change only while the band is clipped at the top or bottom.
  // A window spans 1 .. 2R + 1 columns: one division per span, not per pixel.
  void refreshCounts() {
    if (countRows_ == rows_) return;
    std::array<uint32_t, 2 * kNarrowRadius + 2> bySpan{};
    for (int span = 1; span <= 2 * radius_ + 1 && rows_ > 0; ++span)
      bySpan[static_cast<size_t>(span)] =
          (uint32_t{1} << 24) / static_cast<uint32_t>(span * rows_) + 1;
    for (size_t x = 0; x < static_cast<size_t>(width_); ++x) {
      counts_[x] = static_cast<uint16_t>(spans_[x] * rows_);
      reciprocals_[x] = bySpan[spans_[x]];
    }
    countRows_ = rows_;
  }

  int width_, height_, radius_;
  SimdLevel level_;
  int scanned_;  // columns the prefix covers: past x + R of the last pixel, in steps of 8
  int rows_ = 0, countRows_ = -1;
  ScratchVector<uint16_t> columnSums_;
  ScratchVector<uint16_t> prefix_;
  ScratchVector<uint16_t> spans_;  // columns of the clipped window at x
  ScratchVector<uint16_t> counts_;
  ScratchVector<uint32_t> reciprocals_;
};
constexpr int kNarrowCount = (2 * kNarrowRadius + 1) * (2 * kNarrowRadius + 1);
static_assert(255 * kNarrowCount * kNarrowCount < (1 << 24));  // sum x count, NarrowWindow

// Steps the window to output row y, reading rows through `rowOf` (a ring or the raster).
template <class Window, class RowOf>
void advance(Window& window, int y, RowOf&& rowOf) {
  if (y == 0)
    for (int q = 0; q < window.firstRowsEnd(); ++q) window.enter(rowOf(q));
  if (const int q = window.leavingRow(y); q >= 0) window.leave(rowOf(q));
  if (const int q = window.enteringRow(y); q >= 0) window.enter(rowOf(q));
}

int checkedRadius(int radius) {
  assert(radius >= 0);
  return maxInt(radius, 0);
}

constexpr int kBoundarySumLow = 9;      // not all nine pixels 0
constexpr int kBoundarySumHigh = 2286;  // not all nine pixels 255

void localMeanGeneral(GrayView image, int radius, ScratchArena* scratch) {
  const int width = image.width, height = image.height;
  if (width <= 0 || height <= 0) return;
  radius = checkedRadius(radius);
  RowRing ring(image, 2 * radius + 2, scratch);
  WindowMean window(width, height, radius, scratch);
  for (int y = 0; y < height; ++y) {
    ring.copyUpTo(y + radius);
    advance(window, y, [&](int q) { return ring.row(q); });
    // in >= floor(sum / count) exactly when (in + 1) count > sum.
    const int32_t* sums = window.rowSums();
    const int32_t* counts = window.counts();
    const uint8_t* in = ring.row(y);
    uint8_t* out = image.row(y);
    for (int x = 0; x < width; ++x) out[x] = (in[x] + 1) * counts[x] > sums[x] ? 255 : 0;
  }
}

void preliminaryGeneral(const ExtractorSettings& settings, ConstGrayView p, GrayView r,
                        ScratchArena* scratch) {
  const int width = p.width, height = p.height;
  assert(r.width == width && r.height == height);
  if (width <= 0 || height <= 0) return;
  WindowMean small(width, height, checkedRadius(settings.binariseRadiusSmall), scratch);
  WindowMean large(width, height, checkedRadius(settings.binariseRadiusLarge), scratch);
  auto rowOf = [&](int q) { return p.row(q); };
  for (int y = 0; y < height; ++y) {
    advance(small, y, rowOf);
    advance(large, y, rowOf);
    const int32_t* meanSmall = small.rowMeans();
    const int32_t* meanLarge = large.rowMeans();
    const uint8_t* in = p.row(y);
    uint8_t* out = r.row(y);
    for (int x = 0; x < width; ++x) out[x] = in[x] >= (meanSmall[x] + meanLarge[x]) / 2 ? 255 : 0;
  }
}

void adaptiveGeneral(const ExtractorSettings& settings, GrayView p, ConstGrayView density,
                     ScratchArena* scratch) {
  const int width = p.width, height = p.height;
  assert(density.width == width && density.height == height);
  if (width <= 0 || height <= 0) return;
  WindowMean small(width, height, checkedRadius(settings.binariseRadiusSmall), scratch);
  WindowMean medium(width, height, checkedRadius(settings.binariseRadiusMedium), scratch);
  WindowMean large(width, height, checkedRadius(settings.binariseRadiusLarge), scratch);
  const int widest = maxInt(large.radius(), maxInt(small.radius(), medium.radius()));
  RowRing ring(p, 2 * widest + 2, scratch);
  auto rowOf = [&](int q) { return ring.row(q); };
  for (int y = 0; y < height; ++y) {
    ring.copyUpTo(y + widest);
    advance(small, y, rowOf);
    advance(medium, y, rowOf);
    advance(large, y, rowOf);
    const int32_t* sumSmall = small.rowSums();
    const int32_t* sumMedium = medium.rowSums();
    const int32_t* sumLarge = large.rowSums();
    const int32_t* countSmall = small.counts();
    const int32_t* countMedium = medium.counts();
    const int32_t* countLarge = large.counts();
    const uint8_t* in = ring.row(y);
    const uint8_t* d = density.row(y);
    uint8_t* out = p.row(y);
    const int high = settings.densityHighThreshold, low = settings.densityLowThreshold;
    for (int x = 0; x < width; ++x) {
      // Every candidate loaded, then selected: a loop without branches.
      const int32_t s0 = sumSmall[x], s1 = sumMedium[x], s2 = sumLarge[x];
      const int32_t c0 = countSmall[x], c1 = countMedium[x], c2 = countLarge[x];
      const bool dense = d[x] >= high, middling = d[x] >= low;
      const int32_t sum = dense ? s0 : middling ? s1 : s2;
      const int32_t count = dense ? c0 : middling ? c1 : c2;
      out[x] = (in[x] + 1) * count > sum ? 255 : 0;
    }
  }
}

// The rows of a narrow window for output row y, read through `rowOf`.
template <class RowOf>
void stepNarrow(NarrowWindow& window, int y, RowOf&& rowOf) {
  const int leaving = window.leavingRow(y), entering = window.enteringRow(y);
  if (leaving >= 0 && entering >= 0)
    window.replace(rowOf(entering), rowOf(leaving));
  else
    advance(window, y, rowOf);
  window.scanRow();
}

#if defined(__SSE2__)
inline __m128i widen8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}
inline __m128i load8x16(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i windowSums8(const NarrowWindow& window, int x) {
  return _mm_sub_epi16(load8x16(window.high() + x), load8x16(window.low() + x));
}
inline __m128i select16(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// 255 in each byte whose (value + 1) x count exceeds sum (unsigned 16-bit lanes), else 0.
inline void storeAboveMean8(__m128i value, __m128i count, __m128i sum, uint8_t* out) {
  const __m128i product = _mm_mullo_epi16(_mm_add_epi16(value, _mm_set1_epi16(1)), count);
  const __m128i atMost = _mm_cmpeq_epi16(_mm_subs_epu16(product, sum), _mm_setzero_si128());
  const __m128i bytes = _mm_packs_epi16(atMost, atMost);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_xor_si128(bytes, _mm_set1_epi8(-1)));
}
// floor(sum / count) of four 32-bit lanes by their reciprocals (NarrowWindow::reciprocals).
inline __m128i divide4(__m128i sums, __m128i reciprocals) {
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(sums, reciprocals), 24);
  const __m128i odd =
      _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(sums, 32), _mm_srli_epi64(reciprocals, 32)), 24);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}
// The eight window means at x, in 16-bit lanes.
inline __m128i windowMeans8(NarrowWindow& window, int x) {
  const __m128i sums = windowSums8(window, x), zero = _mm_setzero_si128();
  const uint32_t* reciprocals = window.reciprocals() + x;
  const __m128i low = divide4(_mm_unpacklo_epi16(sums, zero),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocals)));
  const __m128i high = divide4(_mm_unpackhi_epi16(sums, zero),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocals + 4)));
  return _mm_packs_epi32(low, high);
}
#endif

// The three row loops 16 pixels a step with AVX2 and 32 (16 for the means) with AVX-512, with
// the lane arithmetic of the SSE2 steps above; each goes on from x and returns where it
// stopped.
#if KVE_HAS_AVX2_TARGET
KVE_TARGET_AVX2 inline __m256i load16x16(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KVE_TARGET_AVX2 inline __m256i widen16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
KVE_TARGET_AVX2 inline __m256i windowSums16(const WindowRow& w, int x) {
  return _mm256_sub_epi16(load16x16(w.high + x), load16x16(w.low + x));
}
// The 16 lanes of an all-ones-or-zero mask, inverted, as bytes.
KVE_TARGET_AVX2 inline void storeNot16(__m256i mask, uint8_t* out) {
  const __m128i bytes =
      _mm_packs_epi16(_mm256_castsi256_si128(mask), _mm256_extracti128_si256(mask, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(bytes, _mm_set1_epi8(-1)));
}
KVE_TARGET_AVX2 inline void storeAboveMean16(__m256i value, __m256i count, __m256i sum,
                                             uint8_t* out) {
  const __m256i product = _mm256_mullo_epi16(_mm256_add_epi16(value, _mm256_set1_epi16(1)), count);
  storeNot16(_mm256_cmpeq_epi16(_mm256_subs_epu16(product, sum), _mm256_setzero_si256()), out);
}
KVE_TARGET_AVX2 inline __m256i divide8(__m256i sums, __m256i reciprocals) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(sums, reciprocals), 24);
  const __m256i odd = _mm256_srli_epi64(
      _mm256_mul_epu32(_mm256_srli_epi64(sums, 32), _mm256_srli_epi64(reciprocals, 32)), 24);
  return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}
KVE_TARGET_AVX2 inline __m256i windowMeans16(const WindowRow& w, int x) {
  const __m256i sums = windowSums16(w, x);
  const __m256i low =
      divide8(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(sums)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.reciprocals + x)));
  const __m256i high =
      divide8(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(sums, 1)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.reciprocals + x + 8)));
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
}
KVE_TARGET_AVX2 int localMeanRowAvx2(const WindowRow& w, const uint8_t* in, int x, int width,
                                     uint8_t* out) {
  for (; x + 16 <= width; x += 16)
    storeAboveMean16(widen16(in + x), load16x16(w.counts + x), windowSums16(w, x), out + x);
  return x;
}
KVE_TARGET_AVX2 int preliminaryRowAvx2(const WindowRow& small, const WindowRow& large,
                                       const uint8_t* in, int x, int width, uint8_t* out) {
  for (; x + 16 <= width; x += 16) {
    const __m256i means = _mm256_add_epi16(windowMeans16(small, x), windowMeans16(large, x));
    const __m256i value = widen16(in + x);
    const __m256i twice = _mm256_add_epi16(_mm256_add_epi16(value, value), _mm256_set1_epi16(1));
    storeNot16(_mm256_cmpgt_epi16(means, twice), out + x);
  }
  return x;
}
KVE_TARGET_AVX2 int adaptiveRowAvx2(const WindowRow& small, const WindowRow& medium,
                                    const WindowRow& large, const uint8_t* in,
                                    const uint8_t* density, uint8_t high, uint8_t low, int x,
                                    int width, uint8_t* out) {
  const __m128i highs = _mm_set1_epi8(static_cast<char>(high));
  const __m128i lows = _mm_set1_epi8(static_cast<char>(low));
  for (; x + 16 <= width; x += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(density + x));
    const __m256i dense = _mm256_cvtepi8_epi16(_mm_cmpeq_epi8(_mm_max_epu8(bytes, highs), bytes));
    const __m256i middling = _mm256_cvtepi8_epi16(_mm_cmpeq_epi8(_mm_max_epu8(bytes, lows), bytes));
    const __m256i sum = _mm256_blendv_epi8(
        _mm256_blendv_epi8(windowSums16(large, x), windowSums16(medium, x), middling),
        windowSums16(small, x), dense);
    const __m256i count = _mm256_blendv_epi8(
        _mm256_blendv_epi8(load16x16(large.counts + x), load16x16(medium.counts + x), middling),
        load16x16(small.counts + x), dense);
    storeAboveMean16(widen16(in + x), count, sum, out + x);
  }
  return x;
}
#endif

#if KVE_HAS_AVX512_TARGET
KVE_GCC_AVX512_WARNINGS_OFF
KVE_TARGET_AVX512 inline __m512i windowSums32(const WindowRow& w, int x) {
  return _mm512_sub_epi16(_mm512_loadu_si512(w.high + x), _mm512_loadu_si512(w.low + x));
}
KVE_TARGET_AVX512 inline void storeAboveMean32(const uint8_t* in, __m512i count, __m512i sum,
                                               uint8_t* out) {
  const __m512i value =
      _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
  const __m512i product = _mm512_mullo_epi16(_mm512_add_epi16(value, _mm512_set1_epi16(1)), count);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_movm_epi8(_mm512_cmpgt_epu16_mask(product, sum)));
}
// The 16 window means at x, in 32-bit lanes.
KVE_TARGET_AVX512 inline __m512i windowMeans16x32(const WindowRow& w, int x) {
  const __m512i sums = _mm512_cvtepu16_epi32(
      _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.high + x)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.low + x))));
  const __m512i reciprocals = _mm512_loadu_si512(w.reciprocals + x);
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(sums, reciprocals), 24);
  const __m512i odd = _mm512_srli_epi64(
      _mm512_mul_epu32(_mm512_srli_epi64(sums, 32), _mm512_srli_epi64(reciprocals, 32)), 24);
  return _mm512_or_si512(even, _mm512_slli_epi64(odd, 32));
}
KVE_TARGET_AVX512 int localMeanRowAvx512(const WindowRow& w, const uint8_t* in, int x, int width,
                                         uint8_t* out) {
  for (; x + 32 <= width; x += 32)
    storeAboveMean32(in + x, _mm512_loadu_si512(w.counts + x), windowSums32(w, x), out + x);
  return x;
}
KVE_TARGET_AVX512 int preliminaryRowAvx512(const WindowRow& small, const WindowRow& large,
                                           const uint8_t* in, int x, int width, uint8_t* out) {
  for (; x + 16 <= width; x += 16) {
    const __m512i means = _mm512_add_epi32(windowMeans16x32(small, x), windowMeans16x32(large, x));
    const __m512i value =
        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)));
    const __m512i twice = _mm512_add_epi32(_mm512_add_epi32(value, value), _mm512_set1_epi32(1));
    const __mmask16 atLeastMean = _mm512_cmpge_epi32_mask(twice, means);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_movm_epi8(atLeastMean));
  }
  return x;
}
KVE_TARGET_AVX512 int adaptiveRowAvx512(const WindowRow& small, const WindowRow& medium,
                                        const WindowRow& large, const uint8_t* in,
                                        const uint8_t* density, uint8_t high, uint8_t low, int x,
                                        int width, uint8_t* out) {
  const __m256i highs = _mm256_set1_epi8(static_cast<char>(high));
  const __m256i lows = _mm256_set1_epi8(static_cast<char>(low));
  for (; x + 32 <= width; x += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(density + x));
    const __mmask32 dense = _mm256_cmpge_epu8_mask(bytes, highs);
    const __mmask32 middling = _mm256_cmpge_epu8_mask(bytes, lows);
    const __m512i sum = _mm512_mask_blend_epi16(
        dense, _mm512_mask_blend_epi16(middling, windowSums32(large, x), windowSums32(medium, x)),
        windowSums32(small, x));
    const __m512i count = _mm512_mask_blend_epi16(
        dense,
        _mm512_mask_blend_epi16(middling, _mm512_loadu_si512(large.counts + x),
                                _mm512_loadu_si512(medium.counts + x)),
        _mm512_loadu_si512(small.counts + x));
    storeAboveMean32(in + x, count, sum, out + x);
  }
  return x;
}
KVE_GCC_AVX512_WARNINGS_ON
#endif

inline uint16_t windowSum(const NarrowWindow& window, int x) {
  return static_cast<uint16_t>(window.high()[x] - window.low()[x]);
}
inline int windowMean(NarrowWindow& window, int x) {
  return static_cast<int>((uint64_t{windowSum(window, x)} * window.reciprocals()[x]) >> 24);
}

void localMeanNarrow(GrayView image, int radius, SimdLevel level, ScratchArena* scratch) {
  const int width = image.width, height = image.height;
  RowRing ring(image, 2 * radius + 2, scratch);
  NarrowWindow window(width, height, radius, level, scratch);
  for (int y = 0; y < height; ++y) {
    ring.copyUpTo(y + radius);
    stepNarrow(window, y, [&](int q) { return ring.row(q); });
    const uint16_t* counts = window.counts();
    const uint8_t* in = ring.row(y);
    uint8_t* out = image.row(y);
    int x = 0;
#if KVE_HAS_AVX512_TARGET
    if (atLeast(level, SimdLevel::Avx512)) x = localMeanRowAvx512(window.row(), in, x, width, out);
#endif
#if KVE_HAS_AVX2_TARGET
    if (atLeast(level, SimdLevel::Avx2)) x = localMeanRowAvx2(window.row(), in, x, width, out);
#endif
#if defined(__SSE2__)
    if (level != SimdLevel::Scalar)
      for (; x + 8 <= width; x += 8)
        storeAboveMean8(widen8(in + x), load8x16(counts + x), windowSums8(window, x), out + x);
#endif
    for (; x < width; ++x) out[x] = (in[x] + 1) * counts[x] > windowSum(window, x) ? 255 : 0;
  }
}

void preliminaryNarrow(const ExtractorSettings& settings, ConstGrayView p, GrayView r,
                       SimdLevel level, ScratchArena* scratch) {
  const int width = p.width, height = p.height;
  NarrowWindow small(width, height, settings.binariseRadiusSmall, level, scratch);
  NarrowWindow large(width, height, settings.binariseRadiusLarge, level, scratch);
  auto rowOf = [&](int q) { return p.row(q); };
  for (int y = 0; y < height; ++y) {
    stepNarrow(small, y, rowOf);
    stepNarrow(large, y, rowOf);
    const uint8_t* in = p.row(y);
    uint8_t* out = r.row(y);
    int x = 0;
#if KVE_HAS_AVX512_TARGET
    if (atLeast(level, SimdLevel::Avx512))
      x = preliminaryRowAvx512(small.row(), large.row(), in, x, width, out);
#endif
#if KVE_HAS_AVX2_TARGET
    if (atLeast(level, SimdLevel::Avx2))
      x = preliminaryRowAvx2(small.row(), large.row(), in, x, width, out);
#endif
#if defined(__SSE2__)
    if (level != SimdLevel::Scalar)
      for (; x + 8 <= width; x += 8) {
        // in >= floor((small + large) / 2), i.e. not 2 in + 1 < small + large.
        const __m128i means = _mm_add_epi16(windowMeans8(small, x), windowMeans8(large, x));
        const __m128i value = widen8(in + x);
        const __m128i below =
            _mm_cmplt_epi16(_mm_add_epi16(_mm_add_epi16(value, value), _mm_set1_epi16(1)), means);
        const __m128i bytes = _mm_packs_epi16(below, below);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x),
                         _mm_xor_si128(bytes, _mm_set1_epi8(-1)));
      }
#endif
    for (; x < width; ++x)
      out[x] = in[x] >= (windowMean(small, x) + windowMean(large, x)) / 2 ? 255 : 0;
  }
}

void adaptiveNarrow(const ExtractorSettings& settings, GrayView p, ConstGrayView density,
                    SimdLevel level, ScratchArena* scratch) {
  const int width = p.width, height = p.height;
  NarrowWindow small(width, height, settings.binariseRadiusSmall, level, scratch);
  NarrowWindow medium(width, height, settings.binariseRadiusMedium, level, scratch);
  NarrowWindow large(width, height, settings.binariseRadiusLarge, level, scratch);
  const int widest = maxInt(large.radius(), maxInt(small.radius(), medium.radius()));
  RowRing ring(p, 2 * widest + 2, scratch);
  auto rowOf = [&](int q) { return ring.row(q); };
  const uint8_t high = settings.densityHighThreshold, low = settings.densityLowThreshold;
  for (int y = 0; y < height; ++y) {
    ring.copyUpTo(y + widest);
    stepNarrow(small, y, rowOf);
    stepNarrow(medium, y, rowOf);
    stepNarrow(large, y, rowOf);
    const uint16_t* countSmall = small.counts();
    const uint16_t* countMedium = medium.counts();
    const uint16_t* countLarge = large.counts();
    const uint8_t* in = ring.row(y);
    const uint8_t* d = density.row(y);
    uint8_t* out = p.row(y);
    int x = 0;
#if KVE_HAS_AVX512_TARGET
    if (atLeast(level, SimdLevel::Avx512))
      x = adaptiveRowAvx512(small.row(), medium.row(), large.row(), in, d, high, low, x, width,
                            out);
#endif
#if KVE_HAS_AVX2_TARGET
    if (atLeast(level, SimdLevel::Avx2))
      x = adaptiveRowAvx2(small.row(), medium.row(), large.row(), in, d, high, low, x, width, out);
#endif
#if defined(__SSE2__)
    if (level != SimdLevel::Scalar) {
      const __m128i highs = _mm_set1_epi8(static_cast<char>(high));
      const __m128i lows = _mm_set1_epi8(static_cast<char>(low));
      for (; x + 8 <= width; x += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + x));
        const __m128i dense8 = _mm_cmpeq_epi8(_mm_max_epu8(bytes, highs), bytes);
        const __m128i middling8 = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lows), bytes);
        const __m128i dense = _mm_unpacklo_epi8(dense8, dense8);
        const __m128i middling = _mm_unpacklo_epi8(middling8, middling8);
        const __m128i sum =
            select16(dense, windowSums8(small, x),
                     select16(middling, windowSums8(medium, x), windowSums8(large, x)));
        const __m128i count =
            select16(dense, load8x16(countSmall + x),
                     select16(middling, load8x16(countMedium + x), load8x16(countLarge + x)));
        storeAboveMean8(widen8(in + x), count, sum, out + x);
      }
    }
#endif
    for (; x < width; ++x) {
      const bool dense = d[x] >= high, middling = d[x] >= low;
      const int sum = dense      ? windowSum(small, x)
                      : middling ? windowSum(medium, x)
                                 : windowSum(large, x);
      const int count = dense ? countSmall[x] : middling ? countMedium[x] : countLarge[x];
      out[x] = (in[x] + 1) * count > sum ? 255 : 0;
    }
  }
}

// The density vector forms divide by a 31-bit reciprocal: floor(n / c) = (n m) >> 31 with
// m = floor(2^31 / c) + 1, exact while n c < 2^31 (the argument of reciprocal.h with 2^31),
// which holds for n <= 255 c up to kMaxDensityLanesCount; m = 0 for c = 0 gives the 0 of a
// window without counted pixels.
constexpr uint32_t kMaxDensityLanesCount = 2901;
static_assert(255ull * kMaxDensityLanesCount * kMaxDensityLanesCount < (1ull << 31));
constexpr uint32_t densityReciprocal(uint32_t c) {
  return c == 0 ? 0 : static_cast<uint32_t>((uint64_t{1} << 31) / c + 1);
}
// share x weight / 100 = (share x weight x 5243) >> 19 for every share <= 255 and weight <= 100.
constexpr int32_t kPercentMultiplier = 5243;
constexpr bool percentByProductExact() {
  for (int32_t product = 0; product <= 255 * 100; ++product)
    if ((product * kPercentMultiplier) >> 19 != product / 100) return false;
  return true;
}
static_assert(percentByProductExact());
constexpr std::array<int32_t, 128> buildWeightWords() {
  std::array<int32_t, 128> words{};
  for (size_t k = 0; k < words.size(); ++k) words[k] = directionDensityWeight[k];
  return words;
}
constexpr std::array<int32_t, 128> kWeightWords = buildWeightWords();

// The density of one pixel from its packed window (counted << 16 | boundary).
inline uint8_t densityOf(uint32_t window, uint8_t code, const uint32_t* reciprocals) {
  const uint64_t share = (uint64_t{(window & 0xFFFF) * 255} * reciprocals[window >> 16]) >> 31;
  return static_cast<uint8_t>(share * directionDensityWeight[code & 127] / 100);
}

#if KVE_HAS_AVX2_TARGET
// The densities of eight pixels, in 32-bit lanes.
KVE_TARGET_AVX2 inline __m256i densities8(const uint32_t* high, const uint32_t* low,
                                          const uint8_t* codes, const uint32_t* reciprocals) {
  const __m256i window =
      _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(high)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low)));
  const __m256i boundary = _mm256_and_si256(window, _mm256_set1_epi32(0xFFFF));
  const __m256i scaled = _mm256_sub_epi32(_mm256_slli_epi32(boundary, 8), boundary);
  const __m256i counted = _mm256_srli_epi32(window, 16);
  // Inside the reliable area the counts of neighbours agree: one reciprocal for all eight.
  const auto first = static_cast<uint32_t>(_mm256_cvtsi256_si32(counted));
  const __m256i m =
      _mm256_movemask_epi8(
          _mm256_cmpeq_epi32(counted, _mm256_set1_epi32(static_cast<int>(first)))) == -1
          ? _mm256_set1_epi32(static_cast<int>(reciprocals[first]))
          : _mm256_i32gather_epi32(reinterpret_cast<const int*>(reciprocals), counted, 4);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(scaled, m), 31);
  const __m256i odd = _mm256_srli_epi64(
      _mm256_mul_epu32(_mm256_srli_epi64(scaled, 32), _mm256_srli_epi64(m, 32)), 31);
  const __m256i share = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  const __m256i code = _mm256_and_si256(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes))),
      _mm256_set1_epi32(127));
  const __m256i weight = _mm256_i32gather_epi32(kWeightWords.data(), code, 4);
  // share, weight and their product below 2^15, in the low halves: one madd each.
  const __m256i product = _mm256_madd_epi16(share, weight);
  return _mm256_srli_epi32(_mm256_madd_epi16(product, _mm256_set1_epi32(kPercentMultiplier)), 19);
}

// Inclusive prefix sums of in[0 .. n) into out, eight at a time, from `total` on; returns
// where it stopped, `total` then the sum so far.
KVE_TARGET_AVX2 int prefixSumsAvx2(const uint32_t* in, int n, uint32_t* out, uint32_t& total) {
  __m256i carry = _mm256_set1_epi32(static_cast<int>(total));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    // The carry chain is one addition per step: the local sums do not wait for it.
    const __m256i local = simd::prefixSum32(simd::load<__m256i>(in + x));
    simd::store(out + x, _mm256_add_epi32(local, carry));
    carry = _mm256_add_epi32(carry, simd::broadcastLast32(local));
  }
  total = static_cast<uint32_t>(_mm256_cvtsi256_si32(carry));
  return x;
}

// densityOf of the windows high - low for x in 0 .. the last multiple of 16 in width; returns
// where it stopped.
KVE_TARGET_AVX2 int densityRowAvx2(const uint32_t* high, const uint32_t* low, const uint8_t* codes,
                                   int width, const uint32_t* reciprocals, uint8_t* out) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i words = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(densities8(high + x, low + x, codes + x, reciprocals),
                            densities8(high + x + 8, low + x + 8, codes + x + 8, reciprocals)),
        0xD8);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + x),
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
  }
  return x;
}
#endif

#if KVE_HAS_AVX512_TARGET
KVE_GCC_AVX512_WARNINGS_OFF
// table[index] of sixteen lanes. GCC's unoptimised gather macro converts its all-ones mask
// to a signed 16-bit operand.
KVE_TARGET_AVX512 inline __m512i gather16(const uint32_t* table, __m512i index) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
#endif
  return _mm512_i32gather_epi32(index, table, 4);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

// prefixSumsAvx2 sixteen at a time.
KVE_TARGET_AVX512 int prefixSumsAvx512(const uint32_t* in, int n, uint32_t* out, uint32_t& total) {
  const __m512i zero = _mm512_setzero_si512(), last = _mm512_set1_epi32(15);
  __m512i carry = _mm512_set1_epi32(static_cast<int>(total));
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    __m512i local = _mm512_loadu_si512(in + x);
    // Each step adds the lanes k below (valignd shifts in zeros), k = 1, 2, 4, 8.
    local = _mm512_add_epi32(local, _mm512_alignr_epi32(local, zero, 15));
    local = _mm512_add_epi32(local, _mm512_alignr_epi32(local, zero, 14));
    local = _mm512_add_epi32(local, _mm512_alignr_epi32(local, zero, 12));
    local = _mm512_add_epi32(local, _mm512_alignr_epi32(local, zero, 8));
    _mm512_storeu_si512(out + x, _mm512_add_epi32(local, carry));
    carry = _mm512_add_epi32(carry, _mm512_permutexvar_epi32(last, local));
  }
  total = static_cast<uint32_t>(_mm512_cvtsi512_si32(carry));
  return x;
}

// densityRowAvx2 sixteen at a time, the weights by one byte permute of the 128-byte table (the
// code's low seven bits index it).
KVE_TARGET_AVX512 int densityRowAvx512(const uint32_t* high, const uint32_t* low,
                                       const uint8_t* codes, int width, const uint32_t* reciprocals,
                                       uint8_t* out) {
  const __m512i tableLow = _mm512_loadu_si512(directionDensityWeight.data());
  const __m512i tableHigh = _mm512_loadu_si512(directionDensityWeight.data() + 64);
  const __m512i lowHalf = _mm512_set1_epi32(0xFFFF);
  const __m512i percent = _mm512_set1_epi32(kPercentMultiplier);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m512i window =
        _mm512_sub_epi32(_mm512_loadu_si512(high + x), _mm512_loadu_si512(low + x));
    const __m512i boundary = _mm512_and_si512(window, lowHalf);
    const __m512i scaled = _mm512_sub_epi32(_mm512_slli_epi32(boundary, 8), boundary);
    const __m512i counted = _mm512_srli_epi32(window, 16);
    const auto first = static_cast<uint32_t>(_mm512_cvtsi512_si32(counted));
    const __m512i m =
        _mm512_cmpneq_epi32_mask(counted, _mm512_set1_epi32(static_cast<int>(first))) == 0
            ? _mm512_set1_epi32(static_cast<int>(reciprocals[first]))
            : gather16(reciprocals, counted);
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(scaled, m), 31);
    const __m512i odd = _mm512_srli_epi64(
        _mm512_mul_epu32(_mm512_srli_epi64(scaled, 32), _mm512_srli_epi64(m, 32)), 31);
    const __m512i share = _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
    const __m512i codes16 =
        _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + x)));
    const __m512i weight = _mm512_cvtepu8_epi32(
        _mm512_castsi512_si128(_mm512_permutex2var_epi8(tableLow, codes16, tableHigh)));
    const __m512i product = _mm512_madd_epi16(share, weight);
    const __m512i density = _mm512_srli_epi32(_mm512_madd_epi16(product, percent), 19);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm512_cvtepi32_epi8(density));
  }
  return x;
}
KVE_GCC_AVX512_WARNINGS_ON
#endif

// The counted and boundary pixels of row q (rows q - 1 .. q + 1 in `rows`, the flags of q)
// into `delta` and onto the column sums; columns 0 and width - 1 are left alone.
template <class Packed, int kShift>
inline void enterDensityRow(const uint8_t* const* rows, const uint8_t* flags, int width, int* sums3,
                            Packed* packed, Packed* delta) {
  const uint8_t* above = rows[0];
  const uint8_t* here = rows[1];
  const uint8_t* below = rows[2];
  for (int x = 0; x < width; ++x) sums3[x] = above[x] + here[x] + below[x];
  for (int x = 1; x < width - 1; ++x) {
    const int sum = sums3[x - 1] + sums3[x] + sums3[x + 1];
    const Packed boundary = sum >= kBoundarySumLow && sum <= kBoundarySumHigh ? 1 : 0;
    delta[x] = (flags[x] & kOutsideFlag) == 0 ? (Packed{1} << kShift) + boundary : 0;
    packed[x] += delta[x];
  }
}
template <class Packed>
inline void leaveDensityRow(const Packed* delta, int width, Packed* packed) {
  for (int x = 0; x < width; ++x) packed[x] -= delta[x];
}
// The same loops compiled for the wider sets, for the 32-bit columns.
#if KVE_HAS_AVX2_TARGET
KVE_TARGET_AVX2 void enterDensityRowAvx2(const uint8_t* const* rows, const uint8_t* flags,
                                         int width, int* sums3, uint32_t* packed, uint32_t* delta) {
  enterDensityRow<uint32_t, 16>(rows, flags, width, sums3, packed, delta);
}
KVE_TARGET_AVX2 void leaveDensityRowAvx2(const uint32_t* delta, int width, uint32_t* packed) {
  leaveDensityRow(delta, width, packed);
}
#endif
#if KVE_HAS_AVX512_TARGET
KVE_TARGET_AVX512 void enterDensityRowAvx512(const uint8_t* const* rows, const uint8_t* flags,
                                             int width, int* sums3, uint32_t* packed,
                                             uint32_t* delta) {
  enterDensityRow<uint32_t, 16>(rows, flags, width, sums3, packed, delta);
}
KVE_TARGET_AVX512 void leaveDensityRowAvx512(const uint32_t* delta, int width, uint32_t* packed) {
  leaveDensityRow(delta, width, packed);
}
#endif

// One row of boundaryDensity from level Avx2 on: the prefix of the packed columns into
// `prefix` (R + 1 zeros, the columns, R copies of the total: prefix[x] is the prefix before
// column x - R), then the densities of the windows prefix[x + 2R + 1] - prefix[x].
void densityRowLanes(const uint32_t* columns, int width, int radius, const uint8_t* codes,
                     const uint32_t* reciprocals, uint32_t* prefix, uint8_t* out, SimdLevel level) {
  uint32_t* scanned = prefix + radius + 1;
  uint32_t total = 0;
  int x = 0;
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512)) x = prefixSumsAvx512(columns, width, scanned, total);
#endif
#if KVE_HAS_AVX2_TARGET
  x += prefixSumsAvx2(columns + x, width - x, scanned + x, total);
#endif
  for (; x < width; ++x) scanned[x] = total += columns[x];
  for (; x < width + radius; ++x) scanned[x] = total;
  const uint32_t* low = prefix;
  const uint32_t* high = prefix + 2 * radius + 1;
  x = 0;
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512))
    x = densityRowAvx512(high, low, codes, width, reciprocals, out);
#endif
#if KVE_HAS_AVX2_TARGET
  x += densityRowAvx2(high + x, low + x, codes + x, width - x, reciprocals, out + x);
#else
  (void)level;
#endif
  for (; x < width; ++x) out[x] = densityOf(high[x] - low[x], codes[x], reciprocals);
}

// ridgeBoundaryDensity with each column's counted and boundary pixels in one integer, the
// counted ones shifted up by kShift bits, so that one running sum serves both. Every field
// stays below 2^kShift, and the sums wrap only where Packed does: differences stay exact.
// From level Avx2 on, with 32-bit columns and counts up to kMaxDensityLanesCount, a row's
// windows are differences of one running prefix over its columns (taken modulo 2^32), and
// their densities come 16 at a time (Avx2 two registers of eight, Avx512 one of sixteen).
template <class Packed, int kShift>
void boundaryDensity(GrayView r, ConstGrayView directionField, int radius, SimdLevel level,
                     ScratchArena* scratch) {
  const int width = r.width, height = r.height;
  constexpr Packed kLow = (Packed{1} << kShift) - 1;
  // A row's counts need its neighbours, as they were: the entering row reads rows
  // y + R - 1 .. y + R + 1 (and, for R = 0, row y - 1 is already written).
  RowRing ring(r, 2 * radius + 4, scratch);
  const size_t w = static_cast<size_t>(width);
  auto columns = scratchVector<Packed>(scratch, w);
  auto triple = scratchVector<int>(scratch, w);
  // Each row's counted and boundary pixels as they entered, in a ring of 2R + 2 rows (or one
  // slot per row), so that leaving only subtracts them: entering and leaving rows are 2R + 1
  // apart. Columns 0 and width - 1 stay 0.
  const int deltaSlots = minInt(2 * radius + 2, height);
  auto deltas = scratchVector<Packed>(scratch, static_cast<size_t>(deltaSlots) * w);
  auto deltaRow = [&](int q) { return deltas.data() + static_cast<size_t>(q % deltaSlots) * w; };
  auto enterRow = [&](int q) {
    if (q < 1 || q > height - 2) return;
    const uint8_t* rows[3] = {ring.row(q - 1), ring.row(q), ring.row(q + 1)};
    const uint8_t* flags = directionField.row(q);
    if constexpr (std::is_same_v<Packed, uint32_t>) {
#if KVE_HAS_AVX512_TARGET
      if (atLeast(level, SimdLevel::Avx512))
        return enterDensityRowAvx512(rows, flags, width, triple.data(), columns.data(),
                                     deltaRow(q));
#endif
#if KVE_HAS_AVX2_TARGET
      if (atLeast(level, SimdLevel::Avx2))
        return enterDensityRowAvx2(rows, flags, width, triple.data(), columns.data(), deltaRow(q));
#endif
    }
    enterDensityRow<Packed, kShift>(rows, flags, width, triple.data(), columns.data(), deltaRow(q));
  };
  auto leaveRow = [&](int q) {
    if (q < 1 || q > height - 2) return;
    if constexpr (std::is_same_v<Packed, uint32_t>) {
#if KVE_HAS_AVX512_TARGET
      if (atLeast(level, SimdLevel::Avx512))
        return leaveDensityRowAvx512(deltaRow(q), width, columns.data());
#endif
#if KVE_HAS_AVX2_TARGET
      if (atLeast(level, SimdLevel::Avx2))
        return leaveDensityRowAvx2(deltaRow(q), width, columns.data());
#endif
    }
    leaveDensityRow(deltaRow(q), width, columns.data());
  };
  // boundary x 255 / counted by reciprocals of every possible count, when all allow it; the
  // reciprocal of 0 is 0, which gives the 0 of a window without counted pixels.
  const int maxCounted = minInt(2 * radius + 1, width) * minInt(2 * radius + 1, height);
  const bool lanes = kShift == 16 && atLeast(level, SimdLevel::Avx2) &&
                     maxCounted <= static_cast<int>(kMaxDensityLanesCount);
  const bool reciprocalsExact = maxCounted <= static_cast<int>(kMaxReciprocalDivisor);
  auto reciprocals = scratchVector<uint64_t>(
      scratch, reciprocalsExact && !lanes ? static_cast<size_t>(maxCounted) + 1 : 0);
  for (size_t d = 1; d < reciprocals.size(); ++d)
    reciprocals[d] = reciprocalOf(static_cast<uint32_t>(d));
  // The lanes' reciprocals of every count, then a row's prefix, in one buffer (the 64-bit
  // reciprocals above are not needed then).
  const size_t laneCounts = lanes ? static_cast<size_t>(maxCounted) + 1 : 0;
  auto laneScratch = scratchVector<uint32_t>(
      scratch, lanes ? laneCounts + w + 2 * static_cast<size_t>(radius) + 1 : 0);
  const uint32_t* laneReciprocals = laneScratch.data();
  uint32_t* prefix = laneScratch.data() + laneCounts;
  for (size_t d = 0; d < laneCounts; ++d)
    laneScratch[d] = densityReciprocal(static_cast<uint32_t>(d));
  for (int q = 0; q < minInt(radius, height); ++q) {
    ring.copyUpTo(q + 1);
    enterRow(q);
  }
  for (int y = 0; y < height; ++y) {
    ring.copyUpTo(y + radius + 1);
    if (y - radius - 1 >= 0) leaveRow(y - radius - 1);
    if (y + radius < height) enterRow(y + radius);
    const Packed* packed = columns.data();
    const uint8_t* codes = directionField.row(y);
    uint8_t* out = r.row(y);
    const int n = width, rr = radius;
    if constexpr (std::is_same_v<Packed, uint32_t>) {
      if (lanes) {
        densityRowLanes(packed, n, rr, codes, laneReciprocals, prefix, out, level);
        continue;
      }
    }
    auto density = [&](int x, Packed window) {
      const auto counted = static_cast<uint32_t>(window >> kShift);
      const auto boundary = static_cast<uint32_t>(window & kLow);
      const uint32_t share = reciprocalsExact
                                 ? divideByReciprocal(boundary * 255, reciprocals[counted])
                             : counted == 0 ? 0
                                            : boundary * 255 / counted;
      out[x] = static_cast<uint8_t>(share * directionDensityWeight[codes[x] & 127] / 100);
    };
    // Column x + R enters while it exists; column x - R - 1 leaves once it exists.
    Packed window = 0;
    for (int x = 0; x < minInt(rr, n); ++x) window += packed[x];
    const int enterEnd = maxInt(n - rr, 0), leaveStart = minInt(rr + 1, n);
    int x = 0;
    for (; x < minInt(enterEnd, leaveStart); ++x) density(x, window += packed[x + rr]);
    for (; x < enterEnd; ++x) density(x, window += packed[x + rr] - packed[x - rr - 1]);
    for (; x < leaveStart; ++x) density(x, window);
    for (; x < n; ++x) density(x, window -= packed[x - rr - 1]);
  }
}

bool narrowRadii(std::initializer_list<int> radii) {
  for (int radius : radii)
    if (radius < 0 || radius > kNarrowRadius) return false;
  return true;
}

}  // namespace

void ridgeBoundaryDensity(GrayView r, ConstGrayView directionField, int radius, SimdLevel level,
                          ScratchArena* scratch) {
  const int64_t side = 2 * int64_t{maxInt(radius, 0)} + 1;
  const int64_t maxCounted = std::min<int64_t>(side, r.width) * std::min<int64_t>(side, r.height);
  binarise_detail::ridgeBoundaryDensity(r, directionField, radius, maxCounted > 0xFFFF, level,
                                        scratch);
}

void binariseLocalMean(GrayView image, int radius, SimdLevel level, ScratchArena* scratch) {
  if (image.width <= 0 || image.height <= 0) return;
  radius = checkedRadius(radius);
  if (radius <= kNarrowRadius)
    localMeanNarrow(image, radius, level, scratch);
  else
    localMeanGeneral(image, radius, scratch);
}

void binarisePreliminary(const ExtractorSettings& settings, ConstGrayView p, GrayView r,
                         SimdLevel level, ScratchArena* scratch) {
  assert(r.width == p.width && r.height == p.height);
  if (p.width <= 0 || p.height <= 0) return;
  if (narrowRadii({settings.binariseRadiusSmall, settings.binariseRadiusLarge}))
    preliminaryNarrow(settings, p, r, level, scratch);
  else
    preliminaryGeneral(settings, p, r, scratch);
}

void binariseAdaptive(const ExtractorSettings& settings, GrayView p, ConstGrayView density,
                      SimdLevel level, ScratchArena* scratch) {
  assert(density.width == p.width && density.height == p.height);
  if (p.width <= 0 || p.height <= 0) return;
  if (narrowRadii({settings.binariseRadiusSmall, settings.binariseRadiusMedium,
                   settings.binariseRadiusLarge}))
    adaptiveNarrow(settings, p, density, level, scratch);
  else
    adaptiveGeneral(settings, p, density, scratch);
}

namespace binarise_detail {

void ridgeBoundaryDensity(GrayView r, ConstGrayView directionField, int radius, bool wide,
                          SimdLevel level, ScratchArena* scratch) {
  assert(directionField.width == r.width && directionField.height == r.height);
  if (r.width <= 0 || r.height <= 0) return;
  radius = checkedRadius(radius);
  if (wide)
    boundaryDensity<uint64_t, 32>(r, directionField, radius, level, scratch);
  else
    boundaryDensity<uint32_t, 16>(r, directionField, radius, level, scratch);
}

}  // namespace binarise_detail

}  // namespace kve
