#include "image_io.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "KVExtractor.h"
#include "common.h"

namespace kvetool {
namespace {

constexpr int kMaxImageSide = 32767;                        // the most KVE_Extract takes
constexpr uint64_t kMaxDecodedBytes = uint64_t{256} << 20;  // the decoder's buffer, before grey

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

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

// The formats decoded through stb_image, told by their signatures; stb_image would also guess
// at headerless formats, which lets arbitrary bytes through as pictures.
bool hasDecodableSignature(const std::vector<uint8_t>& bytes) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return true;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return true;
  return bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6');
}

// Deflate's best ratio: a byte of compressed data stands for at most 1032 bytes.
constexpr uint64_t kMaxInflateRatio = 1032;
// A baseline or progressive JPEG spends at least two bits on every 8 x 8 block of a component.
constexpr uint64_t kMaxJpegPixelsPerByte = 2048;

// A PNG's header fields and its compressed image data, all chunks joined.
struct PngParts {
  uint32_t width = 0, height = 0;
  int depth = 0, colour = -1;
  std::vector<char> data;
};

// Null when every chunk lies inside the file, else the reason: the decoder allocates for a
// chunk's stated length before it reads the data.
const char* pngParts(const std::vector<uint8_t>& bytes, PngParts& png) {
  for (size_t pos = 8; pos + 8 <= bytes.size();) {
    const uint32_t length = bigEndian32(&bytes[pos]);
    if (length > bytes.size() - pos - 8) return "PNG chunk beyond the end of the file";
    const uint8_t* type = &bytes[pos + 4];
    const uint8_t* body = &bytes[pos + 8];
    if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
      png.width = bigEndian32(body);
      png.height = bigEndian32(body + 4);
      png.depth = body[8];
      png.colour = body[9];
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      png.data.insert(png.data.end(), body, body + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    pos += 12 + size_t{length};
  }
  return nullptr;
}

// Null when the PNG's compressed data can fill its picture and inflates into no more than its
// header allows, else the reason. The decoder sizes its buffers by the header and then grows
// them for as long as the data goes on, so both are checked first; the data is inflated into
// a fixed buffer of the largest size the header allows.
const char* pngDataProblem(const PngParts& png) {
  const int channels = png.colour == 0 || png.colour == 3 ? 1
                       : png.colour == 2                  ? 3
                       : png.colour == 4                  ? 2
                       : png.colour == 6                  ? 4
                                                          : 0;
  if (channels == 0 || png.depth < 1 || png.depth > 16 || png.data.empty())
    return "PNG without image data";
  const uint64_t rowBytes =
      (uint64_t{png.width} * static_cast<uint64_t>(channels * png.depth) + 7) / 8;
  const uint64_t height = png.height;
  if (height * rowBytes > png.data.size() * kMaxInflateRatio)
    return "PNG data too short for its image size";
  // Rows of filter byte and pixels; interlacing adds at most two bytes a row for each of its
  // seven passes.
  const uint64_t limit = height * (1 + rowBytes) + 14 * height + 64;
  if (limit > kMaxDecodedBytes + (kMaxDecodedBytes >> 2)) return "PNG image too large";
  const std::unique_ptr<char[]> out(new char[static_cast<size_t>(limit)]);
  if (stbi_zlib_decode_buffer(out.get(), static_cast<int>(limit), png.data.data(),
                              static_cast<int>(png.data.size())) < 0)
    return "PNG data corrupt or inflating beyond its image size";
  return nullptr;
}

// Null when a JPEG's segments are well formed up to its end or its end-of-image marker, every
// scan uses Huffman and quantisation tables that a segment before it defined, and every
// Huffman table is a valid code of at most 256 symbols; else the reason. The decoder reads
// segments past the end of the file as zeros, overruns its arrays for more than 256 symbols
// and reads tables never defined uninitialised.
const char* jpegTablesProblem(const std::vector<uint8_t>& b) {
  static const char kMalformed[] = "JPEG segment malformed or beyond the end of the file";
  bool dc[4] = {}, ac[4] = {}, quant[4] = {};
  int frame = -1;  // low bits of the frame marker: 0, 1 sequential, 2 progressive
  int componentTable[256];
  std::fill(std::begin(componentTable), std::end(componentTable), -1);
  const size_t n = b.size();
  size_t pos = 2;
  while (true) {
    while (pos < n && b[pos] != 0xFF) ++pos;  // stray bytes, which the decoder skips too
    while (pos < n && b[pos] == 0xFF) ++pos;
    if (pos >= n) return nullptr;
    const uint8_t marker = b[pos++];
    if (marker == 0xD9) return nullptr;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (n - pos < 2) return kMalformed;
    const size_t length = size_t{b[pos]} << 8 | b[pos + 1];
    if (length < 2 || length > n - pos) return kMalformed;
    const uint8_t* seg = &b[pos + 2];
    const size_t size = length - 2;
    pos += length;
    if (marker == 0xC4) {
      for (size_t i = 0; i < size;) {
        if (size - i < 17 || (seg[i] >> 4) > 1 || (seg[i] & 15) > 3) return kMalformed;
        uint32_t code = 0, total = 0;
        for (uint32_t bits = 1; bits <= 16; ++bits) {
          code += seg[i + bits];
          total += seg[i + bits];
          if (code > (1u << bits)) return "JPEG Huffman code lengths overflow";
          code <<= 1;
        }
        if (total > 256 || size - i - 17 < total) return kMalformed;
        ((seg[i] >> 4) == 0 ? dc : ac)[seg[i] & 15] = true;
        i += 17 + total;
      }
    } else if (marker == 0xDB) {
      for (size_t i = 0; i < size;) {
        const size_t table = 1 + ((seg[i] >> 4) != 0 ? 128 : 64);
        if ((seg[i] & 15) > 3 || size - i < table) return kMalformed;
        quant[seg[i] & 15] = true;
        i += table;
      }
    } else if (marker >= 0xC0 && marker <= 0xC2) {
      if (size < 6 || size < 6 + 3 * size_t{seg[5]}) return kMalformed;
      frame = marker & 3;
      for (size_t k = 0; k < seg[5]; ++k) componentTable[seg[6 + 3 * k]] = seg[8 + 3 * k] & 15;
    } else if (marker == 0xDA) {
      if (frame < 0 || size < 1 || size < 4 + 2 * size_t{seg[0]}) return kMalformed;
      const size_t count = seg[0];
      const bool progressive = frame == 2;
      const int start = seg[1 + 2 * count], high = seg[3 + 2 * count] >> 4;
      for (size_t k = 0; k < count; ++k) {
        const int table = componentTable[seg[1 + 2 * k]];
        const int dcTable = seg[2 + 2 * k] >> 4, acTable = seg[2 + 2 * k] & 15;
        if (table < 0 || table > 3 || dcTable > 3 || acTable > 3) return kMalformed;
        if (!quant[table]) return "JPEG scan before its quantisation table";
        const bool needDc = start == 0 && (!progressive || high == 0);
        const bool needAc = !progressive || start > 0;
        if ((needDc && !dc[dcTable]) || (needAc && !ac[acTable]))
          return "JPEG scan uses an undefined Huffman table";
      }
      // Entropy-coded data up to the next marker (not a stuffed zero or a restart marker).
      while (pos + 1 < n && !(b[pos] == 0xFF && b[pos + 1] != 0 && (b[pos + 1] & 0xF8) != 0xD0))
        ++pos;
    }
  }
}

// Reads a binary PGM/PPM header: the magic, then width, height and maximum value, each after
// whitespace and # comments, and the one byte that ends the maximum value; `pixelsAt` is where
// the pixels begin. False when a number is missing or above 65535: the decoder's own reading
// overflows on long numbers.
bool pnmHeader(const std::vector<uint8_t>& b, size_t& pixelsAt) {
  size_t i = 2;
  for (int field = 0; field < 3; ++field) {
    while (i < b.size() && (std::isspace(b[i]) != 0 || b[i] == '#')) {
      if (b[i] != '#') {
        ++i;
        continue;
      }
      while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
    }
    const size_t first = i;
    for (uint32_t value = 0; i < b.size() && std::isdigit(b[i]) != 0; ++i) {
      value = value * 10 + static_cast<uint32_t>(b[i] - '0');
      if (value > 65535) return false;
    }
    if (i == first) return false;
  }
  pixelsAt = std::min(i + 1, b.size());
  return true;
}

// Null when the file can hold the picture its header claims, else the reason.
const char* dataProblem(const std::vector<uint8_t>& bytes, const PngParts& png, uint64_t pixels,
                        uint64_t decoded) {
  if (bytes[0] == 0x89) return pngDataProblem(png);
  if (bytes[0] == 0xFF)
    return pixels > bytes.size() * kMaxJpegPixelsPerByte ? "JPEG data too short for its image size"
                                                         : nullptr;
  size_t pixelsAt = bytes.size();
  pnmHeader(bytes, pixelsAt);
  return decoded > bytes.size() - pixelsAt ? "PGM data too short for its image size" : nullptr;
}

}  // namespace

ImageLoad loadGreyImage(const std::string& path, GreyImage& image, std::string& error,
                        std::vector<std::string>& notes) {
  std::vector<uint8_t> bytes;
  if (!readFileLimited(path, kMaxImageFileBytes, bytes, error)) return ImageLoad::kUnreadable;
  if (decodeGreyImage(bytes, image, error, notes)) return ImageLoad::kOk;
  error = path + ": " + error;
  return ImageLoad::kRefused;
}

bool decodeGreyImage(const std::vector<uint8_t>& bytes, GreyImage& image, std::string& error,
                     std::vector<std::string>& notes) {
  if (bytes.empty()) {
    error = "empty file";
    return false;
  }
  if (hasBmpSignature(bytes)) {
    std::vector<uint8_t> pixels(1024 * 768);
    int width = 0, height = 0;
    const int status = KVE_LoadImageFromBMPBuffer(bytes.data(), static_cast<int>(bytes.size()),
                                                  pixels.data(), &width, &height);
    if (status != KVE_OK) {
      error = "not a BMP the library accepts (" + statusText(status) +
              "; it takes uncompressed 1/4/8/24/32-bit BMPs up to 1024 x 768)";
      return false;
    }
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    image.width = width;
    image.height = height;
    image.dpi = bmpDpi(bytes);
    image.pixels = std::move(pixels);
    return true;
  }
  if (!hasDecodableSignature(bytes)) {
    error = "not an image (BMP, PNG, JPEG or PGM expected)";
    return false;
  }
  // Structure first: the decoder's reading of the header alone trips over some malformed files.
  PngParts png;
  size_t pixelsAt = 0;
  const char* problem = bytes[0] == 0x89   ? pngParts(bytes, png)
                        : bytes[0] == 0xFF ? jpegTablesProblem(bytes)
                        : !pnmHeader(bytes, pixelsAt)
                            ? "PGM header malformed or its numbers above 65535"
                            : nullptr;
  if (problem != nullptr) {
    error = problem;
    return false;
  }
  int width = 0, height = 0, channels = 0;
  const auto* data = bytes.data();
  const int size = static_cast<int>(bytes.size());
  const bool sixteen = stbi_is_16_bit_from_memory(data, size) != 0;
  if (stbi_info_from_memory(data, size, &width, &height, &channels) == 0) {
    error = std::string("not an image the decoder takes (") + stbi_failure_reason() + ")";
    return false;
  }
  // The decoder holds the image in its own channels and depth before making it grey.
  const uint64_t decoded = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) *
                           uint64_t(channels > 0 ? channels : 1) * (sixteen ? 2u : 1u);
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
      decoded > kMaxDecodedBytes) {
    error = "image size " + std::to_string(width) + " x " + std::to_string(height) +
            " out of range (each side at most " + std::to_string(kMaxImageSide) + ", at most " +
            std::to_string(kMaxDecodedBytes >> 20) + " MiB decoded)";
    return false;
  }
  problem = dataProblem(bytes, png, uint64_t(width) * uint64_t(height), decoded);
  if (problem != nullptr) {
    error = problem;
    return false;
  }
  // The decoder turns a 16-bit PPM into grey as if it were 8-bit and then reads past its
  // buffer; such an image is decoded in its own channels and made grey here, by the decoder's
  // own weights.
  const bool ownGrey = bytes[0] == 'P' && sixteen && channels == 3;
  stbi_uc* pixels = stbi_load_from_memory(data, size, &width, &height, &channels, ownGrey ? 0 : 1);
  if (pixels == nullptr) {
    error = std::string("cannot decode image (") + stbi_failure_reason() + ")";
    return false;
  }
  if (channels > 2) notes.push_back("colour image converted to 8-bit grey");
  if (sixteen) notes.push_back("16-bit image reduced to 8 bits");
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  image.width = width;
  image.height = height;
  if (ownGrey) {
    image.pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const stbi_uc* p = pixels + i * 3;
      image.pixels[i] = static_cast<uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
    }
  } else {
    image.pixels.assign(pixels, pixels + count);
  }
  stbi_image_free(pixels);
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
