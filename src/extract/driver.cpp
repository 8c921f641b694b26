#include "extract/driver.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "minutiae/detect.h"
#include "minutiae/repair.h"
#include "minutiae/select.h"
#include "minutiae/thinning.h"
#include "minutiae/validate.h"
#include "front/background.h"
#include "front/binarise.h"
#include "front/block_map.h"
#include "front/filters.h"
#include "core/int_math.h"
#include "ridge/direction_field.h"
#include "ridge/enhance.h"
#include "ridge/reliability_mask.h"
#include "ridge/second_enhance.h"
#include "ridge/singular_points.h"
#include "template/native_template.h"

namespace kve {
namespace {

constexpr int kTextureThreshold = 15;

// 8 x 8 cell texture: ((S2 - (S1 S1 / 8) / 8) / 8) / 10, capped at 255.
int cellTexture(ConstGrayView p, int cx, int cy) {
  int s1 = 0, s2 = 0;
  for (int y = cy * kCropCell; y < cy * kCropCell + kCropCell; ++y) {
    const uint8_t* row = p.row(y) + cx * kCropCell;
    for (int x = 0; x < kCropCell; ++x) {
      s1 += row[x];
      s2 += row[x] * row[x];
    }
  }
  const int t = ((s2 - (s1 * s1 / 8) / 8) / 8) / 10;
  return t > 255 ? 255 : t;
}

int toOutput(int v, int outputDpi, int workingDpi) {
  return divRoundHalfUp(v * outputDpi, workingDpi);
}

}  // namespace

void cropToTexture(ExtractorSettings& settings, int& width, int& height, GrayView p) {
  if (settings.cropLevel == 0) {
    settings.originX = settings.originY = 0;
    return;
  }
  const int cw = width / kCropCell, ch = height / kCropCell;
  std::vector<uint8_t> textured(static_cast<size_t>(cw) * static_cast<size_t>(ch));
  std::vector<int> columnCount(static_cast<size_t>(cw));
  for (int cy = 0; cy < ch; ++cy) {
    for (int cx = 0; cx < cw; ++cx) {
      if (cellTexture(p, cx, cy) > kTextureThreshold) {
        textured[static_cast<size_t>(cy) * cw + cx] = 1;
        ++columnCount[static_cast<size_t>(cx)];
      }
    }
  }
  const int columnNeed = ch * 25 / 100;
  int left = -1, right = -1;
  for (int cx = 0; cx < cw; ++cx) {
    if (columnCount[static_cast<size_t>(cx)] > columnNeed) {
      if (left < 0) left = cx;
      right = cx;
    }
  }
  if (left < 0) {
    left = 0;
    right = cw - 1;
  }
  const int g = right - left + 1;
  const int rowNeed = g * 25 / 100;
  int top = -1, bottom = -1;
  for (int cy = 0; cy < ch; ++cy) {
    int count = 0;
    for (int cx = left; cx <= right; ++cx) count += textured[static_cast<size_t>(cy) * cw + cx];
    if (count > rowNeed) {
      if (top < 0) top = cy;
      bottom = cy;
    }
  }
  if (top < 0) {
    top = 0;
    bottom = ch - 1;
  }
  width = g * kCropCell;
  height = (bottom - top + 1) * kCropCell;
  if (width > 0) {
    for (int v = 0; v < height; ++v) {
      std::memmove(p.row(v), p.row(top * kCropCell + v) + left * kCropCell,
                   static_cast<size_t>(width));
    }
  }
  settings.originX = left * kCropCell;
  settings.originY = top * kCropCell;
}

void rescaleBlockMap(int oldW, int oldH, std::array<uint8_t, kBlockMapCells>& map, int newW,
                     int newH) {
  assert(newW <= oldW && newH <= oldH && oldW <= kBlockMapStride && oldH <= kBlockMapStride);
  for (int i = 0; i < newH; ++i) {
    const int si = (i * oldH + newH / 2) / newH;
    for (int j = 0; j < newW; ++j) {
      const int sj = (j * oldW + newW / 2) / newW;
      map[static_cast<size_t>(i * kBlockMapStride + j)] =
          map[static_cast<size_t>(si * kBlockMapStride + sj)];
    }
  }
}

int qualityScore(int v, int lo, int hi) {
  if (v >= hi) return 20;
  if (v <= lo) return 0;
  return (v - lo) * 20 / (hi - lo);
}

int countForegroundBlocks(const MinutiaSet& minutiae) {
  int count = 0;
  for (int by = 0; by < minutiae.blockHeight; ++by) {
    for (int bx = 0; bx < minutiae.blockWidth; ++bx)
      count += minutiae.blockMap[static_cast<size_t>(by * kBlockMapStride + bx)] != 255;
  }
  return count;
}

void convertToOutputResolution(ExtractorSettings& settings, MinutiaSet& minutiae,
                               SingularPointSet& singularPoints) {
  const int wd = settings.workingDpi, od = settings.outputDpi;
  if (wd == 500) return;
  for (int i = 0; i < minutiae.count; ++i) {
    const auto k = static_cast<size_t>(i);
    minutiae.x[k] = static_cast<int16_t>(toOutput(minutiae.x[k], od, wd));
    minutiae.y[k] = static_cast<int16_t>(toOutput(minutiae.y[k], od, wd));
  }
  for (int i = 0; i < singularPoints.count; ++i) {
    const auto k = static_cast<size_t>(i);
    singularPoints.x[k] = static_cast<int16_t>(toOutput(singularPoints.x[k], od, wd));
    singularPoints.y[k] = static_cast<int16_t>(toOutput(singularPoints.y[k], od, wd));
  }
  const int oldW = minutiae.blockWidth, oldH = minutiae.blockHeight;
  minutiae.blockWidth = static_cast<uint8_t>(toOutput(oldW, od, wd));
  minutiae.blockHeight = static_cast<uint8_t>(toOutput(oldH, od, wd));
  rescaleBlockMap(oldW, oldH, minutiae.blockMap, minutiae.blockWidth, minutiae.blockHeight);
  singularPoints.ridgeDensity = toByte(divRoundHalfUp(singularPoints.ridgeDensity * wd, od));
  // The crop origin converts here with the points; the trimming then adds its shift, already
  // in output pixels.
  settings.originX = toOutput(settings.originX, od, wd);
  settings.originY = toOutput(settings.originY, od, wd);
}

int extractionQuality(const MinutiaSet& minutiae, int meanDirectionRatio) {
  const int cells = minutiae.blockWidth * minutiae.blockHeight;
  const int share = cells > 0 ? countForegroundBlocks(minutiae) * 100 / cells : 0;
  return (qualityScore(minutiae.count, 10, 30) + qualityScore(share, 40, 80)) * 2 + 20 -
         qualityScore(meanDirectionRatio, 40, 120);
}

bool acceptExtraction(int minutiaCount, int meanDirectionRatio) {
  return meanDirectionRatio < 160 && minutiaCount >= 12;
}

int runPipeline(const ExtractorSettings& settings, int width, int height, GrayView p,
                PipelineResult& result, StageTrace* trace) {
  assert(width >= 1 && height >= 1);
  p = GrayView{p.rows, width, height};
  // Step 1.
  GrayImage rImage = allocGrayImage(width, height);
  GrayImage fieldImage = allocGrayImage(width, height);
  const GrayView r = rImage.view();
  const GrayView field = fieldImage.view();

  // Step 2.
  smooth3x3(p);
  traceRaster(trace, 2, "p", p);
  // Step 3.
  copyGrayImage(p, r);
  boxMean(r, 16);
  normaliseContrast(p, r, 16);
  smooth3x3(r);
  smooth3x3(r);
  traceRaster(trace, 3, "r", r);
  // Step 4.
  const BlockGrid grid = blockGridSize(width, height, kBlockSize);
  SingularPointList candidates;
  {
    GrayImage blockMap = allocGrayImage(grid.blocksX, grid.blocksY);
    GrayImage blockRatioMap = allocGrayImage(grid.blocksX, grid.blocksY);
    estimateBlockDirections(settings, r, grid.blocksX, grid.blocksY, blockMap.view(),
                            blockRatioMap.view());
    pruneBlockMap(settings, grid.blocksX, grid.blocksY, blockMap.view(), blockRatioMap.cview());
    traceRaster(trace, 4, "blockmap", blockMap.cview());
    traceRaster(trace, 4, "blockratio", blockRatioMap.cview());
    // Step 5.
    result.blockMap.fill(255);
    const int blocksX = minInt(grid.blocksX, kBlockMapStride);
    const int blocksY = minInt(grid.blocksY, kBlockMapStride);
    result.blockWidth = static_cast<uint8_t>(blocksX);
    result.blockHeight = static_cast<uint8_t>(blocksY);
    for (int by = 0; by < blocksY; ++by) {
      std::memcpy(&result.blockMap[static_cast<size_t>(by * kBlockMapStride)], blockMap.row(by),
                  static_cast<size_t>(blocksX));
    }
    traceResult(trace, 5, "blockmap", result);
    // Step 6.
    findSingularCandidates(grid.blocksX, grid.blocksY, blockMap.cview(), candidates);
    traceList(trace, 6, "candidates", candidates);
  }
  // Step 7.
  estimateDirectionField(settings, r, field, 12);
  traceRaster(trace, 7, "direction", field);
  traceRaster(trace, 7, "r", r);
  // Step 8.
  locateSingularPoints(field, candidates, result.singularPoints);
  traceList(trace, 8, "singular", result.singularPoints);
  // Step 9.
  const int meanDirectionRatio = maskUnreliableArea(settings, field, r, result.singularPoints, 16);
  traceRaster(trace, 9, "direction", field);
  // Step 10.
  smoothAlongRidges(p, field);
  traceRaster(trace, 10, "p", p);
  // Step 11.
  const bool adaptive = settings.adaptiveBinarisation != 0;
  if (adaptive) {
    binarisePreliminary(settings, p, r);
    ridgeBoundaryDensity(r, field, 16);
    boxMean(r, 16);
    binariseAdaptive(settings, p, r);
  } else {
    binariseLocalMean(p, 5);
  }
  traceRaster(trace, 11, "p", p);
  traceRaster(trace, 11, "r", r);
  // Step 12.
  resmoothAlongRidges(settings, p, 12);
  planExtraSmoothing(settings, p, field, r, result.singularPoints, 12);
  applyExtraSmoothing(p, field, r);
  if (adaptive) {
    binariseAdaptive(settings, p, r);
  } else {
    binariseLocalMean(p, 5);
  }
  traceRaster(trace, 12, "p", p);
  traceRaster(trace, 12, "direction", field);
  // Step 13.
  majorityFilter3x3(p);
  traceRaster(trace, 13, "p", p);
  // Step 14.
  copyGrayImage(p, r);
  traceRaster(trace, 14, "r", r);
  // Step 15.
  maskOutside(p, field);
  traceRaster(trace, 15, "p", p);
  // Step 16.
  result.ridgeDensity = toByte(measureRidgeDensity(r, field));
  traceResult(trace, 16, "result", result);
  // Step 17.
  thinRidges(settings, r);
  traceRaster(trace, 17, "r", r);
  // Step 18.
  bridgeRidgeGaps(r, field, 15);
  traceRaster(trace, 18, "r", r);
  // Step 19.
  repairJunctions(r, field, 10, 15);
  traceRaster(trace, 19, "r", r);
  // Step 20.
  detectMinutiae(r, field, result, 20, 20, 10, 10);
  traceResult(trace, 20, "candidates", result);
  // Step 21.
  validateCandidates(field, result);
  traceResult(trace, 21, "candidates", result);
  // Step 22.
  dropRejected(result);
  traceResult(trace, 22, "candidates", result);
  // Step 23.
  freeGrayImage(fieldImage);
  freeGrayImage(rImage);
  return meanDirectionRatio;
}

int extractFeatures(ExtractorSettings& settings, int& width, int& height, GrayView p,
                    MinutiaSet& minutiae, SingularPointSet& singularPoints, int maxTemplateSize,
                    StageTrace* trace, DriverReport* report) {
  DriverReport local;
  DriverReport& out = report != nullptr ? *report : local;
  out = DriverReport{};
  // Step 1.
  const GrayView working{p.rows, width, height};
  if (settings.backgroundCorrection != 0) equaliseForeground(settings, working, working);
  // Step 2.
  cropToTexture(settings, width, height, p);
  out.crop = {settings.originX, settings.originY, width, height};
  const GrayView cropped{p.rows, width, height};
  traceRaster(trace, 1, "p", cropped);
  // Step 3, and the minimum size the stages need.
  if (width > kMaxWorkingSize || height > kMaxWorkingSize) return 0;
  if (width < kMinWorkingSize || height < kMinWorkingSize) return 0;
  // Step 4.
  PipelineResult result;
  const int meanDirectionRatio = runPipeline(settings, width, height, cropped, result, trace);
  out.pipelineRan = true;
  out.meanDirectionRatio = meanDirectionRatio;
  // Step 5.
  selectMinutiae(minutiae, result);
  // Step 6.
  minutiae.blockWidth = result.blockWidth;
  minutiae.blockHeight = result.blockHeight;
  minutiae.blockMap = result.blockMap;
  // Step 7.
  const SingularPointList& points = result.singularPoints;
  singularPoints.count = minInt(maxInt(points.count, 0), kMaxSingularPoints);
  for (int i = 0; i < singularPoints.count; ++i) {
    const auto k = static_cast<size_t>(i);
    singularPoints.x[k] = points.x[k];
    singularPoints.y[k] = points.y[k];
    singularPoints.direction[k] = points.direction[k];
    singularPoints.type[k] = points.type[k];
  }
  singularPoints.ridgeDensity = result.ridgeDensity;
  // Step 8.
  convertToOutputResolution(settings, minutiae, singularPoints);
  // Step 9.
  trimToTemplateSize(settings, minutiae, &singularPoints, maxTemplateSize);
  // Step 10: the origin was converted at step 8.
  // Step 11.
  singularPoints.quality = static_cast<uint8_t>(extractionQuality(minutiae, meanDirectionRatio));
  // Step 12.
  out.accepted = acceptExtraction(minutiae.count, meanDirectionRatio);
  return out.accepted ? 1 : 0;
}

}  // namespace kve
