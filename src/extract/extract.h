#pragma once
#include <cstdint>

#include "api/extractor.h"
#include "extract/resample.h"
#include "extract/driver.h"
#include "core/trace.h"

namespace kve {

constexpr int kMaxSourceSize = 32767;       // caller's width and height
constexpr int kMaxUncroppedWorking = 4096;  // working size refused before resampling, cropLevel 1

// Status of the core-position check for a mean core position (mx, my) in the caller's
// pixels and the caller's image size: KVE_OK or one of -352..-359.
int corePositionStatus(int mx, int my, int width, int height);

// The whole check over the set the driver left: the cores' mean position (plus the origin, in
// output pixels) mapped back into the caller's pixels by D x a / (Od x b), then the table.
// KVE_ERR_CORE_NOT_DETECTED when there is no core.
int checkCorePosition(const SingularPointSet& points, const ExtractorSettings& settings,
                      const WorkingSize& size, int width, int height);

// What one extraction did, for the command-line tool and tests. The final minutiae and
// singular points are the extractor's work buffers, the template origin its settings.
struct ExtractionDetails {
  int workingWidth = 0, workingHeight = 0;  // after resampling; 0 when refused before
  DriverReport driver;                      // crop window, mean ratio, acceptance
  bool driverRan = false;
};

// KVE_Extract on an extractor, with an optional observer of every stage and an optional
// report. The caller's pointers other than templateSizeOut must be valid (handle, image,
// templateOut and qualityOut non-null); sizes and resolution are checked here. May throw
// std::bad_alloc.
int extractWithTrace(Extractor& extractor, const uint8_t* image, int width, int height,
                     int resolution, uint8_t* templateOut, int* templateSizeOut, int* qualityOut,
                     StageTrace* trace = nullptr, ExtractionDetails* details = nullptr);

}  // namespace kve
