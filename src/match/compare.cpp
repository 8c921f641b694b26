/*
 * Compares two prepared minutiae templates and returns an integer similarity score. Similar edges
 * of both templates vote for seed pairs of minutiae, and each of the strongest seeds is grown
 * greedily into a one-to-one pairing through a queue of neighbour edges, smallest error first.
 * Growth ranks its pairings by a cheap score on pair count alone. The few best are then aligned by
 * a rotation and a shift, measured for matched edges, overlap and direction agreement, and scored
 * again. One Matcher carries the pairing state through these steps, so growing, copying the pairs
 * out and measuring must follow in that order.
 */
#include "match/compare.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/int_math.h"
#include "match/geometry.h"
#include "match/match_settings.h"

namespace kve {
namespace {

// A proposed pair in the growth queue, packed as error << 16 | probe << 8 | candidate so that
// the queue takes the smallest error first, then the lowest indices.
using PairCandidate = uint32_t;
// Both indices must be below 256, or they would spill into the field above. Error 5, probe 3,
// candidate 7 gives 5 x 65536 + 3 x 256 + 7 = 328455.
constexpr PairCandidate packCandidate(int error, int probe, int candidate) {
  return static_cast<uint32_t>(error) << 16 | static_cast<uint32_t>(probe) << 8 |
         static_cast<uint32_t>(candidate);
}
// The standard heap functions keep the largest element on top, so the reversed comparison brings
// the smallest packed value there.
constexpr bool laterThan(PairCandidate l, PairCandidate r) { return l > r; }

// Error of two edges, or -1 when they do not match. The reference angle is tested first: it
// rejects the most.
inline int edgeError(const EdgeShape& p, const EdgeShape& c) {
  if (!anglesWithin(p.referenceAngle, c.referenceAngle, kAngleTolerance)) return -1;
  const int dl = absInt(p.length - c.length);
  if (dl > kLengthTolerance) return -1;
  if (!anglesWithin(p.neighbourAngle, c.neighbourAngle, kAngleTolerance)) return -1;
  // Three non-negative differences added up, so 0 is a perfect match and -1 stays free to mean
  // none.
  return dl + angleDistance(p.referenceAngle, c.referenceAngle) +
         angleDistance(p.neighbourAngle, c.neighbourAngle);
}

// Whether two seed edges match: the edge test with the seed tolerances.
inline int rootError(const EdgeShape& p, const EdgeShape& c) {
  if (!anglesWithin(p.referenceAngle, c.referenceAngle, kRootAngleTolerance)) return -1;
  if (absInt(p.length - c.length) > kRootLengthTolerance) return -1;
  if (!anglesWithin(p.neighbourAngle, c.neighbourAngle, kRootAngleTolerance)) return -1;
  // Callers only look at the sign: a seed edge casts a vote or it does not, with no grading.
  return 0;
}

// x' = x cos - y sin + dx, y' = x sin + y cos + dy, in Q14 with rounding.
struct Transform {
  // All four are Q14, the translation included, so that products with whole coordinates can be
  // added to it directly.
  int64_t cs, sn, dx, dy;
  Transform(int rotation, int tx, int ty)
      : cs(cosQ14(rotation)),
        sn(sinQ14(rotation)),
        dx(int64_t{tx} * 16384),
        dy(int64_t{ty} * 16384) {}
  // Takes values already in Q14, unlike the constructor above, which scales its whole-number
  // shift.
  Transform(int64_t c, int64_t s, int64_t x, int64_t y) : cs(c), sn(s), dx(x), dy(y) {}
  Transform inverse() const {
    // Rotation back by the same angle; the translation turned back with it.
    return {cs, -sn, -((cs * dx + sn * dy) >> 14), -((-sn * dx + cs * dy) >> 14)};
  }
  // Adding 8192, half of 16384, makes the shift round to nearest. With cs = 16384, sn = 0 and a
  // shift of 3, x = 10 gives (163840 + 49152 + 8192) >> 14 = 13.
  void apply(int x, int y, int& ox, int& oy) const {
    ox = static_cast<int>((cs * x - sn * y + dx + 8192) >> 14);
    oy = static_cast<int>((sn * x + cs * y + dy + 8192) >> 14);
  }
};

// The block-map cell under a point, 255 outside the map or with no direction.
int cellAt(const PreparedTemplate& t, int x, int y) {
  // Tested before the division, which truncates towards zero: x = -5 would otherwise land in block
  // 0.
  if (x < 0 || y < 0) return 255;
  const int bx = x / 16, by = y / 16;
  if (bx >= t.blockWidth || by >= t.blockHeight) return 255;
  return t.blockMap[static_cast<size_t>(by * t.blockWidth + bx)];
}

bool onForeground(const PreparedTemplate& t, int x, int y) {
  if (t.blockWidth == 0) return true;  // no block map: every point may be shared
  return cellAt(t, x, y) != 255;
}

struct Root {
  int votes;
  int probe, candidate;
};

// Holds references to both templates, which must outlive it. findRoots appends to roots_ without
// clearing it, so an object serves one run().
class Matcher {
 public:
  Matcher(const PreparedTemplate& probe, const PreparedTemplate& candidate)
      : probe_(probe),
        candidate_(candidate),
        np_(probe.count()),
        nc_(candidate.count()),
        probePair_(static_cast<size_t>(np_), -1),
        candidatePair_(static_cast<size_t>(nc_), -1) {
    heap_.reserve(256);
  }

