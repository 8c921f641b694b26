#include "ridge/reliability_mask.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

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

}  // namespace

int maskUnreliableArea(const ExtractorSettings& settings, GrayView directionField,
                       ConstGrayView ratioField, const SingularPointList& singularPoints,
                       int halfWindow, ScratchArena* scratch) {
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

  // Oriented pixels per column over rows y - reach .. y + reach.
  auto columnCount = scratchVector<int32_t>(scratch, static_cast<size_t>(width));
  auto addRow = [&](int y, int sign) {
    const uint8_t* ratio = ratioField.row(y);
    for (int x = 0; x < width; ++x)
      columnCount[static_cast<size_t>(x)] += sign * (ratio[x] < threshold);
  };
  for (int y = 0; y < std::min(reach, height); ++y) addRow(y, 1);

  // The window's oriented pixels at every x of a row: column x + reach enters while it exists,
  // column x - reach - 1 leaves once it exists. A window holds at most width x height pixels,
  // so the counts and the limit compare in 32 bits.
  auto orientedRow = scratchVector<int32_t>(scratch, static_cast<size_t>(width));
  const auto limit32 = static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
  int64_t sum = 0, count = 0;
  for (int y = 0; y < height; ++y) {
    if (y + reach < height) addRow(y + reach, 1);
    if (y - reach - 1 >= 0) addRow(y - reach - 1, -1);
    const int32_t* columns = columnCount.data();
    int32_t* oriented = orientedRow.data();
    const int w = width, r = reach;
    int32_t window = 0;
    for (int x = 0; x < std::min(r, w); ++x) window += columns[x];
    const int enterEnd = std::max(w - r, 0), leaveStart = std::min(r + 1, w);
    int x = 0;
    for (; x < std::min(enterEnd, leaveStart); ++x) oriented[x] = window += columns[x + r];
    for (; x < enterEnd; ++x) oriented[x] = window += columns[x + r] - columns[x - r - 1];
    for (; x < leaveStart; ++x) oriented[x] = window;
    for (; x < w; ++x) oriented[x] = window -= columns[x - r - 1];

    // No point lies within reach of a row further than that from every point's row.
    bool pointNearRow = false;
    for (int i = 0; i < pointCount; ++i) {
      const int64_t dy = int64_t{singularPoints.y[static_cast<size_t>(i)]} - y;
      pointNearRow = pointNearRow || dy * dy < kSingularReach2;
    }
    const uint8_t* ratio = ratioField.row(y);
    uint8_t* code = directionField.row(y);
    int32_t rowSum = 0, rowCount = 0;  // at most 255 x width
    auto mark = [&](int at, bool outside) {
      code[at] = static_cast<uint8_t>(code[at] | (outside ? kOutsideFlag : 0));
      rowSum += outside ? 0 : ratio[at];
      rowCount += outside ? 0 : 1;
    };
    if (pointNearRow)
      for (x = 0; x < w; ++x)
        mark(x, oriented[x] <= limit32 && !nearSingularPoint(singularPoints, pointCount, x, y));
    else
      for (x = 0; x < w; ++x) mark(x, oriented[x] <= limit32);  // a loop that vectorises
    sum += rowSum;
    count += rowCount;
  }
  return count == 0 ? 255 : static_cast<int>(sum / count);
}

}  // namespace kve
