#pragma once
#include <cstddef>

#include "core/gray_image.h"
#include "core/scratch.h"
#include "extract/resample.h"

namespace kve {

// The rasters and scratch of one extraction, kept by the extractor from call to call so that a
// stream of extractions of one size allocates nothing. A buffer grows at its first use for a
// size; after each call any buffer larger than kKeptBytes is released again, so an extractor
// keeps at most a few 640 x 640 rasters however large an input it once took.
struct Workspace {
  // A 640 x 640 raster with its row pointers.
  static constexpr size_t kKeptBytes = size_t{640} * 640 + 640 * sizeof(uint8_t*);
  // Over twice what an extraction of a 640 x 640 working image holds in the scratch arena at
  // once (196 KiB).
  static constexpr size_t kKeptScratchBytes = size_t{512} << 10;

  RasterBuffer working;  // the resampled image, cropped in place
  RasterBuffer work;     // normalised image, ratio field, density, binary copy, skeleton
  RasterBuffer field;    // direction field
  RasterBuffer blockDirections, blockRatios;
  ResampleScratch resample;
  ScratchArena scratch;  // the stages' row buffers

  // Ends a call: the scratch block grows to what the call needed (std::bad_alloc when it
  // cannot), and every buffer larger than kKeptBytes, the scratch block larger than
  // kKeptScratchBytes, is released.
  void trim();
  void release();
  // Bytes held now.
  size_t residentBytes() const;
};

}  // namespace kve
