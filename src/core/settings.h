#pragma once
#include <cstdint>

namespace kve {

constexpr int kModeProfile1 = 1001;
constexpr int kModeProfile2 = 1002;
constexpr int kModeProfile3 = 1003;
constexpr int kModeDefault = 1004;

// Tuning values selected by the mode; const during an extraction (what a call decides goes in
// its TemplateFrame).
struct ExtractorSettings {
  int32_t adaptiveBinarisation = 1;
  int32_t backgroundCorrection = 0;
  int32_t cellGradientThreshold = 16;
  int32_t cropLevel = 0;
  int32_t binariseRadiusSmall = 3;
  int32_t binariseRadiusMedium = 5;
  int32_t binariseRadiusLarge = 7;
  uint8_t densityHighThreshold = 130;
  uint8_t densityLowThreshold = 115;
  uint8_t pixelContrastThreshold = 19;
  uint8_t blockContrastThreshold = 17;
  uint8_t pixelRatioThreshold = 196;
  uint8_t blockRatioThreshold = 207;
  int32_t resmoothPasses = 2;
  uint8_t smoothingRatioHigh = 30;
  uint8_t smoothingRatioLow = 20;
  int32_t smoothingPassesBase = 0;
  int32_t smoothingPassesRange = 4;
  int32_t thinningPassLimit = 12;
  int32_t workingDpi = 500;
  int32_t outputDpi = 500;
  uint8_t profileCode = 0;
  uint8_t profileRevision = 0;
  uint8_t installationTag[2] = {'K', 'V'};
};

// The installation tag given at build time (two bytes, default 'K','V').
void buildInstallationTag(uint8_t tag[2]);
// The mode 1004 column; installationTag 'K','V'.
void setDefaultSettings(ExtractorSettings& settings);
// Profile 1, 2 or 3 (modes 1001..1003) on top of the defaults.
void applyProfile(ExtractorSettings& settings, int profile);
// Resets to the defaults, then applies the mode. Returns false (settings left at the
// defaults) for a mode outside 1001..1004.
bool settingsForMode(ExtractorSettings& settings, int mode);

}  // namespace kve
