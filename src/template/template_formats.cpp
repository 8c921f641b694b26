#include "template/template_formats.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "template/native_template.h"
#include "template/rijndael.h"
#include "template/template_reader.h"

#ifndef KVE_INSTALLATION_TAG
#define KVE_INSTALLATION_TAG "KV"
#endif

namespace kve {
namespace {

using Diagnostic = KVE_TemplateDiagnostic;
using Record = KVE_TemplateRecord;
using View = KVE_TemplateView;

constexpr int kNativeResolution = 197;   // pixels per centimetre at 500 dpi
constexpr int kCompactResolution = 100;  // 0.1 mm units per centimetre
constexpr int kNormalResolution = 1000;  // 0.01 mm units per centimetre
constexpr int kCoordinateMax = 0x3FFF;   // 14-bit fields of the ISO family

int get16(const uint8_t* p) { return p[0] << 8 | p[1]; }
int64_t get32(const uint8_t* p) {
  return int64_t{p[0]} << 24 | int64_t{p[1]} << 16 | int64_t{p[2]} << 8 | p[3];
}

void setText(char* text, const char* format, va_list args) {
  std::vsnprintf(text, KVE_TEMPLATE_TEXT_BYTES, format, args);
}

void note(Diagnostic& d, const char* format, ...) {
  va_list args;
  va_start(args, format);
  setText(d.detection, format, args);
  va_end(args);
}

// Records the fault and returns `status`.
int fault(Diagnostic& d, int status, int offset, const char* format, ...) {
  d.offset = offset;
  va_list args;
  va_start(args, format);
  setText(d.message, format, args);
  va_end(args);
  return status;
}

int malformed(Diagnostic& d, int offset, const char* rule) {
  return fault(d, KVE_ERR_TEMPLATE_MALFORMED, offset, "%s", rule);
}

int truncated(Diagnostic& d, int size, const char* what) {
  return fault(d, KVE_ERR_TEMPLATE_MALFORMED, size, "truncated: %s ends past the data (%d bytes)",
               what, size);
}

void clearView(View& v) {
  std::memset(&v, 0, sizeof v);
  std::memset(v.captureDateTime, 0xFF, sizeof v.captureDateTime);
  v.minutiaBytes = 6;
  v.ridgeEndingType = 1;
}

void clearRecord(Record& r, int format) {
  std::memset(&r, 0, sizeof r);
  r.format = format;
  std::memset(r.blockMap, 255, sizeof r.blockMap);
  for (auto& v : r.views) clearView(v);
}

// ---- Angle units ----

struct AngleUnit {
  int steps;  // per circle
  int turn;   // degrees added to reach the model's convention
};

AngleUnit angleUnit(int format, int nativeRecordBytes) {
  switch (format) {
    case KVE_TEMPLATE_FORMAT_NATIVE:
      return {nativeRecordBytes == 4 ? 255 : 360, 180};
    case KVE_TEMPLATE_FORMAT_ANSI378:
      return {180, 0};
    case KVE_TEMPLATE_FORMAT_CARD_COMPACT:
      return {64, 0};
    case KVE_TEMPLATE_FORMAT_XYT:
      return {360, 0};
    default:
      return {256, 0};
  }
}

// round(a / b) for a >= 0, b > 0, halves up.
int64_t roundDiv(int64_t a, int64_t b) { return (2 * a + b) / (2 * b); }

// An angle of unit `from` in unit `to`, rounded to the nearest step (halves up).
int convertAngle(int angle, AngleUnit from, AngleUnit to) {
  const int64_t circle = int64_t{360} * from.steps * to.steps;
  int64_t numerator =
      int64_t{angle} * 360 * to.steps + int64_t{from.turn - to.turn} * from.steps * to.steps;
  numerator = (numerator % circle + circle) % circle;
  return static_cast<int>(roundDiv(numerator, int64_t{360} * from.steps) % to.steps);
}

int centidegrees(int angle, AngleUnit unit) {
  return convertAngle(angle, unit, AngleUnit{36000, 0});
}

void fillCentidegrees(Record& r) {
  const AngleUnit unit = angleUnit(r.format, r.nativeRecordBytes);
  for (int v = 0; v < r.viewCount; ++v)
    for (int i = 0; i < r.views[v].minutiaCount; ++i)
      r.views[v].minutiae[i].angleCentidegrees = centidegrees(r.views[v].minutiae[i].angle, unit);
}

// ---- Extended data ----

// Checks the blocks of one view's extended data (type, length >= 4, tiling exactly) and keeps
// them in the record's pool.
int readExtended(const uint8_t* data, int offset, int length, Record& r, View& v, Diagnostic& d) {
  for (int p = 0; p < length;) {
    if (length - p < 4) return malformed(d, offset + p, "extended data block header cut short");
    const int blockLength = get16(data + offset + p + 2);
    if (blockLength < 4) return malformed(d, offset + p + 2, "extended data block length below 4");
    if (blockLength > length - p)
      return malformed(d, offset + p + 2, "extended data block runs past the extended data");
    p += blockLength;
  }
  if (r.extendedDataSize + length > KVE_TEMPLATE_MAX_EXTENDED)
    return fault(d, KVE_ERR_TEMPLATE_CANNOT_HOLD, offset, "more than %d bytes of extended data",
                 KVE_TEMPLATE_MAX_EXTENDED);
  v.extendedOffset = r.extendedDataSize;
  v.extendedLength = length;
  if (length > 0) std::memcpy(r.extendedData + r.extendedDataSize, data + offset, size_t(length));
  r.extendedDataSize += length;
  return KVE_OK;
}

// ---- Minutia records of the ISO family (6 bytes; 5 without quality) ----

int readIsoMinutia(const uint8_t* p, int offset, int format, bool withQuality, const View& v,
                   KVE_TemplateMinutia& m, Diagnostic& d) {
  const int typeBits = p[0] >> 6;
  if (typeBits == 3) return malformed(d, offset, "minutia type bits 11");
  if ((p[2] >> 6) != 0) return malformed(d, offset + 2, "reserved bits above y set");
  m.type = typeBits;
  m.x = get16(p) & kCoordinateMax;
  m.y = get16(p + 2) & kCoordinateMax;
  m.angle = p[4];
  m.quality = withQuality ? p[5] : 254;
  if (v.imageWidth > 0 && m.x >= v.imageWidth)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, offset, "x %d beyond the image width %d", m.x,
                 v.imageWidth);
  if (v.imageHeight > 0 && m.y >= v.imageHeight)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, offset + 2, "y %d beyond the image height %d", m.y,
                 v.imageHeight);
  if (format == KVE_TEMPLATE_FORMAT_ANSI378 && m.angle > 179)
    return malformed(d, offset + 4, "angle beyond 179 (units of 2 degrees)");
  const bool quality2011 = format == KVE_TEMPLATE_FORMAT_ISO2011 && m.quality >= 254;
  if (withQuality && format != KVE_TEMPLATE_FORMAT_ISO && m.quality > 100 && !quality2011)
    return malformed(d, offset + 5, "minutia quality beyond 100");
  return KVE_OK;
}

// The record length field at byte `at` against the bytes given.
int checkLength(Diagnostic& d, int64_t length, int size, int at) {
  if (length == size) return KVE_OK;
  const bool shorter = length > size;
  return fault(d, KVE_ERR_TEMPLATE_MALFORMED, shorter ? size : at,
               "%s: the record length at byte %d says %lld bytes, %d given",
               shorter ? "truncated" : "length mismatch", at, static_cast<long long>(length), size);
}

