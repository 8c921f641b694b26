// The one place where the matcher reads template formats.
#include "match/template_source.h"

#include <memory>
#include <vector>

#include "template/rijndael.h"
#include "template/template_reader.h"

namespace kve {
namespace {

constexpr int kIsoResolution500 = 197;  // pixels per centimetre at 500 dpi
constexpr int kMinResolution = 98;      // 250 dpi
constexpr int kMaxResolution = 394;     // 1000 dpi
constexpr int kMaxEnciphered = 4096;    // beyond the longest native template
constexpr int kMaxCoordinate = 16383;   // at 500 dpi: the largest an ISO record holds at 500 dpi

// Degrees counted counterclockwise on screen to matcher steps (clockwise on screen).
uint8_t stepsFromDegrees(int degrees) {
  // The outer remainder turns the 360 that 0 degrees gives back into 0. 90 degrees becomes 270
  // clockwise, which is step 192.
  const int clockwise = (360 - degrees % 360) % 360;
  return static_cast<uint8_t>(((clockwise * 256 + 180) / 360) & 255);
}

bool fromNative(const uint8_t* data, int size, TemplateFeatures& features) {
  auto set = std::make_unique<MinutiaSet>();
  NativeTemplateHeader header;
  // A failed read returns before features is touched, so the caller can go on to try another
  // format.
  if (readNativeTemplate(data, size, header, *set) != TemplateReadStatus::kOk) return false;
  features.count = set->count;
  for (int i = 0; i < set->count; ++i) {
    const auto s = static_cast<size_t>(i);
    MatchMinutia& m = features.minutiae[s];
    m.x = set->x[s];
    m.y = set->y[s];
    // 4-byte records hold the angle in 255 steps of the circle.
    const int degrees = header.recordBytes == 4 ? (set->angle[s] * 360 + 127) / 255 : set->angle[s];
    // Angle code 255 of a 4-byte record comes out as 360 degrees, which ends at step 0 just as
    // code 0 does.
    m.angle = stepsFromDegrees(degrees);
    m.type = set->type[s];
  }
  features.blockWidth = set->blockWidth;
  features.blockHeight = set->blockHeight;
  // Cells outside the template's own block area thus read as having no direction.
  features.blockMap.fill(255);
  for (int y = 0; y < features.blockHeight; ++y) {
    for (int x = 0; x < features.blockWidth; ++x) {
      const auto cell = static_cast<size_t>(y * kBlockMapStride + x);
      int value = set->blockMap[cell];
      // The coarse codes count in steps of 12 degrees, so 8 brings them to 1.5-degree steps: 5
      // becomes 40, and 14 becomes 112.
      if (!header.fullBlockMap) value = value == 15 ? 255 : value * 8;
      features.blockMap[cell] = static_cast<uint8_t>(value > 119 ? 255 : value);
    }
  }
  return true;
}

bool fromIso(const uint8_t* data, int size, TemplateFeatures& features) {
  auto set = std::make_unique<MinutiaSet>();
  IsoTemplateHeader header;
  if (readIsoTemplate(data, size, header, *set) != TemplateReadStatus::kOk) return false;
  // A resolution of 0 is taken as 500 dpi, which also keeps it from being a divisor below.
  const int rx = header.xResolution == 0 ? kIsoResolution500 : header.xResolution;
  const int ry = header.yResolution == 0 ? kIsoResolution500 : header.yResolution;
  if (rx < kMinResolution || rx > kMaxResolution || ry < kMinResolution || ry > kMaxResolution)
    return false;
  features.count = set->count;
  for (int i = 0; i < set->count; ++i) {
    const auto s = static_cast<size_t>(i);
    MatchMinutia& m = features.minutiae[s];
    // Rescales to 500 dpi, rounding to the nearest pixel: x = 300 at 394 pixels per centimetre
    // becomes 150.
    const int x = (set->x[s] * kIsoResolution500 + rx / 2) / rx;
    const int y = (set->y[s] * kIsoResolution500 + ry / 2) / ry;
    // Checked before the casts, since a larger value might not fit int16_t.
    if (x > kMaxCoordinate || y > kMaxCoordinate) return false;
    m.x = static_cast<int16_t>(x);
    m.y = static_cast<int16_t>(y);
    // The record's angle code is the minutia direction turned by half a circle, counted
    // counterclockwise on screen in 256 steps.
    m.angle = static_cast<uint8_t>((128 - set->angle[s]) & 255);
    m.type = set->type[s];
  }
  features.blockWidth = 0;
  features.blockHeight = 0;
  features.blockMap.fill(255);
  return true;
}

bool fromEnciphered(const uint8_t* data, int size, const uint8_t* key, TemplateFeatures& features) {
  // The cipher works on whole blocks, and the upper limit bounds the buffer allocated below.
  if (size == 0 || size % kRijndaelBlockBytes != 0 || size > kMaxEnciphered) return false;
  auto context = std::make_unique<RijndaelContext>();
  initRijndaelContext(*context);
  setRijndaelKey(*context, key);
  std::vector<uint8_t> plain(static_cast<size_t>(size));
  decryptBuffer(*context, data, size, plain.data());
  wipeRijndaelContext(*context);
  // Whether the key was right shows only in whether the result parses as a native template. The
  // outcome is kept in ok so that the plain bytes can be wiped on failure too.
  const bool ok = fromNative(plain.data(), size, features);
  secureWipe(plain.data(), plain.size());
  return ok;
}

}  // namespace

bool readTemplateFeatures(const uint8_t* data, int size, const uint8_t* key,
                          TemplateFeatures& features) {
  features = TemplateFeatures{};
  if (data == nullptr || size < 4) return false;
  // The key is tried first, but a failure is not final: plain templates are still accepted when a
  // key is given.
  if (key != nullptr && fromEnciphered(data, size, key, features)) return true;
  // These three letters settle the format; a record that fails as ISO is not tried as native.
  if (size >= 4 && data[0] == 'F' && data[1] == 'M' && data[2] == 'R')
    return fromIso(data, size, features);
  if (fromNative(data, size, features)) return true;
  features = TemplateFeatures{};
  return false;
}

}  // namespace kve
