/*
 * Stores copies of what the pipeline stages hand over and gives them back to tests. Each take
 * method files its copy in a map under stage and key, then appends the same pair to one shared
 * order list. The lookups return references into the maps, or record a test failure and return an
 * empty object.
 */
#include "support/trace_capture.h"

#include <gtest/gtest.h>

#include "support/raster.h"

namespace kvetest {

void TraceCapture::takeRaster(kve::Stage stage, std::string_view key, kve::ConstGrayView raster) {
  // A repeated stage and key replaces the earlier copy, while order_ gains another entry.
  rasters_[{stage, std::string(key)}] = cloneRaster(raster);
  order_.emplace_back(stage, std::string(key));
}

void TraceCapture::takeResult(kve::Stage stage, std::string_view key,
                              const kve::PipelineResult& r) {
  // Replacing a result frees the old one, so a reference that result() gave to it ends here.
  results_[{stage, std::string(key)}] = std::make_unique<kve::PipelineResult>(r);
  order_.emplace_back(stage, std::string(key));
}

void TraceCapture::takeList(kve::Stage stage, std::string_view key,
                            const kve::SingularPointList& l) {
  lists_[{stage, std::string(key)}] = l;
  order_.emplace_back(stage, std::string(key));
}

bool TraceCapture::hasRaster(kve::Stage stage, std::string_view key) const {
  return rasters_.count({stage, std::string(key)}) != 0;
}

const kve::GrayImage& TraceCapture::raster(kve::Stage stage, std::string_view key) const {
  // Static, because ADD_FAILURE does not stop the test and the returned reference must outlive the
  // call.
  static const kve::GrayImage kNone;
  const auto found = rasters_.find({stage, std::string(key)});
  if (found != rasters_.end()) return found->second;
  ADD_FAILURE() << "no raster " << kve::stageKey(stage) << "/" << key;
  return kNone;
}

const kve::PipelineResult& TraceCapture::result(kve::Stage stage, std::string_view key) const {
  static const kve::PipelineResult kNone;
  const auto found = results_.find({stage, std::string(key)});
  if (found != results_.end()) return *found->second;
  ADD_FAILURE() << "no result " << kve::stageKey(stage) << "/" << key;
  return kNone;
}

const kve::SingularPointList& TraceCapture::list(kve::Stage stage, std::string_view key) const {
  static const kve::SingularPointList kNone;
  const auto found = lists_.find({stage, std::string(key)});
  if (found != lists_.end()) return found->second;
  ADD_FAILURE() << "no list " << kve::stageKey(stage) << "/" << key;
  return kNone;
}

}  // namespace kvetest