// ---- ISO/IEC 19794-2:2005, ANSI 378-2004 and the library's layout ----

int readFmr(const uint8_t* data, int size, int format, Record& r, Diagnostic& d) {
  clearRecord(r, format);
  if (size < 8) return truncated(d, size, "the format identifier and version");
  const bool ansi = format == KVE_TEMPLATE_FORMAT_ANSI378;
  int64_t length = 0;
  int base = 12;  // offset of the capture equipment field
  if (ansi) {
    if (size < 10) return truncated(d, size, "the record length");
    length = get16(data + 8);
    base = 14;
    if (length == 0) {
      if (size < 14) return truncated(d, size, "the 4-byte record length");
      length = get32(data + 10);
      base = 18;
    }
  } else {
    if (size < 12) return truncated(d, size, "the record length");
    length = get32(data + 8);
  }
  const int headerBytes = base + 12;
  if (const int status = checkLength(d, length, size, base == 18 ? 10 : 8)) return status;
  if (size < headerBytes) return truncated(d, size, "the record header");
  if (ansi) {
    r.productOwner = get16(data + base - 4);
    r.productType = get16(data + base - 2);
  }
  r.captureEquipment = get16(data + base);
  View shared;
  clearView(shared);
  shared.imageWidth = get16(data + base + 2);
  shared.imageHeight = get16(data + base + 4);
  shared.xResolution = get16(data + base + 6);
  shared.yResolution = get16(data + base + 8);
  if (shared.xResolution == 0 || shared.yResolution == 0)
    return malformed(d, base + 6, "resolution 0");
  const int viewsByte = data[base + 10];
  const int reserved = data[base + 11];
  int views = viewsByte;
  if (format == KVE_TEMPLATE_FORMAT_ISO) {
    if (viewsByte != 0) return malformed(d, base + 10, "finger view count not 0 in the layout");
    r.ridgeDensity = reserved;
    views = 1;
  } else if (reserved != 0) {
    return malformed(d, base + 11, "reserved byte not 0");
  }
  if (views > KVE_TEMPLATE_MAX_VIEWS)
    return fault(d, KVE_ERR_TEMPLATE_CANNOT_HOLD, base + 10, "%d finger views, more than %d", views,
                 KVE_TEMPLATE_MAX_VIEWS);
  int p = headerBytes;
  for (int i = 0; i < views; ++i) {
    View& v = r.views[i];
    v = shared;
    if (size - p < 4) return truncated(d, size, "a finger view header");
    v.fingerPosition = data[p];
    v.viewNumber = data[p + 1] >> 4;
    v.impressionType = data[p + 1] & 15;
    v.fingerQuality = data[p + 2];
    v.minutiaCount = data[p + 3];
    if (v.fingerPosition > 10) return malformed(d, p, "finger position beyond 10");
    if (v.fingerQuality > 100) return malformed(d, p + 2, "finger quality beyond 100");
    if (size - p - 4 < 6 * v.minutiaCount)
      return fault(d, KVE_ERR_TEMPLATE_MALFORMED, p + 3,
                   "minutiae count %d beyond the data: %d bytes needed, %d left", v.minutiaCount,
                   6 * v.minutiaCount, size - p - 4);
    p += 4;
    for (int m = 0; m < v.minutiaCount; ++m, p += 6) {
      const int status = readIsoMinutia(data + p, p, format, true, v, v.minutiae[m], d);
      if (status != KVE_OK) return status;
    }
    if (size - p < 2) return truncated(d, size, "the extended data length");
    const int extended = get16(data + p);
    if (format == KVE_TEMPLATE_FORMAT_ISO && extended != 0)
      return malformed(d, p, "extended data in the layout");
    if (size - p - 2 < extended)
      return fault(d, KVE_ERR_TEMPLATE_MALFORMED, p,
                   "extended data length %d beyond the data (%d bytes left)", extended,
                   size - p - 2);
    const int status = readExtended(data, p + 2, extended, r, v, d);
    if (status != KVE_OK) return status;
    p += 2 + extended;
    r.viewCount = i + 1;
  }
  if (p != size)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, p,
                 "length mismatch: the finger views end at byte %d of %d", p, size);
  return KVE_OK;
}

// ---- ISO/IEC 19794-2:2011 ----

int readIso2011(const uint8_t* data, int size, Record& r, Diagnostic& d) {
  clearRecord(r, KVE_TEMPLATE_FORMAT_ISO2011);
  if (size < 15) return truncated(d, size, "the general header");
  if (const int status = checkLength(d, get32(data + 8), size, 8)) return status;
  const int representations = get16(data + 12);
  r.certificationFlag = data[14];
  if (r.certificationFlag > 1) return malformed(d, 14, "certification flag not 0 or 1");
  if (representations > KVE_TEMPLATE_MAX_VIEWS)
    return fault(d, KVE_ERR_TEMPLATE_CANNOT_HOLD, 12, "%d representations, more than %d",
                 representations, KVE_TEMPLATE_MAX_VIEWS);
  int p = 15;
  for (int i = 0; i < representations; ++i) {
    View& v = r.views[i];
    const int start = p;
    if (size - p < 4) return truncated(d, size, "a representation length");
    const int64_t repLength = get32(data + p);
    if (repLength > size - p)
      return fault(d, KVE_ERR_TEMPLATE_MALFORMED, p,
                   "representation length %lld beyond the data (%d bytes left)",
                   static_cast<long long>(repLength), size - p);
    const int end = start + static_cast<int>(repLength);
    p += 4;
    if (end - p < 15) return malformed(d, start, "representation too short for its header");
    std::memcpy(v.captureDateTime, data + p, 9);
    v.deviceTechnology = data[p + 9];
    v.deviceVendor = get16(data + p + 10);
    v.deviceType = get16(data + p + 12);
    v.qualityBlockCount = data[p + 14];
    p += 15;
    if (v.qualityBlockCount > KVE_TEMPLATE_MAX_QUALITY_BLOCKS)
      return fault(d, KVE_ERR_TEMPLATE_CANNOT_HOLD, p - 1, "%d quality blocks, more than %d",
                   v.qualityBlockCount, KVE_TEMPLATE_MAX_QUALITY_BLOCKS);
    if (end - p < 5 * v.qualityBlockCount)
      return malformed(d, p - 1, "quality blocks beyond the representation");
    for (int q = 0; q < v.qualityBlockCount; ++q, p += 5) {
      v.qualityBlocks[q][0] = data[p];
      v.qualityBlocks[q][1] = get16(data + p + 1);
      v.qualityBlocks[q][2] = get16(data + p + 3);
      if (v.qualityBlocks[q][0] > 100 && v.qualityBlocks[q][0] != 255)
        return malformed(d, p, "quality score beyond 100");
    }
    v.fingerQuality =
        v.qualityBlockCount > 0 && v.qualityBlocks[0][0] <= 100 ? v.qualityBlocks[0][0] : 0;
    if (r.certificationFlag != 0) {
      if (end - p < 1)
        return malformed(d, p, "certification block count beyond the representation");
      v.certificationBlockCount = data[p++];
      if (v.certificationBlockCount > KVE_TEMPLATE_MAX_QUALITY_BLOCKS)
        return fault(d, KVE_ERR_TEMPLATE_CANNOT_HOLD, p - 1,
                     "%d certification blocks, more than %d", v.certificationBlockCount,
                     KVE_TEMPLATE_MAX_QUALITY_BLOCKS);
      if (end - p < 3 * v.certificationBlockCount)
        return malformed(d, p - 1, "certification blocks beyond the representation");
      for (int c = 0; c < v.certificationBlockCount; ++c, p += 3) {
        v.certificationBlocks[c][0] = get16(data + p);
        v.certificationBlocks[c][1] = data[p + 2];
      }
    }
    if (end - p < 14) return malformed(d, p, "representation too short for the finger fields");
    v.fingerPosition = data[p];
    v.viewNumber = data[p + 1];
    v.xResolution = get16(data + p + 2);
    v.yResolution = get16(data + p + 4);
    v.impressionType = data[p + 6];
    v.imageWidth = get16(data + p + 7);
    v.imageHeight = get16(data + p + 9);
    v.minutiaBytes = data[p + 11] >> 4;
    v.ridgeEndingType = data[p + 11] & 15;
    v.minutiaCount = data[p + 12];
    if (v.fingerPosition > 10) return malformed(d, p, "finger position beyond 10");
    if (v.viewNumber > 15) return malformed(d, p + 1, "representation number beyond 15");
    if (v.xResolution == 0 || v.yResolution == 0) return malformed(d, p + 2, "resolution 0");
    if (v.impressionType > 15) return malformed(d, p + 6, "impression type beyond 15");
    if (v.minutiaBytes != 5 && v.minutiaBytes != 6)
      return malformed(d, p + 11, "minutia field length not 5 or 6");
    if (v.ridgeEndingType > 1) return malformed(d, p + 11, "ridge ending type not 0 or 1");
    p += 13;
    if (end - p < v.minutiaBytes * v.minutiaCount + 2)
      return fault(d, KVE_ERR_TEMPLATE_MALFORMED, p - 1,
                   "minutiae count %d beyond the representation", v.minutiaCount);
    for (int m = 0; m < v.minutiaCount; ++m, p += v.minutiaBytes) {
      const int status = readIsoMinutia(data + p, p, KVE_TEMPLATE_FORMAT_ISO2011,
                                        v.minutiaBytes == 6, v, v.minutiae[m], d);
      if (status != KVE_OK) return status;
    }
    const int extended = get16(data + p);
    if (end - p - 2 != extended)
      return fault(d, KVE_ERR_TEMPLATE_MALFORMED, p,
                   "extended data length %d does not end the representation (%d bytes left)",
                   extended, end - p - 2);
    const int status = readExtended(data, p + 2, extended, r, v, d);
    if (status != KVE_OK) return status;
    p = end;
    r.viewCount = i + 1;
  }
  if (p != size)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, p,
                 "length mismatch: the representations end at byte %d of %d", p, size);
  return KVE_OK;
}

