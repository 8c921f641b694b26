/*
 * Turns a folder or list of images into template files on several threads and records how each
 * image fared. The inputs are gathered first; workers then draw indices from one atomic counter,
 * each with an extractor of its own, and fill the row that has the index of their file. No two
 * workers share a row, so rows need no lock and the summary keeps the input order whichever thread
 * finishes first. The summary file and the totals are written only after all workers have been
 * joined.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/extractor.h"
#include "common.h"

namespace kvetool {
namespace {

namespace fs = std::filesystem;

// The extension is compared in lower case, so "A.JPG" passes like "a.jpg". The cast to unsigned
// char matters because tolower is undefined for negative char values.
bool isImageName(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".bmp" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".pgm";
}

// A folder is searched with its subfolders and filtered by extension. Any other source is read as
// a text list whose paths are taken as they stand, so a wrong path or type shows up later as the
// error of its own row. An empty result counts as failure, which lets the caller rely on at least
// one file.
bool listInputs(const std::string& source, std::vector<std::string>& files, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(source, ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(source, ec))
      if (entry.is_regular_file() && isImageName(entry.path()))
        files.push_back(entry.path().string());
    // Directory iteration has no defined order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
  } else {
    std::ifstream list(source);
    if (!list) {
      error = "cannot open " + source;
      return false;
    }
    // Trailing carriage returns and spaces are cut, so lists with Windows line ends work. Leading
    // spaces stay, which means '#' marks a comment only in the first column.
    for (std::string line; std::getline(list, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty() && line[0] != '#') files.push_back(line);
    }
  }
  if (files.empty()) {
    error = source + ": no images (BMP, PNG, JPEG, PGM) found";
    return false;
  }
  return true;
}

struct Row {
  std::string file;
  // Starts as an error, so a file that never reaches extraction counts as failed.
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
    return 2;
  }
  std::error_code ec;
  fs::create_directories(outputDir, ec);
  if (ec) {
    std::cerr << "kvextract: cannot create " << outputDir << ": " << ec.message() << "\n";
    return 2;
  }
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of one.
  if (jobs < 1) jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // More threads than files would only create idle extractors. The list is not empty here, so at
  // least one thread remains.
  jobs = std::min<int>(jobs, static_cast<int>(files.size()));
  const char* extension = options.iso || options.iso2005 ? ".ist" : ".kvt";
  std::vector<Row> rows(files.size());
  std::atomic<size_t> next{0}, done{0};
  std::mutex progressMutex;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();

  auto worker = [&] {
    std::string makeError;
    // When this fails the worker still draws files and stores makeError in their rows, so none
    // goes missing from the summary.
    Extractor* handle = makeExtractor(options, makeError);
    // next++ hands out the old value, so each index goes to exactly one worker. The counter ends
    // above files.size(), which does no harm.
    for (size_t i = next++; i < files.size(); i = next++) {
      Row& row = rows[i];
      row.file = files[i];
      GreyImage image;
      std::vector<std::string> notes;
      const auto t0 = std::chrono::steady_clock::now();
      if (handle == nullptr) {
        row.error = makeError;
      } else if (!loadGreyImage(files[i], image, row.error, notes)) {
        row.status = KVE_ERROR;
      } else {
        const ExtractOutcome outcome = runExtract(handle, image, options);
        row.status = outcome.status;
        row.quality = outcome.quality;
        if (!outcome.templateBytes.empty()) {
          // Read now, because the handle is used again for the next file.
          row.minutiae = handle->minutiae->count;
          fs::path out = fs::path(outputDir) / fs::path(files[i]).filename();
          out.replace_extension(extension);
          std::string writeError;
          if (!writeFile(out.string(), outcome.templateBytes.data(), outcome.templateBytes.size(),
                         writeError))
            row.error = writeError;
        }
      }
      row.milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      const size_t finished = ++done;
      if (terminal) {
        std::lock_guard<std::mutex> lock(progressMutex);
        const int width = 40;
        // Integer share of the bar: 50 of 200 files give 50 * 40 / 200 = 10 filled cells.
        const int filled = static_cast<int>(finished * width / files.size());
        std::fprintf(
            stderr, "\r[%s%s] %zu/%zu", std::string(static_cast<size_t>(filled), '#').c_str(),
            std::string(static_cast<size_t>(width - filled), '.').c_str(), finished, files.size());
        std::fflush(stderr);
      }
    }
    if (handle != nullptr) KVE_Delete(handle);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; ++t) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (terminal) std::fprintf(stderr, "\n");

  const std::string summaryPath = (fs::path(outputDir) / "summary.jsonl").string();
  std::ofstream summary(summaryPath);
  size_t accepted = 0, failed = 0;
  for (const Row& row : rows) {
    // Milliseconds are rounded to three decimals: 12.34567 becomes 12346 / 1000 = 12.346.
    nlohmann::json j{{"file", row.file},
                     {"status", row.status},
                     {"statusText", statusText(row.status)},
                     {"quality", row.quality},
                     {"minutiae", row.minutiae},
                     {"ms", std::round(row.milliseconds * 1000) / 1000}};
    if (!row.error.empty()) j["error"] = row.error;
    summary << j.dump() << "\n";
    // Statuses from -359 to -351, both ends included, count as accepted just like KVE_OK, provided
    // the row has no error text. A template that could not be written is therefore a failure even
    // after a good extraction.
    const bool ok =
        row.error.empty() && (row.status == KVE_OK || (row.status <= -351 && row.status >= -359));
    if (ok)
      ++accepted;
    else
      ++failed;
    if (!row.error.empty()) std::cerr << "kvextract: " << row.file << ": " << row.error << "\n";
  }
  std::cout << files.size() << " images, " << accepted << " templates, " << failed << " failed, "
            << jobs << " threads, " << seconds << " s, "
            << (seconds > 0 ? static_cast<double>(files.size()) / seconds : 0.0)
            << " images/s; summary " << summaryPath << "\n";
  // Failed images do not change the exit code; a summary stream in a failed state does.
  return summary ? 0 : 2;
}

}  // namespace kvetool
