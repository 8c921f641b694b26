/*
 * Finds the textured cells of an image and equalises grey levels inside them only.
 * equaliseForeground has classifyCells threshold the gradient energy of each cell and
 * cleanCellMask reduce the result to one region, then builds a histogram and lookup table from the
 * cells left. The cleaning steps share one WorkGrid whose values change meaning: 0 and 1 at first,
 * labels from 2 upwards after tracing, and 0 and 1 again once the largest region is chosen. Their
 * order therefore matters.
 */
#include "front/background.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/int_math.h"

namespace kve {
namespace {

constexpr int kMinLabelTable = 1024;

// Mask plus a one-cell zero border; cell (cx, cy) sits at (cx + 1, cy + 1).
class WorkGrid {
 public:
  // Writes the inner cells only and relies on scratchVector for the zeros of the border. That
  // border lets neighbour lookups skip bounds checks and stops downward runs at the last row.
  WorkGrid(const CellMask& mask, ScratchArena* scratch)
      : cellsX_(mask.cellsX),
        cellsY_(mask.cellsY),
        stride_(static_cast<size_t>(mask.cellsX) + 2),
        values_(scratchVector<int32_t>(scratch, stride_ * (static_cast<size_t>(mask.cellsY) + 2))) {
    for (int cy = 0; cy < cellsY_; ++cy)
      for (int cx = 0; cx < cellsX_; ++cx) at(cx + 1, cy + 1) = mask.at(cx, cy);
  }
  // Takes grid coordinates, one more than the mask's on each axis; 0 and cellsX + 1 or cellsY + 1
  // are the border.
  int32_t& at(int x, int y) {
    return values_[static_cast<size_t>(y) * stride_ + static_cast<size_t>(x)];
  }
  int cellsX() const { return cellsX_; }
  int cellsY() const { return cellsY_; }
  int nonZeroFourNeighbours(int x, int y) {
    return (at(x, y - 1) != 0) + (at(x, y + 1) != 0) + (at(x - 1, y) != 0) + (at(x + 1, y) != 0);
  }
  // Narrows to bytes, so the grid must be back to 0 and 1 by now; larger labels would be cut.
  void copyInto(CellMask& mask) {
    for (int cy = 0; cy < cellsY_; ++cy)
      for (int cx = 0; cx < cellsX_; ++cx)
        mask.at(cx, cy) = static_cast<uint8_t>(at(cx + 1, cy + 1));
  }

