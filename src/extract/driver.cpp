/*
 * Turns a resampled fingerprint image into final minutia and singular-point sets. extractFeatures
 * corrects the background and crops, runs the pipeline on what remains, then converts, trims and
 * grades its records. runPipeline works in place on a few shared rasters: the image goes from grey
 * to binary, the work raster changes its meaning several times, and the direction field links the
 * ridge stages to the minutia stages. Because the views named normalised, ratioField, density and
 * skeleton are one buffer, the order of the calls is part of the algorithm. Trace calls sit
 * directly after the step whose data they show, before the next step overwrites it.
 */
#include "extract/driver.h"

#include <cassert>
#include <cstring>

#include "core/int_math.h"
#include "front/background.h"
#include "front/binarise.h"
#include "front/block_map.h"
#include "front/filters.h"
#include "minutiae/detect.h"
#include "minutiae/final_set.h"
#include "minutiae/repair.h"
#include "minutiae/select.h"
#include "minutiae/thinning.h"
#include "minutiae/validate.h"
#include "ridge/direction_field.h"
#include "ridge/enhance.h"
#include "ridge/reliability_mask.h"
#include "ridge/second_enhance.h"
#include "ridge/singular_points.h"
#include "template/native_template.h"

namespace kve {
namespace {

namespace key = trace_key;
using namespace pipeline;  // the stage constants

// Shared by both binarisation passes so that they make the same choice of method. In the
// local-mean case the density argument is not read, so the work raster may still hold the ratio
// field.
void binarise(const ExtractorSettings& settings, GrayView image, ConstGrayView density,
              SimdLevel level, ScratchArena* scratch) {
  if (settings.adaptiveBinarisation != 0)
    binariseAdaptive(settings, image, density, level, scratch);
  else
    binariseLocalMean(image, kLocalMeanRadius, level, scratch);
}

// The block map of the pruned block directions, blocksX x blocksY clipped to the record.
void copyBlockMap(ConstGrayView blockDirections, BlockMapRecord& record) {
  // Filled first, so cells beyond the copied blocksX x blocksY area read 255 and nothing from an
  // earlier use of the record remains.
  record.blockMap.fill(255);
  const int blocksX = minInt(blockDirections.width, kBlockMapStride);
  const int blocksY = minInt(blockDirections.height, kBlockMapStride);
  record.blockWidth = static_cast<uint8_t>(blocksX);
  record.blockHeight = static_cast<uint8_t>(blocksY);
  for (int by = 0; by < blocksY; ++by) {
    // Copied row by row because the record's rows lie kBlockMapStride cells apart whatever the
    // grid's width: block row 2 starts at cell 2 * kBlockMapStride.
    std::memcpy(&record.blockMap[static_cast<size_t>(by * kBlockMapStride)],
                blockDirections.row(by), static_cast<size_t>(blocksX));
  }
}

}  // namespace

int runPipeline(const ExtractorSettings& settings, SimdLevel level, int width, int height,
                GrayView p, PipelineResult& result, Workspace& workspace, StageTrace* trace) {
  // Checked in builds with assertions enabled; in others the caller must guarantee it, as
  // extractFeatures does with its minimum size.
  assert(width >= 1 && height >= 1);
  // Two full-size rasters serve every stage: `image` is enhanced and binarised in place; `work`
  // holds in turn the normalised image, the ratio field, the density, the binary copy and the
  // skeleton. The direction field is the third.
  const GrayView image{p.rows, width, height};
  // image shares p's rows, so the caller's pixels are overwritten, while these two rasters belong
  // to the workspace and are reused by its next run.
  const GrayView work = workspace.work.take(width, height);
  const GrayView directionField = workspace.field.take(width, height);
  ScratchArena* const scratch = &workspace.scratch;  // every stage's row buffers

  smooth3x3(image, level, scratch);
  traceRaster(trace, Stage::Smoothed, key::kImage, image);

  // The work raster starts as a copy of the smoothed image, which boxMean turns into the local
  // mean. normaliseContrast needs that mean beside the image and leaves the normalised image in
  // its place.
  const GrayView normalised = work;
  copyGrayImage(image, normalised);
  boxMean(normalised, kContrastRadius, level, scratch);
  normaliseContrast(image, normalised, kContrastRadius, level, scratch);
  smooth3x3(normalised, level, scratch);
  smooth3x3(normalised, level, scratch);
  traceRaster(trace, Stage::Normalised, key::kWork, normalised);

  // Declared outside the block because the candidates are needed again once the full-size
  // direction field exists; the block rasters are not.
  SingularPointList candidates;
  {
    const BlockGrid grid = blockGridSize(width, height, kBlockSize);
    const GrayView blockDirections = workspace.blockDirections.take(grid.blocksX, grid.blocksY);
    const GrayView blockRatios = workspace.blockRatios.take(grid.blocksX, grid.blocksY);
    estimateBlockDirections(settings, normalised, grid.blocksX, grid.blocksY, blockDirections,
                            blockRatios, level, scratch);
    // Pruning comes before the copy and the candidate search, so the stored block map and the
    // candidates rest on the same directions.
    pruneBlockMap(settings, grid.blocksX, grid.blocksY, blockDirections, blockRatios);
    traceRaster(trace, Stage::Blocks, key::kBlockMap, blockDirections);
    traceRaster(trace, Stage::Blocks, key::kBlockRatio, blockRatios);

    copyBlockMap(blockDirections, result);
    traceResult(trace, Stage::BlockCopy, key::kBlockMap, result);

    findSingularCandidates(grid.blocksX, grid.blocksY, blockDirections, candidates);
    traceList(trace, Stage::Candidates, key::kCandidates, candidates);
  }

  // The direction field replaces the normalised image by its ratio field.
  const GrayView ratioField = work;
  // Input and ratio output are the same buffer. The normalised image is gone after this call, so
  // anything that reads it, such as the block direction estimate, has to run earlier.
  estimateDirectionField(settings, normalised, directionField, kOrientationRadius, level, scratch);
  traceRaster(trace, Stage::Orientation, key::kDirection, directionField);
  traceRaster(trace, Stage::Orientation, key::kWork, ratioField);

  // Takes the candidates in block coordinates and stores the located points in working pixels.
  locateSingularPoints(directionField, candidates, result.singularPoints);
  traceList(trace, Stage::Singular, key::kSingular, result.singularPoints);

  // Last reader of the ratio field before density may overwrite it. It also sets the outside flags
  // in the direction field, on which maskOutside relies later. The returned ratio is kept for the
  // caller's quality and acceptance decisions.
  const int meanDirectionRatio =
      maskUnreliableArea(settings, directionField, ratioField, result.singularPoints,
                         kReliabilityHalfWindow, level, scratch);
  traceRaster(trace, Stage::Reliability, key::kDirection, directionField);

  smoothAlongRidges(image, directionField, level, scratch);
  traceRaster(trace, Stage::Enhanced, key::kImage, image);

  // Adaptive binarisation: the ratio field gives way to the ridge-boundary density of a
  // preliminary binarisation, averaged; otherwise it stays untouched.
  const GrayView density = work;
  const bool adaptive = settings.adaptiveBinarisation != 0;
  if (adaptive) {
    // The preliminary binary image goes into the work raster, so that image stays grey for the
    // real binarisation below. The next two calls turn that raster into the averaged density.
    binarisePreliminary(settings, image, density, level, scratch);
    ridgeBoundaryDensity(density, directionField, kDensityRadius, level, scratch);
    boxMean(density, kDensityRadius, level, scratch);
  }
  binarise(settings, image, density, level, scratch);
  traceRaster(trace, Stage::Binarised, key::kImage, image);
  traceRaster(trace, Stage::Binarised, key::kWork, density);

  // The extra smoothing counts go into the low bits of the density raster.
  resmoothAlongRidges(settings, image, kReestimateRadius, level, scratch);
  // Plan and apply are a pair: the counts written here are read by applyExtraSmoothing, so density
  // must not be touched between them.
  planExtraSmoothing(settings, image, directionField, density, result.singularPoints,
                     kReestimateRadius, level, scratch);
  applyExtraSmoothing(image, directionField, density, level, scratch);
  // The smoothing above ran on the first binary image, so it has to be binarised again before the
  // majority filter and thinning.
  binarise(settings, image, density, level, scratch);
  traceRaster(trace, Stage::Rebinarised, key::kImage, image);
  traceRaster(trace, Stage::Rebinarised, key::kDirection, directionField);

  majorityFilter3x3(image, level, scratch);
  traceRaster(trace, Stage::Majority, key::kImage, image);

  // The density raster ends here, which is why the copy waits until after the second binarisation.
  // It is taken before maskOutside, so the skeleton starts from unmasked pixels and later steps
  // get the direction field as well.
  const GrayView skeleton = work;
  copyGrayImage(image, skeleton);
  traceRaster(trace, Stage::Copy, key::kWork, skeleton);

  maskOutside(image, directionField);
  traceRaster(trace, Stage::Masked, key::kImage, image);

  // Measured while the ridges still have their full width; thinRidges then replaces them in the
  // same raster.
  result.ridgeDensity = toByte(measureRidgeDensity(skeleton, directionField, level, scratch));
  traceResult(trace, Stage::Density, key::kResult, result);

  thinRidges(settings, skeleton, level, scratch);
  traceRaster(trace, Stage::Skeleton, key::kWork, skeleton);

  // Gaps are closed before junctions are repaired, and both edit the skeleton in place, so
  // detectMinutiae sees the repaired lines.
  bridgeRidgeGaps(skeleton, directionField, kBridgeReach, level);
  traceRaster(trace, Stage::Bridged, key::kWork, skeleton);

  repairJunctions(skeleton, directionField, kJunctionShortBranch, kJunctionBridge, level);
  traceRaster(trace, Stage::Repaired, key::kWork, skeleton);

  detectMinutiae(skeleton, directionField, result, kMinutiaTraceSteps, kEndingMinSteps,
                 kBranchMinSteps, kMinutiaSpreadRadius, level, scratch);
  traceResult(trace, Stage::Detected, key::kCandidates, result);

  // Validation and removal are separate steps, so a trace of Validated can still see the
  // candidates that dropRejected then removes.
  validateCandidates(directionField, result);
  traceResult(trace, Stage::Validated, key::kCandidates, result);

  dropRejected(result);
  traceResult(trace, Stage::Selected, key::kCandidates, result);

  return meanDirectionRatio;
}

int runPipeline(const ExtractorSettings& settings, SimdLevel level, int width, int height,
                GrayView p, PipelineResult& result, StageTrace* trace) {
  // The rasters live for this one call; a caller with many images saves the repeated allocation by
  // passing a workspace.
  Workspace workspace;
  return runPipeline(settings, level, width, height, p, result, workspace, trace);
}

int extractFeatures(const ExtractorSettings& settings, SimdLevel level, int& width, int& height,
                    GrayView p, MinutiaSet& minutiae, SingularPointSet& singularPoints,
                    TemplateFrame& frame, int maxTemplateSize, Workspace& workspace,
                    StageTrace* trace, ExtractionReport* report) {
  // A stand-by report lets the code below fill in its fields without testing for null.
  ExtractionReport local;
  ExtractionReport& out = report != nullptr ? *report : local;
  // Resets just the fields this function sets. The working size and resampled flag were filled in
  // by extractWithTrace and must survive.
  out.crop = CropWindow{};
  out.pipelineRan = false;
  out.meanDirectionRatio = -1;
  out.accepted = false;

  const GrayView working{p.rows, width, height};
  // Source and destination are the same raster, and this runs before the crop so that the texture
  // search sees the corrected image.
  if (settings.backgroundCorrection != 0)
    equaliseForeground(settings, working, working, &workspace.scratch);
  out.crop = cropToTexture(settings, width, height, p, &workspace.scratch);
  frame = TemplateFrame{};
  // Keeps the crop offset, without which positions in the cropped image could not be related to
  // the uncropped one.
  frame.originX = out.crop.x;
  frame.originY = out.crop.y;
  const GrayView cropped{p.rows, width, height};
  traceRaster(trace, Stage::Cropped, trace_key::kImage, cropped);
  // Tested after the crop, with inclusive limits: 32 and 640 pass, 31 and 641 are refused. A
  // refusal leaves both sets as they were, though the frame has already been replaced.
  if (width > kMaxWorkingSize || height > kMaxWorkingSize) return 0;
  if (width < kMinWorkingSize || height < kMinWorkingSize) return 0;

  PipelineResult result;
  const int meanDirectionRatio =
      runPipeline(settings, level, width, height, cropped, result, workspace, trace);
  out.pipelineRan = true;
  out.meanDirectionRatio = meanDirectionRatio;

  // The pipeline's records become the final sets, then move to the output resolution and are
  // trimmed to the template size.
  selectMinutiae(minutiae, result);
  // The casts restrict each assignment to the base part, so the minutiae just selected are kept
  // while the block map is added.
  static_cast<BlockMapRecord&>(minutiae) = result;
  static_cast<SingularPointList&>(singularPoints) = result.singularPoints;
  // Bounds the count before the conversion and trimming work on the list.
  singularPoints.count = minInt(maxInt(singularPoints.count, 0), kMaxSingularPoints);
  singularPoints.ridgeDensity = result.ridgeDensity;
  convertToOutputResolution(settings, minutiae, singularPoints, frame);
  trimToTemplateSize(frame, minutiae, &singularPoints, maxTemplateSize);

  // Computed from the trimmed set, and before the acceptance test, so a rejected extraction also
  // gets its own quality.
  singularPoints.quality = static_cast<uint8_t>(extractionQuality(minutiae, meanDirectionRatio));
  out.accepted = acceptExtraction(minutiae.count, meanDirectionRatio);
  return out.accepted ? 1 : 0;
}

}  // namespace kve
