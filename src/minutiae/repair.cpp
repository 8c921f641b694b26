#include "minutiae/repair.h"

#include <cassert>
#include <cstdint>

#include "core/direction_rule.h"
#include "core/int_math.h"
#include "core/line_step.h"
#include "minutiae/skeleton.h"

namespace kve {
namespace {

constexpr int kShortTraceSteps = 10;
constexpr int kMinTraceSteps = 4;
constexpr int kFacingAngle = 165;  // folded difference of at least 165: within 15 degrees
constexpr uint8_t kRidge = 0;
constexpr uint8_t kValley = 255;

// |p - q| folded to 0..180.
int foldedDifference(int p, int q) {
  const int d = absInt(p - q);
  return d > 180 ? 360 - d : d;
}

bool inside(ConstGrayView s, int x, int y) {
  return x >= 0 && y >= 0 && x < s.width && y < s.height;
}

// Short trace of an ending for gap bridging: up to 10 steps while the position stays within
// rows 1..H-2 and columns 1..W-2 and has crossing number 1; each step whitens and records the
// position and takes the ridge step. The recorded pixels stay white.
struct ShortTrace {
  std::array<SkeletonPoint, kShortTraceSteps> points{};
  int count = 0;
  SkeletonPoint reached{};
};

void traceShort(GrayView s, int x, int y, ShortTrace& trace) {
  trace.count = 0;
  for (int step = 0; step < kShortTraceSteps; ++step) {
    if (y < 1 || y > s.height - 2 || x < 1 || x > s.width - 2) break;
    if (crossingNumber(s, y, x) != 1) break;
    s.row(y)[x] = kValley;
    trace.points[static_cast<size_t>(trace.count++)] = {x, y};
    const RidgeStep next = nextRidgePixel(s, y, x);
    x = next.c;
    y = next.r;
  }
  trace.reached = {x, y};
}

void setPoints(GrayView s, const SkeletonPoint* points, int count, uint8_t value) {
  for (int i = 0; i < count; ++i) s.row(points[i].y)[points[i].x] = value;
}

void setBranch(GrayView s, const BranchTrace& branch, uint8_t value, int from, int to) {
  for (int i = from; i < to; ++i) {
    const SkeletonPoint p = branch.points[static_cast<size_t>(i)];
    s.row(p.y)[p.x] = value;
  }
}

void setBranch(GrayView s, const BranchTrace& branch, uint8_t value) {
  setBranch(s, branch, value, 0, branch.count);
}

// The other two branches of branch i, in increasing order.
constexpr int kOtherBranches[3][2] = {{1, 2}, {0, 2}, {0, 1}};

// Point 2 and the later points of the branches traced so far, one bit each. A branch point
// lies at most kBranchPoints - 1 steps, each of at most one pixel per axis, from the junction.
class EarlierPoints {
 public:
  EarlierPoints(int x0, int y0) : x0_(x0), y0_(y0) {}
  void add(const BranchTrace& branch) {
    for (int i = 2; i < branch.count; ++i) {
      const int at = index(branch.points[static_cast<size_t>(i)]);
      if (at >= 0) bits_[static_cast<size_t>(at / 64)] |= uint64_t{1} << (at % 64);
    }
  }
  bool has(SkeletonPoint p) const {
    const int at = index(p);
    return at >= 0 && (bits_[static_cast<size_t>(at / 64)] >> (at % 64) & 1u) != 0;
  }

