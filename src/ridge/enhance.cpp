#include "ridge/enhance.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/int_math.h"

namespace kve {

namespace {
constexpr int kRingRows = 2 * kRidgeKernelReach + 1;
}  // namespace

uint8_t smoothPixel(ConstGrayView source, int x, int y, int code) {
  assert(x >= 0 && x < source.width && y >= 0 && y < source.height);
  const RidgeKernel& kernel = ridgeKernel();
  const auto v = static_cast<size_t>(code < 0 ? kRidgeMeanKernel : ridgeKernelOf(code));
  const int width = source.width, height = source.height;
  int sum = kernel.centre[v] * source.at(x, y);
  int weight = kernel.centre[v];
  const int taps = kernel.tapCount[v];
  for (int i = 0; i < taps; ++i) {
    const auto& offset = kernel.tapOffset[v][static_cast<size_t>(i)];
    const int dy = offset[0], dx = offset[1];
    const int tapWeight = kernel.tapWeight[v][static_cast<size_t>(i)];
    const int xa = x + dx, ya = y + dy, xb = x - dx, yb = y - dy;
    if (xa >= 0 && xa < width && ya >= 0 && ya < height) {
      sum += tapWeight * source.at(xa, ya);
      weight += tapWeight;
    }
    if (xb >= 0 && xb < width && yb >= 0 && yb < height) {
      sum += tapWeight * source.at(xb, yb);
      weight += tapWeight;
    }
  }
  return static_cast<uint8_t>(sum / weight);
}

RidgeSmoothingRing::RidgeSmoothingRing(ConstGrayView image, SimdLevel level, ScratchArena* scratch)
    : image_(image),
      level_(level),
      slots_(minInt(kRingRows, maxInt(image.height, 0))),
      stride_(static_cast<std::ptrdiff_t>(maxInt(image.width, 0)) + 3 * kRidgeKernelReach + 1) {
  drawFrom(bytes_, scratch);
  drawFrom(rows_, scratch);
  bytes_.assign(
      (2 * static_cast<size_t>(slots_) + kRidgeKernelReach) * static_cast<size_t>(stride_), 0);
  rows_.assign(static_cast<size_t>(maxInt(image.height, 0)), nullptr);
}

void RidgeSmoothingRing::copyUpTo(int last) {
  const auto width = static_cast<size_t>(image_.width);
  const auto stride = static_cast<size_t>(stride_);
  // Rows past the image only with the whole ring: a zero row then takes the slot of a row no
  // row from y = last - 6 on reads.
  const int end = slots_ == kRingRows ? image_.height + kRidgeKernelReach : image_.height;
  for (; copied_ < end && copied_ <= last; ++copied_) {
    uint8_t* slot = slotRow(copied_ % slots_);
    if (copied_ < image_.height) {
      std::memcpy(slot, image_.row(copied_), width);
      rows_[static_cast<size_t>(copied_)] = slot;
    } else {
      std::memset(slot, 0, width);
    }
    std::memcpy(slot + static_cast<size_t>(slots_) * stride, slot, width);
  }
}

void RidgeSmoothingRing::smoothRow(int y, const uint8_t* codes, uint8_t* out, const uint8_t* select,
                                   uint8_t selectMask) const {
  const int width = image_.width, height = image_.height;
  if (slots_ == kRingRows && width >= kRingRows) {
    // With the whole ring in use, rows y - 6 .. y + 6 lie at a fixed stride around row y's
    // copy: rows 0 .. 12 fill slots 0 .. 12 first (the zero rows before slot 0 stand above
    // the image), and from row 6 on the 13 rows from row y - 6's first copy are contiguous.
    const int slot =
        y < kRidgeKernelReach ? y : (y - kRidgeKernelReach) % kRingRows + kRidgeKernelReach;
    smoothRidgeRow(slotRow(slot), stride_, width, y, height, codes, select, selectMask, out,
                   level_);
    return;
  }
  const ConstGrayView source(rows_.data(), width, height);
  for (int x = 0; x < width; ++x)
    if (select == nullptr || (select[x] & selectMask) != 0)
      out[x] = smoothPixel(source, x, y, codes[x] & 127);
}

void smoothAlongRidges(GrayView p, ConstGrayView directionField, SimdLevel level,
                       ScratchArena* scratch) {
  const int width = p.width, height = p.height;
  assert(directionField.width == width && directionField.height == height);
  if (width <= 0 || height <= 0) return;
  RidgeSmoothingRing ring(p, level, scratch);
  for (int y = 0; y < height; ++y) {
    ring.copyUpTo(y + kRidgeKernelReach);
    ring.smoothRow(y, directionField.row(y), p.row(y));
  }
}

}  // namespace kve
