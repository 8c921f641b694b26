#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/cpu_features.h"
#include "core/direction_rule.h"
#include "core/gray_image.h"
#include "core/scratch.h"
#include "core/settings.h"

namespace kve {

// Window sums of radius `radius` along a row: out[x] = col[max(x - radius, 0)] + ... +
// col[min(x + radius, n - 1)], x = 0 .. n - 1, every such sum within 32 bits. A running sum,
// 16 columns at a time with Avx512, eight with Avx2, four with SSE2 unless Scalar is asked for;
// all give the same values.
void slidingRowSums(const int32_t* col, int n, int radius, int32_t* out, SimdLevel level);

// Window sums at one pixel of the four pixel measures: |c - left| + |c - right| (h), the same
// down-right (s45), along the column (v) and down-left (s135), over the measured pixels
// (1 .. width - 2, 1 .. height - 2) within `radius` of it in both coordinates.
struct WindowMeasures {
  int64_t h = 0, s45 = 0, v = 0, s135 = 0;
};

// The window measures of every pixel, streamed one output row at a time in row order, with
// running column sums: cost per pixel independent of the radius. With RowCopies::Ring the grey
// rows pass through a ring of 2 radius + 4 copies, so row y of the image may be overwritten as
// soon as moveToRow(y) has returned; with RowCopies::None the image is read directly and must
// not change. Allocates once, in the constructor, from `scratch` or without one from the heap
// (std::bad_alloc on failure).
class RunningDirectionWindow {
 public:
  enum class RowCopies { Ring, None };

  // `level` as for resolveDirectionRow; it also chooses the vector forms of the window sums.
  RunningDirectionWindow(ConstGrayView image, int radius, SimdLevel level,
                         RowCopies copies = RowCopies::Ring, ScratchArena* scratch = nullptr);

  // Moves to output row y; call with y = 0, 1, ..., height - 1 in that order.
  void moveToRow(int y);
  // Sums at column x (0 .. width - 1) of the current row.
  WindowMeasures measures(int x) const {
    const auto i = static_cast<size_t>(x);
    if (rowsNarrow_)
      return {narrowRows_[0][i], narrowRows_[1][i], narrowRows_[2][i], narrowRows_[3][i]};
    return {wideRows_[0][i], wideRows_[1][i], wideRows_[2][i], wideRows_[3][i]};
  }
  // Diagonal sums scaled by 71/100 and resolveDirection, at column x of the current row.
  // Where resolveDirectionRow covers the window, the first call of a row resolves the whole
  // row into the window's own buffers and later calls read them.
  DirectionEstimate estimate(int x) const {
    if (!rowRule_) return estimateOne(x);
    if (estimatedRow_ != nextRow_) {
      estimateRow(estimatedCodes_.data(), estimatedRatios_.data());
      estimatedRow_ = nextRow_;
    }
    const auto i = static_cast<size_t>(x);
    return {estimatedCodes_[i], estimatedRatios_[i]};
  }
  // estimate(x).code of every column of the current row into codes[0 .. width - 1].
  void estimateCodes(uint8_t* codes) const;
  // estimate(x) of every column of the current row into codes and ratios[0 .. width - 1], the
  // ratio 255 where the strongest scaled measure is at most contrastFloor.
  void estimateRow(uint8_t* codes, uint8_t* ratios, int64_t contrastFloor = -1) const;
  // The image as it was when the window started. Rows current - radius - 2 ..
  // current + radius + 1 (inside the image) are valid, and every row when the image has at
  // most 2 radius + 4 rows; other rows may be null or point at reused copies.
  ConstGrayView original() const { return {originalRows_.data(), width_, height_}; }

  int width() const { return width_; }
  int height() const { return height_; }
  int radius() const { return radius_; }

 private:
  void copyRowsUpTo(int y);
  DirectionEstimate estimateOne(int x) const;
  RowSums rowSums() const {
    return {narrowRows_[0].data(), narrowRows_[1].data(), narrowRows_[2].data(),
            narrowRows_[3].data()};
  }
  void updateColumnSums(int entering, int leaving);
  std::array<int32_t*, 4> narrowColumns() {
    std::array<int32_t*, 4> at{};
    for (size_t k = 0; k < 4; ++k) at[k] = narrowColumns_[k].data() + columnPad_;
    return at;
  }

  ConstGrayView image_;
  int width_ = 0, height_ = 0, radius_ = 0;
  bool ring_ = true;
  int ringRows_ = 0;
  int nextRow_ = 0;     // the row moveToRow expects next
  int copiedRows_ = 0;  // rows 0 .. copiedRows_ - 1 have entered the ring
  ScratchVector<uint8_t> ringBytes_;
  ScratchVector<const uint8_t*> originalRows_;
  // The four measures of each row inside the vertical window, row m in slot m mod
  // measureRingRows_, so that a leaving row is subtracted as it was added.
  int measureRingRows_ = 1;
  std::array<ScratchVector<uint16_t>, 4> measureRing_;
  // Column sums of h, s45, v and s135: 32-bit unless the image is taller than 32-bit sums
  // allow; only one of the two sets is allocated. Column x of the 32-bit sums is at x +
  // columnPad_, with zeros around the row for the window sums' whole vectors.
  bool narrow_ = true;
  int columnPad_ = 0;
  std::array<ScratchVector<int32_t>, 4> narrowColumns_;
  std::array<ScratchVector<int64_t>, 4> wideColumns_;
  // Window sums of the current row: 32-bit when no window of the image can exceed 32 bits
  // (then also resolved by resolveDirectionRow when at most kRowRuleLimit), else 64-bit.
  bool rowsNarrow_ = true, rowRule_ = true;
  SimdLevel level_ = SimdLevel::Scalar;
  std::array<ScratchVector<int32_t>, 4> narrowRows_;
  std::array<ScratchVector<int64_t>, 4> wideRows_;
  // estimate(x)'s row, once resolved: nextRow_ when it was, so that moving on discards it.
  mutable int estimatedRow_ = -1;
  mutable ScratchVector<uint8_t> estimatedCodes_, estimatedRatios_;
};

// Orientation field: for every pixel, the direction code of its window (bits 0..6 of
// directionField, bit 7 clear) and its ratio, written over r in place. A pixel whose strongest
// scaled measure is at most (2 radius + 1)^2 x pixelContrastThreshold x 2 gets ratio 255.
// Every value is computed from the grey values r held when the call began. r and
// directionField have the same size.
// Row buffers come from `scratch`, or from the heap without one.
void estimateDirectionField(const ExtractorSettings& settings, GrayView r, GrayView directionField,
                            int radius, SimdLevel level, ScratchArena* scratch = nullptr);

}  // namespace kve
