/*
 * Scales a finished minutia set, its singular points, block map and frame origin to the output
 * resolution, and rates the result. The conversion overwrites its arguments, so it may run only
 * once on the same data. The quality reads the set it is given, block map included, while
 * acceptance looks at two numbers and ignores the quality.
 */
#include "minutiae/final_set.h"

#include <cassert>
#include <cstddef>

#include "core/int_math.h"

namespace kve {
namespace {

constexpr int kReferenceDpi = 500;  // the pipeline's resolution when workingDpi is the default
constexpr int kScoreTop = 20;
constexpr int kAcceptRatioBelow = 160;
constexpr int kAcceptMinutiae = 12;

int toOutput(int v, int outputDpi, int workingDpi) {
  return divRoundHalfUp(v * outputDpi, workingDpi);
}

}  // namespace

void rescaleBlockMap(int oldW, int oldH, std::array<uint8_t, kBlockMapCells>& map, int newW,
                     int newH) {
  // Shrinking keeps si >= i and sj >= j, so the in-place copy never reads a cell that an earlier
  // step replaced. From 10 rows to 8, row 3 takes row (30 + 4) / 8 = 4.
  assert(newW <= oldW && newH <= oldH && oldW <= kBlockMapStride && oldH <= kBlockMapStride);
  for (int i = 0; i < newH; ++i) {
    const int si = (i * oldH + newH / 2) / newH;
    for (int j = 0; j < newW; ++j) {
      const int sj = (j * oldW + newW / 2) / newW;
      map[static_cast<std::size_t>(i * kBlockMapStride + j)] =
          map[static_cast<std::size_t>(si * kBlockMapStride + sj)];
    }
  }
}

void convertToOutputResolution(const ExtractorSettings& settings, MinutiaSet& minutiae,
                               SingularPointSet& singularPoints, TemplateFrame& frame) {
  const int wd = settings.workingDpi, od = settings.outputDpi;
  if (wd == kReferenceDpi) return;
  for (int i = 0; i < minutiae.count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    minutiae.x[k] = static_cast<int16_t>(toOutput(minutiae.x[k], od, wd));
    minutiae.y[k] = static_cast<int16_t>(toOutput(minutiae.y[k], od, wd));
  }
  for (int i = 0; i < singularPoints.count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    singularPoints.x[k] = static_cast<int16_t>(toOutput(singularPoints.x[k], od, wd));
    singularPoints.y[k] = static_cast<int16_t>(toOutput(singularPoints.y[k], od, wd));
  }
  // The old size is kept because the map is resampled after both fields have changed.
  const int oldW = minutiae.blockWidth, oldH = minutiae.blockHeight;
  minutiae.blockWidth = static_cast<uint8_t>(toOutput(oldW, od, wd));
  minutiae.blockHeight = static_cast<uint8_t>(toOutput(oldH, od, wd));
  rescaleBlockMap(oldW, oldH, minutiae.blockMap, minutiae.blockWidth, minutiae.blockHeight);
  // Density scales opposite to lengths: 100 at 600 dpi becomes 120 at 500.
  singularPoints.ridgeDensity = toByte(divRoundHalfUp(singularPoints.ridgeDensity * wd, od));
  // The crop origin converts here with the points; the trimming then adds its shift, already
  // in output pixels.
  frame.originX = toOutput(frame.originX, od, wd);
  frame.originY = toOutput(frame.originY, od, wd);
}

int qualityScore(int v, int lo, int hi) {
  if (v >= hi) return kScoreTop;
  if (v <= lo) return 0;
  // Here lo < v < hi, so the divisor is positive; 55 between 40 and 80 gives 300 / 40 = 7.
  return (v - lo) * kScoreTop / (hi - lo);
}

int countForegroundBlocks(const MinutiaSet& minutiae) {
  int count = 0;
  for (int by = 0; by < minutiae.blockHeight; ++by) {
    for (int bx = 0; bx < minutiae.blockWidth; ++bx)
      count += minutiae.blockMap[static_cast<std::size_t>(by * kBlockMapStride + bx)] != 255;
  }
  return count;
}

int extractionQuality(const MinutiaSet& minutiae, int meanDirectionRatio) {
  const int cells = minutiae.blockWidth * minutiae.blockHeight;
  const int share = cells > 0 ? countForegroundBlocks(minutiae) * 100 / cells : 0;
  // Stays within 0..100. With 20 minutiae, a share of 60 and a ratio of 80 each score is 10,
  // giving 40 + 20 - 10 = 50.
  return (qualityScore(minutiae.count, 10, 30) + qualityScore(share, 40, 80)) * 2 + 20 -
         qualityScore(meanDirectionRatio, 40, 120);
}

bool acceptExtraction(int minutiaCount, int meanDirectionRatio) {
  return meanDirectionRatio < kAcceptRatioBelow && minutiaCount >= kAcceptMinutiae;
}

}  // namespace kve
