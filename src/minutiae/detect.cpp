#include "minutiae/detect.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "core/direction_rule.h"
#include "core/int_math.h"
#include "minutiae/skeleton.h"

namespace kve {
namespace {

constexpr uint8_t kValley = 255;
constexpr int kBranchTooShort = -10;

// Temporary whitening: the pixels a trace has whitened, each with the value it held, so that
// restoring (newest first) leaves the skeleton exactly as the trace found it.
class Trail {
 public:
  explicit Trail(GrayView skeleton, ScratchArena* scratch = nullptr)
      : skeleton_(skeleton), saved_(ScratchAllocator<Saved>(scratch)) {}
  // Room for the pixels of traces of up to `maxSteps` steps on each of three branches.
  void reserveFor(int maxSteps) {
    const int64_t area = int64_t{skeleton_.width} * maxInt(skeleton_.height, 0);
    const int64_t steps = std::min<int64_t>(maxInt(maxSteps, 0), std::max<int64_t>(area, 0));
    saved_.reserve(static_cast<size_t>(3 * steps));
  }
  void whiten(int r, int c) {
    uint8_t& pixel = skeleton_.row(r)[c];
    saved_.push_back({r, c, pixel});
    pixel = kValley;
  }
  void restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      skeleton_.row(it->r)[it->c] = it->value;
    saved_.clear();
  }

 private:
  struct Saved {
    int r, c;
    uint8_t value;
  };
  GrayView skeleton_;
  ScratchVector<Saved> saved_;  // kept across traces of one scan
};

bool inTraceArea(ConstGrayView s, int r, int c) {
  return r >= 1 && r <= s.height - 2 && c >= 1 && c <= s.width - 2;
}

int endingDirection(GrayView skeleton, int r0, int c0, int maxSteps, int minSteps, Trail& trail) {
  int r = r0, c = c0, steps = 0;
  while (steps < maxSteps) {
    if (!inTraceArea(skeleton, r, c) || crossingNumber(skeleton, r, c) != 1) break;
    trail.whiten(r, c);
    const RidgeStep next = nextRidgePixel(skeleton, r, c);
    r = next.r;
    c = next.c;
    ++steps;
  }
  trail.restore();
  if (steps < minSteps) return kAngleUnmeasurable;
  return directionToward(c0, r0, c, r);
}

int foldedDifference(int p, int q) {
  const int d = absInt(p - q);
  return d > 180 ? 360 - d : d;
}

// The junction's edge neighbours N, E, S, W, hidden after a branch's first step so that its
// second step cannot slip into a neighbouring branch.
class HiddenNeighbours {
 public:
  HiddenNeighbours(GrayView skeleton, int r0, int c0) : s_(skeleton), r0_(r0), c0_(c0) {
    for (int i = 0; i < 4; ++i) remembered_[i] = valueOrValley(r0 + kDr[i], c0 + kDc[i]);
  }
  // After the first step: hide E and W on a vertical move, N and S on a horizontal one.
  void hideAfterFirstStep(int r, int c) {
    if (c == c0_) hidden_[1] = hidden_[3] = true;
    if (r == r0_) hidden_[0] = hidden_[2] = true;
    for (int i = 0; i < 4; ++i)
      if (hidden_[i]) s_.row(r0_ + kDr[i])[c0_ + kDc[i]] = kValley;
  }
  void giveBack() {
    for (int i = 0; i < 4; ++i)
      if (hidden_[i]) s_.row(r0_ + kDr[i])[c0_ + kDc[i]] = remembered_[i];
    hidden_[0] = hidden_[1] = hidden_[2] = hidden_[3] = false;
  }