// ---- Card formats ----

int readCard(const uint8_t* data, int size, int format, const KVE_TemplateReadOptions& o, Record& r,
             Diagnostic& d) {
  clearRecord(r, format);
  const bool compact = format == KVE_TEMPLATE_FORMAT_CARD_COMPACT;
  const int bytes = compact ? 3 : 5;
  if (size % bytes != 0)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, size - size % bytes,
                 "length mismatch: %d bytes is not a whole number of %d-byte minutiae", size,
                 bytes);
  if (size / bytes > KVE_TEMPLATE_MAX_MINUTIAE)
    return fault(d, KVE_ERR_TEMPLATE_CANNOT_HOLD, 0, "%d minutiae, more than %d", size / bytes,
                 KVE_TEMPLATE_MAX_MINUTIAE);
  View& v = r.views[0];
  r.viewCount = 1;
  v.xResolution = v.yResolution = compact ? kCompactResolution : kNormalResolution;
  const int resolution = o.resolution > 0 ? o.resolution : kNativeResolution;
  v.imageWidth = static_cast<int>(roundDiv(int64_t{o.imageWidth} * v.xResolution, resolution));
  v.imageHeight = static_cast<int>(roundDiv(int64_t{o.imageHeight} * v.yResolution, resolution));
  v.minutiaCount = size / bytes;
  for (int m = 0; m < v.minutiaCount; ++m) {
    const uint8_t* p = data + m * bytes;
    KVE_TemplateMinutia& t = v.minutiae[m];
    if (compact) {
      t.x = p[0];
      t.y = p[1];
      t.type = p[2] >> 6;
      t.angle = p[2] & 63;
      if (t.type == 3) return malformed(d, m * bytes + 2, "minutia type bits 11");
    } else {
      const int status = readIsoMinutia(p, m * bytes, format, false, View{}, t, d);
      if (status != KVE_OK) return status;
    }
    t.quality = 0;
    if ((v.imageWidth > 0 && t.x >= v.imageWidth) || (v.imageHeight > 0 && t.y >= v.imageHeight))
      return malformed(d, m * bytes, "coordinates beyond the image");
  }
  return KVE_OK;
}

// ---- NIST xyt text ----

bool isTextByte(uint8_t c) { return c == '\n' || c == '\r' || c == '\t' || (c >= 32 && c < 127); }

int readXyt(const uint8_t* data, int size, const KVE_TemplateReadOptions& o, Record& r,
            Diagnostic& d) {
  clearRecord(r, KVE_TEMPLATE_FORMAT_XYT);
  View& v = r.views[0];
  r.viewCount = 1;
  v.xResolution = v.yResolution = o.resolution > 0 ? o.resolution : kNativeResolution;
  v.imageWidth = o.imageWidth;
  v.imageHeight = o.imageHeight;
  v.yAxisUp = o.imageHeight > 0 ? 0 : 1;
  int p = 0;
  while (p < size) {
    const int lineStart = p;
    int values[5];
    int count = 0;
    while (p < size && data[p] != '\n') {
      const uint8_t c = data[p];
      if (!isTextByte(c)) return malformed(d, p, "byte outside printable ASCII");
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p;
        continue;
      }
      if (c < '0' || c > '9') return malformed(d, p, "not a non-negative whole number");
      if (count == 4) return malformed(d, p, "more than 4 numbers on a line");
      int64_t value = 0;
      while (p < size && data[p] >= '0' && data[p] <= '9') {
        value = value * 10 + (data[p] - '0');
        if (value > 65535) return malformed(d, p, "number beyond 65535");
        ++p;
      }
      values[count++] = static_cast<int>(value);
    }
    if (p < size) ++p;  // the newline
    if (count == 0) continue;
    if (count < 3) return malformed(d, lineStart, "line without x, y and theta");
    if (v.minutiaCount == KVE_TEMPLATE_MAX_MINUTIAE)
      return fault(d, KVE_ERR_TEMPLATE_CANNOT_HOLD, lineStart, "more than %d minutiae",
                   KVE_TEMPLATE_MAX_MINUTIAE);
    KVE_TemplateMinutia& m = v.minutiae[v.minutiaCount];
    m.type = KVE_MINUTIA_OTHER;
    m.x = values[0];
    m.y = values[1];
    m.angle = values[2];
    m.quality = count == 4 ? values[3] : 0;
    if (m.angle > 359) return malformed(d, lineStart, "theta beyond 359 degrees");
    if (m.quality > 100) return malformed(d, lineStart, "quality beyond 100");
    if ((v.imageWidth > 0 && m.x >= v.imageWidth) || (v.imageHeight > 0 && m.y >= v.imageHeight))
      return malformed(d, lineStart, "coordinates beyond the image");
    if (v.imageHeight > 0) m.y = v.imageHeight - 1 - m.y;
    ++v.minutiaCount;
  }
  return KVE_OK;
}