 private:
  int cellsX_, cellsY_;
  size_t stride_;
  ScratchVector<int32_t> values_;
};

// Works in place, so a removal counts for the cells visited after it. In an isolated row 1 1 1 the
// first cell has one neighbour and goes, which leaves the second with one and then the third with
// none: the whole line disappears.
void removeSpurs(WorkGrid& grid) {
  for (int y = 1; y <= grid.cellsY(); ++y)
    for (int x = 1; x <= grid.cellsX(); ++x)
      if (grid.at(x, y) == 1 && grid.nonZeroFourNeighbours(x, y) <= 1) grid.at(x, y) = 0;
}

// Also in place, so a filled cell can help fill the next. A cell on the mask's edge needs all
// three of its inner neighbours, and a corner cell, having two, is never filled.
void fillGaps(WorkGrid& grid) {
  for (int y = 1; y <= grid.cellsY(); ++y)
    for (int x = 1; x <= grid.cellsX(); ++x)
      if (grid.at(x, y) == 0 && grid.nonZeroFourNeighbours(x, y) >= 3) grid.at(x, y) = 1;
}

// Indexed by label. A representative is always its own representative, so one lookup gives the
// final region, and only representatives hold a non-zero size once a trace is recorded.
struct LabelTables {
  ScratchVector<int32_t> representative, size;
  LabelTables(size_t entries, ScratchArena* scratch)
      : representative(scratchVector<int32_t>(scratch, entries)),
        size(scratchVector<int32_t>(scratch, entries)) {
    for (size_t k = 0; k < entries; ++k) representative[k] = static_cast<int32_t>(k);
  }
};

// Labels the run of 1s from (x, y) downwards; returns the row just below it.
int labelRun(WorkGrid& grid, int x, int y, int32_t label, int& count) {
  while (grid.at(x, y) == 1) {
    grid.at(x, y) = label;
    ++count;
    ++y;
  }
  return y;
}

// Follows the band from the seed column towards `step` (+1 or -1). Returns the representative
// of the first earlier label met, or -1.
int32_t scanBand(WorkGrid& grid, const LabelTables& tables, int seedX, int step, int top,
                 int bottom, int32_t label, int& count) {
  // A column without a hit leaves the band unchanged and the scan goes on, so a trace can cross
  // empty columns.
  for (int x = seedX + step; x >= 1 && x <= grid.cellsX(); x += step) {
    // `bottom` is already the row below the last run, so the search covers one row above that run
    // to two below it: after rows 3 to 5 it looks at rows 2 to 7. At the lower edge the extra row
    // is the zero border.
    for (int y = top; y <= bottom + 1; ++y) {
      const int32_t value = grid.at(x, y);
      if (value == 0) continue;
      if (value != 1) return tables.representative[static_cast<size_t>(value)];
      const int below = labelRun(grid, x, y, label, count);
      // y is still the first row of the run just labelled, so the band follows the region up or
      // down from column to column. Only the first run found in a column is taken; others stay 1
      // and can seed later traces.
      top = maxInt(y - 1, 1);
      bottom = minInt(below, grid.cellsY());
      break;
    }
  }
  return -1;
}

// Band-following region trace; returns the next unused label (2 when nothing was traced).
int32_t traceRegions(WorkGrid& grid, LabelTables& tables) {
  // Labels start at 2 because 0 means background and 1 means not yet labelled.
  int32_t j = 2;
  for (int y = 1; y <= grid.cellsY(); ++y)
    for (int x = 1; x <= grid.cellsX(); ++x) {
      if (grid.at(x, y) != 1) continue;
      int e = 0;
      const int below = labelRun(grid, x, y, j, e);
      const int top = maxInt(y - 1, 1), bottom = minInt(below, grid.cellsY());
      const int32_t f = scanBand(grid, tables, x, +1, top, bottom, j, e);
      const int32_t g = scanBand(grid, tables, x, -1, top, bottom, j, e);
      auto& rep = tables.representative;
      auto& size = tables.size;
      const size_t jj = static_cast<size_t>(j);
      // The new trace joins two known regions. The higher representative is folded into the lower
      // in the tables alone, without touching the grid. With f = 5 (10 cells), g = 3 (7 cells) and
      // e = 4, label 3 ends with 21 cells and label 5 with 0.
      if (f >= 0 && g >= 0 && f != g) {
        const int32_t lo = minInt(f, g), hi = maxInt(f, g);
        const size_t l = static_cast<size_t>(lo);
        for (size_t k = 2; k < jj; ++k)
          if (rep[k] == hi) {
            rep[k] = lo;
            size[l] += size[k];
            size[k] = 0;
          }
        rep[jj] = lo;
        size[l] += e;
        size[jj] = 0;
      } else if (f >= 0 || g >= 0) {
        // Reached with a hit on one side, or on both sides with the same region; either way the
        // new cells are added once.
        const int32_t found = f >= 0 ? f : g;
        rep[jj] = found;
        size[static_cast<size_t>(found)] += e;
        size[jj] = 0;
      } else {
        rep[jj] = j;
        size[jj] = e;
      }
      ++j;
    }
  return j;
}

// On equal sizes the lower label wins, as the comparison is strict. With nothing traced `best`
// stays -1 and the grid is already all 0.
void keepLargestRegion(WorkGrid& grid, const LabelTables& tables, int32_t nextLabel) {
  int32_t best = -1;
  for (int32_t k = 2; k < nextLabel; ++k)
    if (best < 0 || tables.size[static_cast<size_t>(k)] > tables.size[static_cast<size_t>(best)])
      best = k;
  for (int y = 1; y <= grid.cellsY(); ++y)
    for (int x = 1; x <= grid.cellsX(); ++x) {
      int32_t& value = grid.at(x, y);
      if (value >= 2) value = tables.representative[static_cast<size_t>(value)] == best ? 1 : 0;
    }
}

// Grows the region by one cell in all eight directions. New cells are marked 2 until the scan
// ends; written as 1 at once, they would make their own neighbours grow in the same pass.
void dilate(WorkGrid& grid) {
  for (int y = 1; y <= grid.cellsY(); ++y)
    for (int x = 1; x <= grid.cellsX(); ++x) {
      if (grid.at(x, y) != 0) continue;
      bool touches = false;
      for (int dy = -1; dy <= 1 && !touches; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx != 0 || dy != 0) && grid.at(x + dx, y + dy) == 1) touches = true;
      if (touches) grid.at(x, y) = 2;
    }
  for (int y = 1; y <= grid.cellsY(); ++y)
    for (int x = 1; x <= grid.cellsX(); ++x)
      if (grid.at(x, y) == 2) grid.at(x, y) = 1;
}

void fillRows(WorkGrid& grid) {
  for (int y = 1; y <= grid.cellsY(); ++y) {
    // 0 can stand for "none found" because inner columns start at 1. A row 0 1 0 0 1 0 becomes 0 1
    // 1 1 1 0.
    int first = 0, last = 0;
    for (int x = 1; x <= grid.cellsX(); ++x)
      if (grid.at(x, y) == 1) {
        if (first == 0) first = x;
        last = x;
      }
    for (int x = first; first != 0 && x <= last; ++x) grid.at(x, y) = 1;
  }
}

// Runs on the result of fillRows, so cells filled there can widen the range filled in a column.
void fillColumns(WorkGrid& grid) {
  for (int x = 1; x <= grid.cellsX(); ++x) {
    int first = 0, last = 0;
    for (int y = 1; y <= grid.cellsY(); ++y)
      if (grid.at(x, y) == 1) {
        if (first == 0) first = y;
        last = y;
      }
    for (int y = first; first != 0 && y <= last; ++y) grid.at(x, y) = 1;
  }
}

}  // namespace

