#pragma once
#include <array>
#include <cstdint>

#include "core/records.h"
#include "core/settings.h"

namespace kve {

// The final minutia and singular-point sets after the pipeline: conversion to the output
// resolution, quality and acceptance.

// Nearest-cell resampling of the 40-stride map from oldW x oldH to newW x newH, in place
// (shrinking only). Cells outside the new size keep their values.
void rescaleBlockMap(int oldW, int oldH, std::array<uint8_t, kBlockMapCells>& map, int newW,
                     int newH);

// Minutiae, singular points, block map size (with the map), ridge density (capped at 255) and
// the frame's origin from workingDpi to outputDpi. Does nothing when workingDpi is 500.
void convertToOutputResolution(const ExtractorSettings& settings, MinutiaSet& minutiae,
                               SingularPointSet& singularPoints, TemplateFrame& frame);

// 20 when v >= hi, 0 when v <= lo, else (v - lo) x 20 / (hi - lo).
int qualityScore(int v, int lo, int hi);

// Cells inside blockWidth x blockHeight whose value is not 255.
int countForegroundBlocks(const MinutiaSet& minutiae);

// Quality 0..100 of the trimmed set: minutiae count, foreground share and mean ratio.
int extractionQuality(const MinutiaSet& minutiae, int meanDirectionRatio);

// Accepted when meanDirectionRatio < 160 and at least 12 minutiae remain.
bool acceptExtraction(int minutiaCount, int meanDirectionRatio);

}  // namespace kve
