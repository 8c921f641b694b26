#pragma once
#include "core/cpu_features.h"
#include "core/gray_image.h"
#include "core/records.h"
#include "core/scratch.h"
#include "core/settings.h"

namespace kve {

// Sets the outside flag (bit 7) of every directionField pixel whose (2 halfWindow + 1)^2 window,
// clipped to the image, holds at most (2 halfWindow + 1)^2 / 2 oriented pixels (ratio below
// pixelRatioThreshold), unless a singular point lies at a squared distance below 256. Returns
// meanDirectionRatio: the mean ratio over the pixels left inside, truncated; 255 when none.
// ratioField has the size of directionField. Scalar counts in 32 bits; the vector levels count
// in 16-bit lanes where no window can reach 65536 pixels (else as Scalar), with the same result.
// Row buffers come from `scratch`, or from the heap without one.
int maskUnreliableArea(const ExtractorSettings& settings, GrayView directionField,
                       ConstGrayView ratioField, const SingularPointList& singularPoints,
                       int halfWindow, SimdLevel level, ScratchArena* scratch = nullptr);

}  // namespace kve
