#pragma once
#include "match/prepared.h"

namespace kve {

// Details of one comparison, for tuning and tests.
struct ComparisonDetail {
  int pairs = 0;    // minutia pairs of the best pairing
  int support = 0;  // matching edges between paired minutiae beyond those that made the pairs
  int score = 0;
};

// Compares two prepared templates: the score of the best pairing grown from the minutia pairs
// with the most matching edges. Symmetric in its arguments. Allocates its work space.
int compareTemplates(const PreparedTemplate& a, const PreparedTemplate& b,
                     ComparisonDetail* detail = nullptr);

}  // namespace kve
