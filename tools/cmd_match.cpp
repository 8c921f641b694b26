// kvextract match and identify, and the registration of the matcher commands.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include "match_commands.h"
#include "match_prints.h"

namespace kvetool {
namespace {

const char* verdict(int score, int threshold) { return score >= threshold ? "match" : "no-match"; }

int commandMatch(const std::vector<std::string>& prints, const MatchOptions& options,
                 int threshold) {
  ExtractorPtr extractor;
  int exitCode = 0;
  PreparedPrint a = preparePrint(prints[0], options, &extractor);
  if (!a.prepared) {
    std::cerr << "kvextract: " << a.error << "\n";
    exitCode = a.exitCode;
  }
  for (size_t i = 1; i < prints.size() && a.prepared; ++i) {
    const PreparedPrint b = preparePrint(prints[i], options, &extractor);
    int score = 0, status = KVE_OK;
    if (b.prepared) status = KVM_Compare(a.prepared.get(), b.prepared.get(), &score);
    if (!b.prepared || status != KVE_OK) {
      std::cerr << "kvextract: "
                << (b.prepared ? prints[i] + ": cannot compare: " + statusText(status) : b.error)
                << "\n";
      exitCode = std::max(exitCode, b.prepared ? 1 : b.exitCode);
      continue;
    }
    std::cout << score << '\t' << prints[i] << '\t' << verdict(score, threshold) << '\n';
  }
  return exitCode;
}

struct GalleryDeleter {
  void operator()(KVM_Gallery* g) const { KVM_GalleryDelete(g); }
};

int commandIdentify(const std::string& probePath, const std::string& source,
                    const MatchOptions& options, int top, int jobs, int threshold) {
  std::vector<std::string> files;
  std::error_code ec;
  if (std::filesystem::is_directory(source, ec)) {
    files = printFiles(source);
  } else {
    std::string error;
    if (!readListLines(source, files, error)) {
      std::cerr << "kvextract: " << error << "\n";
      return 2;
    }
    for (std::string& line : files) line = line.substr(0, line.find('\t'));
  }
  if (files.empty()) {
    std::cerr << "kvextract: " << source << ": no prints\n";
    return 2;
  }
  ExtractorPtr extractor;
  const PreparedPrint probe = preparePrint(probePath, options, &extractor);
  if (!probe.prepared) {
    std::cerr << "kvextract: " << probe.error << "\n";
    return probe.exitCode;
  }
  KVM_Gallery* made = nullptr;
  if (KVM_GalleryCreate(&made) != KVE_OK) {
    std::cerr << "kvextract: cannot create a gallery\n";
    return 1;
  }
  std::unique_ptr<KVM_Gallery, GalleryDeleter> gallery(made);
  const std::vector<PreparedPrint> prints = prepareAll(files, options, jobs, "preparing");
  for (size_t i = 0; i < prints.size(); ++i) {
    const int status = prints[i].prepared ? KVM_GalleryAdd(gallery.get(), static_cast<int>(i),
                                                           prints[i].prepared.get())
                                          : KVE_OK;
    if (!prints[i].prepared)
      std::cerr << "kvextract: " << prints[i].error << " (left out)\n";
    else if (status != KVE_OK)
      std::cerr << "kvextract: " << files[i] << ": not added: " << statusText(status) << "\n";
  }
  std::vector<int> ids(static_cast<size_t>(top)), scores(static_cast<size_t>(top));
  int found = 0;
  const int status = KVM_GallerySearch(gallery.get(), probe.prepared.get(), top, ids.data(),
                                       scores.data(), &found);
  if (status != KVE_OK) {
    std::cerr << "kvextract: search failed: " << statusText(status) << "\n";
    return 1;
  }
  for (int r = 0; r < found; ++r) {
    const auto i = static_cast<size_t>(r);
    std::cout << scores[i] << '\t' << files[static_cast<size_t>(ids[i])] << '\t'
              << verdict(scores[i], threshold) << '\n';
  }
  return 0;
}

void addMatchOptions(CLI::App* app, std::string& keyHex, std::string& keyFile, int& fmrOneIn) {
  app->add_option("--key", keyHex, "Templates may be enciphered with this key (64 hex digits)");
  app->add_option("--key-file", keyFile, "Templates may be enciphered with the key in this file");
  app->add_option("--fmr", fmrOneIn,
                  "Decide at the threshold for a false-match rate of 1 in N (default " +
                      std::to_string(KVM_DEFAULT_THRESHOLD_FMR) + ")")
      ->check(CLI::Range(1, 1000000000));
}

}  // namespace

MatchCommands::MatchCommands(CLI::App& app, const std::function<void(CLI::App*)>& addExtractOptions)
    : fmrOneIn_(KVM_DEFAULT_THRESHOLD_FMR) {
  const std::string fmr = "FMR 1:" + std::to_string(KVM_DEFAULT_THRESHOLD_FMR);
  match_ = app.add_subcommand(
      "match",
      "Compare A with each B; one line per B: score, tab, B, tab, match or no-match at "
      "the threshold for " +
          fmr);
  match_->add_option("prints", prints_, "A, then each B: images or templates (told by content)")
      ->required()
      ->expected(2, -1);
  identify_ = app.add_subcommand(
      "identify", "Search a gallery for the prints most like the probe; the best k with scores");
  identify_->add_option("probe", probe_, "Image or template")->required();
  identify_->add_option("gallery", gallery_, "Folder of prints, or a text file with one per line")
      ->required();
  identify_->add_option("-k,--top", top_, "How many to list")
      ->default_val(10)
      ->check(CLI::Range(1, 100000));
  evaluate_ = app.add_subcommand(
      "evaluate", "Compare every pair of a set; EER, FNMR at FMR 1 %, 0.1 % and 0, DET curve");
  evaluate_
      ->add_option("source", evaluateOptions_.source,
                   "Folder of finger_impression files, or a list of path<TAB>label lines")
      ->required();
  evaluate_->add_flag("--json", evaluateOptions_.json, "Print the results as JSON");
  evaluate_->add_option("--plot", evaluateOptions_.plot,
                        "Write the DET curve and the score histogram to this PNG");
  evaluate_->add_option("--scores", evaluateOptions_.scores,
                        "Write every pair (a, b, score, genuine) to this TSV file");
  for (CLI::App* sub : {match_, identify_, evaluate_}) {
    addMatchOptions(sub, keyHex_, keyFile_, fmrOneIn_);
    addExtractOptions(sub);
  }
  for (CLI::App* sub : {identify_, evaluate_})
    sub->add_option("-j,--jobs", jobs_, "Worker threads (default: all cores)");
}

int MatchCommands::run(const ExtractOptions& extract) const {
  MatchOptions options;
  options.extract = extract;
  if (!keyHex_.empty() && !keyFile_.empty()) {
    std::cerr << "kvextract: give --key or --key-file, not both\n";
    return 2;
  }
  if (!keyHex_.empty() || !keyFile_.empty()) {
    std::string error;
    if (!parseKey(keyHex_, keyFile_, options.key, error)) {
      std::cerr << "kvextract: " << error << "\n";
      return 2;
    }
    options.hasKey = true;
  }
  int threshold = 0;
  const int status = KVM_ThresholdForFmr(fmrOneIn_, &threshold);
  if (status != KVE_OK) {
    std::cerr << "kvextract: no threshold for FMR 1:" << fmrOneIn_ << ": " << statusText(status)
              << "\n";
    return 2;
  }
  if (*match_) return commandMatch(prints_, options, threshold);
  if (*identify_) return commandIdentify(probe_, gallery_, options, top_, jobs_, threshold);
  EvaluateOptions evaluate = evaluateOptions_;
  evaluate.jobs = jobs_;
  evaluate.threshold = threshold;
  evaluate.fmrOneIn = fmrOneIn_;
  return commandEvaluate(evaluate, options);
}

}  // namespace kvetool
