// kvextract evaluate: every genuine and impostor pair of a labelled set, and the error rates.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "evaluate_metrics.h"
#include "match_commands.h"
#include "match_prints.h"
#include "plot.h"

namespace kvetool {
namespace {

namespace fs = std::filesystem;

// One print of the set. Two prints with equal labels form a genuine pair, any other two an
// impostor pair.
struct Labelled {
  std::string path, label;
};

// Folder: files named <finger>_<impression>.<ext>, labelled by finger. List: path<TAB>label.
bool gatherSet(const std::string& source, std::vector<Labelled>& set, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(source, ec)) {
    for (const std::string& file : printFiles(source)) {
      const std::string stem = fs::path(file).stem().string();
      // The last underscore divides the name, so "left_thumb_2.bmp" gets the label "left_thumb".
      // Names without an underscore, or with nothing before or after it, are passed over without a
      // message.
      const size_t cut = stem.rfind('_');
      if (cut != std::string::npos && cut > 0 && cut + 1 < stem.size())
        set.push_back({file, stem.substr(0, cut)});
    }
    if (set.empty()) error = source + ": no files named finger_impression (e.g. 101_1.bmp)";
  } else {
    std::vector<std::string> lines;
    if (!readListLines(source, lines, error)) return false;
    for (size_t i = 0; i < lines.size(); ++i) {
      // The first tab divides the line, so a label may itself contain tabs. Unlike a badly named
      // file in a folder, one line with an empty path or label rejects the whole list.
      const size_t tab = lines[i].find('\t');
      if (tab == std::string::npos || tab == 0 || tab + 1 == lines[i].size()) {
        error = source + ":" + std::to_string(i + 1) + ": expected path<TAB>label";
        return false;
      }
      set.push_back({lines[i].substr(0, tab), lines[i].substr(tab + 1)});
    }
    if (set.empty()) error = source + ": no path<TAB>label lines";
  }
  return !set.empty();
}

// Scores of every unordered pair (i < j), in the order i = 0.., j = i + 1..; a print that could not
// be prepared gives its pairs the score 0.
std::vector<int> scoreAllPairs(const std::vector<PreparedPrint>& prints, int jobs,
                               size_t& failures) {
  // Four prints give 4 * 3 / 2 = 6 scores. They all start at 0, which is what pairs keep when they
  // are skipped or their comparison fails.
  const size_t n = prints.size();
  std::vector<int> scores(n * (n - 1) / 2, 0);
  // Workers draw whole rows, not pairs. Later rows are shorter, so drawing them one at a time
  // balances the load better than fixed shares would.
  std::atomic<size_t> next{0}, failed{0};
  Progress progress("comparing", scores.size());
  auto worker = [&] {
    for (size_t i = next++; i < n; i = next++) {
      // With n = 4, row 0 fills places 0..2, row 1 fills 3..4 and row 2 starts at 2 * (8 - 2 - 1)
      // / 2 = 5. Rows never overlap, so the threads can write to scores without a lock.
      size_t k = i * (2 * n - i - 1) / 2;  // first pair of row i
      for (size_t j = i + 1; j < n; ++j, ++k) {
        // The loop header still advances k here, so the remaining scores of the row keep their
        // places.
        if (!prints[i].prepared || !prints[j].prepared) continue;
        int score = 0;
        // Prepared prints are shared by all workers, so the same one may be in several comparisons
        // at once.
        if (KVM_Compare(prints[i].prepared.get(), prints[j].prepared.get(), &score) == KVE_OK)
          scores[k] = score;
        else
          ++failed;
      }
      // Skipped pairs are counted too; otherwise the progress would not reach its total.
      progress.add(n - i - 1);
    }
  };
  std::vector<std::thread> threads;
  const int count = workerCount(jobs, n);
  for (int t = 0; t < count; ++t) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  // Read after the joins, when no worker can raise it any more.
  failures = failed;
  return scores;
}

// The shape shared by all operating points in the JSON report; callers add keys such as fmrOneIn
// to the result.
nlohmann::json pointJson(const OperatingPoint& p) {
  return {{"threshold", p.threshold},
          {"fmr", p.fmr},
          {"fnmr", p.fnmr},
          {"falseMatches", p.falseMatches},
          {"falseNonMatches", p.falseNonMatches}};
}

// [[score, count], ...] ascending.
nlohmann::json scoreCounts(const std::vector<int>& sorted) {
  nlohmann::json counts = nlohmann::json::array();
  // Counts runs of equal neighbours, which is why the input must be sorted: {0, 0, 7} gives [[0,
  // 2], [7, 1]]. An empty input gives an empty array.
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    counts.push_back({sorted[i], j - i});
    i = j;
  }
  return counts;
}

// The fixed width keeps columns aligned: 0.0123 becomes "  1.23 %".
std::string percent(double fraction) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6.2f %%", fraction * 100);
  return buf;
}

