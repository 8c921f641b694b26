// The pipeline stage by stage, in the driver's order, on the real intermediate rasters of one
// run over a drawn 640 x 640 print (mode 1004 settings); the whole pipeline per mode on the same
// print; and the whole KVE_Extract per mode with heap counters, on drawn prints and on the real
// prints of ../shared/fingerprints (skipped when absent).
//
// Stage benchmarks restore their inputs with timing paused. Names carry the number of the stage
// (kve::Stage), so a sorted listing is in pipeline order; bench/stage_shares.py turns the
// JSON output into the table of docs/performance.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "KVExtractor.h"
#include "alloc_counter.h"
#include "core/settings.h"
#include "extract/driver.h"
#include "front/background.h"
#include "front/binarise.h"
#include "front/block_map.h"
#include "front/crop.h"
#include "front/filters.h"
#include "minutiae/detect.h"
#include "minutiae/repair.h"
#include "minutiae/select.h"
#include "minutiae/thinning.h"
#include "minutiae/validate.h"
#include "ridge/direction_field.h"
#include "ridge/enhance.h"
#include "ridge/reliability_mask.h"
#include "ridge/second_enhance.h"
#include "ridge/singular_points.h"
#include "support/loop_print.h"
#include "support/manifest.h"
#include "support/raster.h"
#include "support/simd.h"
#include "support/trace_capture.h"

namespace {

using kve::GrayImage;
using kve::Stage;
using kvetest::cloneRaster;
namespace key = kve::trace_key;

// Side of the square drawn print; BM_ExtractDrawn also compares its width with this to choose
// between its two prints.
constexpr int kSide = 640;

// Copies packed pixels row by row through row(y), so nothing is assumed about the distance between
// raster rows. pixels must hold at least width * height bytes; the offset is computed in size_t,
// for example row 2 of a 640 wide print starts at byte 1280.
GrayImage rasterOfPixels(const std::vector<uint8_t>& pixels, int width, int height) {
  GrayImage image = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    std::memcpy(image.row(y), pixels.data() + static_cast<size_t>(y) * width,
                static_cast<size_t>(width));
  return image;
}

// One pipeline run over the drawn 640 x 640 print with every intermediate raster, and the
// inputs of the parts of the Binarised and Rebinarised stages recomputed from them.
struct Run {
  kve::ExtractorSettings settings;
  GrayImage working;  // the drawn print, as the pipeline receives it
  // Filled by runPipeline in the constructor. The stage benchmarks look up their inputs here by
  // stage and key, so it must not change after construction.
  kvetest::TraceCapture trace;
  // Binarised (adaptive): after the preliminary binarisation, the density, its box mean.
  GrayImage r11Preliminary, r11Density, r11Mean;
  // Rebinarised: p after the re-smoothing; direction field and counts after the planning; p after
  // the extra smoothing, with the counts it left.
  GrayImage p12Resmoothed, field12Planned, r12Planned, p12Applied, r12Applied;
  // Cleared when a recomputed raster differs from the one the traced run recorded; each stage
  // benchmark then skips itself instead of timing inputs the pipeline would not see.
  bool consistent = true;