// ---- Native ----

int readNative(const uint8_t* data, int size, const uint8_t* key, Record& r, Diagnostic& d) {
  clearRecord(r, KVE_TEMPLATE_FORMAT_NATIVE);
  std::vector<uint8_t> plain;
  if (key != nullptr) {
    auto context = std::make_unique<RijndaelContext>();
    initRijndaelContext(*context);
    setRijndaelKey(*context, key);
    plain.resize(static_cast<size_t>(cipherPaddedSize(size)));
    decryptBuffer(*context, data, size, plain.data());
    wipeRijndaelContext(*context);
    data = plain.data();
    size = static_cast<int>(plain.size());
  }
  NativeTemplateHeader header;
  auto set = std::make_unique<MinutiaSet>();
  TemplateReadFault where;
  const TemplateReadStatus status = readNativeTemplate(data, size, header, *set, &where);
  if (!plain.empty()) secureWipe(plain.data(), plain.size());
  if (status != TemplateReadStatus::kOk) {
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, where.offset, "%s%s", where.rule,
                 key != nullptr ? " (after deciphering: wrong key?)" : "");
  }
  const int length = header.length;
  for (int i = length; i < size; ++i)
    if (data[i] != 0)
      return fault(d, KVE_ERR_TEMPLATE_MALFORMED, i,
                   "length mismatch: non-zero byte after the %d bytes the header announces",
                   length);
  r.viewCount = 1;
  r.ridgeDensity = header.ridgeDensity;
  r.nativeRecordBytes = header.recordBytes;  // 0: the empty template
  r.nativeProfile = header.profileByte;
  r.nativeTag[0] = header.installationTag[0];
  r.nativeTag[1] = header.installationTag[1];
  r.blockWidth = header.blockWidth;
  r.blockHeight = header.blockHeight;
  r.fullBlockMap = header.fullBlockMap ? 1 : 0;
  std::memcpy(r.blockMap, set->blockMap.data(), sizeof r.blockMap);
  View& v = r.views[0];
  v.imageWidth = 16 * header.blockWidth;
  v.imageHeight = 16 * header.blockHeight;
  v.xResolution = v.yResolution = kNativeResolution;
  v.minutiaCount = header.count;
  for (int i = 0; i < header.count; ++i) {
    KVE_TemplateMinutia& m = v.minutiae[i];
    m.type = set->type[size_t(i)] == 0 ? KVE_MINUTIA_ENDING : KVE_MINUTIA_BIFURCATION;
    m.x = set->x[size_t(i)];
    m.y = set->y[size_t(i)];
    m.angle = set->angle[size_t(i)];
    m.quality = set->quality[size_t(i)];
    // The block map is the template's frame: every minutia lies on it.
    if ((v.imageWidth > 0 && m.x >= v.imageWidth) || (v.imageHeight > 0 && m.y >= v.imageHeight))
      return fault(d, KVE_ERR_TEMPLATE_MALFORMED, kNativeHeaderBytes + i * r.nativeRecordBytes,
                   "minutia %d at (%d, %d) beyond the %d x %d pixels of the block map", i, m.x, m.y,
                   v.imageWidth, v.imageHeight);
  }
  return KVE_OK;
}

// ---- Detection ----

bool isFmr(const uint8_t* data, int size) {
  return size >= 4 && std::memcmp(data, "FMR\0", 4) == 0;
}

int detectFmrVersion(const uint8_t* data, int size, Diagnostic& d) {
  if (size < 8) {
    note(d, "\"FMR\" identifier, but no version field");
    return KVE_TEMPLATE_FORMAT_UNKNOWN;
  }
  const uint8_t* version = data + 4;
  if (std::memcmp(version, "\0\0\1\0", 4) == 0) {
    note(d, "\"FMR\" with version bytes 00 00 01 00: the library's ISO layout");
    return KVE_TEMPLATE_FORMAT_ISO;
  }
  if (std::memcmp(version, "030\0", 4) == 0) {
    note(d, "\"FMR\" with version \"030\": ISO/IEC 19794-2:2011");
    return KVE_TEMPLATE_FORMAT_ISO2011;
  }
  if (std::memcmp(version, " 20\0", 4) != 0) {
    note(d, "\"FMR\" with an unknown version field %02X %02X %02X %02X", version[0], version[1],
         version[2], version[3]);
    return KVE_TEMPLATE_FORMAT_UNKNOWN;
  }
  // ISO 2005 and ANSI 378 share the first eight bytes: the length field tells them apart.
  auto scratch = std::make_unique<Record>();
  Diagnostic ignored{};
  const bool iso = readFmr(data, size, KVE_TEMPLATE_FORMAT_ISO2005, *scratch, ignored) == KVE_OK;
  const bool ansi = readFmr(data, size, KVE_TEMPLATE_FORMAT_ANSI378, *scratch, ignored) == KVE_OK;
  const int64_t isoLength = size >= 12 ? get32(data + 8) : -1;
  const int shortLength = size >= 10 ? get16(data + 8) : -1;
  const int64_t longLength = shortLength == 0 && size >= 14 ? get32(data + 10) : -1;
  const int64_t ansiLength = shortLength == 0 ? longLength : shortLength;
  int format;
  const char* why;
  if (iso != ansi) {
    format = iso ? KVE_TEMPLATE_FORMAT_ISO2005 : KVE_TEMPLATE_FORMAT_ANSI378;
    why = "its finger views end exactly at the record's end only in that layout";
  } else if (iso) {
    format = KVE_TEMPLATE_FORMAT_ISO2005;
    why = "both layouts read; the 4-byte length is taken";
  } else if (isoLength == size) {
    format = KVE_TEMPLATE_FORMAT_ISO2005;
    why = "only the 4-byte length at byte 8 matches the size (the record does not read)";
  } else if (ansiLength == size) {
    format = KVE_TEMPLATE_FORMAT_ANSI378;
    why = "only the ANSI length field matches the size (the record does not read)";
  } else {
    format = shortLength == 0 ? KVE_TEMPLATE_FORMAT_ISO2005 : KVE_TEMPLATE_FORMAT_ANSI378;
    why = "no length field matches the size; bytes 8..9 decide";
  }
  note(d,
       "\"FMR\" version \" 20\", %d bytes: as ISO 2005 the length at byte 8 reads %lld, as ANSI "
       "378 %lld; %s: %s",
       size, static_cast<long long>(isoLength), static_cast<long long>(ansiLength), why,
       format == KVE_TEMPLATE_FORMAT_ISO2005 ? "ISO/IEC 19794-2:2005" : "ANSI INCITS 378-2004");
  return format;
}

bool looksLikeXyt(const uint8_t* data, int size) {
  bool digit = false;
  for (int i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n' || (c >= '0' && c <= '9'))) return false;
    digit = digit || (c >= '0' && c <= '9');
  }
  return digit;  // an empty file is no record (name the format to read an empty xyt)
}

