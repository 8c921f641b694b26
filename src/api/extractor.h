#pragma once
#include <cstdint>
#include <memory>

#include "core/records.h"
#include "core/settings.h"
#include "extract/extract.h"
#include "template/rijndael.h"

// The object behind a handle; global scope to match the public header's typedef. Everything an
// extraction reads and writes is its ExtractorState.
struct Extractor : kve::ExtractorState {
  kve::RijndaelContext cipher;
};

namespace kve {

constexpr int kParamDetectCore = 301;
constexpr int kParamTemplateSize = 302;
constexpr int kParamIsoFormat = 311;
constexpr int kMinTemplateSize = 256;
constexpr int kMaxTemplateSize = 1024;
constexpr int kDefaultTemplateSize = 384;

// Fills a freshly constructed extractor: mode 1004 with its settings, the processor decision
// (detectSimdLevel, the only place the library asks the processor), both work buffers
// zero-filled, parameters 0 / 384 / 0, cipher with the built-in key. Throws std::bad_alloc
// when a work buffer cannot be allocated (the caller then discards the extractor).
void initialiseExtractor(Extractor& extractor);
// Releases the singular-point set, the minutia set and the workspace, then wipes the cipher
// state.
void releaseExtractor(Extractor& extractor);

// Resets the settings (and the last extraction's frame) to the defaults, then selects `mode`.
// Returns false for a mode outside 1001..1004: `mode` keeps its value while the settings stay at
// the defaults.
bool selectMode(Extractor& extractor, int mode);

// Parameter 302: clamped to 256..1024, then rounded down to a multiple of 32.
constexpr int clampTemplateSize(int value) {
  const int clamped = value < kMinTemplateSize   ? kMinTemplateSize
                      : value > kMaxTemplateSize ? kMaxTemplateSize
                                                 : value;
  return clamped / 32 * 32;
}
static_assert(clampTemplateSize(300) == 288 && clampTemplateSize(1023) == 992);

constexpr bool isParameter(int id) {
  return id == kParamDetectCore || id == kParamTemplateSize || id == kParamIsoFormat;
}
// Reads or writes parameter `id`; false (nothing read or written) for an unknown id.
bool getParameter(const Extractor& extractor, int id, int& value);
bool setParameter(Extractor& extractor, int id, int value);

}  // namespace kve