 private:
  static constexpr int kDr[4] = {-1, 0, 1, 0};
  static constexpr int kDc[4] = {0, 1, 0, -1};
  uint8_t valueOrValley(int r, int c) const {
    if (r < 0 || c < 0 || r >= s_.height || c >= s_.width) return kValley;
    return s_.row(r)[c];
  }
  GrayView s_;
  int r0_, c0_;
  uint8_t remembered_[4] = {};
  bool hidden_[4] = {};
};

int bifurcationDirection(GrayView skeleton, int r0, int c0, int maxSteps, int minSteps,
                         Trail& trail) {
  int branch[3] = {kBranchTooShort, kBranchTooShort, kBranchTooShort};
  for (int b = 0; b < 3; ++b) {
    HiddenNeighbours hidden(skeleton, r0, c0);
    int r = r0, c = c0, steps = 0;
    while (steps < maxSteps) {
      if (!inTraceArea(skeleton, r, c)) break;
      if (steps >= 3 && crossingNumber(skeleton, r, c) != 1) break;
      trail.whiten(r, c);
      const RidgeStep next = nextRidgePixel(skeleton, r, c);
      r = next.r;
      c = next.c;
      ++steps;
      if (steps == 1) hidden.hideAfterFirstStep(r, c);
      if (steps == 2) hidden.giveBack();
    }
    hidden.giveBack();  // a branch that stopped before its second step
    if (steps < minSteps) break;
    branch[b] = directionToward(c0, r0, c, r);
  }
  trail.restore();
  if (branch[0] < 0 || branch[1] < 0 || branch[2] < 0) return kAngleShortBranch;

  const int a0 = branch[0], a1 = branch[1], a2 = branch[2];
  const int d21 = foldedDifference(a2, a1), d10 = foldedDifference(a1, a0),
            d20 = foldedDifference(a2, a0);
  int p = a2, q = a1, closest = d21;
  if (d10 < closest) p = a1, q = a0, closest = d10;
  if (d20 < closest) p = a2, q = a0, closest = d20;
  const int widest = maxInt(d21, maxInt(d10, d20));
  if (closest == 0 || widest < 90) return kAngleUnmeasurable;
  const int diff = absInt(p - q);
  if (diff <= 180) return (p + q) / 2;
  int mean = maxInt(p, q) + (360 - diff) / 2;
  if (mean >= 360) mean -= 360;
  return mean;
}

}  // namespace

int traceEndingDirection(GrayView skeleton, int r, int c, int maxSteps, int minSteps) {
  Trail trail(skeleton);
  return endingDirection(skeleton, r, c, maxSteps, minSteps, trail);
}

int traceBifurcationDirection(GrayView skeleton, int r, int c, int maxSteps, int minSteps) {
  Trail trail(skeleton);
  return bifurcationDirection(skeleton, r, c, maxSteps, minSteps, trail);
}

int orientationSpread(ConstGrayView directionField, int r, int c, int radius) {
  const int h = directionField.height, w = directionField.width;
  if (r < 0 || c < 0 || r >= h || c >= w) return 0;
  const int centre = directionField.row(r)[c] & kNoDirection;
  if (centre == kNoDirection) return 0;
  int64_t sum = 0, count = 0;
  const int rowEnd = minInt(h - 1, r + radius), colEnd = minInt(w - 1, c + radius);
  for (int y = maxInt(0, r - radius); y <= rowEnd; ++y) {
    const uint8_t* codes = directionField.row(y);
    // Per row in 32 bits (at most 60 per cell) and without branches, so that it vectorises.
    int rowSum = 0, rowCount = 0;
    for (int x = maxInt(0, c - radius); x <= colEnd; ++x) {
      const int code = codes[x] & kNoDirection;
      const int has = code != kNoDirection ? 1 : 0;
      const int d = absInt(code - centre);
      rowSum += (d > 60 ? 120 - d : d) * has;
      rowCount += has;
    }
    sum += rowSum;
    count += rowCount;
  }
  if (count == 0) return 0;  // only with a negative radius
  return static_cast<int>(sum * 255 / (count * 60));
}

void detectMinutiae(GrayView skeleton, ConstGrayView directionField, PipelineResult& result,
                    int maxSteps, int endingMinSteps, int branchMinSteps, int radius,
                    SimdLevel level, ScratchArena* scratch) {
  assert(directionField.width >= skeleton.width && directionField.height >= skeleton.height);
  CandidateList& list = result.candidates;
  list.count = 0;
  Trail trail(skeleton, scratch);
  trail.reserveFor(maxSteps);
  const int last = skeleton.width - 3;
  bool full = false;  // later candidates are not recorded
  for (int r = 2; r <= skeleton.height - 3 && !full; ++r) {
    const uint8_t* above = skeleton.row(r - 1);
    const uint8_t* at = skeleton.row(r);
    const uint8_t* below = skeleton.row(r + 1);
    // Endings and bifurcations inside the area. The traces set back what they whiten, so one
    // search serves the whole row.
    constexpr unsigned kEndingOrBifurcation = 1u << 1 | 1u << 3;
    forEachCrossing(
        skeleton, directionField.row(r), r, 2, last, kEndingOrBifurcation, level, [&](int c) {
          full = full || list.count >= kMaxMinutiae;
          if (full) return false;
          const int crossings = crossingNumberInside(above, at, below, c);
          const int angle =
              crossings == 1
                  ? endingDirection(skeleton, r, c, maxSteps, endingMinSteps, trail)
                  : bifurcationDirection(skeleton, r, c, maxSteps, branchMinSteps, trail);
          const auto i = static_cast<size_t>(list.count++);
          list.x[i] = static_cast<int16_t>(c);
          list.y[i] = static_cast<int16_t>(r);
          list.angle[i] = static_cast<int16_t>(angle);
          list.type[i] = crossings == 1 ? 0 : 1;
          list.quality[i] = toByte(orientationSpread(directionField, r, c, radius));
          return false;
        });
  }
}

}  // namespace kve