// The caller's image size for a view whose record has none (a native template without a block
// map; xyt and cards take it while reading). Every minutia must lie inside it.
int applyImageSize(const KVE_TemplateReadOptions& o, Record& r, Diagnostic& d) {
  if (o.imageWidth <= 0 || o.imageHeight <= 0 || r.format == KVE_TEMPLATE_FORMAT_XYT ||
      r.format == KVE_TEMPLATE_FORMAT_CARD_COMPACT || r.format == KVE_TEMPLATE_FORMAT_CARD_NORMAL)
    return KVE_OK;
  for (int v = 0; v < r.viewCount; ++v) {
    View& view = r.views[v];
    if (view.imageWidth != 0 || view.imageHeight != 0) continue;
    view.imageWidth = o.imageWidth;
    view.imageHeight = o.imageHeight;
    for (int i = 0; i < view.minutiaCount; ++i)
      if (view.minutiae[i].x >= o.imageWidth || view.minutiae[i].y >= o.imageHeight)
        return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1,
                     "minutia %d at (%d, %d) beyond the given image of %d x %d", i,
                     view.minutiae[i].x, view.minutiae[i].y, o.imageWidth, o.imageHeight);
  }
  return KVE_OK;
}

}  // namespace

const char* templateFormatName(int format) {
  static const char* const kNames[] = {nullptr,        "native",      "iso",
                                       "iso2005",      "ansi378",     "iso2011",
                                       "card-compact", "card-normal", "xyt"};
  return format >= 1 && format <= 8 ? kNames[format] : nullptr;
}

int templateFormatFromName(const char* name) {
  for (int f = 1; f <= 8; ++f)
    if (std::strcmp(name, templateFormatName(f)) == 0) return f;
  return KVE_TEMPLATE_FORMAT_UNKNOWN;
}

int detectTemplateFormat(const uint8_t* data, int size, Diagnostic& d) {
  if (isFmr(data, size)) return detectFmrVersion(data, size, d);
  if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0) {
    note(d, "first four bytes 0: the empty native template");
    return KVE_TEMPLATE_FORMAT_NATIVE;
  }
  if (size >= 4 && (data[0] == 0x45 || data[0] == 0x44) && (data[2] & 127) <= kBlockMapStride &&
      data[3] <= kBlockMapStride) {
    note(d,
         "header byte 0x%02X, a block map of at most 40 x 40 and %d bytes by the header: "
         "native template",
         data[0], nativeTemplateLength(data));
    return KVE_TEMPLATE_FORMAT_NATIVE;
  }
  if (looksLikeXyt(data, size)) {
    note(d, "only digits and white space: NIST xyt text");
    return KVE_TEMPLATE_FORMAT_XYT;
  }
  note(d,
       "no \"FMR\" identifier, no native header, not xyt text (card formats are never "
       "guessed; name them)");
  return KVE_TEMPLATE_FORMAT_UNKNOWN;
}

int readTemplateRecord(const uint8_t* data, int size, const KVE_TemplateReadOptions& o, Record& r,
                       Diagnostic& d) {
  int format = o.format;
  if (format == KVE_TEMPLATE_FORMAT_UNKNOWN) {
    if (o.key != nullptr) {
      format = KVE_TEMPLATE_FORMAT_NATIVE;
      note(d, "a key is given: enciphered native template");
    } else {
      format = detectTemplateFormat(data, size, d);
    }
    if (format == KVE_TEMPLATE_FORMAT_UNKNOWN)
      return fault(d, KVE_ERR_TEMPLATE_UNKNOWN_FORMAT, 0, "%s", d.detection);
  } else {
    if (templateFormatName(format) == nullptr)
      return fault(d, KVE_ERR_TEMPLATE_UNKNOWN_FORMAT, -1, "unknown format number %d", format);
    note(d, "format named by the caller");
  }
  if (o.key != nullptr && format != KVE_TEMPLATE_FORMAT_NATIVE)
    return fault(d, KVE_ERR_INVALID_PARAMETERS, -1, "a key deciphers native templates only");
  int status;
  switch (format) {
    case KVE_TEMPLATE_FORMAT_NATIVE:
      status = readNative(data, size, o.key, r, d);
      break;
    case KVE_TEMPLATE_FORMAT_ISO2011:
      status = isFmr(data, size) ? KVE_OK : malformed(d, 0, "no \"FMR\" format identifier");
      if (status == KVE_OK && size >= 8 && std::memcmp(data + 4, "030\0", 4) != 0)
        status = malformed(d, 4, "unknown version: not \"030\"");
      if (status == KVE_OK) status = readIso2011(data, size, r, d);
      break;
    case KVE_TEMPLATE_FORMAT_CARD_COMPACT:
    case KVE_TEMPLATE_FORMAT_CARD_NORMAL:
      status = readCard(data, size, format, o, r, d);
      break;
    case KVE_TEMPLATE_FORMAT_XYT:
      status = readXyt(data, size, o, r, d);
      break;
    default: {
      const char* version = format == KVE_TEMPLATE_FORMAT_ISO ? "\0\0\1\0" : " 20\0";
      status = isFmr(data, size) ? KVE_OK : malformed(d, 0, "no \"FMR\" format identifier");
      if (status == KVE_OK && size >= 8 && std::memcmp(data + 4, version, 4) != 0)
        status = malformed(d, 4, "unknown version field for the format");
      if (status == KVE_OK) status = readFmr(data, size, format, r, d);
    }
  }
  if (status != KVE_OK) return status;
  status = applyImageSize(o, r, d);
  if (status != KVE_OK) return status;
  fillCentidegrees(r);
  d.offset = -1;
  d.message[0] = '\0';
  return KVE_OK;
}

// ---- Writing ----

