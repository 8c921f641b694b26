#pragma once
#include <cstdint>

#include "core/records.h"
#include "core/settings.h"

namespace kve {

constexpr int kNativeHeaderBytes = 8;

// Chooses the roomiest layout that fits M (5-byte records with a full block map, then packed,
// then 4-byte records with a packed map), stores it in frame.minutiaRecordBytes and
// frame.packedBlockMap and returns the planned length; 0 (frame untouched) without a set.
int planTemplateSize(TemplateFrame& frame, const MinutiaSet* set, int maxTemplateSize);

// Fits the set into M bytes: crops the block map to the foreground window, peels 16-pixel strips
// off the side farthest from the centre with the minutiae in them, shifts the minutiae (and the
// singular points when given) to the window's origin and adds that origin to the frame's.
// Rewrites the frame's layout choice. Does nothing for a set without minutiae.
void trimToTemplateSize(TemplateFrame& frame, MinutiaSet& set, SingularPointSet* points,
                        int maxTemplateSize);

// Writes the native template into out[0 .. M): the first M bytes are cleared, then header,
// records and block map follow (trimming the set first when the planned length exceeds M).
// The header's profile and installation tag come from the settings.
void writeNativeTemplate(const ExtractorSettings& settings, TemplateFrame& frame, MinutiaSet& set,
                         uint8_t ridgeDensity, uint8_t* out, int maxTemplateSize);

// Template length from header bytes 0..3.
int nativeTemplateLength(const uint8_t header[4]);

// 4-byte record angle code 0..254 of an angle in degrees 0..359.
constexpr int nativeAngleCode(int angle) { return (angle * 70833 + 50000) / 100000; }
static_assert(nativeAngleCode(12) == 8 && nativeAngleCode(359) == 254);

// Packed block-map code of one cell: 15 for 127 / 255, else the direction in 12-degree steps.
constexpr int packedBlockCode(int cell) {
  if ((cell & 127) == 127) return 15;
  const int code = ((cell + 4) / 8) & 15;
  return code == 15 ? 0 : code;
}
static_assert(packedBlockCode(3) == 0 && packedBlockCode(4) == 1 && packedBlockCode(115) == 14 &&
              packedBlockCode(116) == 0 && packedBlockCode(255) == 15);

}  // namespace kve
