#include "ridge/second_enhance.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/int_math.h"
#include "ridge/direction_field.h"
#include "ridge/enhance.h"

namespace kve {

namespace {

constexpr uint8_t kCountMask = 0x07;  // extra smoothing count in the low three bits of r
constexpr int kMaxCount = 7;

}  // namespace

int extraSmoothingCount(const ExtractorSettings& settings, int ratio) {
  const int high = settings.smoothingRatioHigh, low = settings.smoothingRatioLow;
  const int span = high - low;
  int k = 0;
  if (span > 0) {
    const int64_t t = int64_t{maxInt(minInt(ratio, high) - low, 0)} * settings.smoothingPassesRange;
    const int half = span / 2;
    if (t >= half) k = static_cast<int>(std::min<int64_t>(kMaxCount, 1 + (t - half) / span));
  }
  return minInt(maxInt(settings.smoothingPassesBase + k, 0), kMaxCount);
}

void resmoothAlongRidges(const ExtractorSettings& settings, GrayView p, int radius, SimdLevel level,
                         ScratchArena* scratch) {
  const int width = p.width, height = p.height;
  if (width <= 0 || height <= 0) return;
  assert(radius >= 0);
  auto codes = scratchVector<uint8_t>(scratch, static_cast<size_t>(width));
  RidgeSmoothingRing ring(p, level, scratch);
  for (int pass = 0; pass < settings.resmoothPasses; ++pass) {
    // Both the estimate's window and the kernel read the rows as they were at the start of
    // the pass, each from its own copies.
    RunningDirectionWindow window(p, maxInt(radius, 0), level,
                                  RunningDirectionWindow::RowCopies::Ring, scratch);
    ring.restart();
    for (int y = 0; y < height; ++y) {
      window.moveToRow(y);
      window.estimateCodes(codes.data());
      ring.copyUpTo(y + kRidgeKernelReach);
      ring.smoothRow(y, codes.data(), p.row(y));
    }
  }
}

void planExtraSmoothing(const ExtractorSettings& settings, ConstGrayView p, GrayView directionField,
                        GrayView r, const SingularPointList& singularPoints, int radius,
                        SimdLevel level, ScratchArena* scratch) {
  const int width = p.width, height = p.height;
  assert(directionField.width == width && directionField.height == height);
  assert(r.width == width && r.height == height);
  if (width <= 0 || height <= 0) return;
  assert(radius >= 0);
  RunningDirectionWindow window(p, maxInt(radius, 0), level,
                                RunningDirectionWindow::RowCopies::None, scratch);
  std::array<uint8_t, 256> countOfRatio{};  // by ratio 0..255
  for (size_t ratio = 0; ratio < countOfRatio.size(); ++ratio)
    countOfRatio[ratio] =
        static_cast<uint8_t>(extraSmoothingCount(settings, static_cast<int>(ratio)));
  // The count as a sum of steps, count(0) + the steps at or below the ratio, so that the row
  // loop compares instead of looking up and the compiler widens it to vectors. The count is
  // monotone in the ratio, so it has at most 7 steps; unused steps add 0.
  std::array<uint8_t, kMaxCount + 1> stepAt{}, stepBy{};
  size_t steps = 0;
  for (size_t ratio = 1; ratio < countOfRatio.size(); ++ratio)
    if (countOfRatio[ratio] != countOfRatio[ratio - 1] && steps++ < stepAt.size()) {
      stepAt[steps - 1] = static_cast<uint8_t>(ratio);
      stepBy[steps - 1] = static_cast<uint8_t>(countOfRatio[ratio] - countOfRatio[ratio - 1]);
    }
  const bool bySteps = steps <= stepAt.size();
  // The rule keeps |offset| <= 15, so every ratio is 0 .. 255.
  auto codes = scratchVector<uint8_t>(scratch, static_cast<size_t>(width));
  auto ratios = scratchVector<uint8_t>(scratch, static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    window.moveToRow(y);
    window.estimateRow(codes.data(), ratios.data());
    uint8_t* field = directionField.row(y);
    uint8_t* counts = r.row(y);
    for (int x = 0; x < width; ++x) {
      const auto i = static_cast<size_t>(x);
      const uint8_t ratio = ratios[i];
      uint8_t count = countOfRatio[0];
      if (bySteps) {
        for (size_t k = 0; k < stepAt.size(); ++k)  // wraps modulo 256 to the count 0..7
          count = static_cast<uint8_t>(count + (ratio >= stepAt[k] ? stepBy[k] : 0));
      } else {
        count = countOfRatio[ratio];
      }
      const auto outside = static_cast<uint8_t>(field[x] & kOutsideFlag);
      field[x] = static_cast<uint8_t>(outside | codes[i]);
      counts[x] = static_cast<uint8_t>((counts[x] & ~kCountMask) | (outside != 0 ? 0 : count));
    }
  }
  // No extra smoothing closer than 3 pixels to a singular point.
  const int points = minInt(maxInt(singularPoints.count, 0), kMaxSingularPoints);
  for (int i = 0; i < points; ++i) {
    const int sx = singularPoints.x[static_cast<size_t>(i)];
    const int sy = singularPoints.y[static_cast<size_t>(i)];
    for (int y = maxInt(sy - 2, 0); y <= minInt(sy + 2, height - 1); ++y) {
      uint8_t* counts = r.row(y);
      for (int x = maxInt(sx - 2, 0); x <= minInt(sx + 2, width - 1); ++x)
        if ((x - sx) * (x - sx) + (y - sy) * (y - sy) < 9)
          counts[x] = static_cast<uint8_t>(counts[x] & ~kCountMask);
    }
  }
}

void applyExtraSmoothing(GrayView p, ConstGrayView directionField, GrayView r, SimdLevel level,
                         ScratchArena* scratch) {
  const int width = p.width, height = p.height;
  assert(directionField.width == width && directionField.height == height);
  assert(r.width == width && r.height == height);
  if (width <= 0 || height <= 0) return;
  // Each pass smooths the pixels with a count left and counts them down, so a row whose highest
  // count is m takes part in the first m passes, and there are as many passes as the highest
  // count of all.
  auto rowCounts = scratchVector<uint8_t>(scratch, static_cast<size_t>(height));
  int passes = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* counts = r.row(y);
    int highest = 0;
    for (int x = 0; x < width; ++x) highest = maxInt(highest, counts[x] & kCountMask);
    rowCounts[static_cast<size_t>(y)] = static_cast<uint8_t>(highest);
    passes = maxInt(passes, highest);
  }
  RidgeSmoothingRing ring(p, level, scratch);
  for (int pass = 0; pass < passes; ++pass) {
    ring.restart();
    for (int y = 0; y < height; ++y) {
      ring.copyUpTo(y + kRidgeKernelReach);
      if (rowCounts[static_cast<size_t>(y)] <= pass) continue;
      uint8_t* counts = r.row(y);
      ring.smoothRow(y, directionField.row(y), p.row(y), counts, kCountMask);
      // Count down without branches: a count in the low bits never borrows from bit 3.
      for (int x = 0; x < width; ++x)
        counts[x] = static_cast<uint8_t>(counts[x] - ((counts[x] & kCountMask) != 0 ? 1 : 0));
    }
  }
}

}  // namespace kve
