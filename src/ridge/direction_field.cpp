#include "ridge/direction_field.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/simd.h"

namespace kve {

namespace {

// Column sums stay below 510 x height; 32-bit sums serve every image up to this height.
constexpr int kNarrowSumRows = 4000000;

// The measure rows that enter (kEnter) and leave (kLeave) the column sums: an entering row's
// four measures at pixels 1 .. width - 2 are computed from its grey rows, added to the column
// sums and stored in its slots; a leaving row's stored measures are subtracted. With both, the
// entering row takes the leaving row's slots. One loop per measure, so that each vectorises.
struct MeasureRow {
  const uint8_t* up = nullptr;
  const uint8_t* mid = nullptr;
  const uint8_t* down = nullptr;
  std::array<uint16_t*, 4> slots{};  // h, s45, v, s135
};

// One measure: |c - a[x + kDa]| + |c - b[x + kDb]| with c = mid[x]. With both kEnter and
// kLeave the entering row's slots are the leaving row's (in == out): each slot is read and then
// overwritten through one pointer, so that the compiler sees no overlap and vectorises.
template <bool kEnter, bool kLeave, int kDa, int kDb, class T>
[[gnu::always_inline]] inline void updateMeasure(const uint8_t* __restrict mid,
                                                 const uint8_t* __restrict a,
                                                 const uint8_t* __restrict b, uint16_t* in,
                                                 const uint16_t* out, int last, T* __restrict col) {
  if constexpr (kEnter && kLeave) {
    assert(in == out);
    uint16_t* __restrict slot = in;
    for (int x = 1; x <= last; ++x) {
      const int c = mid[x];
      const int n = std::abs(c - a[x + kDa]) + std::abs(c - b[x + kDb]);
      const int o = slot[x];
      slot[x] = static_cast<uint16_t>(n);
      col[x] += n - o;
    }
  } else if constexpr (kEnter) {
    uint16_t* __restrict slot = in;
    for (int x = 1; x <= last; ++x) {
      const int c = mid[x];
      const int n = std::abs(c - a[x + kDa]) + std::abs(c - b[x + kDb]);
      slot[x] = static_cast<uint16_t>(n);
      col[x] += n;
    }
  } else {
    const uint16_t* __restrict slot = out;
    for (int x = 1; x <= last; ++x) col[x] -= slot[x];
  }
}

template <bool kEnter, bool kLeave, class T>
[[gnu::always_inline]] inline void updateColumns(const MeasureRow& entering,
                                                 const MeasureRow& leaving, int width,
                                                 const std::array<T*, 4>& columns) {
  const int last = width - 2;
  const uint8_t* up = entering.up;
  const uint8_t* mid = entering.mid;
  const uint8_t* down = entering.down;
  const auto& in = entering.slots;
  const auto& out = leaving.slots;
  updateMeasure<kEnter, kLeave, -1, 1>(mid, mid, mid, in[0], out[0], last, columns[0]);
  updateMeasure<kEnter, kLeave, -1, 1>(mid, up, down, in[1], out[1], last, columns[1]);
  updateMeasure<kEnter, kLeave, 0, 0>(mid, up, down, in[2], out[2], last, columns[2]);
  updateMeasure<kEnter, kLeave, 1, -1>(mid, up, down, in[3], out[3], last, columns[3]);
}

// The same loops compiled for the base instruction set and, where the processor has it, for
// AVX2: plain C++ either way, vectorised by the compiler.
template <bool kEnter, bool kLeave, class T>
void updateColumnsBase(const MeasureRow& entering, const MeasureRow& leaving, int width,
                       const std::array<T*, 4>& columns) {
  updateColumns<kEnter, kLeave>(entering, leaving, width, columns);
}

#if KVE_HAS_AVX2_TARGET
template <bool kEnter, bool kLeave, class T>
KVE_TARGET_AVX2 void updateColumnsAvx2(const MeasureRow& entering, const MeasureRow& leaving,
                                       int width, const std::array<T*, 4>& columns) {
  updateColumns<kEnter, kLeave>(entering, leaving, width, columns);
}
#endif

#if KVE_HAS_AVX512_TARGET
template <bool kEnter, bool kLeave, class T>
KVE_TARGET_AVX512 void updateColumnsAvx512(const MeasureRow& entering, const MeasureRow& leaving,
                                           int width, const std::array<T*, 4>& columns) {
  updateColumns<kEnter, kLeave>(entering, leaving, width, columns);
}
#endif

// Horizontal window sums of radius a over the four column sums, into the four row sums:
// column x + a enters while it exists, column x - a - 1 leaves once it exists. The four
// running sums are independent chains in one loop, in the type R of the row sums.
template <class R, class T>
void windowRowSums(const std::array<T*, 4>& columns, int width, int a,
                   std::array<ScratchVector<R>, 4>& rows) {
  const T* cH = columns[0];
  const T* c45 = columns[1];
  const T* cV = columns[2];
  const T* c135 = columns[3];
  R* outH = rows[0].data();
  R* outS45 = rows[1].data();
  R* outV = rows[2].data();
  R* outS135 = rows[3].data();
  R h = 0, s45 = 0, v = 0, s135 = 0;
  for (int x = 0; x < std::min(a, width); ++x) {
    h += cH[x];
    s45 += c45[x];
    v += cV[x];
    s135 += c135[x];
  }
  auto store = [&](int x) {
    outH[x] = h;
    outS45[x] = s45;
    outV[x] = v;
    outS135[x] = s135;
  };
  const int enterEnd = std::max(width - a, 0), leaveStart = std::min(a + 1, width);
  int x = 0;
  for (; x < std::min(enterEnd, leaveStart); ++x) {
    h += cH[x + a];
    s45 += c45[x + a];
    v += cV[x + a];
    s135 += c135[x + a];
    store(x);
  }
  for (; x < enterEnd; ++x) {
    h += R{cH[x + a]} - R{cH[x - a - 1]};
    s45 += R{c45[x + a]} - R{c45[x - a - 1]};
    v += R{cV[x + a]} - R{cV[x - a - 1]};
    s135 += R{c135[x + a]} - R{c135[x - a - 1]};
    store(x);
  }
  for (; x < leaveStart; ++x) store(x);
  for (; x < width; ++x) {
    h -= cH[x - a - 1];
    s45 -= c45[x - a - 1];
    v -= cV[x - a - 1];
    s135 -= c135[x - a - 1];
    store(x);
  }
}

// The middle of slidingRowSums four windows at a time with SSE2, eight with AVX2, 16 with
// AVX-512.
#define KVE_LANES_BODY "core/window_sums_lanes.inc"
#include "core/simd_widths.inc"

// slidingRowSums for a radius a <= n over columns with zeros at -a - 1 .. -1 and at n ..
// n + a + 15, into out with room for 15 sums past n - 1: whole vectors from the first window
// to the last (the ones past n - 1 are sums of the zeros).
void paddedRowSums(const int32_t* col, int n, int a, int32_t* out, SimdLevel level) {
  int32_t sum = 0;
  for (int x = 0; x < a; ++x) sum += col[x];
  const auto whole = [n](int lanes) { return (n + lanes - 1) / lanes * lanes; };
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512)) {
    avx512::windowSums(col, 0, whole(16), a, out, sum);
    return;
  }
#endif
#if KVE_HAS_AVX2_TARGET
  if (atLeast(level, SimdLevel::Avx2)) {
    avx2::windowSums(col, 0, whole(8), a, out, sum);
    return;
  }
#endif
#if defined(__SSE2__)
  if (level != SimdLevel::Scalar) {
    sse2::windowSums(col, 0, whole(4), a, out, sum);
    return;
  }
#endif
  for (int x = 0; x < n; ++x) {
    sum += col[x + a] - col[x - a - 1];
    out[x] = sum;
  }
}
}  // namespace

