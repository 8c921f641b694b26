#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>

#include "api/extractor.h"
#include "common.h"
#include "record_io.h"

namespace kvetool {
namespace {

namespace fs = std::filesystem;

bool isImageName(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".bmp" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".pgm";
}

// Inputs a batch takes: bounds the rows held until the summary is written.
constexpr size_t kMaxInputs = size_t{1} << 20;

bool listInputs(const std::string& source, std::vector<std::string>& files, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(source, ec)) {
    fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator() && files.size() <= kMaxInputs;
         it.increment(ec))
      if (std::error_code fileError; it->is_regular_file(fileError) && isImageName(it->path()))
        files.push_back(it->path().string());
    if (ec) {
      error = "cannot list " + source + ": " + ec.message();
      return false;
    }
    std::sort(files.begin(), files.end());
  } else {
    std::vector<uint8_t> list;
    if (!readFileLimited(source, kMaxListFileBytes, list, error)) return false;
    std::string line;
    for (size_t i = 0; i <= list.size(); ++i) {
      if (i < list.size() && list[i] != '\n') {
        line += static_cast<char>(list[i]);
        continue;
      }
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty() && line[0] != '#') files.push_back(line);
      line.clear();
    }
  }
  if (files.empty()) {
    error = source + ": no images (BMP, PNG, JPEG, PGM) found";
    return false;
  }
  if (files.size() > kMaxInputs) {
    error = source + ": more than " + std::to_string(kMaxInputs) + " images";
    return false;
  }
  return true;
}

// Template file names, one per input in input order: the input's stem and `extension`, and
// for a name an earlier input already has, the first free one of stem_2, stem_3, ...
std::vector<std::string> templateNames(const std::vector<std::string>& files,
                                       const std::string& extension) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  // Every suffix below the last one a stem took was taken then and still is: the search for
  // the next input of that stem starts above it, so many inputs of one stem stay linear.
  std::map<std::string, int> lastSuffix;
  for (const std::string& file : files) {
    const std::string stem = fs::path(file).stem().string();
    std::string name = stem + extension;
    if (taken.count(name) != 0) {
      int& k = lastSuffix.emplace(stem, 1).first->second;
      do {
        name = stem + "_" + std::to_string(++k) + extension;
      } while (taken.count(name) != 0);
    }
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

struct Row {
  std::string file;
  std::string templateName;  // empty unless a template was written
  int status = KVE_ERROR;
  int quality = 0;
  int minutiae = 0;
  double milliseconds = 0;
  std::string error;
};

}  // namespace

int commandBatch(const std::string& source, const std::string& outputDir,
                 const ExtractOptions& options, int jobs) {
  std::vector<std::string> files;
  std::string error;
  if (!listInputs(source, files, error)) {
    std::cerr << "kvextract: " << error << "\n";
    return kExitUnusable;
  }
  std::error_code ec;
  fs::create_directories(outputDir, ec);
  if (ec) {
    std::cerr << "kvextract: cannot create " << outputDir << ": " << ec.message() << "\n";
    return kExitUnusable;
  }
  if (jobs < 1) jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  jobs = std::min<int>(jobs, static_cast<int>(files.size()));
  const std::vector<std::string> names =
      templateNames(files, formatExtension(extractionFormat(options)));
  std::vector<Row> rows(files.size());
  std::atomic<size_t> next{0}, done{0};
  std::mutex progressMutex;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();

  auto runOne = [&](Extractor* handle, size_t i) {
    Row& row = rows[i];
    GreyImage image;
    std::vector<std::string> notes;
    if (loadGreyImage(files[i], image, row.error, notes) != ImageLoad::kOk) return;
    const ExtractOutcome outcome = runExtract(handle, image, options);
    row.status = outcome.status;
    row.quality = outcome.quality;
    if (!outcome.recordError.empty()) row.error = outcome.recordError;
    if (outcome.templateBytes.empty()) return;
    row.minutiae = handle->minutiae->count;
    const std::string out = (fs::path(outputDir) / names[i]).string();
    if (writeFile(out, outcome.templateBytes.data(), outcome.templateBytes.size(), row.error))
      row.templateName = names[i];
  };
  auto worker = [&] {
    std::string makeError;
    const ExtractorPtr handle = makeExtractor(options, makeError);
    for (size_t i = next++; i < files.size(); i = next++) {
      Row& row = rows[i];
      row.file = files[i];
      const auto t0 = std::chrono::steady_clock::now();
      if (handle == nullptr) {
        row.error = files[i] + ": " + makeError;
      } else {
        try {
          runOne(handle.get(), i);
        } catch (const std::exception& e) {
          row.status = KVE_ERROR;
          row.error = files[i] + ": " + e.what();
        }
      }
      row.milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      const size_t finished = ++done;
      if (terminal) {
        std::lock_guard<std::mutex> lock(progressMutex);
        const int width = 40;
        const int filled = static_cast<int>(finished * width / files.size());
        std::fprintf(
            stderr, "\r[%s%s] %zu/%zu", std::string(static_cast<size_t>(filled), '#').c_str(),
            std::string(static_cast<size_t>(width - filled), '.').c_str(), finished, files.size());
        std::fflush(stderr);
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    for (int t = 0; t < jobs; ++t) threads.emplace_back(worker);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: those running share the work; with none, this one works.
    if (threads.empty()) worker();
  }
  for (auto& thread : threads) thread.join();
  if (!threads.empty())
    jobs = static_cast<int>(threads.size());
  else
    jobs = 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (terminal) std::fprintf(stderr, "\n");

  const std::string summaryPath = (fs::path(outputDir) / "summary.jsonl").string();
  std::ofstream summary(summaryPath, std::ios::binary);
  size_t accepted = 0, failed = 0;
  for (const Row& row : rows) {
    nlohmann::json j{{"file", row.file},
                     {"status", row.status},
                     {"statusText", statusText(row.status)},
                     {"quality", row.quality},
                     {"minutiae", row.minutiae},
                     {"ms", std::round(row.milliseconds * 1000) / 1000}};
    if (!row.templateName.empty()) j["template"] = row.templateName;
    if (!row.error.empty()) j["error"] = row.error;
    summary << jsonText(j) << "\n";
    if (row.templateName.empty())
      ++failed;
    else
      ++accepted;
    if (!row.error.empty()) std::cerr << "kvextract: " << row.error << "\n";
  }
  summary.close();
  std::cout << files.size() << " images, " << accepted << " templates, " << failed << " failed, "
            << jobs << " threads, " << seconds << " s, "
            << (seconds > 0 ? static_cast<double>(files.size()) / seconds : 0.0)
            << " images/s; summary " << summaryPath << "\n";
  if (!summary) {
    std::cerr << "kvextract: cannot write " << summaryPath << "\n";
    return kExitUnusable;
  }
  return failed == 0 ? kExitOk : kExitRefused;
}

}  // namespace kvetool
