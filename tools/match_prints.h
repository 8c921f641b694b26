#pragma once
// Prints for the matcher commands: images (extracted with the tool's options) or templates, told
// apart by content, and made ready for comparison.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KVMatch.h"
#include "common.h"

namespace kvetool {

struct PreparedDeleter {
  void operator()(KVM_Prepared* p) const { KVM_Release(p); }
};
using PreparedPtr = std::unique_ptr<KVM_Prepared, PreparedDeleter>;

struct MatchOptions {
  ExtractOptions extract;
  bool hasKey = false;  // templates may be enciphered with `key`
  std::array<uint8_t, 32> key{};
};

// BMP, PNG, JPEG or PGM/PPM signature at the start.
bool looksLikeImage(const std::vector<uint8_t>& bytes);

// One print: prepared, or empty with the exit status (1: refused by the library, 2: unreadable)
// and the reason.
struct PreparedPrint {
  PreparedPtr prepared;
  int exitCode = 0;
  std::string error;
};

// Reads `path`; an image is extracted with `*extractor` (made on first use, kept for the next
// call), a template prepared as it is.
PreparedPrint preparePrint(const std::string& path, const MatchOptions& options,
                           ExtractorPtr* extractor);

// Every print of `paths` on `jobs` threads, one extractor each, in the order of `paths`.
std::vector<PreparedPrint> prepareAll(const std::vector<std::string>& paths,
                                      const MatchOptions& options, int jobs, const char* label);

// The files of a folder that may hold prints, sorted: every regular file but the text files the
// tool writes or reads as lists (.json, .jsonl, .txt, .tsv, .csv, .md).
std::vector<std::string> printFiles(const std::string& folder);

// Lines of a list file without trailing blanks, skipping empty lines and lines starting with '#'.
bool readListLines(const std::string& path, std::vector<std::string>& lines, std::string& error);

// `jobs`, or every core when below 1, at most `work`, at least 1.
int workerCount(int jobs, size_t work);

// A bar on stderr while work goes on, when stderr is a terminal; safe to call from any thread.
class Progress {
 public:
  Progress(const char* label, size_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void add(size_t n);

 private:
  std::mutex mutex_;
  const char* label_;
  size_t total_, done_ = 0;
  int drawn_ = -1;  // permille last shown
  bool enabled_;
};

}  // namespace kvetool
