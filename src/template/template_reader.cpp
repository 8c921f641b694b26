/*
 * Turns the bytes of a native template or an ISO record into a header struct and a MinutiaSet.
 * Both readers reset their outputs, settle the announced length against the bytes given, then fill
 * the header and unpack the minutiae. The set's count is assigned last, so a refused read leaves
 * it at 0 even when the header and some slots are already filled. Bytes beyond the announced
 * length are ignored. The native reader also unpacks a block map and can report where a refusal
 * occurred.
 */
#include "template/template_reader.h"

#include <cstddef>

#include "template/iso_template.h"
#include "template/native_template.h"

namespace kve {
namespace {

// Resets the counts and marks each map cell 255; the per-minutia arrays keep old values, which
// count 0 puts out of use.
void clearMinutiae(MinutiaSet& minutiae) {
  minutiae.count = 0;
  minutiae.blockWidth = 0;
  minutiae.blockHeight = 0;
  minutiae.blockMap.fill(255);
}

// Expects a value taken from a byte: a negative one would pass the first test.
bool validCell(int cell) { return cell <= 119 || cell == 127 || cell == 255; }

// High byte first, giving 0..65535: bytes 1 and 44 make 300.
int get16(const uint8_t* p) { return p[0] << 8 | p[1]; }

}  // namespace

const char* templateReadStatusText(TemplateReadStatus status) {
  switch (status) {
    case TemplateReadStatus::kOk:
      return "ok";
    case TemplateReadStatus::kTruncated:
      return "truncated";
    case TemplateReadStatus::kMalformed:
      return "malformed";
  }
  // Reached only by a value outside the enumerators, since the switch has no default.
  return "unknown";
}

TemplateReadStatus readNativeTemplate(const uint8_t* data, int size, NativeTemplateHeader& header,
                                      MinutiaSet& minutiae, TemplateReadFault* fault) {
  header = NativeTemplateHeader{};
  clearMinutiae(minutiae);
  // Stands in when the caller passes no fault, so refusals can write through `at` without a null
  // test. A successful read leaves the fault as it was.
  TemplateReadFault unused;
  TemplateReadFault& at = fault != nullptr ? *fault : unused;
  const auto refuse = [&at](TemplateReadStatus status, int offset, const char* rule) {
    at.offset = offset;
    at.rule = rule;
    return status;
  };
  if (data == nullptr || size < 4)
    return refuse(TemplateReadStatus::kTruncated, size < 0 ? 0 : size, "truncated header");
  // Must come before the marker test, which would refuse a zero first byte.
  if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0)
    return TemplateReadStatus::kOk;  // the empty template of a set without minutiae
  if (data[0] != 0x45 && data[0] != 0x44)
    return refuse(TemplateReadStatus::kMalformed, 0, "header byte not 0x45 or 0x44");
  // The low three bits of the marker are the record size: 0x45 gives 5, 0x44 gives 4.
  const int recordBytes = data[0] & 7;
  const bool full = (data[2] & 128) != 0;
  const int w = data[2] & 127, h = data[3];
  // Keeps each row and column inside the model's fixed-stride map; the raw fields could reach 127
  // and 255.
  if (w > kBlockMapStride || h > kBlockMapStride)
    return refuse(TemplateReadStatus::kMalformed, w > kBlockMapStride ? 2 : 3,
                  "block map larger than 40 blocks");
  const int length = nativeTemplateLength(data);
  if (size < kNativeHeaderBytes || size < length)
    return refuse(TemplateReadStatus::kTruncated, size,
                  "truncated: the header announces more bytes than given");

  header.length = length;
  header.recordBytes = recordBytes;
  header.count = data[1];
  header.fullBlockMap = full;
  header.blockWidth = w;
  header.blockHeight = h;
  header.ridgeDensity = data[4];
  header.profileByte = data[5];
  header.installationTag[0] = data[6];
  header.installationTag[1] = data[7];

