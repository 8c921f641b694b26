#pragma once
// A stage trace that keeps a deep copy of everything the driver hands over, by stage and key.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/gray_image.h"
#include "core/trace.h"

namespace kvetest {

class TraceCapture : public kve::StageTrace {
 public:
  void takeRaster(kve::Stage stage, std::string_view key, kve::ConstGrayView raster) override;
  void takeResult(kve::Stage stage, std::string_view key, const kve::PipelineResult& r) override;
  void takeList(kve::Stage stage, std::string_view key, const kve::SingularPointList& l) override;

  bool hasRaster(kve::Stage stage, std::string_view key) const;
  // The copies; a missing one fails the test with a message and returns an empty raster.
  const kve::GrayImage& raster(kve::Stage stage, std::string_view key) const;
  const kve::PipelineResult& result(kve::Stage stage, std::string_view key) const;
  const kve::SingularPointList& list(kve::Stage stage, std::string_view key) const;
  // Every hand-over in the order it came.
  const std::vector<std::pair<kve::Stage, std::string>>& order() const { return order_; }

 private:
  using Key = std::pair<kve::Stage, std::string>;
  std::map<Key, kve::GrayImage> rasters_;
  std::map<Key, std::unique_ptr<kve::PipelineResult>> results_;
  std::map<Key, kve::SingularPointList> lists_;
  std::vector<Key> order_;
};

}  // namespace kvetest
