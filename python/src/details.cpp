/*
 * Copies what an extraction left inside an Extractor into vectors and integers of its own, so the
 * caller's result holds no pointer into the handle.
 */
#include "details.h"

#include <algorithm>

#include "api/extractor.h"

namespace kvepy {

ExtractionDetails lastExtraction(const Extractor* handle) {
  ExtractionDetails details;
  const kve::MinutiaSet& m = *handle->minutiae;
  // Clamping comes before the cast: a count of -1 gives an empty list instead of wrapping to a
  // huge size_t.
  const auto minutiae = static_cast<size_t>(std::clamp(m.count, 0, kve::kMaxMinutiae));
  details.minutiae.reserve(minutiae);
  for (size_t i = 0; i < minutiae; ++i)
    details.minutiae.push_back({m.x[i], m.y[i], m.angle[i], m.type[i], m.quality[i]});
  const kve::SingularPointSet& s = *handle->singularPoints;
  const auto points = static_cast<size_t>(std::clamp(s.count, 0, kve::kMaxSingularPoints));
  for (size_t i = 0; i < points; ++i)
    details.singularPoints.push_back({s.x[i], s.y[i], s.direction[i], s.type[i]});
  details.originX = handle->frame.originX;
  details.originY = handle->frame.originY;
  details.outputDpi = handle->settings.outputDpi;
  details.ridgeDensity = s.ridgeDensity;
  return details;
}

}  // namespace kvepy