  ComparisonDetail run() {
    findRoots();
    // Every grown pairing is ranked by its pair count; the best few are then measured in full.
    struct Finalist {
      ComparisonDetail detail;
      std::vector<std::pair<int, int>> pairs;
    };
    std::vector<Finalist> finalists;
    // One flag per probe and candidate pair, set once a grown pairing contains it. A later seed
    // that is already covered is skipped, since it would mostly regrow the same pairing.
    std::vector<uint8_t> covered(static_cast<size_t>(np_ * nc_), 0);
    for (const Root& root : roots_) {
      if (covered[static_cast<size_t>(root.probe * nc_ + root.candidate)]) continue;
      ComparisonDetail detail = grow(root.probe, root.candidate);
      // Marked before the size test below, so seeds inside a pairing that is too small are not
      // tried again either.
      for (int p : pairedProbe_)
        covered[static_cast<size_t>(p * nc_ + probePair_[static_cast<size_t>(p)])] = 1;
      if (detail.pairs < kMinFinalPairs) continue;
      // Insertion into a list kept in falling order of growth score; an equal score goes behind
      // the earlier one.
      size_t at = 0;
      while (at < finalists.size() && finalists[at].detail.score >= detail.score) ++at;
      if (at >= static_cast<size_t>(kFinalists)) continue;
      Finalist f{detail, {}};
      // The pairs are copied out now because the next grow() wipes probePair_ and pairedProbe_.
      for (int p : pairedProbe_) f.pairs.push_back({p, probePair_[static_cast<size_t>(p)]});
      finalists.insert(finalists.begin() + static_cast<std::ptrdiff_t>(at), std::move(f));
      if (finalists.size() > static_cast<size_t>(kFinalists)) finalists.pop_back();
    }
    ComparisonDetail best;
    for (Finalist& f : finalists) {
      // Must be set before measureOverlap, which reads the pairs from this member.
      bestPairs_ = std::move(f.pairs);
      measureOverlap(f.detail);
      f.detail.score = finalScore(f.detail);
      // Strictly greater, so on a tie the finalist ranked higher by growth stays.
      if (f.detail.score > best.score) best = f.detail;
    }
    return best;
  }

