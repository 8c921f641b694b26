/*
 * Resampling runs in two stages. workingSizeFor turns the requested resolution into a target size
 * and an integer step ratio, and resampleBilinear applies that ratio to columns first and then to
 * rows. Both axes share one ratio, so a single table of positions and fractions serves both
 * passes. All arithmetic is on integers, with 64-bit products where sizes and steps are
 * multiplied.
 */
#include "extract/resample.h"

#include <cassert>
#include <cstring>

#include "KVExtractor.h"

namespace kve {
namespace {

int clampToInt(int64_t v) { return v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : static_cast<int>(v); }

}  // namespace

WorkingSize workingSizeFor(int mode, int workingDpi, int width, int height, int resolution) {
  assert(resolution > 0 && workingDpi > 0);
  WorkingSize size;
  const int64_t d = workingDpi;
  if (mode == KVE_MODE_PROFILE_2) {
    const int64_t divisor = int64_t{resolution} * 100;
    // Multiplies before the single division, so the fraction is cut only once. With d = 500, width
    // 640 and resolution 500 this is 34560000 / 50000 = 691.
    size.width = clampToInt(d * width * 108 / divisor);
    size.height = clampToInt(d * height * 108 / divisor);
    size.stepA = divisor;
    size.stepB = d * 108;
  } else {
    size.width = clampToInt(d * width / resolution);
    size.height = clampToInt(d * height / resolution);
    size.stepA = resolution;
    size.stepB = d;
  }
  return size;
}

ResampleTable resampleTable(int count, int64_t stepA, int64_t stepB) {
  ResampleTable table;
  fillResampleTable(table, count, stepA, stepB);
  return table;
}

void fillResampleTable(ResampleTable& table, int count, int64_t stepA, int64_t stepB) {
  assert(count >= 0 && stepA > 0 && stepB > 0);
  table.pos.assign(static_cast<size_t>(count), 0);
  table.frac.assign(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    const int64_t scaled = i * stepA;
    const int64_t pos = scaled / stepB;
    // Positions are stored in 16 bits, so no target index may map past source index 65535.
    assert(pos <= UINT16_MAX);
    table.pos[static_cast<size_t>(i)] = static_cast<uint16_t>(pos);
    // The remainder is below stepB, which keeps the fraction at 1023 or less. With steps 3 and 2,
    // index 1 gives position 1 and fraction 1 x 1024 / 2 = 512.
    table.frac[static_cast<size_t>(i)] = static_cast<uint16_t>(scaled % stepB * 1024 / stepB);
  }
}

void resampleBilinear(const uint8_t* image, int width, int height, const WorkingSize& size,
                      GrayView target, ResampleScratch* scratch) {
  const int targetW = target.width, targetH = target.height;
  if (targetW < 1 || targetH < 1 || width < 1 || height < 1) return;
  if (size.stepA == size.stepB) {
    // Equal steps (the working resolution itself): every position whole, every fraction 0, so
    // both passes copy.
    assert(targetW <= width && targetH <= height);
    for (int i = 0; i < targetH; ++i)
      std::memcpy(target.row(i), image + static_cast<size_t>(i) * static_cast<size_t>(width),
                  static_cast<size_t>(targetW));
    return;
  }
  ResampleScratch local;
  ResampleScratch& work = scratch != nullptr ? *scratch : local;
  const ResampleTable& table = work.table;
  fillResampleTable(work.table, targetW > targetH ? targetW : targetH, size.stepA, size.stepB);
  // Positions never decrease with the index, so checking the last one used on each axis covers the
  // rest.
  assert(table.pos[static_cast<size_t>(targetW - 1)] < width);
  assert(table.pos[static_cast<size_t>(targetH - 1)] < height);

  // Horizontal pass: every source row to targetW columns.
  std::vector<uint8_t>& temp = work.rows;
  // Holds targetW columns for each source row, not each target row, because the vertical pass
  // picks its rows from here.
  temp.assign(static_cast<size_t>(targetW) * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = image + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* out = temp.data() + static_cast<size_t>(y) * static_cast<size_t>(targetW);
    for (int j = 0; j < targetW; ++j) {
      const int p = table.pos[static_cast<size_t>(j)];
      const int f = table.frac[static_cast<size_t>(j)];
      // The last source column has no right neighbour; src[p + 1] would read into the next row or
      // past the image.
      if (p >= width - 1) {
        out[j] = src[p];
      } else {
        // Adding 512 rounds to nearest: pixels 10 and 21 with f = 512 give 16384 >> 10 = 16.
        // Values are rounded to bytes here and again in the vertical pass, so swapping the passes
        // could change the output.
        out[j] = static_cast<uint8_t>((src[p + 1] * f + src[p] * (1024 - f) + 512) >> 10);
      }
    }
  }

  // Vertical pass into the target.
  for (int i = 0; i < targetH; ++i) {
    const int p = table.pos[static_cast<size_t>(i)];
    const int f = table.frac[static_cast<size_t>(i)];
    const uint8_t* t0 = temp.data() + static_cast<size_t>(p) * static_cast<size_t>(targetW);
    uint8_t* out = target.row(i);
    // The last source row has no row below to blend with, so it is copied.
    if (p >= height - 1) {
      std::memcpy(out, t0, static_cast<size_t>(targetW));
      continue;
    }
    const uint8_t* t1 = t0 + targetW;
    for (int j = 0; j < targetW; ++j)
      out[j] = static_cast<uint8_t>((t1[j] * f + t0[j] * (1024 - f) + 512) >> 10);
  }
}

}  // namespace kve