namespace {

class Writer {
 public:
  void byte(int value) { bytes_.push_back(static_cast<uint8_t>(value)); }
  void u16(int value) {
    byte(value >> 8);
    byte(value);
  }
  void u32(int64_t value) {
    u16(static_cast<int>(value >> 16 & 0xFFFF));
    u16(static_cast<int>(value & 0xFFFF));
  }
  void text(const char* s) {
    while (*s != '\0') byte(*s++);
  }
  void put32At(size_t at, int64_t value) {
    for (int i = 0; i < 4; ++i)
      bytes_[at + size_t(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

int cannotHold(Diagnostic& d, const char* format, ...) {
  d.offset = -1;
  va_list args;
  va_start(args, format);
  setText(d.message, format, args);
  va_end(args);
  return KVE_ERR_TEMPLATE_CANNOT_HOLD;
}

// The model's minutiae of one view as the target will store them.
struct Converted {
  int count = 0;
  int x[KVE_TEMPLATE_MAX_MINUTIAE], y[KVE_TEMPLATE_MAX_MINUTIAE];
  int angle[KVE_TEMPLATE_MAX_MINUTIAE], type[KVE_TEMPLATE_MAX_MINUTIAE];
  int quality[KVE_TEMPLATE_MAX_MINUTIAE];
  int imageWidth = 0, imageHeight = 0, xResolution = 0, yResolution = 0;
};

int fixedResolution(int format) {
  switch (format) {
    case KVE_TEMPLATE_FORMAT_NATIVE:
      return kNativeResolution;
    case KVE_TEMPLATE_FORMAT_CARD_COMPACT:
      return kCompactResolution;
    case KVE_TEMPLATE_FORMAT_CARD_NORMAL:
      return kNormalResolution;
    default:
      return 0;
  }
}

int scale(int value, int to, int from) {
  if (to == from) return value;
  return static_cast<int>(roundDiv(int64_t{value} * to, from));
}

int convertView(const Record& r, const View& v, int format, Converted& c, Diagnostic& d) {
  const int fromX = v.xResolution > 0 ? v.xResolution : kNativeResolution;
  const int fromY = v.yResolution > 0 ? v.yResolution : kNativeResolution;
  // Card units become pixels at 500 dpi; other pixels keep their resolution.
  const bool fromCard =
      r.format == KVE_TEMPLATE_FORMAT_CARD_COMPACT || r.format == KVE_TEMPLATE_FORMAT_CARD_NORMAL;
  const int fixed = fixedResolution(format) != 0 ? fixedResolution(format)
                    : fromCard                   ? kNativeResolution
                                                 : 0;
  c.xResolution = fixed != 0 ? fixed : fromX;
  c.yResolution = fixed != 0 ? fixed : fromY;
  c.imageWidth = scale(v.imageWidth, c.xResolution, fromX);
  c.imageHeight = scale(v.imageHeight, c.yResolution, fromY);
  if (v.imageWidth < 0 || v.imageHeight < 0 || c.imageWidth > 65535 || c.imageHeight > 65535 ||
      c.xResolution > 65535 || c.yResolution > 65535)
    return cannotHold(d, "image size or resolution outside 0..65535");
  if (v.minutiaCount < 0 || v.minutiaCount > KVE_TEMPLATE_MAX_MINUTIAE)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1, "minutiae count %d outside 0..%d",
                 v.minutiaCount, KVE_TEMPLATE_MAX_MINUTIAE);
  const bool toXyt = format == KVE_TEMPLATE_FORMAT_XYT;
  if (v.yAxisUp != 0 && !toXyt && v.minutiaCount > 0)
    return fault(d, KVE_ERR_TEMPLATE_NO_FRAME, -1,
                 "y counts up from an unknown bottom edge: the image height is needed");
  if (toXyt && v.yAxisUp == 0 && v.imageHeight <= 0 && v.minutiaCount > 0)
    return fault(d, KVE_ERR_TEMPLATE_NO_FRAME, -1,
                 "xyt counts y up from the bottom edge: the image height is needed");
  const AngleUnit from = angleUnit(r.format, r.nativeRecordBytes);
  const bool native4 = format == KVE_TEMPLATE_FORMAT_NATIVE && r.nativeRecordBytes == 4 &&
                       r.format == KVE_TEMPLATE_FORMAT_NATIVE;
  c.count = v.minutiaCount;
  for (int i = 0; i < v.minutiaCount; ++i) {
    const KVE_TemplateMinutia& m = v.minutiae[i];
    if (m.type < 0 || m.type > 2 || m.x < 0 || m.y < 0 || m.quality < 0 || m.angle < 0 ||
        m.angle >= from.steps)
      return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1, "minutia %d holds a field out of range", i);
    c.x[i] = scale(m.x, c.xResolution, fromX);
    c.y[i] = scale(m.y, c.yResolution, fromY);
    if (toXyt && v.yAxisUp == 0) c.y[i] = c.imageHeight - 1 - c.y[i];
    if (c.imageWidth > 0 && c.x[i] >= c.imageWidth)
      return cannotHold(d, "minutia %d: x %d beyond the image width %d", i, c.x[i], c.imageWidth);
    if (c.imageHeight > 0 && (c.y[i] >= c.imageHeight || c.y[i] < 0))
      return cannotHold(d, "minutia %d: y %d beyond the image height %d", i, c.y[i], c.imageHeight);
    c.type[i] = m.type;
    c.quality[i] = m.quality;
    c.angle[i] = native4 ? m.angle : convertAngle(m.angle, from, angleUnit(format, 5));
  }
  return KVE_OK;
}

int checkRange(Diagnostic& d, const Converted& c, int i, int maxX, int maxY) {
  if (c.x[i] > maxX || c.y[i] > maxY)
    return cannotHold(d, "minutia %d: (%d, %d) beyond the format's %d x %d coordinates", i, c.x[i],
                      c.y[i], maxX + 1, maxY + 1);
  return KVE_OK;
}

int typeBits(int type) { return type; }  // the model's numbers are the ISO type bits
int isoQuality(int quality) { return quality > 100 ? 100 : quality; }

int checkViewFields(const View& v, Diagnostic& d) {
  if (v.fingerPosition < 0 || v.fingerPosition > 10 || v.viewNumber < 0 || v.viewNumber > 15 ||
      v.impressionType < 0 || v.impressionType > 15 || v.fingerQuality < 0 || v.fingerQuality > 100)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1,
                 "finger position, view, impression type or finger quality out of range");
  if (v.extendedLength < 0 || v.extendedOffset < 0 ||
      v.extendedOffset + v.extendedLength > KVE_TEMPLATE_MAX_EXTENDED)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1, "extended data outside the record's pool");
  return KVE_OK;
}

// 6-byte minutia records (5: without the quality byte). `keepUnreported` keeps the qualities
// 254 and 255 of a 2011 record.
int writeIsoMinutiae(Writer& w, const Converted& c, int bytes, bool keepUnreported, Diagnostic& d) {
  for (int m = 0; m < c.count; ++m) {
    const int status = checkRange(d, c, m, kCoordinateMax, kCoordinateMax);
    if (status != KVE_OK) return status;
    w.u16(typeBits(c.type[m]) << 14 | c.x[m]);
    w.u16(c.y[m]);
    w.byte(c.angle[m]);
    const int q = c.quality[m];
    if (bytes == 6) w.byte(keepUnreported && q >= 254 ? q : isoQuality(q));
  }
  return KVE_OK;
}

void writeExtended(Writer& w, const Record& r, const View& v) {
  w.u16(v.extendedLength);
  for (int b = 0; b < v.extendedLength; ++b) w.byte(r.extendedData[v.extendedOffset + b]);
}

int writeFmr(const Record& r, int format, Writer& w, Diagnostic& d) {
  const bool library = format == KVE_TEMPLATE_FORMAT_ISO;
  const bool ansi = format == KVE_TEMPLATE_FORMAT_ANSI378;
  if (library && r.viewCount != 1)
    return cannotHold(d, "the library layout holds one finger view, the record has %d",
                      r.viewCount);
  if (r.viewCount > 255) return cannotHold(d, "more than 255 finger views");
  View first;
  clearView(first);
  if (r.viewCount > 0) first = r.views[0];
  Converted frame;
  {
    const int status = convertView(r, first, format, frame, d);
    if (status != KVE_OK) return status;
  }
  w.text("FMR");
  w.byte(0);
  if (library) {
    w.u32(0x00000100);
  } else {
    w.text(" 20");
    w.byte(0);
  }
  const size_t lengthAt = w.size();
  if (ansi) {
    w.u16(0);  // rewritten below: 2-byte length, or 0 and a 4-byte length
    w.u32(0);
    w.u16(r.productOwner);
    w.u16(r.productType);
  } else {
    w.u32(0);
  }
  w.u16(r.captureEquipment);
  w.u16(frame.imageWidth);
  w.u16(frame.imageHeight);
  w.u16(frame.xResolution);
  w.u16(frame.yResolution);
  w.byte(library ? 0 : r.viewCount);
  w.byte(library ? r.ridgeDensity : 0);
  for (int i = 0; i < r.viewCount; ++i) {
    const View& v = r.views[i];
    int status = checkViewFields(v, d);
    if (status != KVE_OK) return status;
    if (v.imageWidth != first.imageWidth || v.imageHeight != first.imageHeight ||
        v.xResolution != first.xResolution || v.yResolution != first.yResolution)
      return cannotHold(d, "views with different image sizes or resolutions");
    if (library && v.extendedLength > 0)
      return cannotHold(d, "the library layout holds no extended data");
    Converted c;
    status = convertView(r, v, format, c, d);
    if (status != KVE_OK) return status;
    w.byte(v.fingerPosition);
    w.byte(v.viewNumber << 4 | v.impressionType);
    w.byte(v.fingerQuality);
    w.byte(c.count);
    status = writeIsoMinutiae(w, c, 6, false, d);
    if (status != KVE_OK) return status;
    writeExtended(w, r, v);
  }
  if (ansi) {
    // Short form: the 4 spare bytes reserved above are dropped.
    std::vector<uint8_t>& bytes = w.bytes();
    const size_t shortLength = bytes.size() - 4;
    if (shortLength <= 65535) {
      bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(lengthAt + 2),
                  bytes.begin() + static_cast<std::ptrdiff_t>(lengthAt + 6));
      bytes[lengthAt] = static_cast<uint8_t>(shortLength >> 8);
      bytes[lengthAt + 1] = static_cast<uint8_t>(shortLength);
    } else {
      w.put32At(lengthAt + 2, static_cast<int64_t>(bytes.size()));
    }
  } else {
    w.put32At(lengthAt, static_cast<int64_t>(w.size()));
  }
  return KVE_OK;
}

