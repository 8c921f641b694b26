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
  std::vector<uint16_t> edgeStart;  // edges of minutia i: edges[edgeStart[i], edgeStart[i + 1])
  std::vector<NeighbourEdge> edges;
  std::vector<RootEdge> roots;  // by length, then from, then to
  int blockWidth = 0, blockHeight = 0;
  std::vector<uint8_t> blockMap;  // blockWidth x blockHeight cells as in TemplateFeatures

  int count() const { return static_cast<int>(minutiae.size()); }
  // Memory held, the structure itself included.
  int64_t bytes() const;
};

EdgeShape edgeShape(const MatchMinutia& from, const MatchMinutia& to);

// Builds the prepared form of a template's features.
void prepareTemplate(const TemplateFeatures& features, PreparedTemplate& prepared);

}  // namespace kve