  // Runs the traced pipeline first, then repeats the Binarised and Rebinarised stages step by step
  // from the traced rasters, because the trace holds only what a stage leaves at its end.
  // Comparing the repeated results with the trace shows that the sub-steps and their arguments
  // match the driver's.
  Run() {
    kve::settingsForMode(settings, KVE_MODE_DEFAULT);
    working = rasterOfPixels(kvetest::minutiaePrint(kSide, kSide, 11, 60), kSide, kSide);
    // The pipeline works in this clone, so working keeps the print for the benchmarks that start
    // from it.
    GrayImage p = cloneRaster(working.cview());
    kve::PipelineResult result;
    kve::runPipeline(settings, kvetest::bestLevel(), kSide, kSide, p.view(), result, &trace);

    r11Preliminary = kve::allocGrayImage(kSide, kSide);
    kve::binarisePreliminary(settings, trace.raster(Stage::Enhanced, key::kImage).cview(),
                             r11Preliminary.view(), kvetest::bestLevel());
    // The density and the box mean each overwrite the raster they are given. Cloning before each
    // one keeps the state in front of every step, which is the input of that step's own benchmark.
    r11Density = cloneRaster(r11Preliminary.cview());
    kve::ridgeBoundaryDensity(r11Density.view(),
                              trace.raster(Stage::Reliability, key::kDirection).cview(), 16,
                              kvetest::bestLevel());
    r11Mean = cloneRaster(r11Density.cview());
    kve::boxMean(r11Mean.view(), 16, kvetest::bestLevel());
    // The adaptive pass starts again from the enhanced image, not from the preliminary result,
    // which serves only to derive the mean.
    GrayImage p11 = cloneRaster(trace.raster(Stage::Enhanced, key::kImage).cview());
    kve::binariseAdaptive(settings, p11.view(), r11Mean.cview(), kvetest::bestLevel());
    // Both rasters the stage leaves are compared: the binarised image and the mean in the work
    // raster.
    consistent = same(p11, trace.raster(Stage::Binarised, key::kImage)) &&
                 same(r11Mean, trace.raster(Stage::Binarised, key::kWork));

    p12Resmoothed = cloneRaster(trace.raster(Stage::Binarised, key::kImage).cview());
    kve::resmoothAlongRidges(settings, p12Resmoothed.view(), 12, kvetest::bestLevel());
    // Planning changes both the field and the counts, so it gets clones of them as the Reliability
    // and Binarised stages left them.
    field12Planned = cloneRaster(trace.raster(Stage::Reliability, key::kDirection).cview());
    r12Planned = cloneRaster(trace.raster(Stage::Binarised, key::kWork).cview());
    kve::planExtraSmoothing(settings, p12Resmoothed.cview(), field12Planned.view(),
                            r12Planned.view(), trace.list(Stage::Singular, key::kSingular), 12,
                            kvetest::bestLevel());
    // The extra smoothing changes the image and uses up the counts in place, so the planned
    // versions are cloned once more to remain inputs for part c.
    p12Applied = cloneRaster(p12Resmoothed.cview());
    r12Applied = cloneRaster(r12Planned.cview());
    kve::applyExtraSmoothing(p12Applied.view(), field12Planned.view(), r12Applied.view(),
                             kvetest::bestLevel());
    GrayImage p12 = cloneRaster(p12Applied.cview());
    kve::binariseAdaptive(settings, p12.view(), r12Applied.cview(), kvetest::bestLevel());
    // The leading test keeps an earlier mismatch from being overwritten. The field is compared as
    // well, since planning edits it.
    consistent = consistent && same(p12, trace.raster(Stage::Rebinarised, key::kImage)) &&
                 same(field12Planned, trace.raster(Stage::Rebinarised, key::kDirection));
  }