int writeIso2011(const Record& r, Writer& w, Diagnostic& d) {
  w.text("FMR");
  w.byte(0);
  w.text("030");
  w.byte(0);
  w.u32(0);
  w.u16(r.viewCount);
  const bool certified = r.format == KVE_TEMPLATE_FORMAT_ISO2011 && r.certificationFlag != 0;
  w.byte(certified ? 1 : 0);
  for (int i = 0; i < r.viewCount; ++i) {
    const View& v = r.views[i];
    int status = checkViewFields(v, d);
    if (status != KVE_OK) return status;
    Converted c;
    status = convertView(r, v, KVE_TEMPLATE_FORMAT_ISO2011, c, d);
    if (status != KVE_OK) return status;
    const bool from2011 = r.format == KVE_TEMPLATE_FORMAT_ISO2011;
    const size_t start = w.size();
    w.u32(0);
    for (int b = 0; b < 9; ++b) w.byte(v.captureDateTime[b]);
    w.byte(v.deviceTechnology);
    w.u16(v.deviceVendor);
    w.u16(v.deviceType);
    if (from2011) {
      if (v.qualityBlockCount < 0 || v.qualityBlockCount > KVE_TEMPLATE_MAX_QUALITY_BLOCKS)
        return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1, "quality block count out of range");
      w.byte(v.qualityBlockCount);
      for (int q = 0; q < v.qualityBlockCount; ++q) {
        w.byte(v.qualityBlocks[q][0]);
        w.u16(v.qualityBlocks[q][1]);
        w.u16(v.qualityBlocks[q][2]);
      }
    } else {
      w.byte(1);  // the finger quality as one block, algorithm not named
      w.byte(v.fingerQuality);
      w.u16(0);
      w.u16(0);
    }
    if (certified) {
      if (v.certificationBlockCount < 0 ||
          v.certificationBlockCount > KVE_TEMPLATE_MAX_QUALITY_BLOCKS)
        return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1, "certification block count out of range");
      w.byte(v.certificationBlockCount);
      for (int b = 0; b < v.certificationBlockCount; ++b) {
        w.u16(v.certificationBlocks[b][0]);
        w.byte(v.certificationBlocks[b][1]);
      }
    }
    const int minutiaBytes = from2011 && v.minutiaBytes == 5 ? 5 : 6;
    w.byte(v.fingerPosition);
    w.byte(v.viewNumber);
    w.u16(c.xResolution);
    w.u16(c.yResolution);
    w.byte(v.impressionType);
    w.u16(c.imageWidth);
    w.u16(c.imageHeight);
    w.byte(minutiaBytes << 4 | (from2011 ? (v.ridgeEndingType & 1) : 1));
    w.byte(c.count);
    status = writeIsoMinutiae(w, c, minutiaBytes, from2011, d);
    if (status != KVE_OK) return status;
    writeExtended(w, r, v);
    w.put32At(start, static_cast<int64_t>(w.size() - start));
  }
  w.put32At(8, static_cast<int64_t>(w.size()));
  return KVE_OK;
}

int singleView(const Record& r, const char* name, Diagnostic& d) {
  if (r.viewCount != 1)
    return cannotHold(d, "%s holds one finger view, the record has %d", name, r.viewCount);
  if (r.views[0].extendedLength > 0) return cannotHold(d, "%s holds no extended data", name);
  return KVE_OK;
}

int writeCard(const Record& r, int format, Writer& w, Diagnostic& d) {
  int status = singleView(r, "a card record", d);
  if (status != KVE_OK) return status;
  Converted c;
  status = convertView(r, r.views[0], format, c, d);
  if (status != KVE_OK) return status;
  if (format == KVE_TEMPLATE_FORMAT_CARD_NORMAL) return writeIsoMinutiae(w, c, 5, false, d);
  for (int m = 0; m < c.count; ++m) {
    status = checkRange(d, c, m, 255, 255);
    if (status != KVE_OK) return status;
    w.byte(c.x[m]);
    w.byte(c.y[m]);
    w.byte(typeBits(c.type[m]) << 6 | c.angle[m]);
  }
  return KVE_OK;
}

int writeXyt(const Record& r, Writer& w, Diagnostic& d) {
  int status = singleView(r, "xyt text", d);
  if (status != KVE_OK) return status;
  Converted c;
  status = convertView(r, r.views[0], KVE_TEMPLATE_FORMAT_XYT, c, d);
  if (status != KVE_OK) return status;
  for (int m = 0; m < c.count; ++m) {
    char line[64];
    std::snprintf(line, sizeof line, "%d %d %d %d\n", c.x[m], c.y[m], c.angle[m],
                  isoQuality(c.quality[m]));
    w.text(line);
  }
  return KVE_OK;
}

