#include "minutiae/validate.h"

#include <array>
#include <cassert>

#include "core/direction_rule.h"
#include "core/int_math.h"

namespace kve {
namespace {

constexpr int kMaxDelta = 1024;
constexpr int kMaxSquaredDistance = kMaxDelta * kMaxDelta;

constexpr std::array<int32_t, kMaxDelta + 1> makeSquares() {
  std::array<int32_t, kMaxDelta + 1> squares{};
  for (int i = 0; i <= kMaxDelta; ++i) squares[static_cast<size_t>(i)] = i * i;
  return squares;
}
constexpr std::array<int32_t, kMaxDelta + 1> kSquares = makeSquares();

bool candidatesCloser(const CandidateList& list, int i, int j, int limit) {
  return kve::estimateBelow(list.x[static_cast<size_t>(i)] - list.x[static_cast<size_t>(j)],
                            list.y[static_cast<size_t>(i)] - list.y[static_cast<size_t>(j)], limit);
}

bool nearOutside(ConstGrayView directionField, int x, int y) {
  const int rowEnd = minInt(y + 10, directionField.height - 2);
  const int colEnd = minInt(x + 10, directionField.width - 2);
  for (int r = maxInt(0, y - 10); r <= rowEnd; ++r) {
    const uint8_t* flags = directionField.row(r);
    for (int c = maxInt(0, x - 10); c <= colEnd; ++c)
      if ((flags[c] & kOutsideFlag) != 0) return true;
  }
  return false;
}

}  // namespace

int distanceEstimate(int dx, int dy) {
  if (dx < -kMaxDelta || dx > kMaxDelta || dy < -kMaxDelta || dy > kMaxDelta)
    return kNoDistanceEstimate;
  const int v = dx * dx + dy * dy;
  if (v > kMaxSquaredDistance) return kNoDistanceEstimate;
  int estimate = 1024, step = 1024;
  for (int i = 0; i < 10; ++i) {
    step /= 2;
    // Past the table every square exceeds v (v <= 1024^2), as a longer table would say.
    const bool below = estimate > kMaxDelta || v < kSquares[static_cast<size_t>(estimate)];
    estimate += below ? -step : step;
  }
  return estimate;
}

void validateCandidates(ConstGrayView directionField, PipelineResult& result) {
  CandidateList& list = result.candidates;
  const int count = minInt(maxInt(list.count, 0), kMaxMinutiae);
  auto angle = [&list](int i) -> int16_t& { return list.angle[static_cast<size_t>(i)]; };

  // Crowding: counts include every other candidate, rejected or not, and are taken before any
  // rejection of this rule.
  std::array<bool, kMaxMinutiae> crowded{};
  for (int i = 0; i < count; ++i) {
    int near = 0;
    for (int j = 0; j < count; ++j)
      if (j != i && candidatesCloser(list, i, j, 15)) ++near;
    crowded[static_cast<size_t>(i)] = near > 5;
  }
  for (int i = 0; i < count; ++i)
    if (crowded[static_cast<size_t>(i)]) angle(i) = kAngleCrowded;

  // Facing pairs, greedy in list order.
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count && angle(i) >= 0; ++j) {
      if (j == i || angle(j) < 0) continue;
      if (!candidatesCloser(list, i, j, 6)) continue;
      const bool bothForks =
          list.type[static_cast<size_t>(i)] != 0 && list.type[static_cast<size_t>(j)] != 0;
      if (!bothForks && !candidatesCloser(list, i, j, 3)) continue;
      int n = angle(i) - angle(j);
      if (n < 0) n += 360;
      if (absInt(n - 180) < 28) angle(i) = angle(j) = kAngleFacingPair;
    }
  }

  // Near the outside area.
  for (int i = 0; i < count; ++i)
    if (angle(i) >= 0 &&
        nearOutside(directionField, list.x[static_cast<size_t>(i)], list.y[static_cast<size_t>(i)]))
      angle(i) = kAngleNearOutside;
}

}  // namespace kve
