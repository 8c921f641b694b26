/*
 * Runs one complete extraction for an extractor, from the caller's pixels to an encoded template.
 * extractWithTrace checks the sizes, resamples into the extractor's workspace, lets
 * extractFeatures fill the minutia and singular-point sets, and writes them in ISO or native form.
 * If core detection is on, checkCorePosition maps the mean core position back to the caller's
 * pixels and corePositionStatus turns it into a placement hint. The sets, frame and workspace
 * belong to the extractor and are overwritten by the next call, so one extractor must not run two
 * extractions at once.
 */
#include "extract/extract.h"

#include "KVExtractor.h"
#include "template/iso_template.h"
#include "template/native_template.h"

namespace kve {

int corePositionStatus(int mx, int my, int width, int height) {
  const int x1 = width / 4, x3 = 3 * width / 4;
  const int y1 = height / 4, y3 = 3 * height / 4;
  const int column = mx < x1 ? 0 : mx <= x3 ? 1 : 2;
  const int row = my < y1 ? 0 : my <= y3 ? 1 : 2;
  // Indexed by column, then row, so each inner brace holds one column of the image. In a 400 x 400
  // image the limits are 100 and 300, both counted as middle: (100, 300) gives KVE_OK, (50, 200)
  // gives KVE_ERR_MOVE_FINGER_TO_RIGHT.
  constexpr int kTable[3][3] = {{KVE_ERR_MOVE_FINGER_TO_RIGHT_BOTTOM, KVE_ERR_MOVE_FINGER_TO_RIGHT,
                                 KVE_ERR_MOVE_FINGER_TO_RIGHT_TOP},
                                {KVE_ERR_MOVE_FINGER_TO_BOTTOM, KVE_OK, KVE_ERR_MOVE_FINGER_TO_TOP},
                                {KVE_ERR_MOVE_FINGER_TO_LEFT_BOTTOM, KVE_ERR_MOVE_FINGER_TO_LEFT,
                                 KVE_ERR_MOVE_FINGER_TO_LEFT_TOP}};
  return kTable[column][row];
}

int checkCorePosition(const SingularPointSet& points, const TemplateFrame& frame,
                      const ExtractorSettings& settings, const WorkingSize& size, int width,
                      int height) {
  int64_t count = 0, sumX = 0, sumY = 0;
  // Keeps the index inside the arrays; a negative count skips the loop and ends as "core not
  // detected".
  const int n = points.count < kMaxSingularPoints ? points.count : kMaxSingularPoints;
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<size_t>(i);
    if (points.type[k] != 1) continue;
    ++count;
    sumX += points.x[k] + frame.originX;
    sumY += points.y[k] + frame.originY;
  }
  if (count == 0) return KVE_ERR_CORE_NOT_DETECTED;
  // Output pixels back to the caller's: x D a / (Od b).
  const int64_t scale = int64_t{settings.workingDpi} * size.stepA;
  const int64_t divisor = int64_t{settings.outputDpi} * size.stepB;
  // Evaluated left to right in 64 bits: the mean is truncated first, then multiplied before
  // dividing. With equal resolutions, stepA 3 and stepB 2, a sum of 301 over 2 cores gives 150,
  // then 225.
  const int64_t mx = sumX / count * scale / divisor;
  const int64_t my = sumY / count * scale / divisor;
  // Clamps instead of wrapping, so a far-off position still falls in the outer column or row on
  // its own side.
  auto narrow = [](int64_t v) {
    return static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  };
  return corePositionStatus(narrow(mx), narrow(my), width, height);
}

int extractWithTrace(ExtractorState& extractor, const uint8_t* image, int width, int height,
                     int resolution, uint8_t* templateOut, int* templateSizeOut, int* qualityOut,
                     StageTrace* trace, ExtractionReport* report) {
  ExtractionReport local;
  ExtractionReport& out = report != nullptr ? *report : local;
  out = ExtractionReport{};
  // Returns before *qualityOut is written. The upper bound also keeps 3 * width in
  // corePositionStatus well within int.
  if (resolution <= 0 || width <= 0 || height <= 0 || width > kMaxSourceSize ||
      height > kMaxSourceSize)
    return KVE_ERROR;
  const ExtractorSettings& settings = extractor.settings;
  MinutiaSet& minutiae = *extractor.minutiae;
  SingularPointSet& singularPoints = *extractor.singularPoints;

  // A size the driver cannot take is refused before anything is allocated; the quality
  // reported is the one left by the previous extraction.
  const WorkingSize size =
      workingSizeFor(extractor.mode, settings.workingDpi, width, height, resolution);
  // Without cropping the driver's own limit applies at once; otherwise a larger image may pass,
  // since extractFeatures tests the size again after the crop.
  const int limit = settings.cropLevel == 0 ? kMaxWorkingSize : kMaxUncroppedWorking;
  if (size.width < 1 || size.height < 1 || size.width > limit || size.height > limit) {
    *qualityOut = singularPoints.quality;
    return KVE_ERR_EXTRACTION_FAILED;
  }
  out.workingWidth = size.width;
  out.workingHeight = size.height;

  int accepted = 0;
  Workspace& workspace = extractor.workspace;
  try {
    const GrayView working = workspace.working.take(size.width, size.height);
    resampleBilinear(image, width, height, size, working, &workspace.resample);
    traceRaster(trace, Stage::Working, trace_key::kImage, working);
    // Copies, because extractFeatures shrinks them to the crop while checkCorePosition still needs
    // the original size.
    int w = size.width, h = size.height;
    out.resampled = true;
    accepted = extractFeatures(settings, extractor.simd, w, h, working, minutiae, singularPoints,
                               extractor.frame, extractor.maxTemplateSize, workspace, trace, &out);
    workspace.trim();
  } catch (...) {
    // Catches every exception, so a failed run leaves no half-built rasters in the extractor.
    workspace.release();
    throw;
  }
  *qualityOut = singularPoints.quality;
  if (accepted == 0) return KVE_ERR_EXTRACTION_FAILED;

  // A misplaced or missing core does not stop the output: the template is still written and the
  // status returned with it.
  const int status = extractor.detectCore != 0 ? checkCorePosition(singularPoints, extractor.frame,
                                                                   settings, size, width, height)
                                               : KVE_OK;
  if (extractor.isoOutput != 0) {
    writeIsoTemplate(minutiae, singularPoints.ridgeDensity, templateOut, templateSizeOut,
                     extractor.maxTemplateSize);
  } else {
    writeNativeTemplate(settings, extractor.frame, minutiae, singularPoints.ridgeDensity,
                        templateOut, extractor.maxTemplateSize);
    // The length is read back from the finished template, so the write must come first; the
    // remainder keeps it within 16 bits.
    if (templateSizeOut != nullptr) *templateSizeOut = nativeTemplateLength(templateOut) % 65536;
  }
  return status;
}

}  // namespace kve
