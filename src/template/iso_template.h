#pragma once
#include <cstdint>

#include "core/records.h"

namespace kve {

constexpr int kIsoFixedBytes = 30;  // record header, finger view header, extended-data length
constexpr int kIsoMinutiaBytes = 6;

// Writes the ISO/IEC 19794-2 record of the set into out (no more than M bytes). Lowers the set's
// count to (M - 30) / 6 first when it holds more. Stores 30 + 6 n in *sizeOut when given. The
// rest of the buffer is left as it was.
void writeIsoTemplate(MinutiaSet& set, uint8_t ridgeDensity, uint8_t* out, int* sizeOut,
                      int maxTemplateSize);

// Angle code of a minutia angle in degrees 0..359: turned by half a circle, 256 steps.
constexpr int isoAngleCode(int angle) {
  const int turned = angle < 180 ? angle + 180 : angle - 180;
  const int code = (turned * 256 + 128) / 360;
  return code >= 256 ? 0 : code;
}
static_assert(isoAngleCode(0) == 128 && isoAngleCode(180) == 0 && isoAngleCode(179) == 255 &&
              isoAngleCode(359) == 127);

}  // namespace kve
