#include "evaluate_metrics.h"

#include <algorithm>

namespace kvetool {

ScoreSets::ScoreSets(std::vector<int> genuine, std::vector<int> impostor)
    : genuine_(std::move(genuine)), impostor_(std::move(impostor)) {
  std::sort(genuine_.begin(), genuine_.end());
  std::sort(impostor_.begin(), impostor_.end());
}

OperatingPoint ScoreSets::at(int threshold) const {
  OperatingPoint p;
  p.threshold = threshold;
  p.falseMatches = static_cast<size_t>(
      impostor_.end() - std::lower_bound(impostor_.begin(), impostor_.end(), threshold));
  p.falseNonMatches = static_cast<size_t>(
      std::lower_bound(genuine_.begin(), genuine_.end(), threshold) - genuine_.begin());
  if (!impostor_.empty())
    p.fmr = static_cast<double>(p.falseMatches) / static_cast<double>(impostor_.size());
  if (!genuine_.empty())
    p.fnmr = static_cast<double>(p.falseNonMatches) / static_cast<double>(genuine_.size());
  return p;
}

std::vector<int> ScoreSets::candidateThresholds() const {
  std::vector<int> t;
  t.reserve(genuine_.size() + impostor_.size() + 1);
  std::merge(genuine_.begin(), genuine_.end(), impostor_.begin(), impostor_.end(),
             std::back_inserter(t));
  t.erase(std::unique(t.begin(), t.end()), t.end());
  if (t.empty()) return t;
  // Scores are integers: the rates at s + 1 hold up to the next distinct score.
  const int lowest = t.front();
  for (int& v : t) ++v;
  t.insert(t.begin(), lowest);
  return t;
}

OperatingPoint ScoreSets::atFmr(int oneIn) const {
  // FMR falls as the threshold rises, so the first candidate that meets the target is the one
  // with the lowest FNMR. Compared in integers: falseMatches * oneIn <= impostors.
  for (int t : candidateThresholds()) {
    const OperatingPoint p = at(t);
    const bool met = oneIn == 0 ? p.falseMatches == 0
                                : p.falseMatches * static_cast<size_t>(oneIn) <= impostor_.size();
    if (met) return p;
  }
  return at(0);
}

Metrics ScoreSets::metrics() const {
  Metrics m;
  m.genuine = genuine_.size();
  m.impostor = impostor_.size();
  m.valid = m.genuine > 0 && m.impostor > 0;
  if (!m.valid) return m;
  const std::vector<int> thresholds = candidateThresholds();
  // At the lowest candidate FNMR = 0 and FMR = 1; at the highest FMR = 0 and FNMR = 1, so the
  // difference FNMR - FMR changes sign somewhere in between.
  // The sign of FNMR - FMR is taken in integers so that an exact tie is found exactly.
  const auto difference = [&](const OperatingPoint& p) {
    return static_cast<long long>(p.falseNonMatches) * static_cast<long long>(m.impostor) -
           static_cast<long long>(p.falseMatches) * static_cast<long long>(m.genuine);
  };
  OperatingPoint previous = at(thresholds.front());
  for (int t : thresholds) {
    const OperatingPoint p = at(t);
    if (difference(p) == 0) {
      m.eer = p.fmr;
      m.eerLow = m.eerHigh = t;
      break;
    }
    if (difference(p) > 0) {
      const double d0 = previous.fnmr - previous.fmr, d1 = p.fnmr - p.fmr;
      const double s = -d0 / (d1 - d0);
      m.eer = previous.fmr + s * (p.fmr - previous.fmr);
      m.eerLow = previous.threshold;
      m.eerHigh = t;
      break;
    }
    previous = p;
  }
  m.atFmr100 = atFmr(100);
  m.atFmr1000 = atFmr(1000);
  m.atFmrZero = atFmr(0);
  return m;
}

}  // namespace kvetool
