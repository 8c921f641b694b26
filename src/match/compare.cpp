#include "match/compare.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/int_math.h"
#include "match/geometry.h"
#include "match/match_settings.h"

namespace kve {
namespace {

struct PairCandidate {
  int error;
  int probe, candidate;
};

// Heap order: the smallest error first, then the lowest indices.
bool laterThan(const PairCandidate& l, const PairCandidate& r) {
  if (l.error != r.error) return l.error > r.error;
  if (l.probe != r.probe) return l.probe > r.probe;
  return l.candidate > r.candidate;
}

// Error of two edges, or -1 when they do not match.
int edgeError(const EdgeShape& p, const EdgeShape& c) {
  const int dl = absInt(p.length - c.length);
  if (dl > kLengthTolerance) return -1;
  const int dr = angleDistance(p.referenceAngle, c.referenceAngle);
  if (dr > kAngleTolerance) return -1;
  const int dn = angleDistance(p.neighbourAngle, c.neighbourAngle);
  if (dn > kAngleTolerance) return -1;
  return dl + dr + dn;
}

struct Root {
  int votes;
  int probe, candidate;
};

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
    ComparisonDetail best;
    findRoots();
    for (const Root& root : roots_) {
      ComparisonDetail detail = grow(root.probe, root.candidate);
      if (detail.score > best.score) best = detail;
    }
    return best;
  }

 private:
  void findRoots() {
    std::vector<uint16_t> votes(static_cast<size_t>(np_ * nc_), 0);
    const auto& pr = probe_.roots;
    const auto& cr = candidate_.roots;
    size_t low = 0;
    for (const RootEdge& e : pr) {
      while (low < cr.size() && cr[low].shape.length + kLengthTolerance < e.shape.length) ++low;
      for (size_t j = low; j < cr.size() && cr[j].shape.length <= e.shape.length + kLengthTolerance;
           ++j) {
        if (edgeError(e.shape, cr[j].shape) < 0) continue;
        ++votes[static_cast<size_t>(e.from * nc_ + cr[j].from)];
      }
    }
    for (int p = 0; p < np_; ++p) {
      for (int c = 0; c < nc_; ++c) {
        const int v = votes[static_cast<size_t>(p * nc_ + c)];
        if (v > 0) roots_.push_back({v, p, c});
      }
    }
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

  void pushEdges(int p, int c) {
    const auto& pe = probe_.edges;
    const auto& ce = candidate_.edges;
    const int pBegin = probe_.edgeStart[static_cast<size_t>(p)];
    const int pEnd = probe_.edgeStart[static_cast<size_t>(p) + 1];
    const int cBegin = candidate_.edgeStart[static_cast<size_t>(c)];
    const int cEnd = candidate_.edgeStart[static_cast<size_t>(c) + 1];
    for (int i = pBegin; i < pEnd; ++i) {
      const NeighbourEdge& a = pe[static_cast<size_t>(i)];
      const int pn = a.neighbour;
      const int pairedTo = probePair_[static_cast<size_t>(pn)];
      for (int j = cBegin; j < cEnd; ++j) {
        const NeighbourEdge& b = ce[static_cast<size_t>(j)];
        const int cn = b.neighbour;
        if (pairedTo >= 0 ? pairedTo != cn : candidatePair_[static_cast<size_t>(cn)] >= 0) continue;
        const int error = edgeError(a.shape, b.shape);
        if (error < 0) continue;
        heap_.push_back({error, pn, cn});
        std::push_heap(heap_.begin(), heap_.end(), laterThan);
      }
    }
  }

  void pair(int p, int c) {
    probePair_[static_cast<size_t>(p)] = c;
    candidatePair_[static_cast<size_t>(c)] = p;
    pairedProbe_.push_back(p);
  }

  ComparisonDetail grow(int rootProbe, int rootCandidate) {
    for (int p : pairedProbe_) {
      candidatePair_[static_cast<size_t>(probePair_[static_cast<size_t>(p)])] = -1;
      probePair_[static_cast<size_t>(p)] = -1;
    }
    pairedProbe_.clear();
    heap_.clear();
    int support = 0;
    pair(rootProbe, rootCandidate);
    pushEdges(rootProbe, rootCandidate);
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), laterThan);
      const PairCandidate next = heap_.back();
      heap_.pop_back();
      const int pairedTo = probePair_[static_cast<size_t>(next.probe)];
      if (pairedTo == next.candidate) {
        ++support;
        continue;
      }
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
    return static_cast<int>(int64_t{100} * pairs * pairs / (n > 0 ? n : 1));
  }

  const PreparedTemplate& probe_;
  const PreparedTemplate& candidate_;
  const int np_, nc_;
  std::vector<int> probePair_, candidatePair_;
  std::vector<int> pairedProbe_;
  std::vector<PairCandidate> heap_;
  std::vector<Root> roots_;
};

// Orders two templates so that the comparison runs the same way whichever comes first.
bool firstIsProbe(const PreparedTemplate& a, const PreparedTemplate& b) {
  if (a.count() != b.count()) return a.count() < b.count();
  const int c =
      std::memcmp(a.minutiae.data(), b.minutiae.data(), a.minutiae.size() * sizeof(MatchMinutia));
  return c <= 0;
}

}  // namespace

int compareTemplates(const PreparedTemplate& a, const PreparedTemplate& b,
                     ComparisonDetail* detail) {
  ComparisonDetail result;
  if (a.count() >= kMinMinutiae && b.count() >= kMinMinutiae) {
    const bool aFirst = firstIsProbe(a, b);
    Matcher matcher(aFirst ? a : b, aFirst ? b : a);
    result = matcher.run();
  }
  if (detail != nullptr) *detail = result;
  return result.score;
}

}  // namespace kve
