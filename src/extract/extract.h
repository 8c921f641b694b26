#pragma once
#include <cstdint>
#include <memory>

#include "core/cpu_features.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/trace.h"
#include "extract/driver.h"
#include "extract/resample.h"
#include "extract/workspace.h"

namespace kve {

constexpr int kMaxSourceSize = 32767;       // caller's width and height
constexpr int kMaxUncroppedWorking = 4096;  // working size refused before resampling, cropLevel 1

// What an extraction reads from its extractor, and the work buffers and frame it writes. The
// handle behind the C interface is one of these plus its cipher.
struct ExtractorState {
  int32_t mode = kModeDefault;
  ExtractorSettings settings;
  // The processor decision, taken once when the extractor is created.
  SimdLevel simd = SimdLevel::Scalar;
  std::unique_ptr<MinutiaSet> minutiae;
  std::unique_ptr<SingularPointSet> singularPoints;
  TemplateFrame frame;  // of the last extraction
  // Rasters and scratch kept across extractions; emptied when an allocation fails.
  Workspace workspace;
  int32_t detectCore = 0;
  int32_t maxTemplateSize = 384;
  int32_t isoOutput = 0;
};

// Status of the core-position check for a mean core position (mx, my) in the caller's
// pixels and the caller's image size: KVE_OK or one of -352..-359.
int corePositionStatus(int mx, int my, int width, int height);

// The whole check over the set the driver left: the cores' mean position (plus the frame's
// origin, in output pixels) mapped back into the caller's pixels by D x a / (Od x b), then the
// table. KVE_ERR_CORE_NOT_DETECTED when there is no core.
int checkCorePosition(const SingularPointSet& points, const TemplateFrame& frame,
                      const ExtractorSettings& settings, const WorkingSize& size, int width,
                      int height);

// KVE_Extract on an extractor, with an optional observer of every stage and an optional
// report. The caller's pointers other than templateSizeOut must be valid (image, templateOut
// and qualityOut non-null); sizes and resolution are checked here. May throw std::bad_alloc,
// after releasing the extractor's workspace.
int extractWithTrace(ExtractorState& extractor, const uint8_t* image, int width, int height,
                     int resolution, uint8_t* templateOut, int* templateSizeOut, int* qualityOut,
                     StageTrace* trace = nullptr, ExtractionReport* report = nullptr);

}  // namespace kve