CellMask allocCellMask(int cellsX, int cellsY, ScratchArena* scratch) {
  CellMask mask;
  drawFrom(mask.cells, scratch);
  if (cellsX <= 0 || cellsY <= 0) return mask;
  mask.cellsX = cellsX;
  mask.cellsY = cellsY;
  mask.cells.assign(static_cast<size_t>(cellsX) * static_cast<size_t>(cellsY), 0);
  return mask;
}

void cleanCellMask(CellMask& mask, ScratchArena* scratch) {
  if (mask.cellsX <= 0 || mask.cellsY <= 0) return;
  assert(mask.cells.size() == static_cast<size_t>(mask.cellsX) * static_cast<size_t>(mask.cellsY));
  WorkGrid grid(mask, scratch);
  // Every trace labels at least one cell, so labels never pass cellsX x cellsY + 1: tables of
  // that size (never fewer than 1024 entries) cannot overflow.
  const size_t cells = mask.cells.size();
  LabelTables tables(cells + 2 > kMinLabelTable ? cells + 2 : kMinLabelTable, scratch);
  removeSpurs(grid);
  fillGaps(grid);
  const int32_t nextLabel = traceRegions(grid, tables);
  // Must come before dilate, which uses the value 2 as its own mark and would confuse it with
  // label 2.
  keepLargestRegion(grid, tables, nextLabel);
  dilate(grid);
  fillRows(grid);
  fillColumns(grid);
  grid.copyInto(mask);
}

