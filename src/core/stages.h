#pragma once
#include <cstdint>
#include <string_view>

namespace kve {

// The stages of one extraction, in the order they run. Each stage's number (its position) and
// key name it in the trace, in `kvextract stages` file names, in the benchmarks and in the tests.
enum class Stage : uint8_t {
  Working,      // the caller's image resampled to the working resolution
  Cropped,      // background corrected, cropped to the textured cells
  Smoothed,     // 3 x 3 mean
  Normalised,   // contrast normalised against the radius-16 mean
  Blocks,       // block directions, pruned
  BlockCopy,    // the block map copied into the result
  Candidates,   // singular-point candidates on the block map
  Orientation,  // direction field and ratio field
  Singular,     // singular points located on the direction field
  Reliability,  // unreliable area flagged outside
  Enhanced,     // smoothed along the ridges
  Binarised,    // first binarisation (with the ridge density when adaptive)
  Rebinarised,  // re-smoothed, extra smoothing, binarised again
  Majority,     // 3 x 3 majority filter
  Copy,         // the binary image copied into the work raster
  Masked,       // outside pixels masked
  Density,      // ridge density measured
  Skeleton,     // ridges thinned
  Bridged,      // ridge gaps bridged
  Repaired,     // junctions repaired
  Detected,     // minutia candidates detected
  Validated,    // candidates validated
  Selected,     // rejected candidates dropped
};

constexpr int kStageCount = static_cast<int>(Stage::Selected) + 1;

constexpr int stageNumber(Stage stage) { return static_cast<int>(stage); }

// "working", "cropped", "smoothed", ... "selected".
constexpr std::string_view stageKey(Stage stage) {
  constexpr std::string_view kKeys[kStageCount] = {
      "working",     "cropped",     "smoothed", "normalised",  "blocks",   "blockcopy",
      "candidates",  "orientation", "singular", "reliability", "enhanced", "binarised",
      "rebinarised", "majority",    "copy",     "masked",      "density",  "skeleton",
      "bridged",     "repaired",    "detected", "validated",   "selected"};
  return kKeys[stageNumber(stage)];
}

// The stage of number n, 0 .. kStageCount - 1.
constexpr Stage stageOfNumber(int n) { return static_cast<Stage>(n); }

static_assert(stageKey(Stage::Working) == "working" && stageKey(Stage::Selected) == "selected");

// Names of what the driver hands to the trace. Rasters: the image being enhanced and binarised,
// the work raster (normalised image, ratio field, density, binary copy, skeleton in turn), the
// direction field, the block map and its ratios. Records: the result (block map, density,
// minutia candidates) and the singular-point lists.
namespace trace_key {
constexpr std::string_view kImage = "p";
constexpr std::string_view kWork = "r";
constexpr std::string_view kDirection = "direction";
constexpr std::string_view kBlockMap = "blockmap";
constexpr std::string_view kBlockRatio = "blockratio";
constexpr std::string_view kResult = "result";
constexpr std::string_view kCandidates = "candidates";
constexpr std::string_view kSingular = "singular";
}  // namespace trace_key

}  // namespace kve
