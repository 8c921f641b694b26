#pragma once
// Writes small Windows bitmaps for the loader tests: the picture is given top row first and
// stored bottom-up or top-down as asked.
#include <array>
#include <cstdint>
#include <vector>

namespace kvetest {

struct Bgr {
  uint8_t blue = 0, green = 0, red = 0;
};

struct BmpPicture {
  int bitsPerPixel = 8;
  bool topDown = false;
  std::vector<Bgr> palette;                   // written in full behind the headers
  uint32_t coloursUsed = 0;                   // the header field's stored value
  std::vector<std::vector<uint32_t>> pixels;  // top row first: palette index, or 0xRRGGBB
};

inline void putU16(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
inline void putU32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}
inline uint32_t getU32(const std::vector<uint8_t>& bytes, std::size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// Offsets of the header fields.
constexpr std::size_t kBmpPixelOffsetField = 10, kBmpInfoSizeField = 14, kBmpWidthField = 18,
                      kBmpHeightField = 22, kBmpBitsField = 28, kBmpCompressionField = 30,
                      kBmpColoursUsedField = 46, kBmpHeaderBytes = 54;

inline std::vector<uint8_t> encodeBmp(const BmpPicture& picture) {
  const int height = static_cast<int>(picture.pixels.size());
  const int width = height == 0 ? 0 : static_cast<int>(picture.pixels[0].size());
  const int bits = picture.bitsPerPixel;
  const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  const std::size_t paletteBytes = 4 * picture.palette.size();
  std::vector<uint8_t> bytes(kBmpHeaderBytes + paletteBytes + stride * height, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  putU32(bytes, 2, static_cast<uint32_t>(bytes.size()));
  putU32(bytes, kBmpPixelOffsetField, static_cast<uint32_t>(kBmpHeaderBytes + paletteBytes));
  putU32(bytes, kBmpInfoSizeField, 40);
  putU32(bytes, kBmpWidthField, static_cast<uint32_t>(width));
  putU32(bytes, kBmpHeightField, static_cast<uint32_t>(picture.topDown ? -height : height));
  putU16(bytes, 26, 1);
  putU16(bytes, kBmpBitsField, static_cast<uint32_t>(bits));
  putU32(bytes, kBmpColoursUsedField, picture.coloursUsed);
  for (std::size_t i = 0; i < picture.palette.size(); ++i) {
    bytes[kBmpHeaderBytes + 4 * i] = picture.palette[i].blue;
    bytes[kBmpHeaderBytes + 4 * i + 1] = picture.palette[i].green;
    bytes[kBmpHeaderBytes + 4 * i + 2] = picture.palette[i].red;
  }
  for (int y = 0; y < height; ++y) {
    const int stored = picture.topDown ? y : height - 1 - y;
    uint8_t* row = bytes.data() + kBmpHeaderBytes + paletteBytes + stride * stored;
    for (int x = 0; x < width; ++x) {
      const uint32_t value = picture.pixels[y][x];
      if (bits <= 8) {
        const int bit = x * bits;
        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | value << (8 - bits - bit % 8));
      } else {
        uint8_t* p = row + x * (bits / 8);
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value >> 16);
        if (bits == 32) p[3] = 0xA5;  // the fourth byte is not part of the grey value
      }
    }
  }
  return bytes;
}

}  // namespace kvetest