  // Compares allocated sizes first, so memcmp stays inside both rows. Each row is compared over
  // allocWidth bytes, not just the width in use.
  static bool same(const GrayImage& a, const GrayImage& b) {
    if (a.allocWidth != b.allocWidth || a.allocHeight != b.allocHeight) return false;
    for (int y = 0; y < a.allocHeight; ++y)
      if (std::memcmp(a.row(y), b.row(y), static_cast<size_t>(a.allocWidth)) != 0) return false;
    return true;
  }
};

const Run& theRun() {
  // Built on the first call and shared afterwards. Registration only stores the stage bodies, so
  // the pipeline runs when the first benchmark that needs it starts, and its callers ask for it
  // before their timing loop.
  static const Run run;
  return run;
}

// Working copies of input rasters, restored before each timed call.
struct Scratch {
  // Each entry pairs a source with its own clone. The source is held by pointer, so it must
  // outlive the Scratch; the rasters passed in live in the static Run.
  std::vector<std::pair<const GrayImage*, GrayImage>> copies;
  // The returned view points into the clone, not the source. A later add can grow the vector and
  // move the images, so views handed out earlier depend on a move leaving the pixel buffer where
  // it is.
  kve::GrayView add(const GrayImage& source) {
    copies.emplace_back(&source, cloneRaster(source.cview()));
    return copies.back().second.view();
  }
  // Rewrites the pixels in place rather than cloning again, so the views captured by the timed
  // call still point at the right memory.
  void restore() {
    for (auto& [source, copy] : copies) kve::copyGrayImage(source->cview(), copy.view());
  }
};

using StageBody = std::function<void(const Run&, Scratch&, std::function<void()>&)>;

// Registers "BM_Stage/NN<part>" for the stage of number NN: `prepare` names the inputs (copied
// into scratch once) and sets `call`.
void stage(Stage which, const char* part, StageBody prepare) {
  char number[8];
  // Zero padding is what makes a text sort follow the pipeline: "09" sorts before "10", whereas
  // "9" would come after it.
  std::snprintf(number, sizeof number, "%02d", kve::stageNumber(which));
  const std::string name = std::string("BM_Stage/") + number + part;
  // prepare is captured by value because the benchmark runs long after stage() has returned.
  benchmark::RegisterBenchmark(name.c_str(), [prepare](benchmark::State& state) {
    const Run& run = theRun();
    if (!run.consistent) {
      state.SkipWithError("recomputed sub-steps differ from the driver's run");
      return;
    }
    // Declared before call so that it is destroyed after it; call holds views into these copies.
    Scratch scratch;
    std::function<void()> call;
    prepare(run, scratch, call);
    for (auto _ : state) {
      // The first restore writes what add already cloned; from then on it undoes the changes made
      // in place by the previous call.
      state.PauseTiming();
      scratch.restore();
      state.ResumeTiming();
      call();
      // The results stay in raster memory and nobody reads them, so this keeps the compiler from
      // treating the writes as dead.
      benchmark::ClobberMemory();
    }
  })->Unit(benchmark::kMicrosecond);
}

// Returns a reference, not a copy, because Scratch::add keeps the address of its source for later
// restores.
const GrayImage& R(const Run& run, Stage stage, std::string_view key) {
  return run.trace.raster(stage, key);
}

// Registers the stages in pipeline order. A stage made of several steps is split into parts
// lettered a to d, which sort in the order they run. Each body takes as input what the preceding
// stages left in the trace. The return value exists only so that a constant's initialiser can call
// this function.
int registerStages() {
  stage(Stage::Cropped, "_cropToTexture",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView p = s.add(run.working);
          call = [&run, p] {
            // Settings, w and h are created afresh in each call, so no call sees values left by
            // another and the shared Run stays unchanged.
            kve::ExtractorSettings settings = run.settings;
            settings.cropLevel = 1;  // as in modes 1001..1003; mode 1004 does not crop
            int w = kSide, h = kSide;
            benchmark::DoNotOptimize(kve::cropToTexture(settings, w, h, p));
          };
        });
  // Mode 1004 does not crop, so this stage starts from the drawn print itself.
  stage(Stage::Smoothed, "_smooth3x3", [](const Run& run, Scratch& s, std::function<void()>& call) {
    const kve::GrayView p = s.add(run.working);
    call = [p] { kve::smooth3x3(p, kvetest::bestLevel()); };
  });
  // Both rasters start as the smoothed image. boxMean must come first, as it turns r into the
  // local means that normaliseContrast is given beside p. The two smoothings then act on r, which
  // the direction stages read as the Normalised work raster.
  stage(Stage::Normalised, "_normalise",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView p = s.add(R(run, Stage::Smoothed, key::kImage));
          const kve::GrayView r = s.add(R(run, Stage::Smoothed, key::kImage));
          call = [p, r] {
            kve::boxMean(r, 16, kvetest::bestLevel());
            kve::normaliseContrast(p, r, 16, kvetest::bestLevel());
            kve::smooth3x3(r, kvetest::bestLevel());
            kve::smooth3x3(r, kvetest::bestLevel());
          };
        });
  // The map and ratio are cloned from this stage's own output, which gives them the size of the
  // block grid instead of the image. Pruning works on what the estimate has just written, so the
  // order is fixed.
  stage(Stage::Blocks, "_blockDirections",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView r = s.add(R(run, Stage::Normalised, key::kWork));
          // Worked out here, outside call, so it is not timed.
          const kve::BlockGrid grid = kve::blockGridSize(kSide, kSide, kve::kBlockSize);
          const kve::GrayView map = s.add(R(run, Stage::Blocks, key::kBlockMap));
          const kve::GrayView ratio = s.add(R(run, Stage::Blocks, key::kBlockRatio));
          call = [&run, r, grid, map, ratio] {
            kve::estimateBlockDirections(run.settings, r, grid.blocksX, grid.blocksY, map, ratio,
                                         kvetest::bestLevel());
            kve::pruneBlockMap(run.settings, grid.blocksX, grid.blocksY, map, ratio);
          };
        });
  // Reads the map after pruning, as the Blocks stage left it, and takes the grid size from the map
  // itself.
  stage(Stage::Candidates, "_singularCandidates",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView map = s.add(R(run, Stage::Blocks, key::kBlockMap));
          call = [map] {
            kve::SingularPointList candidates;
            kve::findSingularCandidates(map.width, map.height, map, candidates);
            benchmark::DoNotOptimize(candidates.count);
          };
        });
  // r goes in as the normalised raster and is changed by the call: what it holds afterwards is the
  // ratio input of the reliability stage. That is why it is restored each time. field is cloned
  // from this stage's output to get a raster of the right size.
  stage(Stage::Orientation, "_directionField",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView r = s.add(R(run, Stage::Normalised, key::kWork));
          const kve::GrayView field = s.add(R(run, Stage::Orientation, key::kDirection));
          call = [&run, r, field] {
            kve::estimateDirectionField(run.settings, r, field, 12, kvetest::bestLevel());
          };
        });
  stage(Stage::Singular, "_locateSingular",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView field = s.add(R(run, Stage::Orientation, key::kDirection));
          call = [&run, field] {
            // The recorded candidates are copied inside the timed call, so the trace stays intact
            // and this small copy counts in the stage's time.
            kve::SingularPointList candidates = run.trace.list(Stage::Candidates, key::kCandidates);
            kve::SingularPointList points;
            kve::locateSingularPoints(field, candidates, points);
            benchmark::DoNotOptimize(points.count);
          };
        });
  // Starts from the field as Orientation left it, because the mask is written into the field
  // itself. The later smoothing and binarising stages read the masked field.
  stage(Stage::Reliability, "_reliabilityMask",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView field = s.add(R(run, Stage::Orientation, key::kDirection));
          const kve::GrayView ratio = s.add(R(run, Stage::Orientation, key::kWork));
          call = [&run, field, ratio] {
            benchmark::DoNotOptimize(kve::maskUnreliableArea(
                run.settings, field, ratio, run.trace.list(Stage::Singular, key::kSingular), 16,
                kvetest::bestLevel()));
          };
        });
  // Works on the smoothed print, not on the contrast-normalised raster; that one is used only to
  // find the directions.
  stage(Stage::Enhanced, "_smoothAlongRidges",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView p = s.add(R(run, Stage::Smoothed, key::kImage));
          const kve::GrayView field = s.add(R(run, Stage::Reliability, key::kDirection));
          call = [p, field] { kve::smoothAlongRidges(p, field, kvetest::bestLevel()); };
        });
  // p is the input and r the destination. Run passes a newly allocated raster as destination for
  // the same step.
  stage(Stage::Binarised, "a_binarisePreliminary",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView p = s.add(R(run, Stage::Enhanced, key::kImage));
          const kve::GrayView r = s.add(R(run, Stage::Orientation, key::kWork));
          call = [&run, p, r] {
            kve::binarisePreliminary(run.settings, p, r, kvetest::bestLevel());
          };
        });
  // Replaces the preliminary two-level raster with its density in place, so the input is the
  // preliminary result and not the stage's final work raster.
  stage(Stage::Binarised, "b_ridgeBoundaryDensity",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView r = s.add(run.r11Preliminary);
          const kve::GrayView field = s.add(R(run, Stage::Reliability, key::kDirection));
          call = [r, field] { kve::ridgeBoundaryDensity(r, field, 16, kvetest::bestLevel()); };
        });
  stage(Stage::Binarised, "c_densityMean",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView r = s.add(run.r11Density);
          call = [r] { kve::boxMean(r, 16, kvetest::bestLevel()); };
        });
  // Takes the enhanced image again, together with the mean produced by part c. The output of part
  // a is not used directly.
  stage(Stage::Binarised, "d_binariseAdaptive",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView p = s.add(R(run, Stage::Enhanced, key::kImage));
          const kve::GrayView r = s.add(run.r11Mean);
          call = [&run, p, r] { kve::binariseAdaptive(run.settings, p, r, kvetest::bestLevel()); };
        });
  // Input is the two-level image of the Binarised stage, which the smoothing changes in place
  // before it is binarised a second time.
  stage(Stage::Rebinarised, "a_resmoothAlongRidges",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView p = s.add(R(run, Stage::Binarised, key::kImage));
          call = [&run, p] { kve::resmoothAlongRidges(run.settings, p, 12, kvetest::bestLevel()); };
        });
  // Takes the field and work raster from before planning, since the call changes both. Starting
  // from the Rebinarised field would plan on top of an earlier plan.
  stage(Stage::Rebinarised, "b_planExtraSmoothing",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView p = s.add(run.p12Resmoothed);
          const kve::GrayView field = s.add(R(run, Stage::Reliability, key::kDirection));
          const kve::GrayView r = s.add(R(run, Stage::Binarised, key::kWork));
          call = [&run, p, field, r] {
            kve::planExtraSmoothing(run.settings, p, field, r,
                                    run.trace.list(Stage::Singular, key::kSingular), 12,
                                    kvetest::bestLevel());
          };
        });
  // Takes the planned field and counts. Both the image and the counts change, so without the
  // restore a second call would find the counts already worked off.
  stage(Stage::Rebinarised, "c_applyExtraSmoothing",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView p = s.add(run.p12Resmoothed);
          const kve::GrayView field = s.add(run.field12Planned);
          const kve::GrayView r = s.add(run.r12Planned);
          call = [p, field, r] { kve::applyExtraSmoothing(p, field, r, kvetest::bestLevel()); };
        });
  // Uses the counts that part c left, not the planned ones, as Run does when it checks this step
  // against the trace.
  stage(Stage::Rebinarised, "d_binariseAdaptive",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView p = s.add(run.p12Applied);
          const kve::GrayView r = s.add(run.r12Applied);
          call = [&run, p, r] { kve::binariseAdaptive(run.settings, p, r, kvetest::bestLevel()); };
        });
  stage(Stage::Majority, "_majorityFilter",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView p = s.add(R(run, Stage::Rebinarised, key::kImage));
          call = [p] { kve::majorityFilter3x3(p, kvetest::bestLevel()); };
        });
  // The Binarised work raster is only the destination, of the size the driver uses. From here on
  // the work raster holds the filtered image.
  stage(Stage::Copy, "_copy", [](const Run& run, Scratch& s, std::function<void()>& call) {
    const kve::GrayView p = s.add(R(run, Stage::Majority, key::kImage));
    const kve::GrayView r = s.add(R(run, Stage::Binarised, key::kWork));
    call = [p, r] { kve::copyGrayImage(p, r); };
  });
  // Changes p alone. Density and thinning below read the work copy taken at the Copy stage, so
  // they see the image without this mask.
  stage(Stage::Masked, "_maskOutside", [](const Run& run, Scratch& s, std::function<void()>& call) {
    const kve::GrayView p = s.add(R(run, Stage::Majority, key::kImage));
    const kve::GrayView field = s.add(R(run, Stage::Rebinarised, key::kDirection));
    call = [p, field] { kve::maskOutside(p, field); };
  });
  stage(Stage::Density, "_ridgeDensity",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView r = s.add(R(run, Stage::Copy, key::kWork));
          const kve::GrayView field = s.add(R(run, Stage::Rebinarised, key::kDirection));
          call = [r, field] {
            benchmark::DoNotOptimize(kve::measureRidgeDensity(r, field, kvetest::bestLevel()));
          };
        });
  // Thins the same work copy that the density stage measured. The skeleton then stays in the work
  // raster through bridging, repair and detection, each of which starts from the raster the stage
  // before it recorded.
  stage(Stage::Skeleton, "_thinRidges",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView r = s.add(R(run, Stage::Copy, key::kWork));
          call = [&run, r] { kve::thinRidges(run.settings, r, kvetest::bestLevel()); };
        });
  stage(Stage::Bridged, "_bridgeRidgeGaps",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView r = s.add(R(run, Stage::Skeleton, key::kWork));
          const kve::GrayView field = s.add(R(run, Stage::Rebinarised, key::kDirection));
          call = [r, field] { kve::bridgeRidgeGaps(r, field, 15, kvetest::bestLevel()); };
        });
  // Must follow bridging: its input is the skeleton with the gaps already joined.
  stage(Stage::Repaired, "_repairJunctions",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView r = s.add(R(run, Stage::Bridged, key::kWork));
          const kve::GrayView field = s.add(R(run, Stage::Rebinarised, key::kDirection));
          call = [r, field] { kve::repairJunctions(r, field, 10, 15, kvetest::bestLevel()); };
        });
  stage(Stage::Detected, "_detectMinutiae",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView r = s.add(R(run, Stage::Repaired, key::kWork));
          const kve::GrayView field = s.add(R(run, Stage::Rebinarised, key::kDirection));
          // Held by shared_ptr because std::function needs a callable that can be copied, which a
          // captured unique_ptr would prevent.
          auto result = std::make_shared<kve::PipelineResult>();
          call = [r, field, result] {
            kve::detectMinutiae(r, field, *result, 20, 20, 10, 10, kvetest::bestLevel());
          };
        });
  stage(Stage::Validated, "_validateCandidates",
        [](const Run& run, Scratch& s, std::function<void()>& call) {
          const kve::GrayView field = s.add(R(run, Stage::Rebinarised, key::kDirection));
          auto result = std::make_shared<kve::PipelineResult>();
          // Scratch restores rasters only, so the detected result is copied back here, inside the
          // timed call. Validation changes it, and a second run on the same object would start
          // from candidates already judged.
          call = [&run, field, result] {
            *result = run.trace.result(Stage::Detected, key::kCandidates);
            kve::validateCandidates(field, *result);
          };
        });
  // Needs no rasters, so Scratch stays unused. Each call copies the validated result, drops the
  // rejected candidates and only then selects; the copy is part of the measured time.
  stage(Stage::Selected, "_dropAndSelect",
        [](const Run& run, Scratch&, std::function<void()>& call) {
          auto result = std::make_shared<kve::PipelineResult>();
          auto minutiae = std::make_shared<kve::MinutiaSet>();
          call = [&run, result, minutiae] {
            *result = run.trace.result(Stage::Validated, key::kCandidates);
            kve::dropRejected(*result);
            kve::selectMinutiae(*minutiae, *result);
          };
        });
  return 0;
}
// The initialiser runs during static initialisation, so the benchmarks are registered before main
// starts.
const int stagesRegistered = registerStages();

