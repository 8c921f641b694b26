#pragma once
#include <cstdint>

#include "core/gray_image.h"
#include "core/records.h"

namespace kve {

constexpr int kAngleCrowded = -15;
constexpr int kAngleFacingPair = -45;
constexpr int kAngleNearOutside = -25;

// Returned by distanceEstimate for a pair too far apart to be measured; compares above every
// distance, so such a pair never counts as near.
constexpr int kNoDistanceEstimate = INT32_MAX;

// Odd estimate 2 floor(floor(sqrt(v)) / 2) + 1 of the length of (dx, dy), v = dx^2 + dy^2, by
// binary search over a table of squares; kNoDistanceEstimate when |dx| or |dy| exceeds 1024 or
// v exceeds 1048576.
int distanceEstimate(int dx, int dy);

// distanceEstimate(dx, dy) < limit. The estimate is never below max(|dx|, |dy|), so pairs
// that far apart along one axis are decided without it.
inline bool estimateBelow(int dx, int dy, int limit) {
  if (dx <= -limit || dx >= limit || dy <= -limit || dy >= limit) return false;
  return distanceEstimate(dx, dy) < limit;
}

// Rejects crowded candidates, facing pairs and candidates near the outside area, in that order,
// by overwriting their angle with the rule's negative code.
void validateCandidates(ConstGrayView directionField, PipelineResult& result);

}  // namespace kve
