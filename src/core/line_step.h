#pragma once
#include <cstdint>

namespace kve {

// Line stepping from P1 toward P2 along the major axis (x when |dx| > |dy|), the minor
// coordinate following an accumulator of 100 x minor / |major|: +1 when it reaches 50, then
// -1 when it falls to -50, both tests in that order. Calls visit(x, y) for P1 and each point
// after it up to, not including, the first point whose major coordinate equals P2's; stops
// early when visit returns false. Nothing is visited when P1 == P2.
template <class Visit>
void stepLine(int x1, int y1, int x2, int y2, Visit&& visit) {
  const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
  const bool majorX = (dy < 0 ? -dy : dy) < (dx < 0 ? -dx : dx);
  const int64_t majorDiff = majorX ? dx : dy;
  const int64_t minorDiff = majorX ? dy : dx;
  if (majorDiff == 0) return;  // only when P1 == P2
  const int64_t slope = minorDiff * 100 / (majorDiff < 0 ? -majorDiff : majorDiff);
  const int majorStep = majorDiff > 0 ? 1 : -1;
  const int majorEnd = majorX ? x2 : y2;
  int major = majorX ? x1 : y1;
  int minor = majorX ? y1 : x1;
  int64_t accumulator = 0;
  while (major != majorEnd) {
    if (!(majorX ? visit(major, minor) : visit(minor, major))) return;
    accumulator += slope;
    if (accumulator >= 50) {
      ++minor;
      accumulator -= 100;
    }
    if (accumulator <= -50) {
      --minor;
      accumulator += 100;
    }
    major += majorStep;
  }
}

}  // namespace kve