  // The score of a measured pairing: matched edges times pairs over the geometric mean of the
  // minutiae in the overlap, weighted by the cube of the direction-map agreement and by the
  // overlap's share of a full one (kFullOverlapBlocks blocks).
  int finalScore(const ComparisonDetail& d) const {
    // The added ones keep the root at 1 or more when no minutia falls inside. With 24 and 35
    // inside it is isqrt(25 x 36) = 30.
    const int64_t overlap = isqrt(int64_t{d.probeInside + 1} * (d.candidateInside + 1));
    int64_t agreement = kDefaultAgreement * 1024 / 32;  // 0..1024
    int64_t blocks = kFullOverlapBlocks;
    if (d.overlapBlocks > 0) {
      // A block adds at most 32, so full agreement is 1024. Ten blocks with a sum of 240 give 240
      // x 1024 / 320 = 768.
      agreement = int64_t{d.orientationSum} * 1024 / (int64_t{32} * d.overlapBlocks);
      blocks = minInt(d.overlapBlocks, kFullOverlapBlocks);
    } else if (probe_.blockWidth > 0 && candidate_.blockWidth > 0) {
      return 0;  // both maps present but no shared foreground
    }
    int64_t value = int64_t{kScoreScale} * d.edgesMatched * d.pairs * blocks / kFullOverlapBlocks;
    // Rounds down at each step: a value of 1000 with agreement 768 goes to 750, 562, 421.
    for (int power = 0; power < 3; ++power) value = value * agreement / 1024;
    return static_cast<int>(value / (overlap > 0 ? overlap : 1));
  }

 private:
  void findRoots() {
    // A cell of this table is a minutia pair, probe index x nc_ + candidate index, counting the
    // seed edges that match between the two. touched lists the cells with votes, so the rest need
    // not be scanned.
    std::vector<uint16_t> votes(static_cast<size_t>(np_ * nc_), 0);
    std::vector<int> touched;
    const auto& cr = candidate_.roots;
    const auto& start = candidate_.rootStart;
    const auto vote = [&](const RootEdge& e, int from, int to) {
      for (int j = from; j < to; ++j) {
        // The buckets only narrow the search; entries at their margins can still lie outside the
        // tolerances.
        if (rootError(e.shape, cr[static_cast<size_t>(j)].shape) < 0) continue;
        const int cell = e.from * nc_ + cr[static_cast<size_t>(j)].from;
        if (votes[static_cast<size_t>(cell)]++ == 0) touched.push_back(cell);
      }
    };
    constexpr int kSector = 256 / kRootAngleBuckets;
    for (const RootEdge& e : probe_.roots) {
      const int lowLength = rootLengthBucket(maxInt(0, e.shape.length - kRootLengthTolerance));
      const int highLength = rootLengthBucket(e.shape.length + kRootLengthTolerance);
      // The mask wraps angles into 0 .. 255, so a lower end of -7 becomes 249 and lowSector can
      // exceed highSector.
      const int lowSector = ((e.shape.referenceAngle - kRootAngleTolerance) & 255) / kSector;
      const int highSector = ((e.shape.referenceAngle + kRootAngleTolerance) & 255) / kSector;
      for (int lb = lowLength; lb <= highLength; ++lb) {
        // Sectors of one length group lie side by side; a window across angle 0 takes two runs.
        const auto at = [&](int sector) {
          return start[static_cast<size_t>(rootBucket(lb, sector))];
        };
        if (lowSector <= highSector) {
          // start gives where a bucket begins, so the beginning of the sector after the last one
          // is the end of the run.
          vote(e, at(lowSector), at(highSector + 1));
        } else {
          vote(e, at(lowSector), at(kRootAngleBuckets));
          vote(e, at(0), at(highSector + 1));
        }
      }
    }
    std::sort(touched.begin(), touched.end());
    for (int cell : touched)
      roots_.push_back({votes[static_cast<size_t>(cell)], cell / nc_, cell % nc_});
    // Each cell occurs once, so the indices settle every tie and the unstable partial_sort has
    // only one possible result.
    const auto better = [](const Root& l, const Root& r) {
      if (l.votes != r.votes) return l.votes > r.votes;
      if (l.probe != r.probe) return l.probe < r.probe;
      return l.candidate < r.candidate;
    };
    const size_t kept = std::min(roots_.size(), static_cast<size_t>(kRootsTried));
    std::partial_sort(roots_.begin(), roots_.begin() + static_cast<std::ptrdiff_t>(kept),
                      roots_.end(), better);
    roots_.resize(kept);
  }

