#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kve {

// Non-owning view of a raster; rows[y] points at at least `width` bytes. The size travels with
// the view, not the buffer: after cropping, a narrower view covers the same rows, so the row
// stride need not be `width`.
struct GrayView {
  uint8_t* const* rows = nullptr;
  int width = 0, height = 0;
  uint8_t* row(int y) const { return rows[static_cast<size_t>(y)]; }
  uint8_t& at(int x, int y) const { return rows[y][x]; }
};

struct ConstGrayView {
  const uint8_t* const* rows = nullptr;
  int width = 0, height = 0;
  ConstGrayView() = default;
  ConstGrayView(const uint8_t* const* r, int w, int h) : rows(r), width(w), height(h) {}
  ConstGrayView(GrayView v) : rows(v.rows), width(v.width), height(v.height) {}  // NOLINT
  const uint8_t* row(int y) const { return rows[static_cast<size_t>(y)]; }
  uint8_t at(int x, int y) const { return rows[y][x]; }
};

// Owns one contiguous zero-filled buffer of width x height bytes and the row pointers into it
// (row y starts at byte y x width). Move-only.
struct GrayImage {
  std::unique_ptr<uint8_t[]> pixels;
  std::unique_ptr<uint8_t*[]> rows;
  int allocWidth = 0, allocHeight = 0;

  GrayView view() { return {rows.get(), allocWidth, allocHeight}; }
  GrayView view(int width, int height) {
    assert(width <= allocWidth && height <= allocHeight);
    return {rows.get(), width, height};
  }
  ConstGrayView cview() const { return {rows.get(), allocWidth, allocHeight}; }
  uint8_t* row(int y) const { return rows[static_cast<size_t>(y)]; }
  bool empty() const { return pixels == nullptr; }
};

// Zero-filled width x height raster. Sizes below 1 give an empty raster with no rows. Throws
// std::bad_alloc when memory runs out; the library boundary turns that into a status.
GrayImage allocGrayImage(int width, int height);
// Early release; the destructor does the same.
void freeGrayImage(GrayImage& image);
// A raster kept from one extraction to the next: its buffer grows to the largest size taken so
// far and is reused after that, so a stream of same-size extractions allocates nothing. Each
// take hands out a zero-filled width x height view (row y at byte y x width), as allocGrayImage
// would. Move-only.
class RasterBuffer {
 public:
  // Sizes below 1 give an empty view with no rows. Throws std::bad_alloc when the buffer has to
  // grow and memory runs out; the buffer is then empty.
  GrayView take(int width, int height);
  void release();
  size_t capacityBytes() const { return pixelCapacity_ + rowCapacity_ * sizeof(uint8_t*); }

 private:
  std::unique_ptr<uint8_t[]> pixels_;
  std::unique_ptr<uint8_t*[]> rows_;
  size_t pixelCapacity_ = 0, rowCapacity_ = 0;
};

// Copies `width` bytes of each of `height` rows, row by row through the row pointers.
void copyGrayImage(ConstGrayView source, GrayView destination);

}  // namespace kve
