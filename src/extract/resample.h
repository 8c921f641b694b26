#pragma once
#include <cstdint>
#include <vector>

#include "core/gray_image.h"

namespace kve {

// Working size of a caller's image and the resampling steps: target index i maps to the
// source position i x a / b.
struct WorkingSize {
  int width = 0, height = 0;
  int64_t stepA = 1, stepB = 1;  // a, b
};

// Modes 1001, 1003, 1004: W = D x width / resolution, steps a = resolution, b = D.
// Mode 1002 enlarges by 108/100 on top: W = D x width x 108 / (resolution x 100), a =
// resolution x 100, b = D x 108. Computed in 64 bits (the 32-bit results wherever those do
// not overflow); the width and height come out clamped to 0..INT32_MAX. Expects
// resolution > 0 and workingDpi > 0.
WorkingSize workingSizeFor(int mode, int workingDpi, int width, int height, int resolution);

// The shared table of both passes: pos[i] = i a / b, frac[i] = ((i a) mod b) x 1024 / b.
struct ResampleTable {
  std::vector<uint16_t> pos;
  std::vector<uint16_t> frac;  // 0..1023
};
ResampleTable resampleTable(int count, int64_t stepA, int64_t stepB);
// The same into `table`, reusing its storage.
void fillResampleTable(ResampleTable& table, int count, int64_t stepA, int64_t stepB);

// What a resampling works in besides the target: the table and the horizontal pass's rows.
// Kept by the caller to reuse across calls.
struct ResampleScratch {
  ResampleTable table;
  std::vector<uint8_t> rows;
};

// Bilinear, separable, 10-bit fixed point, horizontal pass first, into `target` (its size is
// the working size). `image` holds `width` x `height` bytes without row gaps; every position
// of the table for indices below the target size must lie inside the source. Works in
// `scratch` (grown as needed) or, without one, in its own.
void resampleBilinear(const uint8_t* image, int width, int height, const WorkingSize& size,
                      GrayView target, ResampleScratch* scratch = nullptr);

}  // namespace kve