void classifyCells(const ExtractorSettings& settings, ConstGrayView image, CellMask& mask,
                   ScratchArena* scratch) {
  // Integer division drops partial cells at the right and bottom edges; an image under 8 pixels on
  // a side gives an empty mask.
  mask = allocCellMask(image.width / kCellSize, image.height / kCellSize, scratch);
  if (mask.cells.empty()) return;
  // Each cell sums 6 x 6 = 36 pixels, so the limit is a mean of twice the setting per pixel: a
  // setting of 10 needs a total of 720.
  const int64_t threshold = int64_t{settings.cellGradientThreshold} * 72;
  for (int cy = 0; cy < mask.cellsY; ++cy)
    for (int cx = 0; cx < mask.cellsX; ++cx) {
      int64_t energy = 0;
      // Offsets 1 to 6 keep the 3 x 3 operator within offsets 0 to 7, so it never reads outside
      // the cell and needs no border handling.
      for (int y = cy * kCellSize + 1; y <= cy * kCellSize + 6; ++y) {
        const uint8_t* up = image.row(y - 1);
        const uint8_t* mid = image.row(y);
        const uint8_t* down = image.row(y + 1);
        for (int x = cx * kCellSize + 1; x <= cx * kCellSize + 6; ++x) {
          const int gx = (up[x - 1] + 2 * mid[x - 1] + down[x - 1]) -
                         (up[x + 1] + 2 * mid[x + 1] + down[x + 1]);
          const int gy =
              (up[x - 1] + 2 * up[x] + up[x + 1]) - (down[x - 1] + 2 * down[x] + down[x + 1]);
          energy += absInt(gx) + absInt(gy);
        }
      }
      mask.at(cx, cy) = energy >= threshold ? 1 : 0;
    }
  cleanCellMask(mask, scratch);
}

void equaliseForeground(const ExtractorSettings& settings, ConstGrayView source,
                        GrayView destination, ScratchArena* scratch) {
  assert(source.width == destination.width && source.height == destination.height);
  const int width = minInt(source.width, destination.width);
  const int height = minInt(source.height, destination.height);
  if (width <= 0 || height <= 0) return;
  const ConstGrayView image(source.rows, width, height);

  // Everything is read (mask, histogram) before the first write, so the two views may alias.
  CellMask mask;
  classifyCells(settings, image, mask, scratch);

  // Four histograms taken in turn, so that runs of equal pixels do not wait on one counter.
  std::array<std::array<int64_t, 256>, 4> partial{};
  for (int cy = 0; cy < mask.cellsY; ++cy)
    for (int cx = 0; cx < mask.cellsX; ++cx) {
      if (mask.at(cx, cy) != 1) continue;
      for (int y = cy * kCellSize; y < cy * kCellSize + kCellSize; ++y) {
        const uint8_t* in = image.row(y) + cx * kCellSize;
        static_assert(kCellSize % 4 == 0);
        for (int x = 0; x < kCellSize; x += 4) {
          ++partial[0][in[x]];
          ++partial[1][in[x + 1]];
          ++partial[2][in[x + 2]];
          ++partial[3][in[x + 3]];
        }
      }
    }
  std::array<int64_t, 256> histogram{};
  for (size_t v = 0; v < 256; ++v)
    histogram[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
  int64_t total = 0;
  for (int64_t count : histogram) total += count;
  std::array<uint8_t, 256> table{};
  int64_t cumulative = 0;
  for (size_t v = 0; v < 256; ++v) {
    cumulative += histogram[v];
    // Rounds 256 x cumulative / total to nearest and subtracts 1. With 32 pixels at 100 and 32 at
    // 200, level 100 maps to 128 - 1 = 127 and level 200 to 255; levels below 100 come out as -1
    // and are raised to 0. Without foreground, total is 0 and the division is skipped.
    const int64_t mapped = total == 0 ? 0 : (256 * cumulative + total / 2) / total - 1;
    table[v] = static_cast<uint8_t>(mapped < 0 ? 0 : mapped);
  }

  // Foreground cells through the table, everything else copied (nothing to copy in place).
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = image.row(y);
    uint8_t* out = destination.row(y);
    const int cy = y / kCellSize;
    // Rows below the last whole cell get 0, which keeps the loop from reading the mask out of
    // range. A 100 x 100 image has 12 x 12 cells, so rows and columns 96 to 99 are only copied.
    const int mapped = cy < mask.cellsY ? mask.cellsX * kCellSize : 0;
    if (in != out) std::memcpy(out, in, static_cast<size_t>(width));
    for (int cx = 0; cx * kCellSize < mapped; ++cx) {
      if (mask.at(cx, cy) != 1) continue;
      // Each pixel is read once, just before it is overwritten, so in-place use gives the same
      // result.
      for (int x = cx * kCellSize; x < cx * kCellSize + kCellSize; ++x) out[x] = table[in[x]];
    }
  }
}

}  // namespace kve
