#pragma once
#include <cstdint>

#include "core/records.h"

namespace kve {

enum class TemplateReadStatus {
  kOk,
  kTruncated,  // the header announces more bytes than were given
  kMalformed,  // a field holds a value the format does not allow
};

const char* templateReadStatusText(TemplateReadStatus status);

// Header fields of a native template.
struct NativeTemplateHeader {
  int length = 0;       // bytes by the header (0 for the all-zero empty template)
  int recordBytes = 0;  // 5 or 4 (0 when empty)
  int count = 0;
  bool fullBlockMap = false;
  int blockWidth = 0, blockHeight = 0;
  uint8_t ridgeDensity = 0;
  uint8_t profileByte = 0;
  uint8_t installationTag[2] = {0, 0};
};

// Where a read failed: the byte offset and the rule broken (static text).
struct TemplateReadFault {
  int offset = -1;
  const char* rule = "";
};

// Reads a native template of `size` bytes into `header` and `minutiae` without reading past
// data[size). Minutiae: x, y in output pixels (4-byte records: twice the stored value), type,
// quality; angle in degrees for 5-byte records, the stored code 0..254 for 4-byte records.
// Block map: cell values for a full map, the 4-bit codes for a packed one; 255 elsewhere.
// An all-zero first header (bytes 0..3) is the empty template of a set without minutiae.
// `fault`, when given, receives the offset and rule of a refusal.
TemplateReadStatus readNativeTemplate(const uint8_t* data, int size, NativeTemplateHeader& header,
                                      MinutiaSet& minutiae, TemplateReadFault* fault = nullptr);

// Header fields of an ISO/IEC 19794-2 record.
struct IsoTemplateHeader {
  int length = 0;  // record length field
  int imageWidth = 0, imageHeight = 0;
  int xResolution = 0, yResolution = 0;
  int fingerViews = 0;
  uint8_t ridgeDensity = 0;
  int fingerPosition = 0, viewImpression = 0, fingerQuality = 0;
  int count = 0;
};

// Reads an ISO record of `size` bytes without reading past data[size). Minutiae: x, y, type
// (0 for type bits 01, 1 for 10), angle = the stored angle code 0..255, quality byte.
TemplateReadStatus readIsoTemplate(const uint8_t* data, int size, IsoTemplateHeader& header,
                                   MinutiaSet& minutiae);

}  // namespace kve