  // Queues the neighbour pairs suggested by the matching edges of the pair (p, c). It changes no
  // pairing; grow() decides when a proposal is taken out.
  void pushEdges(int p, int c) {
    const auto& pe = probe_.edges;
    const auto& ce = candidate_.edges;
    const int pBegin = probe_.edgeStart[static_cast<size_t>(p)];
    const int pEnd = probe_.edgeStart[static_cast<size_t>(p) + 1];
    const int cBegin = candidate_.edgeStart[static_cast<size_t>(c)];
    const int cEnd = candidate_.edgeStart[static_cast<size_t>(c) + 1];
    // Both lists run by reference angle. The candidate's is read three times over, at angles
    // shifted by -256, 0 and +256, so that a window around each probe angle is one run of it.
    const int n = cEnd - cBegin;
    // Room for three copies of the list, so a minutia may have at most kNeighbours edges. A probe
    // angle of 2 finds a candidate angle of 250 in the first copy, as -6.
    std::array<int, 3 * kNeighbours> angles{};
    for (int k = 0; k < n; ++k) {
      const int r = ce[static_cast<size_t>(cBegin + k)].shape.referenceAngle;
      angles[static_cast<size_t>(k)] = r - 256;
      angles[static_cast<size_t>(k + n)] = r;
      angles[static_cast<size_t>(k + 2 * n)] = r + 256;
    }
    const auto shifted = [&](int k) { return angles[static_cast<size_t>(k)]; };
    // Never moves back: probe angles rise with i, so entries below one window are below the later
    // ones too.
    int low = 0;
    for (int i = pBegin; i < pEnd; ++i) {
      const NeighbourEdge& a = pe[static_cast<size_t>(i)];
      const int r = a.shape.referenceAngle;
      while (low < 3 * n && shifted(low) < r - kAngleTolerance) ++low;
      const int pn = a.neighbour;
      const int pairedTo = probePair_[static_cast<size_t>(pn)];
      for (int k = low; k < 3 * n && shifted(k) <= r + kAngleTolerance; ++k) {
        const NeighbourEdge& b = ce[static_cast<size_t>(cBegin + (k >= 2 * n ? k - 2 * n
                                                                  : k >= n   ? k - n
                                                                             : k))];
        const int error = edgeError(a.shape, b.shape);
        if (error < 0) continue;
        const int cn = b.neighbour;
        // A paired neighbour is queued only with its own partner, to count as support; an unpaired
        // one needs a candidate that is still free.
        if (pairedTo >= 0 ? pairedTo != cn : candidatePair_[static_cast<size_t>(cn)] >= 0) continue;
        heap_.push_back(packCandidate(error, pn, cn));
        std::push_heap(heap_.begin(), heap_.end(), laterThan);
      }
    }
  }

  // Keeps the two partner tables inverse to each other; callers check first that both sides are
  // free.
  void pair(int p, int c) {
    probePair_[static_cast<size_t>(p)] = c;
    candidatePair_[static_cast<size_t>(c)] = p;
    pairedProbe_.push_back(p);
  }

