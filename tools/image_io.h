#pragma once
// Image files for the command-line tool: BMP through the library's own loader; PNG, JPEG and
// PGM/PPM through stb_image. Everything becomes 8-bit grey.
#include <cstdint>
#include <string>
#include <vector>

namespace kvetool {

struct GreyImage {
  int width = 0, height = 0;
  int dpi = 0;                  // resolution stated by the file, 0 when none
  std::vector<uint8_t> pixels;  // row-major, width bytes per row
};

enum class ImageLoad {
  kOk,
  kUnreadable,  // cannot be opened or read, or larger than an image file may be
  kRefused,     // read, but not an image the tool or the library's BMP loader takes
};

// Loads `path`; on failure a message in `error`. Notes about conversions (colour to grey,
// 16-bit to 8-bit) go to `notes`. Image sizes are checked before any pixel is decoded.
ImageLoad loadGreyImage(const std::string& path, GreyImage& image, std::string& error,
                        std::vector<std::string>& notes);
// The same for the bytes of an image file (messages without the path); false when refused.
bool decodeGreyImage(const std::vector<uint8_t>& bytes, GreyImage& image, std::string& error,
                     std::vector<std::string>& notes);

// RGB picture for overlays.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // 3 bytes per pixel
  void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
};

RgbImage rgbFromGrey(const GreyImage& grey);
bool writePng(const std::string& path, const RgbImage& image);
bool writeGreyPng(const std::string& path, int width, int height, const uint8_t* pixels);
bool writePgm(const std::string& path, int width, int height, const uint8_t* pixels);

}  // namespace kvetool
