#pragma once
// The matcher commands of kvextract: match, identify and evaluate.
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "common.h"

namespace kvetool {

struct EvaluateOptions {
  std::string source;  // folder of finger_impression files, or a list of path<TAB>label lines
  int jobs = 0;
  bool json = false;
  std::string plot;    // PNG to write, or empty
  std::string scores;  // TSV of every pair to write, or empty
  int threshold = 0;   // the decision threshold, for FMR 1 in `fmrOneIn`
  int fmrOneIn = 0;
};

struct MatchOptions;
int commandEvaluate(const EvaluateOptions& evaluate, const MatchOptions& options);

// Registers the commands on `app`; `addExtractOptions` adds the extraction options to a command.
class MatchCommands {
 public:
  MatchCommands(CLI::App& app, const std::function<void(CLI::App*)>& addExtractOptions);
  bool chosen() const { return *match_ || *identify_ || *evaluate_; }
  // Runs the chosen command with the extraction options parsed; returns the exit status.
  int run(const ExtractOptions& extract) const;

 private:
  CLI::App* match_;
  CLI::App* identify_;
  CLI::App* evaluate_;
  std::vector<std::string> prints_;
  std::string probe_, gallery_, keyHex_, keyFile_;
  int top_ = 10, fmrOneIn_ = 0, jobs_ = 0;
  EvaluateOptions evaluateOptions_;
};

}  // namespace kvetool
