#pragma once
#include <cstdint>

#include "core/cpu_features.h"
#include "core/gray_image.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/trace.h"
#include "extract/workspace.h"
#include "front/crop.h"

namespace kve {

// Window radii and reaches of the pipeline stages, in working pixels.
namespace pipeline {
constexpr int kContrastRadius = 16;     // mean the image is normalised against
constexpr int kOrientationRadius = 12;  // window of the direction field
constexpr int kReliabilityHalfWindow = 16;
constexpr int kDensityRadius = 16;     // ridge-boundary density and its mean
constexpr int kLocalMeanRadius = 5;    // binarisation against the local mean
constexpr int kReestimateRadius = 12;  // direction windows of the second enhancement
constexpr int kBridgeReach = 15;
constexpr int kJunctionShortBranch = 10;
constexpr int kJunctionBridge = 15;
constexpr int kMinutiaTraceSteps = 20;  // steps a minutia's direction is traced along
constexpr int kEndingMinSteps = 20;
constexpr int kBranchMinSteps = 10;
constexpr int kMinutiaSpreadRadius = 10;
}  // namespace pipeline

constexpr int kMaxWorkingSize = 640;  // the cropped working image, in each direction
constexpr int kMinWorkingSize = 32;   // below this the driver refuses the image

// What one extraction did beyond what it leaves in the work buffers (for tools and tests).
struct ExtractionReport {
  int workingWidth = 0, workingHeight = 0;  // after resampling; 0 when refused before
  bool resampled = false;                   // the working image was made and handed on
  CropWindow crop;                          // set once the image is cropped
  bool pipelineRan = false;                 // false when refused for its cropped size
  int meanDirectionRatio = -1;              // -1 when the pipeline did not run
  bool accepted = false;
};

// The stages from the resampled working image to the final sets, on `p` (width x height of it):
// background correction, cropping, the pipeline, conversion to the output resolution, trimming,
// quality and acceptance. Returns 1 (accepted) or 0 (rejected or refused). Updates width and
// height to the cropped size; writes the two work buffers (unless refused for its size) and the
// frame. `level` is the extractor's processor decision; the pipeline's rasters come from
// `workspace`.
int extractFeatures(const ExtractorSettings& settings, SimdLevel level, int& width, int& height,
                    GrayView p, MinutiaSet& minutiae, SingularPointSet& singularPoints,
                    TemplateFrame& frame, int maxTemplateSize, Workspace& workspace,
                    StageTrace* trace = nullptr, ExtractionReport* report = nullptr);

// The pipeline stages, Smoothed to Selected, over `p` (width x height) and the rasters it takes
// from `workspace`. Returns meanDirectionRatio, 0..255.
int runPipeline(const ExtractorSettings& settings, SimdLevel level, int width, int height,
                GrayView p, PipelineResult& result, Workspace& workspace,
                StageTrace* trace = nullptr);
// The same in a workspace of its own.
int runPipeline(const ExtractorSettings& settings, SimdLevel level, int width, int height,
                GrayView p, PipelineResult& result, StageTrace* trace = nullptr);

}  // namespace kve