// The direction rule alone over the window sums of every pixel of the Orientation stage (radius
// 12): the part of each orientation pass (Orientation and Rebinarised, four per extraction in
// mode 1004) that is left once
// the sums cost little.
void BM_DirectionRule(benchmark::State& state) {
  const Run& run = theRun();
  const GrayImage& r = run.trace.raster(Stage::Normalised, key::kWork);
  std::vector<kve::WindowMeasures> measures;
  kve::RunningDirectionWindow window(r.cview(), 12, kvetest::bestLevel(),
                                     kve::RunningDirectionWindow::RowCopies::None);
  // Collects the measures of all 640 x 640 = 409600 pixels before timing starts. measures(x)
  // refers to the row last given to moveToRow, so the row call has to precede the column loop.
  for (int y = 0; y < kSide; ++y) {
    window.moveToRow(y);
    for (int x = 0; x < kSide; ++x) measures.push_back(window.measures(x));
  }
  for (auto _ : state) {
    int codes = 0;
    // The diagonal sums are scaled by 71/100, multiplying first so that integer division loses
    // little: 150 * 71 / 100 is 106, while 71 / 100 alone would be 0. Summing the codes makes
    // every result count, so no call can be optimised away.
    for (const kve::WindowMeasures& m : measures)
      codes += kve::resolveDirection(m.h, m.s45 * 71 / 100, m.v, m.s135 * 71 / 100).code;
    benchmark::DoNotOptimize(codes);
  }
  // One item is one pixel, so the reported rate is direction decisions per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(measures.size()));
}
BENCHMARK(BM_DirectionRule)->Unit(benchmark::kMicrosecond);