int writeNative(const Record& r, Writer& w, Diagnostic& d) {
  if (r.viewCount == 0) {
    for (int i = 0; i < kNativeHeaderBytes; ++i) w.byte(0);
    return KVE_OK;
  }
  int status = singleView(r, "the native template", d);
  if (status != KVE_OK) return status;
  Converted c;
  status = convertView(r, r.views[0], KVE_TEMPLATE_FORMAT_NATIVE, c, d);
  if (status != KVE_OK) return status;
  const bool native = r.format == KVE_TEMPLATE_FORMAT_NATIVE;
  const int recordBytes = native && r.nativeRecordBytes == 4 ? 4 : 5;
  const int bw = native ? r.blockWidth : 0, bh = native ? r.blockHeight : 0;
  const bool full = native && r.fullBlockMap != 0;
  if (bw < 0 || bw > 40 || bh < 0 || bh > 40)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1, "block map larger than 40 x 40");
  // The empty template (all zero) for an empty set, unless a native header is to be kept.
  if (c.count == 0 && (!native || r.nativeRecordBytes == 0)) {
    for (int i = 0; i < kNativeHeaderBytes; ++i) w.byte(0);
    return KVE_OK;
  }
  const char tag[] = KVE_INSTALLATION_TAG;
  w.byte(64 + recordBytes);
  w.byte(c.count);
  w.byte((full ? 128 : 0) | bw);
  w.byte(bh);
  w.byte(r.ridgeDensity & 255);
  w.byte(native ? r.nativeProfile : 0);
  w.byte(native ? r.nativeTag[0] : tag[0]);
  w.byte(native ? r.nativeTag[1] : tag[1]);
  for (int m = 0; m < c.count; ++m) {
    const int quality = c.quality[m] > 127 ? 127 : c.quality[m];
    const int type = c.type[m] == KVE_MINUTIA_BIFURCATION ? 1 : 0;  // other: an ending
    if (recordBytes == 5) {
      status = checkRange(d, c, m, 1023, 1023);
      if (status != KVE_OK) return status;
      w.byte(c.x[m] >> 2);
      w.byte((c.x[m] & 3) << 6 | c.y[m] >> 4);
      w.byte((c.y[m] & 15) << 4 | type);
      w.byte(c.angle[m] >> 1);
      w.byte((c.angle[m] & 1) << 7 | quality);
    } else {
      status = checkRange(d, c, m, 511, 511);
      if (status != KVE_OK) return status;
      if (c.x[m] % 2 != 0 || c.y[m] % 2 != 0)
        return cannotHold(d, "minutia %d: odd coordinates in 4-byte records", m);
      w.byte(c.x[m] / 2);
      w.byte(c.y[m] / 2);
      w.byte(c.angle[m]);
      w.byte(type << 7 | quality);
    }
  }
  const int cells = bw * bh;
  for (int cell = 0; cell < cells; cell += full ? 1 : 2) {
    const int value = r.blockMap[cell / bw * 40 + cell % bw];
    if (full) {
      w.byte(value);
    } else {
      const int next = cell + 1 < cells ? r.blockMap[(cell + 1) / bw * 40 + (cell + 1) % bw] : 0;
      w.byte((value & 15) << 4 | (next & 15));
    }
  }
  return KVE_OK;
}

bool fits(int value, int max) { return value >= 0 && value <= max; }

// Every header field the writers copy fits its bytes, so nothing is cut silently.
bool fieldsFit(const Record& r) {
  if (!fits(r.captureEquipment, 65535) || !fits(r.productOwner, 65535) ||
      !fits(r.productType, 65535) || !fits(r.certificationFlag, 1) || !fits(r.ridgeDensity, 255) ||
      !fits(r.nativeProfile, 255))
    return false;
  for (int i = 0; i < r.viewCount; ++i) {
    const View& v = r.views[i];
    if (!fits(v.deviceTechnology, 255) || !fits(v.deviceVendor, 65535) ||
        !fits(v.deviceType, 65535))
      return false;
    for (int q = 0; q < KVE_TEMPLATE_MAX_QUALITY_BLOCKS; ++q)
      if ((q < v.qualityBlockCount &&
           (!fits(v.qualityBlocks[q][0], 255) || !fits(v.qualityBlocks[q][1], 65535) ||
            !fits(v.qualityBlocks[q][2], 65535))) ||
          (q < v.certificationBlockCount &&
           (!fits(v.certificationBlocks[q][0], 65535) || !fits(v.certificationBlocks[q][1], 255))))
        return false;
  }
  return true;
}

}  // namespace

int writeTemplateRecord(const Record& r, int format, const uint8_t* key, uint8_t* out, int capacity,
                        int* size, Diagnostic& d) {
  d.offset = -1;
  d.message[0] = '\0';
  if (templateFormatName(format) == nullptr)
    return fault(d, KVE_ERR_TEMPLATE_UNKNOWN_FORMAT, -1, "unknown format number %d", format);
  if (templateFormatName(r.format) == nullptr)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1, "the model's format %d is unknown", r.format);
  if (r.viewCount < 0 || r.viewCount > KVE_TEMPLATE_MAX_VIEWS)
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1, "view count %d outside 0..%d", r.viewCount,
                 KVE_TEMPLATE_MAX_VIEWS);
  if (key != nullptr && format != KVE_TEMPLATE_FORMAT_NATIVE)
    return fault(d, KVE_ERR_INVALID_PARAMETERS, -1, "a key enciphers native templates only");
  if (!fieldsFit(r))
    return fault(d, KVE_ERR_TEMPLATE_MALFORMED, -1, "a header field outside its bytes");
  Writer w;
  int status;
  switch (format) {
    case KVE_TEMPLATE_FORMAT_NATIVE:
      status = writeNative(r, w, d);
      break;
    case KVE_TEMPLATE_FORMAT_ISO2011:
      status = writeIso2011(r, w, d);
      break;
    case KVE_TEMPLATE_FORMAT_CARD_COMPACT:
    case KVE_TEMPLATE_FORMAT_CARD_NORMAL:
      status = writeCard(r, format, w, d);
      break;
    case KVE_TEMPLATE_FORMAT_XYT:
      status = writeXyt(r, w, d);
      break;
    default:
      status = writeFmr(r, format, w, d);
  }
  if (status != KVE_OK) return status;
  std::vector<uint8_t>& bytes = w.bytes();
  if (key != nullptr) {
    const size_t plainSize = bytes.size();
    bytes.resize(static_cast<size_t>(cipherPaddedSize(static_cast<int64_t>(plainSize))), 0);
    auto context = std::make_unique<RijndaelContext>();
    initRijndaelContext(*context);
    setRijndaelKey(*context, key);
    encryptBuffer(*context, bytes.data(), static_cast<int>(plainSize), bytes.data());
    wipeRijndaelContext(*context);
  }
  if (bytes.size() > static_cast<size_t>(capacity < 0 ? 0 : capacity))
    return fault(d, KVE_ERROR, -1, "the record needs %zu bytes, the buffer holds %d", bytes.size(),
                 capacity);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());  // an empty card or xyt
  *size = static_cast<int>(bytes.size());
  return KVE_OK;
}

int outputPixels(int pixels, int dpi) {
  if (dpi <= 0) dpi = 500;
  return static_cast<int>(roundDiv(int64_t{pixels} * 500, dpi));
}

void recordFromExtraction(const MinutiaSet& set, int ridgeDensity, int fingerQuality, int originX,
                          int originY, int imageWidth, int imageHeight, Record& r) {
  clearRecord(r, KVE_TEMPLATE_FORMAT_NATIVE);
  r.nativeRecordBytes = 5;
  r.ridgeDensity = ridgeDensity;
  r.viewCount = 1;
  View& v = r.views[0];
  v.imageWidth = imageWidth;
  v.imageHeight = imageHeight;
  v.xResolution = v.yResolution = kNativeResolution;
  v.fingerQuality = fingerQuality < 0 ? 0 : fingerQuality > 100 ? 100 : fingerQuality;
  const int count = set.count < KVE_TEMPLATE_MAX_MINUTIAE ? set.count : KVE_TEMPLATE_MAX_MINUTIAE;
  for (int i = 0; i < count; ++i) {
    const auto s = static_cast<size_t>(i);
    KVE_TemplateMinutia& m = v.minutiae[v.minutiaCount++];
    // Held inside the image: a minutia at the edge can land one pixel past it after the
    // conversion to the output resolution.
    const auto clamp = [](int value, int limit) {
      return value < 0 ? 0 : limit > 0 && value >= limit ? limit - 1 : value;
    };
    m.x = clamp(set.x[s] + originX, imageWidth);
    m.y = clamp(set.y[s] + originY, imageHeight);
    m.type = set.type[s] == 0 ? KVE_MINUTIA_ENDING : KVE_MINUTIA_BIFURCATION;
    m.angle = set.angle[s] < 0 ? 0 : set.angle[s] % 360;
    m.quality = set.quality[s];
  }
  fillCentidegrees(r);
}

}  // namespace kve
