#pragma once
#include <array>
#include <cstdint>

#include "core/gray_image.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/trace.h"

namespace kve {

constexpr int kMaxWorkingSize = 640;  // the cropped working image, in each direction
constexpr int kMinWorkingSize = 32;   // below this the driver refuses the image
constexpr int kCropCell = 8;

// The cropped working image inside the resampled one, in working pixels.
struct CropWindow {
  int x = 0, y = 0, width = 0, height = 0;
};

// What one driver run did, beyond what it leaves in the work buffers (for tools and tests).
struct DriverReport {
  CropWindow crop;              // set from step 2 on
  bool pipelineRan = false;     // false when refused for its size
  int meanDirectionRatio = -1;  // -1 when the pipeline did not run
  bool accepted = false;
};

// One extraction on the resampled working image `p` (width x height of it are used): background
// correction, cropping, the pipeline, conversion to the output resolution, trimming, quality and
// acceptance. Returns 1 (accepted) or 0 (rejected or refused). Updates width and height to the
// cropped size; writes the two work buffers (unless refused for its size) and originX, originY.
int extractFeatures(ExtractorSettings& settings, int& width, int& height, GrayView p,
                    MinutiaSet& minutiae, SingularPointSet& singularPoints, int maxTemplateSize,
                    StageTrace* trace = nullptr, DriverReport* report = nullptr);

// The 23 steps over `p` (width x height) and the rasters it allocates. Returns
// meanDirectionRatio, 0..255.
int runPipeline(const ExtractorSettings& settings, int width, int height, GrayView p,
                PipelineResult& result, StageTrace* trace = nullptr);

// cropLevel 1: crops `p` in place to the rows and columns of 8 x 8 cells that hold texture and
// sets originX, originY to the window's corner; cropLevel 0: origin 0, 0, nothing else.
void cropToTexture(ExtractorSettings& settings, int& width, int& height, GrayView p);

// Nearest-cell resampling of the 40-stride map from oldW x oldH to newW x newH, in place
// (shrinking only). Cells outside the new size keep their values.
void rescaleBlockMap(int oldW, int oldH, std::array<uint8_t, kBlockMapCells>& map, int newW,
                     int newH);

// 20 when v >= hi, 0 when v <= lo, else (v - lo) x 20 / (hi - lo).
int qualityScore(int v, int lo, int hi);

// Cells inside blockWidth x blockHeight whose value is not 255.
int countForegroundBlocks(const MinutiaSet& minutiae);

// Steps 8 and the mended origin: minutiae, singular points, block map size (with the map),
// ridge density (capped at 255) and originX, originY from workingDpi to outputDpi. Does nothing
// when workingDpi is 500.
void convertToOutputResolution(ExtractorSettings& settings, MinutiaSet& minutiae,
                               SingularPointSet& singularPoints);

// Quality 0..100 of the trimmed set: minutiae count, foreground share and mean ratio.
int extractionQuality(const MinutiaSet& minutiae, int meanDirectionRatio);

// Accepted when meanDirectionRatio < 160 and at least 12 minutiae remain.
bool acceptExtraction(int minutiaCount, int meanDirectionRatio);

}  // namespace kve
