#include "image_io.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "KVExtractor.h"

namespace kvetool {
namespace {

bool hasBmpSignature(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

// Pixels per metre in the BMP header, as dpi (0 when absent).
int bmpDpi(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 42) return 0;
  const uint32_t ppm = uint32_t{bytes[38]} | uint32_t{bytes[39]} << 8 | uint32_t{bytes[40]} << 16 |
                       uint32_t{bytes[41]} << 24;
  if (ppm == 0 || ppm > 1000000) return 0;
  return static_cast<int>((ppm * 254 + 5000) / 10000);
}

// pHYs chunk of a PNG, as dpi (0 when absent or not in metres).
int pngDpi(const std::vector<uint8_t>& bytes) {
  size_t pos = 8;
  while (pos + 12 <= bytes.size()) {
    const uint32_t length = uint32_t{bytes[pos]} << 24 | uint32_t{bytes[pos + 1]} << 16 |
                            uint32_t{bytes[pos + 2]} << 8 | bytes[pos + 3];
    if (std::memcmp(&bytes[pos + 4], "pHYs", 4) == 0 && length == 9 && pos + 17 <= bytes.size()) {
      const uint8_t* d = &bytes[pos + 8];
      const uint32_t ppm = uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3];
      if (d[8] == 1 && ppm > 0 && ppm < 1000000)
        return static_cast<int>((ppm * 254 + 5000) / 10000);
      return 0;
    }
    if (std::memcmp(&bytes[pos + 4], "IDAT", 4) == 0) return 0;
    pos += 12 + static_cast<size_t>(length);
  }
  return 0;
}

// JFIF density, as dpi (0 when absent or without units).
int jpegDpi(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 18 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 0;
  if (bytes[2] != 0xFF || bytes[3] != 0xE0 || std::memcmp(&bytes[6], "JFIF", 5) != 0) return 0;
  const int units = bytes[13];
  const int density = bytes[14] << 8 | bytes[15];
  if (units == 1) return density;
  if (units == 2) return (density * 254 + 50) / 100;
  return 0;
}

}  // namespace

bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
  std::ofstream out(path, std::ios::binary);
  if (!out || !out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size))) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool loadGreyImage(const std::string& path, GreyImage& image, std::string& error,
                   std::vector<std::string>& notes) {
  std::vector<uint8_t> bytes;
  if (!readFile(path, bytes, error)) return false;
  if (bytes.size() > (1u << 30)) {
    error = path + ": file too large";
    return false;
  }
  if (hasBmpSignature(bytes)) {
    std::vector<uint8_t> pixels(1024 * 768);
    int width = 0, height = 0;
    const int status = KVE_LoadImageFromBMPBuffer(bytes.data(), static_cast<int>(bytes.size()),
                                                  pixels.data(), &width, &height);
    if (status != KVE_OK) {
      char text[64];
      KVE_GetErrorString(status, text);
      error = path + ": not a BMP the library accepts (" + text +
              "; it takes uncompressed 1/4/8/24/32-bit BMPs up to 1024 x 768)";
      return false;
    }
    pixels.resize(static_cast<size_t>(width) * height);
    image.width = width;
    image.height = height;
    image.dpi = bmpDpi(bytes);
    image.pixels = std::move(pixels);
    return true;
  }
  int width = 0, height = 0, channels = 0;
  const auto* data = bytes.data();
  const int size = static_cast<int>(bytes.size());
  const bool sixteen = stbi_is_16_bit_from_memory(data, size) != 0;
  if (stbi_info_from_memory(data, size, &width, &height, &channels) == 0) {
    error = path + ": not an image (BMP, PNG, JPEG or PGM expected)";
    return false;
  }
  if (width < 1 || height < 1 || width > 32767 || height > 32767) {
    error = path + ": image size out of range";
    return false;
  }
  stbi_uc* grey = stbi_load_from_memory(data, size, &width, &height, &channels, 1);
  if (grey == nullptr) {
    error = path + ": cannot decode image (" + stbi_failure_reason() + ")";
    return false;
  }
  if (channels > 2) notes.push_back("colour image converted to 8-bit grey");
  if (sixteen) notes.push_back("16-bit image reduced to 8 bits");
  image.width = width;
  image.height = height;
  image.pixels.assign(grey, grey + static_cast<size_t>(width) * height);
  stbi_image_free(grey);
  image.dpi = bytes.size() > 8 && bytes[0] == 0x89 ? pngDpi(bytes) : jpegDpi(bytes);
  return true;
}

RgbImage rgbFromGrey(const GreyImage& grey) {
  RgbImage rgb;
  rgb.width = grey.width;
  rgb.height = grey.height;
  rgb.pixels.resize(grey.pixels.size() * 3);
  for (size_t i = 0; i < grey.pixels.size(); ++i)
    rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = grey.pixels[i];
  return rgb;
}

bool writePng(const std::string& path, const RgbImage& image) {
  return stbi_write_png(path.c_str(), image.width, image.height, 3, image.pixels.data(),
                        image.width * 3) != 0;
}

bool writeGreyPng(const std::string& path, int width, int height, const uint8_t* pixels) {
  return stbi_write_png(path.c_str(), width, height, 1, pixels, width) != 0;
}

bool writePgm(const std::string& path, int width, int height, const uint8_t* pixels) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P5\n%d %d\n255\n", width, height);
  const size_t n = static_cast<size_t>(width) * height;
  const bool ok = std::fwrite(pixels, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

}  // namespace kvetool
