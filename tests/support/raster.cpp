#include "support/raster.h"

#include <random>

namespace kvetest {

kve::GrayImage rasterFromRows(const Rows& rows) {
  const int height = static_cast<int>(rows.size());
  const int width = height > 0 ? static_cast<int>(rows[0].size()) : 0;
  auto image = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.row(y)[x] = static_cast<uint8_t>(rows[y][x]);
  return image;
}

Rows rowsOf(kve::ConstGrayView view) {
  Rows rows(static_cast<size_t>(view.height));
  for (int y = 0; y < view.height; ++y) rows[y].assign(view.row(y), view.row(y) + view.width);
  return rows;
}

kve::GrayImage twoLevelFromArt(const std::vector<std::string>& art) {
  const int height = static_cast<int>(art.size());
  const int width = height > 0 ? static_cast<int>(art[0].size()) : 0;
  auto image = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.row(y)[x] = art[y][x] == '#' ? 0 : 255;
  return image;
}

std::vector<std::string> artOf(kve::ConstGrayView view) {
  std::vector<std::string> art;
  for (int y = 0; y < view.height; ++y) {
    std::string line;
    for (int x = 0; x < view.width; ++x) {
      const int v = view.row(y)[x];
      line += v == 0 ? '#' : v == 255 ? '.' : '?';
    }
    art.push_back(line);
  }
  return art;
}

kve::GrayImage uniformRaster(int width, int height, int value) {
  auto image = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.row(y)[x] = static_cast<uint8_t>(value);
  return image;
}

kve::GrayImage randomRaster(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  auto image = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.row(y)[x] = static_cast<uint8_t>(rng() & 255u);
  return image;
}

kve::GrayImage cloneRaster(kve::ConstGrayView view) {
  auto image = kve::allocGrayImage(view.width, view.height);
  kve::copyGrayImage(view, image.view());
  return image;
}

kve::GrayImage rasterOf(int width, int height, const std::function<int(int, int)>& pixel) {
  auto image = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.row(y)[x] = static_cast<uint8_t>(pixel(x, y));
  return image;
}

}  // namespace kvetest
