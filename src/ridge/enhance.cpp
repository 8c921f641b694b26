#include "ridge/enhance.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/int_math.h"

namespace kve {

namespace {

constexpr int kRingRows = 2 * kRidgeKernelReach + 1;

uint8_t clippedMean3x3(ConstGrayView source, int x, int y) {
  const int x0 = maxInt(x - 1, 0), x1 = minInt(x + 1, source.width - 1);
  const int y0 = maxInt(y - 1, 0), y1 = minInt(y + 1, source.height - 1);
  int sum = 0;
  for (int yy = y0; yy <= y1; ++yy) {
    const uint8_t* row = source.row(yy);
    for (int xx = x0; xx <= x1; ++xx) sum += row[xx];
  }
  return static_cast<uint8_t>(sum / ((x1 - x0 + 1) * (y1 - y0 + 1)));
}

// smoothPixel at (x, y) for a pixel whose rows y - 6 .. y + 6 inside the image lie at a fixed
// stride around c: the same taps, clipped to the image, and the same divisor.
uint8_t smoothClipped(const uint8_t* c, std::ptrdiff_t stride, int x, int y, int width, int height,
                      int code) {
  const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
  auto inside = [&](int dx, int dy) {
    return static_cast<unsigned>(x + dx) < w && static_cast<unsigned>(y + dy) < h;
  };
  if (code >= kRidgeCodes) {
    int sum = 0, count = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (inside(dx, dy)) {
          sum += c[dy * stride + dx];
          ++count;
        }
    return static_cast<uint8_t>(sum / count);
  }
  const RidgeKernel& kernel = ridgeKernel();
  const auto v = static_cast<size_t>(code);
  int sum = kernel.centre[v] * c[0];
  int weight = kernel.centre[v];
  for (size_t i = 0; i < static_cast<size_t>(kernel.tapCount[v]); ++i) {
    const int dy = kernel.tapOffset[v][i][0], dx = kernel.tapOffset[v][i][1];
    const int tapWeight = kernel.tapWeight[v][i];
    if (inside(dx, dy)) {
      sum += tapWeight * c[dy * stride + dx];
      weight += tapWeight;
    }
    if (inside(-dx, -dy)) {
      sum += tapWeight * c[-dy * stride - dx];
      weight += tapWeight;
    }
  }
  return static_cast<uint8_t>(sum / weight);
}

// Clipped 3 x 3 mean of n consecutive interior pixels (code 127).
void meanRun3x3(const uint8_t* c, std::ptrdiff_t stride, int n, uint8_t* out) {
  const uint8_t* up = c - stride;
  const uint8_t* down = c + stride;
  for (int i = 0; i < n; ++i) {
    const auto sum = static_cast<unsigned>(up[i - 1] + up[i] + up[i + 1] + c[i - 1] + c[i] +
                                           c[i + 1] + down[i - 1] + down[i] + down[i + 1]);
    out[i] = static_cast<uint8_t>(sum / 9);
  }
}

}  // namespace

uint8_t smoothPixel(ConstGrayView source, int x, int y, int code) {
  assert(x >= 0 && x < source.width && y >= 0 && y < source.height);
  if (code < 0 || code >= kRidgeCodes) return clippedMean3x3(source, x, y);
  const RidgeKernel& kernel = ridgeKernel();
  const auto v = static_cast<size_t>(code);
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

RidgeSmoothingRing::RidgeSmoothingRing(ConstGrayView image, SimdLevel level)
    : image_(image),
      level_(level),
      slots_(minInt(kRingRows, maxInt(image.height, 0))),
      stride_(static_cast<std::ptrdiff_t>(maxInt(image.width, 0)) + 3 * kRidgeKernelReach + 1) {
  bytes_.assign(
      (2 * static_cast<size_t>(slots_) + kRidgeKernelReach) * static_cast<size_t>(stride_), 0);
  rows_.assign(static_cast<size_t>(maxInt(image.height, 0)), nullptr);
  // Border columns: every tap at its offset (the zero columns beside the rows stand in for the
  // taps outside), divided by the weight of the taps inside.
  const RidgeKernel& kernel = ridgeKernel();
  offsets_.assign(static_cast<size_t>(kRidgeCodes) * kRidgeTapSlots, 0);
  for (size_t v = 0; v < static_cast<size_t>(kRidgeCodes); ++v)
    for (size_t i = 0; i < static_cast<size_t>(kernel.tapCount[v]); ++i)
      offsets_[v * kRidgeTapSlots + i] =
          kernel.tapOffset[v][i][0] * stride_ + kernel.tapOffset[v][i][1];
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

uint8_t RidgeSmoothingRing::smoothSideColumn(const uint8_t* c, int code, int distance) const {
  const std::ptrdiff_t stride = stride_;
  if (code >= kRidgeCodes) {
    const int sum = c[-stride - 1] + c[-stride] + c[-stride + 1] + c[-1] + c[0] + c[1] +
                    c[stride - 1] + c[stride] + c[stride + 1];
    return static_cast<uint8_t>(sum / (distance == 0 ? 6 : 9));
  }
  const RidgeKernel& kernel = ridgeKernel();
  const auto v = static_cast<size_t>(code);
  const std::ptrdiff_t* offsets = &offsets_[v * kRidgeTapSlots];
  int sum = kernel.centre[v] * c[0];
  for (size_t i = 0; i < static_cast<size_t>(kernel.tapCount[v]); ++i)
    sum += kernel.tapWeight[v][i] * (c[offsets[i]] + c[-offsets[i]]);
  return static_cast<uint8_t>(sum / ridgeClippedWeight(kRidgeKernelReach, distance, code));
}

void RidgeSmoothingRing::smoothRow(int y, const uint8_t* codes, uint8_t* out, const uint8_t* select,
                                   uint8_t selectMask) const {
  const int width = image_.width, height = image_.height;
  const ConstGrayView source(rows_.data(), width, height);
  // Interior rows read rows y - 6 .. y + 6 as one block starting at row y - 6's first copy.
  // With the whole ring in use, rows y - 6 .. y + 6 (those inside the image) lie at a fixed
  // stride around row y's copy: rows 0 .. 12 fill slots 0 .. 12 first, and from row 6 on the
  // 13 rows from row y - 6's first copy are contiguous.
  const bool fullRing = slots_ == kRingRows;
  const bool interiorRow = fullRing && y >= kRidgeKernelReach && y < height - kRidgeKernelReach;
  const std::ptrdiff_t stride = stride_;
  const int centreSlot =
      y < kRidgeKernelReach ? y : (y - kRidgeKernelReach) % kRingRows + kRidgeKernelReach;
  const uint8_t* centreRow = fullRing ? slotRow(centreSlot) : nullptr;
  if (fullRing && width >= kRingRows &&
      smoothRidgeBlocks(centreRow, stride, width, y, height, codes, select, selectMask, out,
                        level_))
    return;
  // In an interior row at least 13 wide only one side can clip a kernel: its taps past the
  // side read the zero columns and the divisor is the weight of the taps inside.
  const bool oneSide = interiorRow && width >= kRingRows;
  auto border = [&](int x) {
    if (select != nullptr && (select[x] & selectMask) == 0) return;
    const int code = codes[x] & 127;
    if (oneSide)
      out[x] = smoothSideColumn(centreRow + x, code, minInt(x, width - 1 - x));
    else
      out[x] = fullRing ? smoothClipped(centreRow + x, stride, x, y, width, height, code)
                        : smoothPixel(source, x, y, code);
  };
  // Interior columns 6 .. width - 7; none when the row is narrower than 13.
  const int leftEnd = interiorRow ? minInt(kRidgeKernelReach, width) : width;
  const int interiorEnd = interiorRow ? maxInt(width - kRidgeKernelReach, leftEnd) : 0;
  for (int x = 0; x < leftEnd; ++x) border(x);
  // Interior pixels in runs of one code (and, with `select`, of selected pixels).
  const auto& runs = ridgeRunSmoothers();
  for (int x = leftEnd; x < interiorEnd;) {
    if (select != nullptr && (select[x] & selectMask) == 0) {
      ++x;
      continue;
    }
    const int code = codes[x] & 127;
    int end = x + 1;
    while (end < interiorEnd && (codes[end] & 127) == code &&
           (select == nullptr || (select[end] & selectMask) != 0))
      ++end;
    if (code < kRidgeCodes)
      runs[static_cast<size_t>(code)](centreRow + x, stride, end - x, out + x);
    else
      meanRun3x3(centreRow + x, stride, end - x, out + x);
    x = end;
  }
  for (int x = maxInt(interiorEnd, leftEnd); x < width; ++x) border(x);
}

void smoothAlongRidges(GrayView p, ConstGrayView directionField, SimdLevel level) {
  const int width = p.width, height = p.height;
  assert(directionField.width == width && directionField.height == height);
  if (width <= 0 || height <= 0) return;
  RidgeSmoothingRing ring(p, level);
  for (int y = 0; y < height; ++y) {
    ring.copyUpTo(y + kRidgeKernelReach);
    ring.smoothRow(y, directionField.row(y), p.row(y));
  }
}

}  // namespace kve
