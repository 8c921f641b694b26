/*
 * Reduces the candidate list to the minutiae worth keeping. One step compacts the list in place by
 * the sign of the angle; the other keeps candidates that lie well inside the foreground and are
 * not crowded, and writes them to the minutia set. Selection does not look at the sign of the
 * angle, so rejected candidates must be dropped first, or they would count as neighbours and could
 * be copied.
 */
#include "minutiae/select.h"

#include <algorithm>
#include <array>

#include "core/int_math.h"
#include "minutiae/validate.h"

namespace kve {
namespace {

constexpr uint8_t kCellBackground = 0;
constexpr uint8_t kCellRim = 1;
constexpr uint8_t kCellInterior = 2;
// The largest half-block grid: the block map's, two cells of margin on every side.
constexpr int kMaxGridSide = 2 * kBlockMapStride + 4;

}  // namespace

void dropRejected(PipelineResult& result) {
  CandidateList& list = result.candidates;
  const int count = minInt(maxInt(list.count, 0), kMaxMinutiae);
  size_t kept = 0;
  // kept never passes i, so the forward copy overwrites no entry still to be read, and the order
  // is preserved.
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    if (list.angle[i] < 0) continue;
    list.x[kept] = list.x[i];
    list.y[kept] = list.y[i];
    list.angle[kept] = list.angle[i];
    list.type[kept] = list.type[i];
    list.quality[kept] = list.quality[i];
    ++kept;
  }
  list.count = static_cast<int32_t>(kept);
}

void selectMinutiae(MinutiaSet& minutiae, const PipelineResult& result) {
  const int bw = minInt(result.blockWidth, kBlockMapStride);
  const int bh = minInt(result.blockHeight, kBlockMapStride);
  // Half-block grid: one cell per 8 x 8 pixels, two cells of margin on every side.
  const int gridWidth = 2 * bw + 4, gridHeight = 2 * bh + 4;
  // On the stack, like the per-candidate marks below: both are bounded by the records.
  std::array<uint8_t, kMaxGridSide * kMaxGridSide> grid;
  // The array starts uninitialised; only the part addressed with stride gridWidth is filled.
  std::fill_n(grid.begin(), gridWidth * gridHeight, kCellBackground);
  auto cell = [&grid, gridWidth](int row, int col) -> uint8_t& {
    return grid[static_cast<size_t>(row * gridWidth + col)];
  };
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      const int value = result.blockMap[static_cast<size_t>(by * kBlockMapStride + bx)];
      // The top bit is ignored, so 127 and 255 both leave the block as background.
      if ((value & 127) == 127) continue;
      cell(2 * by + 2, 2 * bx + 2) = cell(2 * by + 2, 2 * bx + 3) = kCellInterior;
      cell(2 * by + 3, 2 * bx + 2) = cell(2 * by + 3, 2 * bx + 3) = kCellInterior;
    }
  // Only background cells spread, never rim cells, so the foreground loses exactly one cell (8
  // pixels) along its edge. The inner margin ring takes part, which trims blocks at the map border
  // too; the outer ring keeps row - 1 and col + 1 inside the grid.
  for (int row = 1; row <= 2 * bh + 2; ++row)
    for (int col = 1; col <= 2 * bw + 2; ++col) {
      if (cell(row, col) != kCellBackground) continue;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          if (cell(row + dr, col + dc) == kCellInterior) cell(row + dr, col + dc) = kCellRim;
    }

  const CandidateList& list = result.candidates;
  const int count = minInt(maxInt(list.count, 0), kMaxMinutiae);
  std::array<uint8_t, kMaxMinutiae> inside{};
  std::array<int, kMaxMinutiae> nearCount{};  // wide: duplicates could pass 255
  for (int i = 0; i < count; ++i) {
    const int x = list.x[static_cast<size_t>(i)], y = list.y[static_cast<size_t>(i)];
    // The sign is tested first because -3 / 8 is 0 and would pass as a cell. The point (20, 9)
    // reads cell(3, 4).
    inside[static_cast<size_t>(i)] = x >= 0 && y >= 0 && x / 8 < 2 * bw && y / 8 < 2 * bh &&
                                     cell(y / 8 + 2, x / 8 + 2) == kCellInterior;
  }
  for (int a = 0; a < count; ++a) {
    if (!inside[static_cast<size_t>(a)]) continue;
    for (int b = a + 1; b < count; ++b) {
      if (!inside[static_cast<size_t>(b)]) continue;
      if (estimateBelow(list.x[static_cast<size_t>(a)] - list.x[static_cast<size_t>(b)],
                        list.y[static_cast<size_t>(a)] - list.y[static_cast<size_t>(b)], 7)) {
        ++nearCount[static_cast<size_t>(a)];
        ++nearCount[static_cast<size_t>(b)];
      }
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    // The counts are complete before anything is dropped, so the order of the list does not
    // matter: a close pair stays, three mutually close points all go, and in a chain of three only
    // the middle one goes.
    if (!inside[i] || nearCount[i] >= 2) continue;
    minutiae.x[kept] = list.x[i];
    minutiae.y[kept] = list.y[i];
    minutiae.angle[kept] = list.angle[i];
    minutiae.quality[kept] = list.quality[i];
    minutiae.type[kept] = list.type[i];
    ++kept;
  }
  minutiae.count = static_cast<int32_t>(kept);
}

}  // namespace kve