// What a run took: prints, failures, memory of the prepared templates, time of the comparisons.
struct RunFacts {
  size_t prints = 0, failed = 0;
  size_t preparedMean = 0, preparedMax = 0;  // bytes per prepared template
  double seconds = 0;
  int threads = 1;
};

// The library's thresholds for FMR 1:100, 1:1000, 1:10000 and the one asked for, as measured on
// this set: how well the calibration carries over.
struct Calibrated {
  // The rate as one in N: 1000 stands for 0.1 %.
  int oneIn;
  OperatingPoint at;
};

std::vector<Calibrated> calibratedThresholds(const ScoreSets& sets, int chosenOneIn) {
  // The chosen rate joins the list only when it is not there yet, so no row appears twice. A
  // choice of 500 gives 100, 500, 1000, 10000.
  std::vector<int> oneIns = {100, 1000, 10000};
  if (std::find(oneIns.begin(), oneIns.end(), chosenOneIn) == oneIns.end())
    oneIns.push_back(chosenOneIn);
  std::sort(oneIns.begin(), oneIns.end());
  std::vector<Calibrated> list;
  for (int oneIn : oneIns) {
    int threshold = 0;
    // A rate for which the library gives no threshold is left out of the report.
    if (KVM_ThresholdForFmr(oneIn, &threshold) == KVE_OK)
      list.push_back({oneIn, sets.at(threshold)});
  }
  return list;
}

void printText(const EvaluateOptions& o, const ScoreSets& sets, const Metrics& m,
               const RunFacts& run) {
  std::cout << o.source << ": " << run.prints << " prints (" << run.failed << " failed), "
            << m.genuine << " genuine and " << m.impostor << " impostor pairs\n";
  // Must come before the score ranges: range calls front() and back(), which are undefined on an
  // empty vector.
  if (!m.valid) {
    std::cout << "no error rates: the set needs genuine and impostor pairs\n";
    return;
  }
  // Relies on sorted scores for both the ends and the median. With an even count it takes the
  // upper of the two middle values: {1, 2, 3, 4} gives 3.
  const auto range = [](const std::vector<int>& v) {
    return std::to_string(v.front()) + ".." + std::to_string(v.back()) + " (median " +
           std::to_string(v[v.size() / 2]) + ")";
  };
  std::cout << "scores: genuine " << range(sets.genuine()) << ", impostor "
            << range(sets.impostor()) << "\n";
  std::cout << "EER               " << percent(m.eer) << "   (thresholds " << m.eerLow << ".."
            << m.eerHigh << ")\n";
  // The names are padded to equal length so that the percentages line up.
  const std::pair<const char*, const OperatingPoint*> rows[] = {
      {"FNMR at FMR 1 %  ", &m.atFmr100},
      {"FNMR at FMR 0.1 %", &m.atFmr1000},
      {"FNMR at FMR 0    ", &m.atFmrZero}};
  for (const auto& row : rows)
    std::cout << row.first << " " << percent(row.second->fnmr) << "   (threshold "
              << row.second->threshold << ", FMR " << percent(row.second->fmr) << ")\n";
  std::cout << "the library's thresholds on this set:\n";
  for (const Calibrated& c : calibratedThresholds(sets, o.fmrOneIn)) {
    char line[160];
    std::snprintf(line, sizeof line, "  FMR 1:%-8d threshold %6d: FMR %s, FNMR %s%s\n", c.oneIn,
                  c.at.threshold, percent(c.at.fmr).c_str(), percent(c.at.fnmr).c_str(),
                  c.oneIn == o.fmrOneIn ? "  (the decision threshold)" : "");
    std::cout << line;
  }
  const size_t pairs = m.genuine + m.impostor;
  std::cout << "prepared templates: " << run.preparedMean << " bytes on average, "
            << run.preparedMax << " at most\n";
  std::cout << pairs << " comparisons in " << run.seconds << " s on " << run.threads
            << (run.threads == 1 ? " thread (" : " threads (")
            << (run.seconds > 0 ? static_cast<double>(pairs) / run.seconds : 0.0)
            << " per second)\n";
}

}  // namespace

