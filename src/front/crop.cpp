/*
 * Trims a grey image in place to the span of its textured 8 x 8 cells. Columns are chosen first,
 * and rows are then judged only within those columns, so the two passes cannot be swapped. The
 * kept pixels finally move to the top left corner.
 */
#include "front/crop.h"

#include <cstring>

namespace kve {
namespace {

constexpr int kTextureThreshold = 15;
constexpr int kSharePercent = 25;  // of a column's (a row's) cells that must hold texture

// 8 x 8 cell texture: ((S2 - (S1 S1 / 8) / 8) / 8) / 10, capped at 255.
int cellTexture(ConstGrayView p, int cx, int cy) {
  int s1 = 0, s2 = 0;
  for (int y = cy * kCropCell; y < cy * kCropCell + kCropCell; ++y) {
    const uint8_t* row = p.row(y) + cx * kCropCell;
    for (int x = 0; x < kCropCell; ++x) {
      s1 += row[x];
      s2 += row[x] * row[x];
    }
  }
  // About the sum of squared deviations from the cell mean, over 80: half 100s and half 120s give
  // s1 = 7040, s2 = 780800, t = 80.
  const int t = ((s2 - (s1 * s1 / 8) / 8) / 8) / 10;
  return t > 255 ? 255 : t;
}

size_t cellIndex(int cx, int cy, int cellsX) {
  return static_cast<size_t>(cy) * static_cast<size_t>(cellsX) + static_cast<size_t>(cx);
}

}  // namespace

CropWindow cropToTexture(const ExtractorSettings& settings, int& width, int& height, GrayView p,
                         ScratchArena* scratch) {
  if (settings.cropLevel == 0) return {0, 0, width, height};
  const int cw = width / kCropCell, ch = height / kCropCell;
  auto textured =
      scratchVector<uint8_t>(scratch, static_cast<size_t>(cw) * static_cast<size_t>(ch));
  auto columnCount = scratchVector<int>(scratch, static_cast<size_t>(cw));
  for (int cy = 0; cy < ch; ++cy) {
    for (int cx = 0; cx < cw; ++cx) {
      if (cellTexture(p, cx, cy) > kTextureThreshold) {
        textured[cellIndex(cx, cy, cw)] = 1;
        ++columnCount[static_cast<size_t>(cx)];
      }
    }
  }
  // Rounded down, then compared with a strict >: 10 cell rows give 2, so a column needs 3 textured
  // cells.
  const int columnNeed = ch * kSharePercent / 100;
  int left = -1, right = -1;
  for (int cx = 0; cx < cw; ++cx) {
    if (columnCount[static_cast<size_t>(cx)] > columnNeed) {
      if (left < 0) left = cx;
      right = cx;
    }
  }
  // With no qualifying column the full cell width stays; weak columns between two qualifying ones
  // are kept too.
  if (left < 0) {
    left = 0;
    right = cw - 1;
  }
  const int g = right - left + 1;
  const int rowNeed = g * kSharePercent / 100;
  int top = -1, bottom = -1;
  for (int cy = 0; cy < ch; ++cy) {
    int count = 0;
    for (int cx = left; cx <= right; ++cx) count += textured[cellIndex(cx, cy, cw)];
    if (count > rowNeed) {
      if (top < 0) top = cy;
      bottom = cy;
    }
  }
  if (top < 0) {
    top = 0;
    bottom = ch - 1;
  }
  width = g * kCropCell;
  height = (bottom - top + 1) * kCropCell;
  if (width > 0) {
    // Rows must go top down: a source row is never above its destination, so it is read before
    // being overwritten.
    for (int v = 0; v < height; ++v) {
      std::memmove(p.row(v), p.row(top * kCropCell + v) + left * kCropCell,
                   static_cast<size_t>(width));
    }
  }
  return {left * kCropCell, top * kCropCell, width, height};
}

}  // namespace kve