// The pipeline stages on the drawn 640 x 640 print with each mode's settings: the sum of the
// stages.
void BM_Pipeline640(benchmark::State& state) {
  const Run& run = theRun();
  kve::ExtractorSettings settings;
  // range(0) is the mode number registered below.
  kve::settingsForMode(settings, static_cast<int>(state.range(0)));
  GrayImage p = cloneRaster(run.working.cview());
  auto result = std::make_unique<kve::PipelineResult>();
  for (auto _ : state) {
    state.PauseTiming();
    kve::copyGrayImage(run.working.cview(), p.view());
    state.ResumeTiming();
    // No trace is passed here, so unlike the run in Run the time does not include capturing
    // intermediate rasters.
    benchmark::DoNotOptimize(
        kve::runPipeline(settings, kvetest::bestLevel(), kSide, kSide, p.view(), *result));
  }
}
BENCHMARK(BM_Pipeline640)
    ->Arg(1001)
    ->Arg(1002)
    ->Arg(1003)
    ->Arg(1004)
    ->Unit(benchmark::kMillisecond);

// One input for extractAll: packed grey pixels, width * height bytes, with the resolution handed
// to KVE_Extract. Resolution stays at 500 unless set.
struct Print {
  std::string name;
  std::vector<uint8_t> pixels;
  int width = 0, height = 0, dpi = 500;
};

