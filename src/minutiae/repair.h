#pragma once
#include <array>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/gray_image.h"

namespace kve {

// Skeleton repair between thinning and detection: gap bridging, then junction repair. Both
// change the skeleton (0 = ridge, 255 = valley) in place, in raster order, and read only the
// outside flag of the direction field (same size as the skeleton). x is the column, y the row.

struct SkeletonPoint {
  int x = 0, y = 0;
  friend bool operator==(SkeletonPoint a, SkeletonPoint b) { return a.x == b.x && a.y == b.y; }
  friend bool operator!=(SkeletonPoint a, SkeletonPoint b) { return !(a == b); }
};

// Digital line from (x1, y1) toward (x2, y2): the points visited by the line stepping, that is
// P1 and the points after it, up to but not including the first one whose major coordinate
// equals P2's. The major axis is x when |dy| < |dx|, otherwise y.
// True when no visited point other than P1 is ridge (P2 itself is not tested); false for P1 == P2.
bool lineIsClear(int x1, int y1, int x2, int y2, ConstGrayView skeleton);
// Sets P2 and every visited point, P1 included, to ridge; nothing when P1 == P2.
// Points outside the raster are skipped.
void drawRidgeLine(int x1, int y1, int x2, int y2, GrayView skeleton);

// Joins pairs of endings whose free ends face each other within `reach` pixels (the pipeline
// passes 15) by a straight ridge line. Endings are found with crossingMask at `level`.
void bridgeRidgeGaps(GrayView skeleton, ConstGrayView directionField, int reach, SimdLevel level);

constexpr int kBranchPoints = 30;

enum class BranchStatus : int8_t {
  kNone = -2,     // left the inner area, or recorded nothing: never counts as met
  kCrowded = -1,  // reached a pixel with crossing number 3 or more
  kEnded = 0,     // the line ran out (crossing number 0)
  kLong = 1,      // 30 points recorded
  kMet = 2,       // reached crossing number 2, or point 2+ of an earlier branch
};

struct BranchTrace {
  std::array<SkeletonPoint, kBranchPoints> points{};  // point 0 is the junction itself
  int count = 0;                                      // recorded points, 0..30
  BranchStatus status = BranchStatus::kNone;
  int direction = 0;  // degrees 0..359 from the last point toward the junction (270 when empty)
  bool hasPoint(SkeletonPoint p) const;
  // Empty branches have no last point: they equal no branch.
  bool sameLastPoint(const BranchTrace& other) const;
};

struct JunctionTrace {
  int x0 = 0, y0 = 0;
  std::array<BranchTrace, 3> branches{};
  int d01 = 0, d12 = 0, d02 = 0;  // folded direction differences, 0..180
};

// Traces the three branches of the junction (x0, y0), each while it stays within columns
// 2..W-3 and rows 2..H-3. With `restore` every recorded point is set back to ridge afterwards;
// without, every recorded point is left valley.
void traceJunctionBranches(GrayView skeleton, int x0, int y0, JunctionTrace& trace, bool restore);

// 1 (T-shaped), 2 (Y-shaped) or -1, from the three folded direction differences.
int classifyJunction(const JunctionTrace& trace);

// Opens a small loop, collapses a small triangle, removes a short bridge between two forks or
// cuts a very short link at the junction (x0, y0). The pipeline passes 10 and 15.
void repairJunction(GrayView skeleton, int x0, int y0, int shortLength, int bridgeLength);

// repairJunction at every ridge pixel with crossing number 3 and no outside flag that lies at
// least 21 pixels inside every border, in raster order on the changing skeleton (found with
// crossingMask at `level`).
void repairJunctions(GrayView skeleton, ConstGrayView directionField, int shortLength,
                     int bridgeLength, SimdLevel level);

}  // namespace kve