  ComparisonDetail grow(int rootProbe, int rootCandidate) {
    // Undoes just the entries of the previous pairing. This needs the old pairedProbe_, so it
    // comes before the clear.
    for (int p : pairedProbe_) {
      candidatePair_[static_cast<size_t>(probePair_[static_cast<size_t>(p)])] = -1;
      probePair_[static_cast<size_t>(p)] = -1;
    }
    pairedProbe_.clear();
    heap_.clear();
    int support = 0;
    pair(rootProbe, rootCandidate);
    pushEdges(rootProbe, rootCandidate);
    // Ends because each pass removes one proposal and new ones are queued only after a new pair,
    // which uses up a probe minutia.
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), laterThan);
      const PairCandidate packed = heap_.back();
      heap_.pop_back();
      const struct {
        int probe, candidate;
      } next{static_cast<int>(packed >> 8 & 255), static_cast<int>(packed & 255)};
      const int pairedTo = probePair_[static_cast<size_t>(next.probe)];
      // Another edge has led to a pair already made: it confirms the pair and adds nothing to the
      // queue.
      if (pairedTo == next.candidate) {
        ++support;
        continue;
      }
      // Checked again because either side may have been paired while the proposal waited in the
      // queue.
      if (pairedTo >= 0 || candidatePair_[static_cast<size_t>(next.candidate)] >= 0) continue;
      pair(next.probe, next.candidate);
      pushEdges(next.probe, next.candidate);
    }
    ComparisonDetail detail;
    detail.pairs = static_cast<int>(pairedProbe_.size());
    detail.support = support;
    detail.score = scoreOf(detail.pairs, detail.support);
    return detail;
  }

  int scoreOf(int pairs, int support) const {
    if (pairs < 2) return 0;
    (void)support;
    const int64_t n = isqrt(int64_t{np_} * nc_);
    // Grows with the square of the pair count: 12 pairs from templates of 36 and 64 minutiae give
    // 14400 / 48 = 300.
    return static_cast<int>(int64_t{100} * pairs * pairs / (n > 0 ? n : 1));
  }

  // Rotation and translation that carry the probe's paired minutiae onto the candidate's.
  void align(ComparisonDetail& detail) const {
    // Angles are averaged as summed unit vectors, which handles the wrap: turns of 250 and 6 out
    // of 256 average to 0, where a plain mean would say 128.
    int64_t sumSin = 0, sumCos = 0;
    for (const auto& [p, c] : bestPairs_) {
      const int turn = candidate_.minutiae[static_cast<size_t>(c)].angle -
                       probe_.minutiae[static_cast<size_t>(p)].angle;
      sumSin += sinQ14(turn);
      sumCos += cosQ14(turn);
    }
    detail.rotation = angleOf(static_cast<int>(sumCos >> 4), static_cast<int>(sumSin >> 4));
    const int64_t cs = cosQ14(detail.rotation), sn = sinQ14(detail.rotation);
    int64_t sx = 0, sy = 0;
    for (const auto& [p, c] : bestPairs_) {
      const MatchMinutia& a = probe_.minutiae[static_cast<size_t>(p)];
      const MatchMinutia& b = candidate_.minutiae[static_cast<size_t>(c)];
      // The shift still missing after the probe point is rotated, in Q14; its mean over the pairs
      // is the translation.
      sx += int64_t{b.x} * 16384 - (cs * a.x - sn * a.y);
      sy += int64_t{b.y} * 16384 - (sn * a.x + cs * a.y);
    }
    // At least 1, as every grown pairing contains its seed.
    const auto n = static_cast<int64_t>(bestPairs_.size());
    detail.dx = static_cast<int>(sx / n >> 14);
    detail.dy = static_cast<int>(sy / n >> 14);
  }

  // Matching edges from the paired probe minutia p to other paired minutiae.
  int matchedEdges(int p) const {
    // p must be paired, since c indexes edgeStart below without a check.
    const int c = probePairOf(p);
    int n = 0;
    for (int i = probe_.edgeStart[static_cast<size_t>(p)];
         i < probe_.edgeStart[static_cast<size_t>(p) + 1]; ++i) {
      const NeighbourEdge& a = probe_.edges[static_cast<size_t>(i)];
      const int cn = probePairOf(a.neighbour);
      if (cn < 0) continue;
      for (int j = candidate_.edgeStart[static_cast<size_t>(c)];
           j < candidate_.edgeStart[static_cast<size_t>(c) + 1]; ++j) {
        const NeighbourEdge& b = candidate_.edges[static_cast<size_t>(j)];
        if (b.neighbour == cn && edgeError(a.shape, b.shape) >= 0) {
          ++n;
          // One probe edge counts once, however many candidate edges fit it. An edge that both of
          // its ends list can count from each end.
          break;
        }
      }
    }
    return n;
  }

  // Reads bestPartner_, not probePair_, which by now holds the last pairing grown rather than the
  // finalist being measured.
  int probePairOf(int p) const { return bestPartner_[static_cast<size_t>(p)]; }

  // Adds to the counters in detail without resetting them, so each finalist is measured once. The
  // alignment comes first because both transforms are built from it.
  void measureOverlap(ComparisonDetail& detail) {
    align(detail);
    const Transform forward(detail.rotation, detail.dx, detail.dy);
    const Transform backward = forward.inverse();
    // Cleared for each finalist, or partners of the one before would count as paired.
    bestPartner_.assign(static_cast<size_t>(np_), -1);
    for (const auto& [p, c] : bestPairs_) bestPartner_[static_cast<size_t>(p)] = c;
    for (const auto& pair : bestPairs_) detail.edgesMatched += matchedEdges(pair.first);
    for (const MatchMinutia& m : probe_.minutiae) {
      int x, y;
      forward.apply(m.x, m.y, x, y);
      if (onForeground(candidate_, x, y)) ++detail.probeInside;
    }
    for (const MatchMinutia& m : candidate_.minutiae) {
      int x, y;
      backward.apply(m.x, m.y, x, y);
      if (onForeground(probe_, x, y)) ++detail.candidateInside;
    }
    // Block centres of the probe, stepped through the candidate's frame in Q14.
    const int turn = 2 * detail.rotation;
    const int64_t stepX = forward.cs * 16, stepY = forward.sn * 16;
    for (int by = 0; by < probe_.blockHeight; ++by) {
      // Starts at the centre of the row's first block, (8, 16 by + 8), with the rounding half
      // already added; each block to the right then costs two additions.
      int64_t fx = forward.cs * 8 - forward.sn * (16 * by + 8) + forward.dx + 8192;
      int64_t fy = forward.sn * 8 + forward.cs * (16 * by + 8) + forward.dy + 8192;
      const uint8_t* row = probe_.blockMap.data() + by * probe_.blockWidth;
      for (int bx = 0; bx < probe_.blockWidth; ++bx, fx += stepX, fy += stepY) {
        const int v = row[bx];
        if (v == 255) continue;
        // Points left of or above the map stay negative after the shift, and cellAt rejects them.
        // A candidate without a map gives 255 everywhere, leaving overlapBlocks at 0.
        const int u = cellAt(candidate_, static_cast<int>(fx >> 14), static_cast<int>(fy >> 14));
        if (u == 255) continue;
        ++detail.overlapBlocks;
        // The factor 32 / 15 takes 120 direction steps to 256. With v = 30, u = 45 and rotation 16
        // this compares 64 + 32 with 96, so the difference is 0 and the block adds the full 32.
        const int diff = angleDistance(v * 32 / 15 + turn, u * 32 / 15);
        detail.orientationSum += 32 - minInt(32, diff);
      }
    }
  }

  const PreparedTemplate& probe_;
  const PreparedTemplate& candidate_;
  // Declared before the partner tables because members are initialised in declaration order and
  // the tables take their sizes from these.
  const int np_, nc_;
  std::vector<int> probePair_, candidatePair_;
  std::vector<int> pairedProbe_;
  std::vector<PairCandidate> heap_;
  std::vector<Root> roots_;
  std::vector<std::pair<int, int>> bestPairs_;
  std::vector<int> bestPartner_;
};

// Orders two templates so that the comparison runs the same way whichever comes first.
bool firstIsProbe(const PreparedTemplate& a, const PreparedTemplate& b) {
  // The template with fewer minutiae becomes the probe; equal counts are settled by comparing the
  // raw bytes of the minutiae.
  if (a.count() != b.count()) return a.count() < b.count();
  const int c =
      std::memcmp(a.minutiae.data(), b.minutiae.data(), a.minutiae.size() * sizeof(MatchMinutia));
  return c <= 0;
}

}  // namespace

int compareTemplates(const PreparedTemplate& a, const PreparedTemplate& b,
                     ComparisonDetail* detail) {
  ComparisonDetail result;
  // Below kMinMinutiae on either side no matching is done and the default result is returned.
  if (a.count() >= kMinMinutiae && b.count() >= kMinMinutiae) {
    const bool aFirst = firstIsProbe(a, b);
    Matcher matcher(aFirst ? a : b, aFirst ? b : a);
    result = matcher.run();
  }
  // The values describe probe against candidate in the order chosen above, so rotation and shift
  // may carry b onto a. A null detail is allowed.
  if (detail != nullptr) *detail = result;
  return result.score;
}

}  // namespace kve
