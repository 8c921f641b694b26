#pragma once
#include "core/records.h"

namespace kve {

// Removes every candidate with a negative angle, keeping the others in order.
void dropRejected(PipelineResult& result);

// Writes into `minutiae` (count and entries only) the candidates that lie on interior cells of
// the half-block grid of the block map and have fewer than two partners closer than 6 pixels.
void selectMinutiae(MinutiaSet& minutiae, const PipelineResult& result);

}  // namespace kve