// Every print of one set of ../shared/fingerprints with a known resolution.
std::vector<Print> loadSet(const std::string& set) {
  std::vector<Print> prints;
  const std::string root = std::string(KVE_SHARED_DIR) + "/fingerprints";
  for (const kvetest::PrintFile& file : kvetest::manifestPrints(root)) {
    if (file.set != set || !file.dpiKnown) continue;
    Print p;
    // Drops the root and the slash after it, leaving the path relative to the fingerprints
    // directory. This relies on manifestPrints returning paths that begin with that root.
    p.name = file.path.substr(root.size() + 1);
    // A print that cannot be loaded is left out, so the set may come back smaller or empty.
    if (!kvetest::loadPrint(file.path, p.pixels, p.width, p.height)) continue;
    p.dpi = file.dpi;
    prints.push_back(std::move(p));
  }
  return prints;
}

// KVE_Extract over `prints` in the given mode. Counters: accepted share, median milliseconds of
// one extraction, and per extraction the heap bytes requested, the allocations and the peak
// live heap (the largest over the prints).
void extractAll(benchmark::State& state, int mode, const std::vector<Print>& prints) {
  // One extractor serves all prints and iterations. It is created before any HeapScope, so what it
  // allocates on creation is not in the heap counters.
  Extractor* handle = nullptr;
  KVE_Create(&handle);
  KVE_SetMode(handle, mode);
  std::vector<uint8_t> buffer(1024);
  std::vector<double> millis;
  int64_t runs = 0, accepted = 0, bytes = 0, allocations = 0, peak = 0;
  for (auto _ : state) {
    for (const Print& p : prints) {
      int size = 0, quality = 0;
      // The order of these steps matters. The scope opens before the clock starts, and its counts
      // are read before millis grows, so neither the scope's setup nor the vector's own
      // allocations end up in the figures.
      const kvebench::HeapScope heap;
      const auto start = std::chrono::steady_clock::now();
      const int status = KVE_Extract(handle, p.pixels.data(), p.width, p.height, p.dpi,
                                     buffer.data(), &size, &quality);
      const auto stop = std::chrono::steady_clock::now();
      const kvebench::HeapCounts counts = heap.counts();
      millis.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
      bytes += counts.allocatedBytes;
      allocations += counts.allocations;
      peak = std::max(peak, counts.peakBytes);
      accepted += status == KVE_OK;
      ++runs;
    }
  }
  KVE_Delete(handle);
  // Without prints there are no runs, and the code below would divide by zero and index an empty
  // vector.
  if (runs == 0) return;
  // Puts the median at index size / 2 without a full sort. For an even count that is the upper of
  // the two middle values: with 4 times it is the third smallest.
  std::nth_element(millis.begin(), millis.begin() + static_cast<long>(millis.size() / 2),
                   millis.end());
  state.SetItemsProcessed(runs);
  state.counters["accepted"] = static_cast<double>(accepted) / static_cast<double>(runs);
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["heap_bytes"] = static_cast<double>(bytes) / static_cast<double>(runs);
  state.counters["heap_allocs"] = static_cast<double>(allocations) / static_cast<double>(runs);
  // The peak is a maximum over all runs, while the other two heap counters are averages per
  // extraction.
  state.counters["heap_peak"] = static_cast<double>(peak);
}