 private:
  static constexpr int kReach = kBranchPoints - 1, kSide = 2 * kReach + 1;
  int index(SkeletonPoint p) const {
    const int dx = p.x - x0_ + kReach, dy = p.y - y0_ + kReach;
    if (dx < 0 || dy < 0 || dx >= kSide || dy >= kSide) return -1;  // no branch point lies there
    return dy * kSide + dx;
  }
  int x0_, y0_;
  std::array<uint64_t, (kSide * kSide + 63) / 64> bits_{};
};

// Up to four junction neighbours whitened while a branch takes its second step.
struct HiddenNeighbours {
  std::array<SkeletonPoint, 4> points{};
  std::array<uint8_t, 4> values{};
  int count = 0;
  void hide(GrayView s, int x, int y) {
    points[static_cast<size_t>(count)] = {x, y};
    values[static_cast<size_t>(count)] = s.row(y)[x];
    ++count;
    s.row(y)[x] = kValley;
  }
  void giveBack(GrayView s) {
    for (int i = 0; i < count; ++i) {
      const SkeletonPoint p = points[static_cast<size_t>(i)];
      s.row(p.y)[p.x] = values[static_cast<size_t>(i)];
    }
    count = 0;
  }
};

// Traces branch b; `earlier` holds the points 2 and later of the branches before it.
void traceBranch(GrayView s, JunctionTrace& trace, int b, const EarlierPoints& earlier) {
  BranchTrace& branch = trace.branches[static_cast<size_t>(b)];
  const int x0 = trace.x0, y0 = trace.y0;
  const int w = s.width, h = s.height;
  HiddenNeighbours hidden;
  int x = x0, y = y0;
  int l = 0;
  while (x >= 2 && x <= w - 3 && y >= 2 && y <= h - 3) {
    const int m = crossingNumber(s, y, x);
    if (m == 0 && l == 0) break;
    branch.points[static_cast<size_t>(l)] = {x, y};
    branch.count = l + 1;
    if (b > 0 && earlier.has({x, y})) {
      s.row(y)[x] = kValley;
      branch.status = BranchStatus::kMet;
      break;
    }
    if (m != 1 && l >= 2) {
      branch.status = m == 0   ? BranchStatus::kEnded
                      : m == 2 ? BranchStatus::kMet
                               : BranchStatus::kCrowded;
      break;
    }
    bool adjacentEdgePair = false;
    if (l == 0) {  // the position is the junction, 2 or more pixels inside the raster
      const bool n = s.row(y - 1)[x] == kRidge, e = s.row(y)[x + 1] == kRidge;
      const bool so = s.row(y + 1)[x] == kRidge, wv = s.row(y)[x - 1] == kRidge;
      adjacentEdgePair = (n && e) || (e && so) || (so && wv) || (wv && n);
    }
    s.row(y)[x] = kValley;
    const RidgeStep next = nextRidgePixel(s, y, x);
    x = next.c;
    y = next.r;
    if (l == 0 && adjacentEdgePair) {
      if (x == x0) {
        hidden.hide(s, x0 + 1, y0);
        hidden.hide(s, x0 - 1, y0);
      }
      if (y == y0) {
        hidden.hide(s, x0, y0 + 1);
        hidden.hide(s, x0, y0 - 1);
      }
    }
    if (l == 1) hidden.giveBack(s);
    ++l;
    if (l == kBranchPoints) {
      branch.status = BranchStatus::kLong;
      break;
    }
  }
  hidden.giveBack(s);  // a branch that stopped before its second step completed
}

}  // namespace

bool BranchTrace::hasPoint(SkeletonPoint p) const {
  for (int i = 0; i < count; ++i)
    if (points[static_cast<size_t>(i)] == p) return true;
  return false;
}

bool BranchTrace::sameLastPoint(const BranchTrace& other) const {
  return count > 0 && other.count > 0 &&
         points[static_cast<size_t>(count - 1)] ==
             other.points[static_cast<size_t>(other.count - 1)];
}

bool lineIsClear(int x1, int y1, int x2, int y2, ConstGrayView skeleton) {
  if (x1 == x2 && y1 == y2) return false;
  bool clear = true;
  bool first = true;
  stepLine(x1, y1, x2, y2, [&](int x, int y) {
    if (!first && inside(skeleton, x, y) && skeleton.row(y)[x] == kRidge) clear = false;
    first = false;
    return clear;
  });
  return clear;
}

void drawRidgeLine(int x1, int y1, int x2, int y2, GrayView skeleton) {
  if (x1 == x2 && y1 == y2) return;
  if (inside(skeleton, x2, y2)) skeleton.row(y2)[x2] = kRidge;
  stepLine(x1, y1, x2, y2, [&](int x, int y) {
    if (inside(skeleton, x, y)) skeleton.row(y)[x] = kRidge;
    return true;
  });
}

void bridgeRidgeGaps(GrayView skeleton, ConstGrayView directionField, int reach, SimdLevel level) {
  const int w = skeleton.width, h = skeleton.height;
  assert(directionField.width >= w && directionField.height >= h);
  reach = minInt(maxInt(reach, 0), maxInt(w, h));  // same windows, no overflow at the edges
  ShortTrace ending, partner;
  constexpr unsigned kEnding = 1u << 1;
  for (int r = 1; r <= h - 2; ++r) {
    // Endings inside the area. The traces set back what they whiten; a join may draw ahead of
    // the search, which then starts again on the skeleton as it is now.
    forEachCrossing(skeleton, directionField.row(r), r, 1, w - 2, kEnding, level, [&](int c) {
      traceShort(skeleton, c, r, ending);
      bool joined = false;
      SkeletonPoint join{};
      if (ending.count >= kMinTraceSteps) {
        const int e1 = directionToward(c, r, ending.reached.x, ending.reached.y);
        const int top = maxInt(1, r - reach), bottom = minInt(r + reach, h - 2);
        const int left = maxInt(1, c - reach), right = minInt(c + reach, w - 2);
        for (int k = top; k <= bottom && !joined; ++k) {
          forEachCrossing(skeleton, nullptr, k, left, right, kEnding, level, [&](int l) {
            if (joined || !lineIsClear(c, r, l, k, skeleton)) return false;
            const int b = directionToward(c, r, l, k);  // from P toward E
            if (foldedDifference(b, e1) < kFacingAngle) return false;
            traceShort(skeleton, l, k, partner);
            setPoints(skeleton, partner.points.data(), partner.count, kRidge);
            if (partner.count < kMinTraceSteps) return false;
            const int e2 = directionToward(l, k, partner.reached.x, partner.reached.y);
            const int f = b + 180 > 359 ? b + 180 - 360 : b + 180;  // from E toward P
            if (foldedDifference(e2, f) < kFacingAngle) return false;
            joined = true;
            join = {l, k};
            return false;
          });
        }
      }
      setPoints(skeleton, ending.points.data(), ending.count, kRidge);
      if (joined) {  // E included, P excluded
        stepLine(c, r, join.x, join.y, [&](int x, int y) {
          skeleton.row(y)[x] = kRidge;
          return true;
        });
      }
      return joined;
    });
  }
}

void traceJunctionBranches(GrayView skeleton, int x0, int y0, JunctionTrace& trace, bool restore) {
  trace = JunctionTrace{};
  trace.x0 = x0;
  trace.y0 = y0;
  EarlierPoints earlier(x0, y0);
  for (int b = 0; b < 3; ++b) {
    traceBranch(skeleton, trace, b, earlier);
    earlier.add(trace.branches[static_cast<size_t>(b)]);
  }
  for (const BranchTrace& branch : trace.branches)
    setBranch(skeleton, branch, restore ? kRidge : kValley);
  for (BranchTrace& branch : trace.branches) {
    const SkeletonPoint last = branch.count > 0
                                   ? branch.points[static_cast<size_t>(branch.count - 1)]
                                   : SkeletonPoint{x0, y0};
    branch.direction = directionToward(x0, y0, last.x, last.y);
  }
  const int a0 = trace.branches[0].direction, a1 = trace.branches[1].direction;
  const int a2 = trace.branches[2].direction;
  trace.d01 = foldedDifference(a0, a1);
  trace.d12 = foldedDifference(a1, a2);
  trace.d02 = foldedDifference(a0, a2);
}

int classifyJunction(const JunctionTrace& trace) {
  const int d[3] = {trace.d01, trace.d12, trace.d02};
  int largest = 0;
  for (int i = 1; i < 3; ++i)
    if (d[i] > d[largest]) largest = i;
  const int a = d[(largest + 1) % 3], b = d[(largest + 2) % 3];
  if (d[largest] > 165 && a > 75 && a < 105 && b > 75 && b < 105) return 1;
  if (d[largest] <= 140) return -1;
  if (a > 45 && a < 140 && b > 45 && b < 140) return 2;
  return -1;
}

void repairJunction(GrayView skeleton, int x0, int y0, int shortLength, int bridgeLength) {
  JunctionTrace t1;
  traceJunctionBranches(skeleton, x0, y0, t1, false);
  const auto& branches = t1.branches;

  bool anyMet = false;
  for (const BranchTrace& branch : branches) anyMet = anyMet || branch.status == BranchStatus::kMet;
  if (!anyMet) {
    for (const BranchTrace& branch : branches) setBranch(skeleton, branch, kRidge);
    return;
  }

  // Loop opening: two branches closing on the same pixel; the last such pair counts.
  int pairI = -1, pairJ = -1;
  for (int i = 0; i < 3; ++i) {
    const int j = i == 2 ? 0 : i + 1;
    if (branches[static_cast<size_t>(i)].sameLastPoint(branches[static_cast<size_t>(j)])) {
      pairI = i;
      pairJ = j;
    }
  }
  if (pairI >= 0) {
    const int deleted =
        branches[static_cast<size_t>(pairJ)].count > branches[static_cast<size_t>(pairI)].count
            ? pairJ
            : pairI;
    for (int k = 0; k < 3; ++k)
      if (k != deleted) setBranch(skeleton, branches[static_cast<size_t>(k)], kRidge);
    return;
  }

  for (const BranchTrace& branch : branches) setBranch(skeleton, branch, kRidge);
  int shortCount = 0;
  for (const BranchTrace& branch : branches) shortCount += branch.count <= shortLength ? 1 : 0;

  for (int i = 0; i < 3; ++i) {
    const BranchTrace& link = branches[static_cast<size_t>(i)];
    if (link.status != BranchStatus::kMet) continue;
    const SkeletonPoint far = link.points[static_cast<size_t>(link.count - 1)];
    JunctionTrace t2;
    traceJunctionBranches(skeleton, far.x, far.y, t2, true);

    // Triangle collapse: another branch ends where a branch of the far junction ends.
    if (shortCount >= 2) {
      for (const int o : kOtherBranches[i]) {
        const BranchTrace& other = branches[static_cast<size_t>(o)];
        for (const BranchTrace& farBranch : t2.branches) {
          if (!other.sameLastPoint(farBranch)) continue;
          setBranch(skeleton, link, kValley);
          setBranch(skeleton, other, kValley);
          setBranch(skeleton, farBranch, kValley);
          const SkeletonPoint p0 = far;
          const SkeletonPoint p1 = other.points[static_cast<size_t>(other.count - 1)];
          const int cx = (p0.x + p1.x + x0) / 3, cy = (p0.y + p1.y + y0) / 3;
          drawRidgeLine(cx, cy, p0.x, p0.y, skeleton);
          drawRidgeLine(cx, cy, p1.x, p1.y, skeleton);
          drawRidgeLine(cx, cy, x0, y0, skeleton);
          return;
        }
      }
    }

    // The far branch that ran back along the link.
    const SkeletonPoint middle = link.points[static_cast<size_t>(link.count / 2)];
    int back = 0;
    for (int t = 0; t < 3; ++t) {
      if (t2.branches[static_cast<size_t>(t)].hasPoint(middle)) {
        back = t;
        break;
      }
    }
    const int o1 = kOtherBranches[i][0], o2 = kOtherBranches[i][1];
    const int f1 = kOtherBranches[back][0], f2 = kOtherBranches[back][1];

    // Bridge removal: a short link between two Y-shaped forks.
    if (link.count < bridgeLength && classifyJunction(t1) == 2 && classifyJunction(t2) == 2) {
      setBranch(skeleton, link, kValley);
      for (const int o : kOtherBranches[i]) {
        const BranchTrace& other = branches[static_cast<size_t>(o)];
        setBranch(skeleton, other, kRidge, 0, minInt(3, other.count));
      }
      setBranch(skeleton, t2.branches[static_cast<size_t>(f1)], kRidge);
      setBranch(skeleton, t2.branches[static_cast<size_t>(f2)], kRidge);
      return;
    }

    // Short-link cut: a very short link between two narrow forks.
    if (link.count < 6 &&
        foldedDifference(branches[static_cast<size_t>(o1)].direction,
                         branches[static_cast<size_t>(o2)].direction) < 61 &&
        foldedDifference(t2.branches[static_cast<size_t>(f1)].direction,
                         t2.branches[static_cast<size_t>(f2)].direction) < 61) {
      setBranch(skeleton, link, kValley, 1, link.count - 1);
    }
  }
}

void repairJunctions(GrayView skeleton, ConstGrayView directionField, int shortLength,
                     int bridgeLength, SimdLevel level) {
  const int w = skeleton.width, h = skeleton.height;
  assert(directionField.width >= w && directionField.height >= h);
  constexpr unsigned kJunction = 1u << 3;
  for (int r = 21; r <= h - 22; ++r) {
    // Junctions inside the area. A repair may change the rest of the row, so the search starts
    // again after each on the skeleton as it is now.
    forEachCrossing(skeleton, directionField.row(r), r, 21, w - 22, kJunction, level, [&](int c) {
      repairJunction(skeleton, c, r, shortLength, bridgeLength);
      return true;
    });
  }
}

}  // namespace kve
