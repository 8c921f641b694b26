#pragma once
#include <array>
#include <cstdint>

namespace kve {

constexpr int kMaxSingularPoints = 100;
constexpr int kMaxMinutiae = 1000;
constexpr int kBlockMapStride = 40;
constexpr int kBlockMapCells = kBlockMapStride * kBlockMapStride;

// Up to 100 points: the singular-point candidates (block coordinates, direction -1) or the
// located singular points (working pixels, direction in degrees). type is the winding number.
struct SingularPointList {
  int32_t count = 0;
  std::array<int16_t, kMaxSingularPoints> x{};
  std::array<int16_t, kMaxSingularPoints> y{};
  std::array<int16_t, kMaxSingularPoints> direction{};
  std::array<int8_t, kMaxSingularPoints> type{};
};

// Minutia candidates of one run, in working pixels. A negative angle marks a rejected
// candidate until dropRejected removes it.
struct CandidateList {
  int32_t count = 0;
  std::array<int16_t, kMaxMinutiae> x{};
  std::array<int16_t, kMaxMinutiae> y{};
  std::array<int16_t, kMaxMinutiae> angle{};
  std::array<uint8_t, kMaxMinutiae> type{};
  std::array<uint8_t, kMaxMinutiae> quality{};
};

// The block map of an extraction: blockWidth x blockHeight direction cells (255 outside) in a
// row stride of kBlockMapStride. Shared by the pipeline's result and the final minutia set.
struct BlockMapRecord {
  uint8_t blockWidth = 0, blockHeight = 0;
  std::array<uint8_t, kBlockMapCells> blockMap{};
};

// Everything one pipeline run produces. Not cleared at the start of a run: each field is
// written by a stage before any stage reads it.
struct PipelineResult : BlockMapRecord {
  CandidateList candidates;
  SingularPointList singularPoints;
  uint8_t ridgeDensity = 0;
};

// The extractor's first work buffer: final minutiae in output pixels relative to the template
// origin, with the block map. Held on the heap by the extractor, zero-filled at creation.
struct MinutiaSet : BlockMapRecord {
  int32_t count = 0;
  std::array<int16_t, kMaxMinutiae> x{};
  std::array<int16_t, kMaxMinutiae> y{};
  std::array<int16_t, kMaxMinutiae> angle{};
  std::array<uint8_t, kMaxMinutiae> quality{};
  std::array<uint8_t, kMaxMinutiae> type{};
};

// The extractor's second work buffer: the located singular points in output pixels relative to
// the template origin, the ridge density and the quality of the last extraction.
struct SingularPointSet : SingularPointList {
  uint8_t ridgeDensity = 0;
  uint8_t quality = 0;
};

// What an extraction decides beside its points: the template origin (output pixels in the
// caller's image, the crop corner plus the trimming's shift) and the native writer's layout.
struct TemplateFrame {
  int32_t originX = 0;
  int32_t originY = 0;
  uint8_t minutiaRecordBytes = 4;
  uint8_t packedBlockMap = 1;
};

}  // namespace kve
