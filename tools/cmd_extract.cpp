/*
 * Extracts one image to a template and reports the result as JSON or text. The image and the
 * extractor are prepared together, runExtract yields an outcome, and the details of minutiae and
 * singular points are then read from the extractor itself. The template file is written before the
 * report, so a report that names the file means that the write succeeded.
 */
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "api/extractor.h"
#include "common.h"
#include "record_io.h"

namespace kvetool {
namespace {

// Reads what the last extraction left in the extractor, so it has to run after runExtract. The
// caller uses it only when a template was produced.
nlohmann::json resultJson(const Extractor& extractor) {
  nlohmann::json j;
  const kve::MinutiaSet& m = *extractor.minutiae;
  const kve::SingularPointSet& s = *extractor.singularPoints;
  nlohmann::json minutiae = nlohmann::json::array();
  // Bounded by the array capacity as well as by the count, so a count above the capacity cannot
  // lead past the arrays.
  for (int i = 0; i < m.count && i < kve::kMaxMinutiae; ++i)
    minutiae.push_back({{"x", m.x[i]},
                        {"y", m.y[i]},
                        {"angle", m.angle[i]},
                        {"type", m.type[i] == 0 ? "ending" : "bifurcation"},
                        {"quality", m.quality[i]}});
  nlohmann::json points = nlohmann::json::array();
  // The sign of type decides the kind: above zero is a core, below zero a delta, and zero is
  // "none". The raw number is kept beside the word.
  for (int i = 0; i < s.count && i < kve::kMaxSingularPoints; ++i)
    points.push_back({{"x", s.x[i]},
                      {"y", s.y[i]},
                      {"direction", s.direction[i]},
                      {"type", s.type[i]},
                      {"kind", s.type[i] > 0   ? "core"
                               : s.type[i] < 0 ? "delta"
                                               : "none"}});
  j["minutiae"] = minutiae;
  j["singularPoints"] = points;
  j["origin"] = {{"x", extractor.frame.originX}, {"y", extractor.frame.originY}};
  j["blockMap"] = {{"width", m.blockWidth}, {"height", m.blockHeight}};
  j["ridgeDensity"] = s.ridgeDensity;
  return j;
}

}  // namespace

int commandExtract(const std::string& imagePath, const ExtractOptions& options,
                   const std::string& output, bool json) {
  GreyImage image;
  ExtractorPtr owner;
  if (const int status = prepareExtraction(imagePath, options, image, &owner)) return status;
  Extractor* handle = owner.get();
  std::string error;
  const ExtractOutcome outcome = runExtract(handle, image, options);
  // Whether there are template bytes, not the status, decides if the extraction gave a result.
  // Every later choice, the exit code included, rests on this.
  const bool produced = !outcome.templateBytes.empty();
  const int formatNumber = extractionFormat(options);
  const std::string format = formatTitle(formatNumber);
  if (!outcome.recordError.empty()) {
    std::cerr << "kvextract: " << imagePath << ": cannot write the " << format
              << " record: " << outcome.recordError << "\n";
    KVE_Delete(handle);
    return 1;
  }
  // Without an output path the template is only described, not saved.
  if (produced && !output.empty()) {
    if (!writeFile(output, outcome.templateBytes.data(), outcome.templateBytes.size(), error)) {
      std::cerr << "kvextract: " << error << "\n";
      return 2;
    }
  }
  if (json) {
    // Written for failures too, with status and quality; minutiaeCount is then 0 rather than
    // whatever the extractor holds.
    nlohmann::json j{{"file", imagePath},
                     {"width", image.width},
                     {"height", image.height},
                     {"dpi", outcome.dpi},
                     {"mode", modeName(options.mode)},
                     {"status", outcome.status},
                     {"statusText", statusText(outcome.status)},
                     {"quality", outcome.quality},
                     {"format", formatName(formatNumber)},
                     {"formatName", format},
                     {"templateSize", outcome.templateBytes.size()},
                     {"minutiaeCount", produced ? handle->minutiae->count : 0}};
    // Merges the detail keys into the top level, so they are missing when no template was
    // produced.
    if (produced) j.update(resultJson(*handle));
    std::cout << jsonText(j, 2) << "\n";
  } else {
    std::cout << imagePath << ": " << statusText(outcome.status) << "\n"
              << "  image     " << image.width << " x " << image.height << " at " << outcome.dpi
              << " dpi, mode " << modeName(options.mode) << "\n"
              << "  quality   " << outcome.quality << "\n";
    if (produced) {
      int cores = 0, deltas = 0;
      // The conditional picks the counter to raise, and the comparison adds 1 or 0. A point of
      // type 0 picks deltas but adds nothing: types 1, -1, 0 give one core and one delta.
      for (int i = 0; i < handle->singularPoints->count; ++i)
        (handle->singularPoints->type[i] > 0 ? cores : deltas) +=
            handle->singularPoints->type[i] != 0;
      std::cout << "  minutiae  " << handle->minutiae->count << "\n"
                << "  cores     " << cores << ", deltas " << deltas << "\n"
                << "  template  " << outcome.templateBytes.size() << " bytes, " << format << "\n";
      if (!output.empty()) std::cout << "  written   " << output << "\n";
    }
  }
  // In JSON mode the status is already in the document, so stderr stays quiet and the exit code
  // alone signals the failure.
  if (!produced) {
    if (!json) std::cerr << "kvextract: " << statusText(outcome.status) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kvetool
