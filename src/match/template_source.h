#pragma once
#include <array>
#include <cstdint>

#include "core/records.h"

namespace kve {

// Most minutiae a template brings to the matcher (the native count byte and the ISO count
// byte both stop at 255).
constexpr int kMaxMatchMinutiae = 255;

// One minutia as the matcher sees it: 500 dpi pixels, angle in matcher steps (geometry.h).
struct MatchMinutia {
  int16_t x = 0, y = 0;
  uint8_t angle = 0;
  uint8_t type = 0;  // 0 ending, 1 bifurcation
};

// What a template holds for matching, whatever its format.
struct TemplateFeatures {
  int count = 0;
  std::array<MatchMinutia, kMaxMatchMinutiae> minutiae{};
  // Block map of 16 x 16-pixel blocks at 500 dpi (native templates; 0 x 0 otherwise): direction
  // codes 0..119 in steps of 1.5 degrees, 255 for no direction or background.
  int blockWidth = 0, blockHeight = 0;
  std::array<uint8_t, kBlockMapCells> blockMap{};
};

// Reads a template of any supported format into `features`: the native template, plain or
// enciphered under `key` (32 bytes, or nullptr), and the library's ISO record. Returns false
// for bytes that hold no valid template; never reads outside data[0, size).
bool readTemplateFeatures(const uint8_t* data, int size, const uint8_t* key,
                          TemplateFeatures& features);

}  // namespace kve
