#pragma once
#include <string_view>

#include "core/gray_image.h"
#include "core/records.h"
#include "core/stages.h"

namespace kve {

// Observer of one extraction: the driver hands it each stage's rasters and records, named by
// the stage and a trace_key. It is an explicit, nullable argument of the driver, never global
// state, and not reachable through the C interface. With no observer the driver does no extra
// work. What each stage hands over:
//   rasters (takeRaster): Working, Cropped, Smoothed image; Normalised work; Blocks blockmap,
//     blockratio (blocksX x blocksY, after pruning); Orientation direction, work (ratio field);
//     Reliability direction (outside flags set); Enhanced image; Binarised image, work
//     (density, or the untouched ratio field); Rebinarised image, direction; Majority image;
//     Copy work; Masked image; Skeleton, Bridged, Repaired work (skeleton).
//   records: BlockCopy takeResult blockmap; Candidates takeList candidates (block
//     coordinates); Singular takeList singular (working pixels); Density takeResult result
//     (ridgeDensity); Detected, Validated, Selected takeResult candidates.
// Rasters are views into the driver's buffers, valid only during the call.
class StageTrace {
 public:
  virtual ~StageTrace() = default;
  virtual bool wants(Stage /*stage*/, std::string_view /*key*/) const { return true; }
  virtual void takeRaster(Stage stage, std::string_view key, ConstGrayView raster) = 0;
  virtual void takeResult(Stage /*stage*/, std::string_view /*key*/, const PipelineResult& /*r*/) {}
  virtual void takeList(Stage /*stage*/, std::string_view /*key*/, const SingularPointList& /*l*/) {
  }
};

inline void traceRaster(StageTrace* trace, Stage stage, std::string_view key,
                        ConstGrayView raster) {
  if (trace != nullptr && trace->wants(stage, key)) trace->takeRaster(stage, key, raster);
}
inline void traceResult(StageTrace* trace, Stage stage, std::string_view key,
                        const PipelineResult& result) {
  if (trace != nullptr && trace->wants(stage, key)) trace->takeResult(stage, key, result);
}
inline void traceList(StageTrace* trace, Stage stage, std::string_view key,
                      const SingularPointList& list) {
  if (trace != nullptr && trace->wants(stage, key)) trace->takeList(stage, key, list);
}

}  // namespace kve
