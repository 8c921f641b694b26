/*
 * Turns the features of a template into the edge lists and seed groups that a comparison searches.
 * prepareTemplate links each minutia to its nearest neighbours, has edgeShape measure the links,
 * and picks seed edges in the same pass. The seeds are sorted and indexed only after that pass,
 * because their groups span all minutiae. The vectors are refilled on each call, so a used
 * structure can be passed in again.
 */
#include "match/prepared.h"

#include <algorithm>
#include <array>

#include "match/geometry.h"
#include "match/match_settings.h"

namespace kve {

int64_t PreparedTemplate::bytes() const {
  return static_cast<int64_t>(
      sizeof(PreparedTemplate) + minutiae.capacity() * sizeof(MatchMinutia) +
      edgeStart.capacity() * sizeof(uint16_t) + edges.capacity() * sizeof(NeighbourEdge) +
      roots.capacity() * sizeof(RootEdge) + blockMap.capacity());
}

// Taking both angles relative to the minutiae cancels a common rotation. From (0, 0) at angle 10
// to (3, 4) at angle 30, the direction is 38, so the shape is length 5, angles 28 and 8.
EdgeShape edgeShape(const MatchMinutia& from, const MatchMinutia& to) {
  const int dx = to.x - from.x, dy = to.y - from.y;
  const int direction = angleOf(dx, dy);
  EdgeShape shape;
  shape.length = static_cast<uint16_t>(isqrt(int64_t{dx} * dx + int64_t{dy} * dy));
  shape.referenceAngle = static_cast<uint8_t>((direction - from.angle) & 255);
  shape.neighbourAngle = static_cast<uint8_t>((direction - to.angle) & 255);
  return shape;
}

void prepareTemplate(const TemplateFeatures& features, PreparedTemplate& prepared) {
  const int n = features.count;
  prepared.minutiae.assign(features.minutiae.begin(), features.minutiae.begin() + n);
  prepared.edgeStart.assign(static_cast<size_t>(n) + 1, 0);
  prepared.edges.clear();
  prepared.roots.clear();
  prepared.edges.reserve(static_cast<size_t>(n) * kNeighbours);
  prepared.roots.reserve(static_cast<size_t>(n) * kRootNeighbours);

  // Neighbours of each minutia by squared distance, ties by index.
  std::array<int64_t, kMaxMatchMinutiae> order{};  // squared distance << 8 | index
  for (int i = 0; i < n; ++i) {
    const MatchMinutia& a = prepared.minutiae[static_cast<size_t>(i)];
    int others = 0;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const MatchMinutia& b = prepared.minutiae[static_cast<size_t>(j)];
      const int dx = b.x - a.x, dy = b.y - a.y;
      const int64_t d2 = int64_t{dx} * dx + int64_t{dy} * dy;
      if (d2 > kMaxEdgeLength * kMaxEdgeLength) continue;
      // The index stays below 255 and so fits the low 8 bits; plain integer order then ranks by
      // distance first. Distance 5 to minutia 7 packs as 25 * 256 + 7 = 6407.
      order[static_cast<size_t>(others++)] = d2 << 8 | j;
    }
    const int kept = std::min(others, kNeighbours);
    // Only the nearest few need full sorting, so they are first moved to the front.
    if (kept < others)
      std::nth_element(order.begin(), order.begin() + kept, order.begin() + others);
    std::sort(order.begin(), order.begin() + kept);
    for (int k = 0; k < kept; ++k) {
      const int j = static_cast<int>(order[static_cast<size_t>(k)] & 255);
      NeighbourEdge edge;
      edge.shape = edgeShape(a, prepared.minutiae[static_cast<size_t>(j)]);
      edge.neighbour = static_cast<uint8_t>(j);
      prepared.edges.push_back(edge);
      // Here k is still the rank by distance. An edge too short to seed uses up its rank, so a
      // minutia can give fewer than kRootNeighbours seeds.
      if (k < kRootNeighbours && edge.shape.length >= kMinRootLength) {
        RootEdge root;
        root.shape = edge.shape;
        root.from = static_cast<uint8_t>(i);
        root.to = static_cast<uint8_t>(j);
        prepared.roots.push_back(root);
      }
    }
    // The growth sweeps both edge lists of a pair in order of reference angle.
    std::sort(prepared.edges.end() - kept, prepared.edges.end(),
              [](const NeighbourEdge& l, const NeighbourEdge& r) {
                if (l.shape.referenceAngle != r.shape.referenceAngle)
                  return l.shape.referenceAngle < r.shape.referenceAngle;
                // A neighbour occurs once in a list, so this tie-break makes the order unique.
                return l.neighbour < r.neighbour;
              });
    // At most 255 * 9 = 2295 edges exist, which fits 16 bits.
    prepared.edgeStart[static_cast<size_t>(i) + 1] = static_cast<uint16_t>(prepared.edges.size());
  }
  // Seed edges by bucket, then from, then to: one sort of packed keys.
  std::vector<uint32_t> keys(prepared.roots.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    const RootEdge& root = prepared.roots[k];
    // Length 20 and reference angle 40 fall in bucket 2 * 16 + 2 = 34; the from and to indices
    // take one byte each below it.
    keys[k] =
        static_cast<uint32_t>(rootBucketOf(root.shape)) << 16 | uint32_t{root.from} << 8 | root.to;
  }
  // The seeds are written back in place, so the reordering has to read from a copy.
  std::vector<RootEdge> unsorted = prepared.roots;
  std::vector<uint32_t> byKey(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) byKey[k] = static_cast<uint32_t>(k);
  std::sort(byKey.begin(), byKey.end(), [&](uint32_t l, uint32_t r) { return keys[l] < keys[r]; });
  for (size_t k = 0; k < keys.size(); ++k) prepared.roots[k] = unsorted[byKey[k]];
  // Counts go one place past their bucket, so the running sum turns them into start offsets:
  // buckets of 2 and 3 seeds give 0, 2, 5.
  prepared.rootStart.assign(kRootBuckets + 1, 0);
  for (const RootEdge& root : prepared.roots)
    ++prepared.rootStart[static_cast<size_t>(rootBucketOf(root.shape)) + 1];
  for (int b = 0; b < kRootBuckets; ++b)
    prepared.rootStart[static_cast<size_t>(b) + 1] =
        static_cast<uint16_t>(prepared.rootStart[static_cast<size_t>(b) + 1] +
                              prepared.rootStart[static_cast<size_t>(b)]);

  prepared.blockWidth = features.blockWidth;
  prepared.blockHeight = features.blockHeight;
  // Source rows lie kBlockMapStride cells apart; here they are packed to blockWidth.
  prepared.blockMap.resize(static_cast<size_t>(features.blockWidth * features.blockHeight));
  for (int y = 0; y < features.blockHeight; ++y) {
    for (int x = 0; x < features.blockWidth; ++x) {
      prepared.blockMap[static_cast<size_t>(y * features.blockWidth + x)] =
          features.blockMap[static_cast<size_t>(y * kBlockMapStride + x)];
    }
  }
}

}  // namespace kve