// Gathers the labelled set, prepares each print once, compares all pairs, splits the scores by
// label and reports. A print that cannot be prepared and a comparison that fails are told on
// stderr but do not change the exit code; a bad set or an output that cannot be written gives 2.
int commandEvaluate(const EvaluateOptions& o, const MatchOptions& options) {
  std::vector<Labelled> set;
  std::string error;
  if (!gatherSet(o.source, set, error)) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  // A single print forms no pair at all.
  if (set.size() < 2) {
    std::cerr << "kvextract: " << o.source << ": needs at least two prints\n";
    return 2;
  }
  std::ofstream pairsOut;  // opened first: a bad path is told before the work
  if (!o.scores.empty()) {
    pairsOut.open(o.scores);
    if (!pairsOut) {
      std::cerr << "kvextract: cannot write " << o.scores << "\n";
      return 2;
    }
  }
  // Same order as set. The code below uses one index for set, paths and prints, so failed prints
  // must stay in their places.
  std::vector<std::string> paths;
  for (const Labelled& item : set) paths.push_back(item.path);
  const std::vector<PreparedPrint> prints = prepareAll(paths, options, o.jobs, "preparing");
  nlohmann::json failedJson = nlohmann::json::array();
  for (size_t i = 0; i < prints.size(); ++i) {
    if (prints[i].prepared) continue;
    std::cerr << "kvextract: " << prints[i].error << " (its pairs score 0)\n";
    failedJson.push_back({{"file", paths[i]}, {"error", prints[i].error}});
  }
  RunFacts run;
  run.prints = set.size();
  run.failed = failedJson.size();
  size_t preparedTotal = 0;
  for (const PreparedPrint& print : prints) {
    int bytes = 0;
    if (!print.prepared || KVM_PreparedBytes(print.prepared.get(), &bytes) != KVE_OK) continue;
    preparedTotal += static_cast<size_t>(bytes);
    run.preparedMax = std::max(run.preparedMax, static_cast<size_t>(bytes));
  }
  // The mean is taken over prepared prints only, and the test avoids a division by zero when all
  // of them failed.
  if (run.prints > run.failed) run.preparedMean = preparedTotal / (run.prints - run.failed);

  // The clock starts after preparation, so the reported speed is that of the comparisons alone.
  const auto start = std::chrono::steady_clock::now();
  size_t compareFailures = 0;
  const std::vector<int> scores = scoreAllPairs(prints, o.jobs, compareFailures);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (compareFailures > 0)
    std::cerr << "kvextract: " << compareFailures << " comparisons failed (scored 0)\n";

  std::vector<int> genuine, impostor;
  // These loops must visit pairs in the same order as scoreAllPairs, because k is all that ties a
  // score to its pair. Changing one side alone would put scores under the wrong labels.
  for (size_t i = 0, k = 0; i < set.size(); ++i)
    for (size_t j = i + 1; j < set.size(); ++j, ++k) {
      // Labels A, A, B give one genuine pair (0, 1) and two impostor pairs.
      const bool same = set[i].label == set[j].label;
      (same ? genuine : impostor).push_back(scores[k]);
      if (pairsOut.is_open())
        pairsOut << set[i].path << '\t' << set[j].path << '\t' << scores[k] << '\t' << same << '\n';
    }
  // Flushing brings out errors still hidden by the buffer, such as a full disk, before success is
  // reported.
  if (pairsOut.is_open() && !pairsOut.flush()) {
    std::cerr << "kvextract: cannot write " << o.scores << "\n";
    return 2;
  }

  const ScoreSets sets(genuine, impostor);
  const Metrics m = sets.metrics();
  // Uses the same formula as scoreAllPairs, so the report names the number of threads that did the
  // comparing.
  run.threads = workerCount(o.jobs, set.size());
  if (o.json) {
    nlohmann::json j{
        {"source", o.source},
        {"prints", set.size()},
        {"failed", failedJson},
        {"genuine", m.genuine},
        {"impostor", m.impostor},
        {"threads", run.threads},
        {"seconds", run.seconds},
        {"preparedBytes", {{"mean", run.preparedMean}, {"max", run.preparedMax}}},
        {"scoreCounts",
         {{"genuine", scoreCounts(sets.genuine())}, {"impostor", scoreCounts(sets.impostor())}}}};
    // Without both kinds of pairs these keys are absent, not zero; readers of the JSON must check
    // for them.
    if (m.valid) {
      j["eer"] = m.eer;
      j["eerThresholds"] = {m.eerLow, m.eerHigh};
      j["fnmrAtFmr"] = {{"1%", pointJson(m.atFmr100)},
                        {"0.1%", pointJson(m.atFmr1000)},
                        {"0", pointJson(m.atFmrZero)}};
      // The threshold used for decisions, measured on this set.
      nlohmann::json d = pointJson(sets.at(o.threshold));
      d["fmrOneIn"] = o.fmrOneIn;
      j["defaultThreshold"] = d;
      j["calibrated"] = nlohmann::json::array();
      for (const Calibrated& c : calibratedThresholds(sets, o.fmrOneIn)) {
        nlohmann::json entry = pointJson(c.at);
        entry["fmrOneIn"] = c.oneIn;
        j["calibrated"].push_back(entry);
      }
    }
    std::cout << jsonText(j, 2) << "\n";
  } else {
    printText(o, sets, m, run);
  }
  // Drawn after the report is printed, so a plot that cannot be written still leaves the figures
  // on stdout.
  if (!o.plot.empty()) {
    PlotLabels labels;
    labels.title = o.source + ": " + std::to_string(set.size()) + " prints";
    labels.threshold = o.threshold;
    labels.thresholdName = "FMR 1:" + std::to_string(o.fmrOneIn);
    if (!writePng(o.plot, drawEvaluationPlot(sets, m, labels))) {
      std::cerr << "kvextract: cannot write " << o.plot << "\n";
      return 2;
    }
  }
  return 0;
}

}  // namespace kvetool
