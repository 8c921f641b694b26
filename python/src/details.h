#pragma once
// What an extraction leaves in an extractor beyond the template, quality and status that the
// C interface returns: the minutiae, the singular points and the template origin. This pair of
// files is the module's only view of the library's internals.
#include <cstdint>
#include <vector>

#include "KVExtractor.h"

namespace kvepy {

struct Minutia {
  int16_t x, y, angle;
  uint8_t type, quality;
};

struct SingularPoint {
  int16_t x, y, direction;
  int8_t type;
};

struct ExtractionDetails {
  std::vector<Minutia> minutiae;              // output pixels, relative to the origin
  std::vector<SingularPoint> singularPoints;  // likewise
  int originX = 0, originY = 0;               // output pixels
  int outputDpi = 500;
  int ridgeDensity = 0;
};

// Reads the result of the extractor's last extraction. Call only after an extraction that
// produced a template, while no other thread uses the extractor.
ExtractionDetails lastExtraction(const Extractor* handle);

}  // namespace kvepy