// Drawn prints: 388 x 374 (the size of FVC2002 DB1) at 500 dpi, and 640 x 640 given at the
// resolution that makes the working image 640 x 640 in the mode.
void BM_ExtractDrawn(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const int height = width == kSide ? kSide : 374;
  Print p;
  p.width = width;
  p.height = height;
  // At width 640 the arguments are the same as in Run.
  p.pixels = kvetest::minutiaePrint(width, height, 11, width == kSide ? 60 : 30);
  // Read from left to right: width 388 gives 500 in every mode, and 640 gives 500 in the default
  // mode, 594 in KVE_MODE_PROFILE_2 and 550 in the remaining modes.
  p.dpi = width != kSide || mode == KVE_MODE_DEFAULT ? 500 : mode == KVE_MODE_PROFILE_2 ? 594 : 550;
  extractAll(state, mode, {p});
}
// Four modes times two widths give 8 cases; range(0) is the mode and range(1) the width.
BENCHMARK(BM_ExtractDrawn)
    ->ArgsProduct({{1001, 1002, 1003, 1004}, {388, kSide}})
    ->ArgNames({"mode", "width"})
    ->Unit(benchmark::kMillisecond);

// Every print of a set, per mode; time per iteration covers the whole set.
void extractSet(benchmark::State& state, const std::string& set) {
  // Loaded once per set and reused by its other modes. An empty result is cached too, so an absent
  // set is not looked up again.
  static std::map<std::string, std::vector<Print>> cache;
  auto found = cache.find(set);
  if (found == cache.end()) found = cache.emplace(set, loadSet(set)).first;
  // Also reached when the set is there but has no print with a known resolution that loads.
  if (found->second.empty()) {
    state.SkipWithError("set absent from ../shared/fingerprints");
    return;
  }
  extractAll(state, static_cast<int>(state.range(0)), found->second);
}

int registerSets() {
  for (const char* set : {"fvc2002_db1b", "fvc2002_db2b", "fvc2002_db3b", "fvc2004_db1b",
                          "fvc2004_db2b", "nist_minex_sd29"}) {
    // set is captured by value: the loop variable is gone when the benchmark runs, but the string
    // literal it points to lives as long as the program. The set is not loaded here, only when its
    // benchmark first runs.
    benchmark::RegisterBenchmark((std::string("BM_ExtractSet/") + set).c_str(),
                                 [set](benchmark::State& state) { extractSet(state, set); })
        ->Arg(1001)
        ->Arg(1002)
        ->Arg(1003)
        ->Arg(1004)
        ->ArgName("mode")
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int setsRegistered = registerSets();

}  // namespace