  const uint8_t* p = data + kNativeHeaderBytes;
  for (int i = 0; i < header.count; ++i, p += recordBytes) {
    const auto s = static_cast<size_t>(i);
    int x, y, angle, type, quality;
    // Fields straddle bytes: 14, 0x44, 0x41, 23, 0x94 give x = 56 + 1 = 57, y = 64 + 4 = 68, type
    // 1, angle 46 + 1 = 47 and quality 20.
    if (recordBytes == 5) {
      x = p[0] << 2 | p[1] >> 6;
      y = (p[1] & 63) << 4 | p[2] >> 4;
      type = p[2] & 15;
      angle = p[3] << 1 | p[4] >> 7;
      quality = p[4] & 127;
      if (angle > 359)
        return refuse(TemplateReadStatus::kMalformed, static_cast<int>(p - data) + 3,
                      "angle beyond 359 degrees");
    } else {
      x = 2 * p[0];
      y = 2 * p[1];
      angle = p[2];
      type = p[3] >> 7;
      quality = p[3] & 127;
      if (angle > 254)
        return refuse(TemplateReadStatus::kMalformed, static_cast<int>(p - data) + 2,
                      "angle code beyond 254");
    }
    // Only 5-byte records can fail here, as their type has four bits; the other layout has one.
    if (type > 1)
      return refuse(TemplateReadStatus::kMalformed, static_cast<int>(p - data) + 2,
                    "minutia type beyond 1");
    minutiae.x[s] = static_cast<int16_t>(x);
    minutiae.y[s] = static_cast<int16_t>(y);
    minutiae.angle[s] = static_cast<int16_t>(angle);
    minutiae.type[s] = static_cast<uint8_t>(type);
    minutiae.quality[s] = static_cast<uint8_t>(quality);
  }
  // `p` now stands just past the last minutia. With w = 0 the loop never runs, so the division by
  // w is not reached.
  for (int cell = 0; cell < w * h; ++cell) {
    int value;
    if (full) {
      value = p[cell];
      if (!validCell(value))
        return refuse(TemplateReadStatus::kMalformed, static_cast<int>(p - data) + cell,
                      "block-map cell not 0..119, 127 or 255");
    } else {
      // Two cells share a byte, the even one in the high nibble.
      value = cell % 2 == 0 ? p[cell / 2] >> 4 : p[cell / 2] & 15;
    }
    // Rows are stored w cells apart but kept kBlockMapStride apart: with w = 3 and a stride of 40,
    // cell 4 is row 1, column 1, index 41.
    minutiae.blockMap[static_cast<size_t>(cell / w * kBlockMapStride + cell % w)] =
        static_cast<uint8_t>(value);
  }
  // An odd number of cells leaves half a byte over: 3 x 3 cells take five bytes, and the low
  // nibble of p[4] must be 0.
  if (!full && (w * h) % 2 == 1 && (p[w * h / 2] & 15) != 0)
    return refuse(TemplateReadStatus::kMalformed, static_cast<int>(p - data) + w * h / 2,
                  "spare nibble of the packed block map not 0");
  minutiae.count = header.count;
  minutiae.blockWidth = static_cast<uint8_t>(w);
  minutiae.blockHeight = static_cast<uint8_t>(h);
  return TemplateReadStatus::kOk;
}

TemplateReadStatus readIsoTemplate(const uint8_t* data, int size, IsoTemplateHeader& header,
                                   MinutiaSet& minutiae) {
  header = IsoTemplateHeader{};
  clearMinutiae(minutiae);
  if (data == nullptr || size < kIsoFixedBytes) return TemplateReadStatus::kTruncated;
  if (data[0] != 'F' || data[1] != 'M' || data[2] != 'R' || data[3] != 0 || data[4] != 0 ||
      data[5] != 0 || data[6] != 1 || data[7] != 0)
    return TemplateReadStatus::kMalformed;
  // The 64-bit first term keeps a top byte of 128 or more from turning the length negative.
  const int64_t recordLength = int64_t{data[8]} << 24 | data[9] << 16 | data[10] << 8 | data[11];
  const int n = data[27];
  // Tested before the size, so a wrong length is malformed even when the data is also short.
  if (recordLength != kIsoFixedBytes + kIsoMinutiaBytes * n) return TemplateReadStatus::kMalformed;
  if (size < recordLength) return TemplateReadStatus::kTruncated;

  header.length = static_cast<int>(recordLength);
  header.imageWidth = get16(data + 14);
  header.imageHeight = get16(data + 16);
  header.xResolution = get16(data + 18);
  header.yResolution = get16(data + 20);
  header.fingerViews = data[22];
  header.ridgeDensity = data[23];
  header.fingerPosition = data[24];
  header.viewImpression = data[25];
  header.fingerQuality = data[26];
  header.count = n;

  const uint8_t* p = data + 28;
  for (int i = 0; i < n; ++i, p += kIsoMinutiaBytes) {
    const auto s = static_cast<size_t>(i);
    const int typeBits = p[0] >> 6;
    if (typeBits != 1 && typeBits != 2) return TemplateReadStatus::kMalformed;
    // With these two bits clear, y is at most 16383 and fits int16_t.
    if ((p[2] >> 6) != 0) return TemplateReadStatus::kMalformed;
    // The top two bits carry the type: 0x812C has type bits 2, stored as type 1, and x = 300.
    minutiae.x[s] = static_cast<int16_t>(get16(p) & 0x3FFF);
    minutiae.y[s] = static_cast<int16_t>(get16(p + 2));
    minutiae.type[s] = static_cast<uint8_t>(typeBits == 1 ? 0 : 1);
    minutiae.angle[s] = p[4];
    minutiae.quality[s] = p[5];
  }
  if (get16(p) != 0) return TemplateReadStatus::kMalformed;  // no extended data is written
  minutiae.count = n;
  return TemplateReadStatus::kOk;
}

}  // namespace kve