void slidingRowSums(const int32_t* col, int n, int radius, int32_t* out, SimdLevel level) {
  assert(radius >= 0);
  if (n <= 0) return;
  const int a = std::min(radius, n);
  // Column x + a enters while it exists, column x - a - 1 leaves once it exists; each
  // difference and each sum fits.
  int32_t sum = 0;
  for (int x = 0; x < a; ++x) sum += col[x];
  const int headEnd = std::min(a + 1, n), middleEnd = n - a;
  int x = 0;
  for (; x < headEnd; ++x) {
    if (x < middleEnd) sum += col[x + a];
    out[x] = sum;
  }
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512)) x = avx512::windowSums(col, x, middleEnd, a, out, sum);
#endif
#if KVE_HAS_AVX2_TARGET
  if (atLeast(level, SimdLevel::Avx2)) x = avx2::windowSums(col, x, middleEnd, a, out, sum);
#endif
#if defined(__SSE2__)
  if (level != SimdLevel::Scalar) x = sse2::windowSums(col, x, middleEnd, a, out, sum);
#else
  (void)level;
#endif
  for (; x < middleEnd; ++x) {
    sum += col[x + a] - col[x - a - 1];
    out[x] = sum;
  }
  for (; x < n; ++x) {
    sum -= col[x - a - 1];
    out[x] = sum;
  }
}

