#include "api/extractor.h"

namespace kve {

void initialiseExtractor(Extractor& extractor) {
  extractor.mode = kModeDefault;
  selectMode(extractor, kModeDefault);
  extractor.simd = detectSimdLevel();
  extractor.minutiae = std::make_unique<MinutiaSet>();
  extractor.singularPoints = std::make_unique<SingularPointSet>();
  extractor.detectCore = 0;
  extractor.maxTemplateSize = kDefaultTemplateSize;
  extractor.isoOutput = 0;
  initRijndaelContext(extractor.cipher);
}

void releaseExtractor(Extractor& extractor) {
  extractor.singularPoints.reset();
  extractor.minutiae.reset();
  extractor.workspace.release();
  wipeRijndaelContext(extractor.cipher);
}

bool selectMode(Extractor& extractor, int mode) {
  extractor.frame = TemplateFrame{};
  if (!settingsForMode(extractor.settings, mode)) return false;
  extractor.mode = mode;
  return true;
}

bool getParameter(const Extractor& extractor, int id, int& value) {
  switch (id) {
    case kParamDetectCore:
      value = extractor.detectCore;
      return true;
    case kParamTemplateSize:
      value = extractor.maxTemplateSize;
      return true;
    case kParamIsoFormat:
      value = extractor.isoOutput;
      return true;
    default:
      return false;
  }
}

bool setParameter(Extractor& extractor, int id, int value) {
  switch (id) {
    case kParamDetectCore:
      extractor.detectCore = value;
      return true;
    case kParamTemplateSize:
      extractor.maxTemplateSize = clampTemplateSize(value);
      return true;
    case kParamIsoFormat:
      extractor.isoOutput = value;
      return true;
    default:
      return false;
  }
}

}  // namespace kve
