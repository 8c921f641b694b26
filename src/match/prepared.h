#pragma once
#include <cstdint>
#include <vector>

#include "match/template_source.h"

namespace kve {

// The shape of the edge from minutia i to minutia j, unchanged by rotation and translation:
// its length in 500 dpi pixels and the angles of the edge against the direction of i and of j.
struct EdgeShape {
  uint16_t length = 0;
  uint8_t referenceAngle = 0;
  uint8_t neighbourAngle = 0;
};

struct NeighbourEdge {
  EdgeShape shape;
  uint8_t neighbour = 0;
};

struct RootEdge {
  EdgeShape shape;
  uint8_t from = 0, to = 0;
};

// A template ready for comparison: its minutiae, the edges from every minutia to its nearest
// neighbours, and the short edges sorted by length, which seed the pairing. Read-only once made.
struct PreparedTemplate {
  std::vector<MatchMinutia> minutiae;
  // Edges of minutia i: edges[edgeStart[i], edgeStart[i + 1]), by reference angle, then neighbour.
  std::vector<uint16_t> edgeStart;
  std::vector<NeighbourEdge> edges;
  // Seed edges grouped by rootBucket, in each group by from, then to; the group of bucket b is
  // roots[rootStart[b], rootStart[b + 1]).
  std::vector<RootEdge> roots;
  std::vector<uint16_t> rootStart;
  int blockWidth = 0, blockHeight = 0;
  std::vector<uint8_t> blockMap;  // blockWidth x blockHeight cells as in TemplateFeatures

  int count() const { return static_cast<int>(minutiae.size()); }
  // Memory held, the structure itself included.
  int64_t bytes() const;
};

// Seed edges are grouped by length (8-pixel steps, the last group open-ended) and reference
// angle (16-step sectors).
constexpr int kRootLengthStep = 8;
constexpr int kRootLengthBuckets = 16;
constexpr int kRootAngleBuckets = 16;
constexpr int kRootBuckets = kRootLengthBuckets * kRootAngleBuckets;
constexpr int rootLengthBucket(int length) {
  return length / kRootLengthStep < kRootLengthBuckets - 1 ? length / kRootLengthStep
                                                           : kRootLengthBuckets - 1;
}
constexpr int rootBucket(int lengthBucket, int angleBucket) {
  return lengthBucket * kRootAngleBuckets + angleBucket;
}
inline int rootBucketOf(const EdgeShape& shape) {
  return rootBucket(rootLengthBucket(shape.length),
                    shape.referenceAngle / (256 / kRootAngleBuckets));
}

EdgeShape edgeShape(const MatchMinutia& from, const MatchMinutia& to);

// Builds the prepared form of a template's features.
void prepareTemplate(const TemplateFeatures& features, PreparedTemplate& prepared);

}  // namespace kve
