#pragma once
#include "match/prepared.h"

namespace kve {

// Details of one comparison, for tuning and tests.
struct ComparisonDetail {
  int pairs = 0;    // minutia pairs of the best pairing
  int support = 0;  // matching edges between paired minutiae beyond those that made the pairs
  // The alignment of the best pairing: candidate = rotation(probe) + (dx, dy).
  int rotation = 0, dx = 0, dy = 0;
  int probeInside = 0;      // probe minutiae that fall on the candidate's foreground
  int candidateInside = 0;  // candidate minutiae that fall on the probe's foreground
  int overlapBlocks = 0;    // probe blocks with a direction over candidate blocks with one
  int orientationSum = 0;   // sum over the overlap of 32 - min(32, direction difference)
  int edgesMatched = 0;     // matching edges between paired minutiae, each counted from both ends
  int score = 0;
};

// Compares two prepared templates: the score of the best pairing grown from the minutia pairs
// with the most matching edges. Symmetric in its arguments. Allocates its work space.
int compareTemplates(const PreparedTemplate& a, const PreparedTemplate& b,
                     ComparisonDetail* detail = nullptr);

}  // namespace kve
