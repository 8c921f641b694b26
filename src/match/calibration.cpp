#include "match/calibration.h"

#include <array>

namespace kve {
namespace {

struct CalibrationPoint {
  int oneIn;      // false-match rate 1 in oneIn
  int threshold;  // lowest score at or above which that rate was measured
};

// Measured on the impostor scores of the FVC evaluation sets (docs/matching.md).
// clang-format off
constexpr std::array<CalibrationPoint, 5> kCalibration{{
    {1, 0},
    {100, 300},
    {1000, 450},
    {10000, 600},
    {100000, 800},
}};
// clang-format on

}  // namespace

int thresholdForFmr(int oneIn) {
  for (const CalibrationPoint& point : kCalibration) {
    if (point.oneIn >= oneIn) return point.threshold;
  }
  return kCalibration.back().threshold;
}

}  // namespace kve