RunningDirectionWindow::RunningDirectionWindow(ConstGrayView image, int radius, SimdLevel level,
                                               RowCopies copies, ScratchArena* scratch)
    : image_(image),
      width_(std::max(image.width, 0)),
      height_(std::max(image.height, 0)),
      ring_(copies == RowCopies::Ring) {
  assert(radius >= 0);
  drawFrom(ringBytes_, scratch);
  drawFrom(originalRows_, scratch);
  for (auto& ring : measureRing_) drawFrom(ring, scratch);
  for (auto& sums : narrowColumns_) drawFrom(sums, scratch);
  for (auto& sums : wideColumns_) drawFrom(sums, scratch);
  for (auto& sums : narrowRows_) drawFrom(sums, scratch);
  for (auto& sums : wideRows_) drawFrom(sums, scratch);
  drawFrom(estimatedCodes_, scratch);
  drawFrom(estimatedRatios_, scratch);
  // A radius reaching past the image already covers every measured pixel; clamping it keeps
  // the row arithmetic far from overflow without changing any sum.
  radius_ = std::clamp(radius, 0, std::max(width_, height_) + 1);
  narrow_ = height_ <= kNarrowSumRows;
  const auto w = static_cast<size_t>(width_);
  if (ring_) {
    ringRows_ = std::min(2 * radius_ + 4, height_);
    ringBytes_.assign(static_cast<size_t>(ringRows_) * w, 0);
  }
  originalRows_.assign(static_cast<size_t>(height_), nullptr);
  if (!ring_)
    for (int y = 0; y < height_; ++y) originalRows_[static_cast<size_t>(y)] = image_.row(y);
  // A ring as tall as the image holds all of it from the start.
  if (ring_ && ringRows_ == height_) copyRowsUpTo(height_ - 1);
  // The measure rows inside the vertical window: at most 2 radius + 1 and the measured rows.
  measureRingRows_ = std::max(std::min(2 * radius_ + 1, height_ - 2), 1);
  for (auto& ring : measureRing_) ring.assign(static_cast<size_t>(measureRingRows_) * w, 0);
  // Every window sum is at most 510 per measured pixel of the window.
  const auto span = [this](int size) {
    return int64_t{std::min(2 * radius_ + 1, std::max(size - 2, 0))};
  };
  const int64_t largestSum = 510 * span(width_) * span(height_);
  rowsNarrow_ = narrow_ && largestSum <= std::numeric_limits<int32_t>::max();
  rowRule_ = rowsNarrow_ && largestSum <= kRowRuleLimit;
  level_ = level;
  // The row sums take a radius of at most the width (the same windows), and with 32-bit rows
  // whole vectors over zero-padded columns.
  if (narrow_) {
    columnPad_ = rowsNarrow_ ? std::min(radius_, width_) + 1 : 0;
    for (auto& sums : narrowColumns_) sums.assign(w + 2 * static_cast<size_t>(columnPad_) + 15, 0);
  } else {
    for (auto& sums : wideColumns_) sums.assign(w, 0);
  }
  if (rowsNarrow_)
    for (auto& sums : narrowRows_) sums.assign(w + 15, 0);
  else
    for (auto& sums : wideRows_) sums.assign(w, 0);
  if (rowRule_) {
    estimatedCodes_.assign(w, 0);
    estimatedRatios_.assign(w, 0);
  }
}

void RunningDirectionWindow::copyRowsUpTo(int y) {
  if (!ring_) return;
  const int last = std::min(y, height_ - 1);
  for (; copiedRows_ <= last; ++copiedRows_) {
    uint8_t* slot = ringBytes_.data() +
                    static_cast<size_t>(copiedRows_ % ringRows_) * static_cast<size_t>(width_);
    std::memcpy(slot, image_.row(copiedRows_), static_cast<size_t>(width_));
    originalRows_[static_cast<size_t>(copiedRows_)] = slot;
  }
}

// Row `entering` (0 for none) joins the column sums and row `leaving` (0 for none) leaves them.
void RunningDirectionWindow::updateColumnSums(int entering, int leaving) {
  // The grey rows and measure slots of row m, 1 <= m <= height - 2.
  const auto measureRow = [this](int m) {
    MeasureRow row;
    row.up = originalRows_[static_cast<size_t>(m - 1)];
    row.mid = originalRows_[static_cast<size_t>(m)];
    row.down = originalRows_[static_cast<size_t>(m + 1)];
    const size_t at = static_cast<size_t>(m % measureRingRows_) * static_cast<size_t>(width_);
    for (size_t k = 0; k < 4; ++k) row.slots[k] = measureRing_[k].data() + at;
    return row;
  };
  const MeasureRow in = entering > 0 ? measureRow(entering) : MeasureRow{};
  const MeasureRow out = leaving > 0 ? measureRow(leaving) : MeasureRow{};
  // The rows that move choose the loop's form once; `update` takes them as bool constants.
  const auto byRows = [&](auto update) {
    if (entering > 0 && leaving > 0)
      update(std::true_type{}, std::true_type{});
    else if (entering > 0)
      update(std::true_type{}, std::false_type{});
    else if (leaving > 0)
      update(std::false_type{}, std::true_type{});
  };
  auto apply = [&](const auto& columns) {
#if KVE_HAS_AVX512_TARGET
    if (atLeast(level_, SimdLevel::Avx512)) {
      byRows([&](auto e, auto l) {
        updateColumnsAvx512<decltype(e)::value, decltype(l)::value>(in, out, width_, columns);
      });
      return;
    }
#endif
#if KVE_HAS_AVX2_TARGET
    if (atLeast(level_, SimdLevel::Avx2)) {
      byRows([&](auto e, auto l) {
        updateColumnsAvx2<decltype(e)::value, decltype(l)::value>(in, out, width_, columns);
      });
      return;
    }
#endif
    byRows([&](auto e, auto l) {
      updateColumnsBase<decltype(e)::value, decltype(l)::value>(in, out, width_, columns);
    });
  };
  if (narrow_) {
    apply(narrowColumns());
  } else {
    std::array<int64_t*, 4> columns{};
    for (size_t k = 0; k < 4; ++k) columns[k] = wideColumns_[k].data();
    apply(columns);
  }
}

