#include "match/calibration.h"

#include <array>

namespace kve {
namespace {

struct CalibrationPoint {
  int oneIn;      // false-match rate 1 in oneIn
  int threshold;  // lowest score at or above which that rate was measured
};

// Measured on 126,720 impostor comparisons: every pair of different fingers among the 360
// templates of 384 bytes of the five FVC B sets (mode 1004), and the same for 1024 bytes
// (docs/matching.md). The deepest point rests on one impostor score above 350.
// clang-format off
constexpr std::array<CalibrationPoint, 6> kCalibration{{
    {1, 0},
    {10, 19},
    {100, 70},
    {1000, 155},
    {10000, 309},
    {100000, 351},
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
