/*
 * Turns a mode number into a complete set of extractor settings. A mode maps to a profile, which
 * overwrites part of the defaults held in the struct's member initialisers. Every path resets the
 * whole struct first, so custom values must be set afterwards.
 */
#include "core/settings.h"

#ifndef KVE_INSTALLATION_TAG
#define KVE_INSTALLATION_TAG "KV"
#endif

namespace kve {

void buildInstallationTag(uint8_t tag[2]) {
  constexpr char kTag[] = KVE_INSTALLATION_TAG;
  // sizeof counts the terminating zero, so two characters give 3.
  static_assert(sizeof(kTag) == 3, "the installation tag is exactly two bytes");
  tag[0] = static_cast<uint8_t>(kTag[0]);
  tag[1] = static_cast<uint8_t>(kTag[1]);
}

void setDefaultSettings(ExtractorSettings& settings) { settings = ExtractorSettings{}; }

void applyProfile(ExtractorSettings& s, int profile) {
  // Fields a branch below doesn't name keep their defaults, such as thinningPassLimit at 12.
  setDefaultSettings(s);
  if (profile == 1 || profile == 2) {
    s.cropLevel = 1;
    s.resmoothPasses = 1;
    s.smoothingPassesBase = 0;
    s.smoothingPassesRange = 2;
    s.pixelContrastThreshold = 15;
    s.blockContrastThreshold = 20;
    s.pixelRatioThreshold = 191;
    s.blockRatioThreshold = 203;
    s.smoothingRatioHigh = 25;
    s.smoothingRatioLow = 20;
    // The only difference between profiles 1 and 2; profile 3 also uses 9, so the code alone can't
    // tell 2 from 3.
    s.profileCode = profile == 1 ? 4 : 9;
  } else if (profile == 3) {
    s.adaptiveBinarisation = 0;
    s.smoothingPassesBase = 0;
    s.cropLevel = 1;
    s.resmoothPasses = 1;
    s.smoothingPassesRange = 2;
    s.pixelContrastThreshold = 22;
    s.blockContrastThreshold = 20;
    s.pixelRatioThreshold = 200;
    s.blockRatioThreshold = 206;
    s.smoothingRatioHigh = 26;
    s.smoothingRatioLow = 20;
    s.backgroundCorrection = 1;
    s.cellGradientThreshold = 8;
    s.profileCode = 9;
  }
  // Reached for any profile number, so an unknown one yields the defaults with these values on
  // top.
  s.profileRevision = 2;
  s.outputDpi = 500;
  s.workingDpi = 550;
  buildInstallationTag(s.installationTag);
}

bool settingsForMode(ExtractorSettings& settings, int mode) {
  setDefaultSettings(settings);
  switch (mode) {
    // Bypasses applyProfile, so workingDpi stays 500 rather than 550 and profileRevision stays 0.
    case kModeDefault:
      return true;
    case kModeProfile1:
      applyProfile(settings, 1);
      return true;
    case kModeProfile2:
      applyProfile(settings, 2);
      return true;
    case kModeProfile3:
      applyProfile(settings, 3);
      return true;
    default:
      return false;
  }
}

}  // namespace kve
