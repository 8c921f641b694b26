/*
 * Provides 8-bit rasters addressed through a table of row pointers, plus a clipped copy between
 * them. One-off rasters get fresh storage, while RasterBuffer lays each new size over storage it
 * already holds. Views only borrow that storage, so freeing, releasing or a later take invalidates
 * what they show.
 */
#include "core/gray_image.h"

#include <cstring>

namespace kve {

GrayImage allocGrayImage(int width, int height) {
  GrayImage image;
  if (width < 1 || height < 1) return image;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
  image.pixels = std::make_unique<uint8_t[]>(bytes);  // value-initialised: zero
  image.rows = std::make_unique<uint8_t*[]>(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    image.rows[static_cast<size_t>(y)] =
        image.pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
  image.allocWidth = width;
  image.allocHeight = height;
  return image;
}

void freeGrayImage(GrayImage& image) {
  image.pixels.reset();
  image.rows.reset();
  image.allocWidth = image.allocHeight = 0;
}

GrayView RasterBuffer::take(int width, int height) {
  if (width < 1 || height < 1) return {};
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
  const auto rows = static_cast<size_t>(height);
  // The capacity drops to 0 before allocating, so after a throw the next take allocates again
  // instead of using a null buffer.
  if (bytes > pixelCapacity_) {
    pixels_.reset();
    pixelCapacity_ = 0;
    pixels_ = std::make_unique<uint8_t[]>(bytes);
    pixelCapacity_ = bytes;
  }
  // Rows grow separately from bytes: 100 x 10 followed by 10 x 100 needs no more pixels, but 100
  // row pointers instead of 10.
  if (rows > rowCapacity_) {
    rows_.reset();
    rowCapacity_ = 0;
    rows_ = std::make_unique<uint8_t*[]>(rows);
    rowCapacity_ = rows;
  }
  std::memset(pixels_.get(), 0, bytes);
  // Rebuilt on every take because the stride follows the width: row 2 starts at byte 8 for width
  // 4, at 12 for width 6.
  for (size_t y = 0; y < rows; ++y) rows_[y] = pixels_.get() + y * static_cast<size_t>(width);
  return {rows_.get(), width, height};
}

void RasterBuffer::release() {
  pixels_.reset();
  rows_.reset();
  pixelCapacity_ = rowCapacity_ = 0;
}

void copyGrayImage(ConstGrayView source, GrayView destination) {
  assert(destination.width >= source.width && destination.height >= source.height);
  // Clipped to the destination, so a mismatched pair can never write past it.
  const int width = source.width < destination.width ? source.width : destination.width;
  const int height = source.height < destination.height ? source.height : destination.height;
  // A negative width would become a huge size_t in memcpy; a negative height just skips the loop.
  if (width < 1) return;
  for (int y = 0; y < height; ++y)
    std::memcpy(destination.row(y), source.row(y), static_cast<size_t>(width));
}

}  // namespace kve
