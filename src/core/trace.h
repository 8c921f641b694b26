#pragma once
#include <string_view>

#include "core/gray_image.h"
#include "core/records.h"

namespace kve {

// Observer of one extraction: the driver hands it each step's rasters and records. It is an
// explicit, nullable argument of the driver, never global state, and not reachable through the
// C interface. With no observer the driver does no extra work.
class StageTrace {
 public:
  virtual ~StageTrace() = default;
  // step: 0 = working image after resampling, 1 = after background correction and cropping,
  // 2..22 = after that step of the pipeline table. key names the raster or record. Each step
  // hands over what it writes:
  //   rasters (takeRaster): 0, 1, 2 "p"; 3 "r" (normalised); 4 "blockmap", "blockratio"
  //     (blocksX x blocksY, after pruning); 7 "direction", "r" (ratio field); 9 "direction"
  //     (outside flags set); 10 "p"; 11 "p", "r" (density, or the untouched ratio field);
  //     12 "p", "direction"; 13 "p"; 14 "r"; 15 "p"; 17, 18, 19 "r" (skeleton).
  //   records: 5 takeResult "blockmap"; 6 takeList "candidates" (singular-point candidates,
  //     block coordinates); 8 takeList "singular" (located points, working pixels);
  //     16 takeResult "result" (ridgeDensity); 20, 21, 22 takeResult "candidates".
  // Rasters are views into the driver's buffers, valid only during the call.
  virtual bool wants(int /*step*/, std::string_view /*key*/) const { return true; }
  virtual void takeRaster(int step, std::string_view key, ConstGrayView raster) = 0;
  virtual void takeResult(int /*step*/, std::string_view /*key*/, const PipelineResult& /*r*/) {}
  virtual void takeList(int /*step*/, std::string_view /*key*/, const SingularPointList& /*l*/) {}
};

inline void traceRaster(StageTrace* trace, int step, std::string_view key, ConstGrayView raster) {
  if (trace != nullptr && trace->wants(step, key)) trace->takeRaster(step, key, raster);
}
inline void traceResult(StageTrace* trace, int step, std::string_view key,
                        const PipelineResult& result) {
  if (trace != nullptr && trace->wants(step, key)) trace->takeResult(step, key, result);
}
inline void traceList(StageTrace* trace, int step, std::string_view key,
                      const SingularPointList& list) {
  if (trace != nullptr && trace->wants(step, key)) trace->takeList(step, key, list);
}

}  // namespace kve
