#pragma once
#include <array>
#include <cstdint>

namespace kve {

// Angles of the matcher: 256 steps to the circle (1.40625 degrees), counted from the +x axis
// toward +y (clockwise as the raster is shown, rows growing downward). uint8_t arithmetic
// wraps them.
constexpr int kAngleSteps = 256;

// Absolute difference of two angles, 0..128.
constexpr int angleDistance(int a, int b) {
  const int d = (a - b) & 255;
  return d <= 128 ? d : 256 - d;
}

// Whether two angles differ by at most `tolerance` (0..127).
constexpr bool anglesWithin(int a, int b, int tolerance) {
  return ((a - b + tolerance) & 255) <= 2 * tolerance;
}

// The angle of the vector (dx, dy), 0..255; 0 for (0, 0).
int angleOf(int dx, int dy);

// sin and cos of an angle, scaled by 2^14.
int sinQ14(int angle);
inline int cosQ14(int angle) { return sinQ14(angle + 64); }

// Integer square root, rounded down, of v >= 0.
int isqrt(int64_t v);

}  // namespace kve