void RunningDirectionWindow::moveToRow(int y) {
  assert(y == nextRow_ && y < height_);
  nextRow_ = y + 1;
  const int a = radius_;
  copyRowsUpTo(y + a + 1);
  if (y == 0)
    for (int m = 1; m <= std::min(a - 1, height_ - 2); ++m) updateColumnSums(m, 0);
  const int entering = y + a, leaving = y - a - 1;
  updateColumnSums(entering >= 1 && entering <= height_ - 2 ? entering : 0,
                   leaving >= 1 && leaving <= height_ - 2 ? leaving : 0);

  // Columns 0 and width - 1 have no measures, so their column sums stay 0 and the window may
  // run over 0 .. width - 1.
  if (rowsNarrow_) {
    const std::array<int32_t*, 4> columns = narrowColumns();
    for (size_t k = 0; k < 4; ++k)
      paddedRowSums(columns[k], width_, std::min(a, width_), narrowRows_[k].data(), level_);
  } else if (narrow_) {
    windowRowSums(narrowColumns(), width_, a, wideRows_);
  } else {
    std::array<int64_t*, 4> columns{};
    for (size_t k = 0; k < 4; ++k) columns[k] = wideColumns_[k].data();
    windowRowSums(columns, width_, a, wideRows_);
  }
}

DirectionEstimate RunningDirectionWindow::estimateOne(int x) const {
  const WindowMeasures m = measures(x);
  return resolveDirection(m.h, m.s45 * 71 / 100, m.v, m.s135 * 71 / 100);
}

void RunningDirectionWindow::estimateCodes(uint8_t* codes) const {
  if (rowRule_) {
    resolveDirectionRow(rowSums(), width_, -1, codes, nullptr, level_);
    return;
  }
  for (int x = 0; x < width_; ++x) {
    const WindowMeasures m = measures(x);
    codes[x] =
        static_cast<uint8_t>(resolveDirectionCode(m.h, m.s45 * 71 / 100, m.v, m.s135 * 71 / 100));
  }
}

void RunningDirectionWindow::estimateRow(uint8_t* codes, uint8_t* ratios,
                                         int64_t contrastFloor) const {
  if (rowRule_) {
    resolveDirectionRow(rowSums(), width_, contrastFloor, codes, ratios, level_);
    return;
  }
  for (int x = 0; x < width_; ++x) {
    const WindowMeasures m = measures(x);
    const int64_t d1 = m.s45 * 71 / 100, d2 = m.s135 * 71 / 100;
    const DirectionEstimate e = resolveDirection(m.h, d1, m.v, d2);
    const int64_t strongest = std::max(std::max(m.h, d1), std::max(m.v, d2));
    codes[x] = static_cast<uint8_t>(e.code);
    ratios[x] = static_cast<uint8_t>(strongest <= contrastFloor ? 255 : e.ratio);
  }
}

void estimateDirectionField(const ExtractorSettings& settings, GrayView r, GrayView directionField,
                            int radius, SimdLevel level, ScratchArena* scratch) {
  assert(r.width == directionField.width && r.height == directionField.height);
  assert(radius >= 0);
  if (r.width < 1 || r.height < 1) return;
  // The floor counts the full window, also where the window is clipped.
  const int64_t side = 2 * int64_t{std::max(radius, 0)} + 1;
  const int64_t contrastFloor = side <= (int64_t{1} << 24)
                                    ? side * side * settings.pixelContrastThreshold * 2
                                    : std::numeric_limits<int64_t>::max();
  RunningDirectionWindow window(r, radius, level, RunningDirectionWindow::RowCopies::Ring, scratch);
  for (int y = 0; y < r.height; ++y) {
    window.moveToRow(y);
    window.estimateRow(directionField.row(y), r.row(y), contrastFloor);
  }
}

}  // namespace kve
