/*
 * Turns paths into prints ready for comparison. A file is read under a size limit, its leading
 * bytes decide between image and template, an image passes through the extractor first, and both
 * routes end in KVM_Prepare. The batch form shares one atomic index among its threads, and a
 * thread writes just the result slots it has claimed, so the results keep the order of the paths.
 * A failure stays in its own print as an exit status and a reason, and the other paths go on.
 */
#include "match_prints.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kvetool {

namespace fs = std::filesystem;

bool looksLikeImage(const std::vector<uint8_t>& bytes) {
  const auto starts = [&](const char* magic, size_t n) {
    return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
  };
  if (starts("BM", 2) || starts("\x89PNG\r\n\x1a\n", 8) || starts("\xFF\xD8\xFF", 3)) return true;
  // Netpbm: "P2", "P3", "P5" or "P6" and white space.
  if (bytes.size() < 3 || bytes[0] != 'P') return false;
  const bool kind = bytes[1] == '2' || bytes[1] == '3' || bytes[1] == '5' || bytes[1] == '6';
  return kind && (bytes[2] == ' ' || bytes[2] == '\t' || bytes[2] == '\r' || bytes[2] == '\n');
}

PreparedPrint preparePrint(const std::string& path, const MatchOptions& options,
                           ExtractorPtr* extractor) {
  PreparedPrint print;
  std::vector<uint8_t> bytes;
  // The kind is known only from the content, so the image limit applies to the read and the
  // template limit is checked further down.
  if (!readFileLimited(path, kMaxImageFileBytes, bytes, print.error)) {
    print.exitCode = 2;
    return print;
  }
  const bool image = looksLikeImage(bytes);
  if (image) {
    GreyImage grey;
    std::vector<std::string> notes;
    const ImageLoad load = loadGreyImage(path, grey, print.error, notes);
    if (load != ImageLoad::kOk) {
      print.exitCode = load == ImageLoad::kRefused ? 1 : 2;
      return print;
    }
    // The extractor is made for the first image, so a run over templates alone builds none. After
    // a failure the pointer stays null and the next image tries again.
    if (*extractor == nullptr) *extractor = makeExtractor(options.extract, print.error);
    if (*extractor == nullptr) {
      print.exitCode = 2;
      return print;
    }
    const ExtractOutcome outcome = runExtract(extractor->get(), grey, options.extract);
    if (outcome.templateBytes.empty()) {
      print.exitCode = 1;
      print.error = path + ": no template: " + statusText(outcome.status);
      return print;
    }
    bytes = outcome.templateBytes;
  } else if (bytes.size() > kMaxTemplateFileBytes) {
    print.exitCode = 1;
    print.error = path + ": too large for a template";
    return print;
  }
  KVM_Prepared* prepared = nullptr;
  // The key goes only with a template read from a file; one extracted just above is passed without
  // it.
  const int status =
      KVM_Prepare(bytes.data(), static_cast<int>(bytes.size()),
                  options.hasKey && !image ? options.key.data() : nullptr, &prepared);
  if (status != KVE_OK) {
    print.exitCode = 1;
    print.error = path + ": refused: " + statusText(status);
    return print;
  }
  print.prepared.reset(prepared);
  return print;
}

int workerCount(int jobs, size_t work) {
  // hardware_concurrency may return 0, which the maximum turns into 1. With 8 jobs, 3 paths give 3
  // threads and 0 paths still give 1.
  if (jobs < 1) jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<int>(std::max<size_t>(1, std::min(static_cast<size_t>(jobs), work)));
}

std::vector<PreparedPrint> prepareAll(const std::vector<std::string>& paths,
                                      const MatchOptions& options, int jobs, const char* label) {
  std::vector<PreparedPrint> prints(paths.size());
  std::atomic<size_t> next{0};
  Progress progress(label, paths.size());
  auto worker = [&] {
    ExtractorPtr extractor;
    // The atomic increment gives an index to one thread only. The slots in `prints` exist before
    // the threads start, so these writes need no lock.
    for (size_t i = next++; i < paths.size(); i = next++) {
      prints[i] = preparePrint(paths[i], options, &extractor);
      progress.add(1);
    }
  };
  std::vector<std::thread> threads;
  const int count = workerCount(jobs, paths.size());
  for (int t = 0; t < count; ++t) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  return prints;
}

std::vector<std::string> printFiles(const std::string& folder) {
  static const char* const kText[] = {".json", ".jsonl", ".txt", ".tsv", ".csv", ".md"};
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code, a folder that cannot be opened yields an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(std::begin(kText), std::end(kText), ext) == std::end(kText))
      files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting makes it repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

bool readListLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readFileLimited(path, kMaxListFileBytes, bytes, error)) return false;
  std::string line;
  // The extra pass at i == size ends a last line that has no newline: "a\nb" gives both "a" and
  // "b".
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != '\n') {
      line += static_cast<char>(bytes[i]);
      continue;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (!line.empty() && line[0] != '#') lines.push_back(line);
    line.clear();
  }
  return true;
}

// Requiring a total above 0 also protects the divisions in add().
Progress::Progress(const char* label, size_t total)
    : label_(label), total_(total), enabled_(isatty(STDERR_FILENO) != 0 && total > 0) {}

Progress::~Progress() {
  if (enabled_ && drawn_ >= 0) std::fprintf(stderr, "\n");
}

void Progress::add(size_t n) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  done_ += n;
  // Redraws only when the permille changes: of 5000 items the first draws 0, the next three
  // nothing, and the fifth draws 1.
  const int permille = static_cast<int>(done_ * 1000 / total_);
  if (permille == drawn_) return;
  drawn_ = permille;
  constexpr size_t kWidth = 40;
  // The sum of all add() calls must not exceed the total, or kWidth - filled would wrap around
  // below.
  const size_t filled = done_ * kWidth / total_;
  std::fprintf(stderr, "\r%-10s [%s%s] %zu/%zu", label_, std::string(filled, '=').c_str(),
               std::string(kWidth - filled, ' ').c_str(), done_, total_);
  std::fflush(stderr);
}

}  // namespace kvetool
