#pragma once
// Error rates of a matcher from its genuine and impostor scores. A pair is declared a match when
// its score is at least the threshold.
#include <cstddef>
#include <vector>

namespace kvetool {

// FMR and FNMR at one threshold, as fractions; the counts they come from.
struct OperatingPoint {
  int threshold = 0;
  double fmr = 0, fnmr = 0;
  size_t falseMatches = 0, falseNonMatches = 0;
};

struct Metrics {
  size_t genuine = 0, impostor = 0;
  bool valid = false;  // both score sets non-empty; nothing below is meaningful otherwise
  // Equal-error rate: where the DET curve, taken as the straight segments between the operating
  // points of adjacent candidate thresholds, crosses FMR = FNMR. `eerLow`/`eerHigh` are the
  // thresholds of the segment's two ends (equal when one threshold has FMR = FNMR exactly).
  double eer = 0;
  int eerLow = 0, eerHigh = 0;
  // The lowest threshold whose FMR is at most 1 %, 0.1 % and 0, and the FNMR there.
  OperatingPoint atFmr100, atFmr1000, atFmrZero;
};

// Sorted ascending copies of the scores, counted once; every query below works on these.
class ScoreSets {
 public:
  ScoreSets(std::vector<int> genuine, std::vector<int> impostor);
  const std::vector<int>& genuine() const { return genuine_; }
  const std::vector<int>& impostor() const { return impostor_; }
  OperatingPoint at(int threshold) const;
  // The lowest threshold of each run of thresholds with the same FMR and FNMR, ascending: the
  // lowest score and one above each distinct score. Empty when there are no scores.
  std::vector<int> candidateThresholds() const;
  // The lowest threshold with FMR <= 1 / oneIn (oneIn > 0), or FMR = 0 (oneIn == 0).
  OperatingPoint atFmr(int oneIn) const;
  Metrics metrics() const;

 private:
  std::vector<int> genuine_, impostor_;
};

}  // namespace kvetool
