#pragma once
#include "core/cpu_features.h"
#include "core/gray_image.h"
#include "core/records.h"
#include "core/scratch.h"
#include "core/settings.h"

namespace kve {

// The passes below take their row buffers from `scratch`, or from the heap without one.

// resmoothPasses passes over p; each estimates a direction per pixel from p as it was at the
// start of the pass (window radius `radius`, no contrast floor) and smooths along it. The
// direction field is not touched.
void resmoothAlongRidges(const ExtractorSettings& settings, GrayView p, int radius, SimdLevel level,
                         ScratchArena* scratch = nullptr);

// Extra smoothing passes for an eligible pixel of the given ratio (0..255): smoothingPassesBase
// plus k, where k counts how often the span high - low fits into (min(ratio, high) - low) x
// range while the rest before each step is at least half the span. Clipped to 0..7.
int extraSmoothingCount(const ExtractorSettings& settings, int ratio);

// Re-estimates the direction codes from p into bits 0..6 of directionField (bit 7 kept) and
// writes each pixel's extra smoothing count into bits 0..2 of r (bits 3..7 kept). p is read only.
void planExtraSmoothing(const ExtractorSettings& settings, ConstGrayView p, GrayView directionField,
                        GrayView r, const SingularPointList& singularPoints, int radius,
                        SimdLevel level, ScratchArena* scratch = nullptr);

// Smooths each pixel of p as often as its count in bits 0..2 of r says (one pass per count
// step, each from the values at the start of that pass), counting down to 0. directionField
// is read only.
void applyExtraSmoothing(GrayView p, ConstGrayView directionField, GrayView r, SimdLevel level,
                         ScratchArena* scratch = nullptr);

}  // namespace kve
