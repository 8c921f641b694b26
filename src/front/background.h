#pragma once
#include <cstdint>

#include "core/gray_image.h"
#include "core/scratch.h"
#include "core/settings.h"

namespace kve {

constexpr int kCellSize = 8;

// One byte per 8 x 8 cell, row-major: 1 = fingerprint area, 0 = background.
struct CellMask {
  int cellsX = 0, cellsY = 0;
  ScratchVector<uint8_t> cells;
  uint8_t& at(int cx, int cy) { return cells[index(cx, cy)]; }
  uint8_t at(int cx, int cy) const { return cells[index(cx, cy)]; }
  size_t index(int cx, int cy) const {
    return static_cast<size_t>(cy) * static_cast<size_t>(cellsX) + static_cast<size_t>(cx);
  }
};

// The functions below take their cells and work tables from `scratch`, or from the heap
// without one.

// Zero-filled mask of cellsX x cellsY cells (empty for non-positive sizes).
CellMask allocCellMask(int cellsX, int cellsY, ScratchArena* scratch = nullptr);

// Equalises the grey-level histogram of the foreground cells of `source` into `destination`;
// every other pixel (background cells, and the columns and rows that belong to no cell) is
// copied unchanged. `source` and `destination` may be the same raster; both must have the
// same size.
void equaliseForeground(const ExtractorSettings& settings, ConstGrayView source,
                        GrayView destination, ScratchArena* scratch = nullptr);

// Marks the cells of `image` whose Sobel energy reaches `cellGradientThreshold` x 72, then
// cleans the mask with cleanCellMask. `mask` is resized to the image's cell grid.
void classifyCells(const ExtractorSettings& settings, ConstGrayView image, CellMask& mask,
                   ScratchArena* scratch = nullptr);

// Turns the mask into one compact region, in place: spur removal, gap filling, region
// tracing, largest region, dilation, row and column filling.
void cleanCellMask(CellMask& mask, ScratchArena* scratch = nullptr);

}  // namespace kve
