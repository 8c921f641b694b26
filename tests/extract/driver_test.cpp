#include "extract/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "front/background.h"
#include "front/binarise.h"
#include "front/block_map.h"
#include "front/filters.h"
#include "minutiae/detect.h"
#include "minutiae/final_set.h"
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
#include "support/raster.h"
#include "support/simd.h"
#include "support/synthetic.h"
#include "support/trace_capture.h"
#include "template/native_template.h"

namespace {

using kvetest::Rows;
// Work buffers with recognisable content, to see that a refused image leaves them alone.
struct Buffers {
  kve::MinutiaSet minutiae;
  kve::SingularPointSet points;
  kve::TemplateFrame frame;
  kve::Workspace workspace;
  Buffers() {
    minutiae.count = 17;
    minutiae.blockWidth = 5;
    points.count = 3;
    points.quality = 66;
    points.ridgeDensity = 99;
  }
  // extractFeatures on w x h of `image` into these buffers, at this processor's level.
  int extract(const kve::ExtractorSettings& settings, kve::GrayImage& image, int& w, int& h,
              kve::ExtractionReport* report = nullptr, kve::StageTrace* trace = nullptr,
              int maxTemplateSize = 384) {
    return kve::extractFeatures(settings, kvetest::bestLevel(), w, h, image.view(), minutiae,
                                points, frame, maxTemplateSize, workspace, trace, report);
  }
};

TEST(ExtractFeatures, RefusesTooLargeBeforeThePipeline) {
  auto image = kvetest::syntheticRaster(600, 700);
  kve::ExtractorSettings settings;  // cropLevel 0
  Buffers b;
  int w = 600, h = 700;
  kve::ExtractionReport report;
  EXPECT_EQ(b.extract(settings, image, w, h, &report), 0);
  EXPECT_FALSE(report.pipelineRan);
  EXPECT_EQ(b.minutiae.count, 17);
  EXPECT_EQ(b.points.quality, 66);
  EXPECT_EQ(b.points.ridgeDensity, 99);
}

TEST(ExtractFeatures, CroppingCanBringALargeImageInside) {
  // 600 x 700 with a textured area 400 rows tall: cropLevel 1 takes it into the pipeline.
  auto print = kvetest::syntheticRaster(400, 400);
  auto image = kvetest::uniformRaster(600, 700, 210);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) image.row(y + 150)[x + 100] = print.row(y)[x];
  kve::ExtractorSettings settings;
  settings.cropLevel = 1;
  Buffers b;
  int w = 600, h = 700;
  kve::ExtractionReport report;
  b.extract(settings, image, w, h, &report);
  EXPECT_TRUE(report.pipelineRan);
  EXPECT_LE(h, 640);
  EXPECT_EQ(report.crop.width, w);
  EXPECT_EQ(report.crop.height, h);
  EXPECT_GE(report.crop.y, 144);
}

TEST(ExtractFeatures, OriginIsTheConvertedCropPlusTheTrimmingShift) {
  // Mode 1001 settings on a 550 dpi working image with the print away from the corner: the
  // crop corner converts to output pixels, then the trimming adds whole blocks of 16.
  const auto drawn = kvetest::minutiaePrint(360, 420, 2);
  auto image = kvetest::uniformRaster(560, 600, 210);
  for (int y = 0; y < 420; ++y)
    for (int x = 0; x < 360; ++x)
      image.row(y + 130)[x + 100] = drawn[static_cast<size_t>(y) * 360 + static_cast<size_t>(x)];
  kve::ExtractorSettings settings;
  ASSERT_TRUE(kve::settingsForMode(settings, 1001));
  Buffers b;
  int w = 560, h = 600;
  kve::ExtractionReport report;
  ASSERT_EQ(b.extract(settings, image, w, h, &report), 1);
  const int cropX = (report.crop.x * 500 + 275) / 550, cropY = (report.crop.y * 500 + 275) / 550;
  EXPECT_GT(report.crop.x, 0);
  EXPECT_GT(report.crop.y, 0);
  EXPECT_GE(b.frame.originX, cropX);
  EXPECT_GE(b.frame.originY, cropY);
  EXPECT_EQ((b.frame.originX - cropX) % 16, 0) << b.frame.originX << " from " << report.crop.x;
  EXPECT_EQ((b.frame.originY - cropY) % 16, 0) << b.frame.originY << " from " << report.crop.y;
}

TEST(ExtractFeatures, RefusesBelow32AfterCropping) {
  for (const auto& [width, height] :
       std::vector<std::pair<int, int>>{{31, 200}, {200, 31}, {1, 1}}) {
    auto image = kvetest::syntheticRaster(width, height);
    kve::ExtractorSettings settings;
    Buffers b;
    int w = width, h = height;
    kve::ExtractionReport report;
    EXPECT_EQ(b.extract(settings, image, w, h, &report), 0);
    EXPECT_FALSE(report.pipelineRan);
    EXPECT_EQ(b.points.quality, 66);
  }
  // 32 x 32 is taken.
  auto image = kvetest::syntheticRaster(32, 32);
  kve::ExtractorSettings settings;
  Buffers b;
  int w = 32, h = 32;
  kve::ExtractionReport report;
  b.extract(settings, image, w, h, &report);
  EXPECT_TRUE(report.pipelineRan);
  EXPECT_EQ(b.minutiae.blockWidth, 2);
}

TEST(ExtractFeatures, ObserverSeesEveryStageInOrderAndChangesNothing) {
  auto image = kvetest::syntheticRaster(320, 360, 4);
  auto copy = kvetest::cloneRaster(image.cview());
  kve::ExtractorSettings s1, s2;
  Buffers b1, b2;
  int w1 = 320, h1 = 360, w2 = 320, h2 = 360;
  kvetest::TraceCapture recorder;
  const int a1 = b1.extract(s1, image, w1, h1, nullptr, &recorder);
  const int a2 = b2.extract(s2, copy, w2, h2);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(b1.minutiae.count, b2.minutiae.count);
  EXPECT_EQ(b1.points.quality, b2.points.quality);
  EXPECT_EQ(kvetest::rowsOf(image.cview()), kvetest::rowsOf(copy.cview()));
  ASSERT_FALSE(recorder.order().empty());
  int last = 0;
  std::vector<bool> seen(kve::kStageCount, false);
  for (const auto& [stage, key] : recorder.order()) {
    EXPECT_GE(kve::stageNumber(stage), last) << key;
    last = kve::stageNumber(stage);
    seen[static_cast<size_t>(last)] = true;
  }
  // Every stage after resampling (which the extraction around the driver traces).
  for (int n = kve::stageNumber(kve::Stage::Cropped); n < kve::kStageCount; ++n)
    EXPECT_TRUE(seen[static_cast<size_t>(n)]) << kve::stageKey(kve::stageOfNumber(n));
}

TEST(ExtractFeatures, QualityAndAcceptanceFollowTheTrimmedSet) {
  auto image = kvetest::syntheticRaster(360, 400, 2);
  kve::ExtractorSettings settings;
  Buffers b;
  int w = 360, h = 400;
  kve::ExtractionReport report;
  const int accepted = b.extract(settings, image, w, h, &report);
  ASSERT_TRUE(report.pipelineRan);
  EXPECT_EQ(b.points.quality, kve::extractionQuality(b.minutiae, report.meanDirectionRatio));
  EXPECT_EQ(accepted, kve::acceptExtraction(b.minutiae.count, report.meanDirectionRatio) ? 1 : 0);
  EXPECT_EQ(accepted, report.accepted ? 1 : 0);
}

TEST(ExtractFeatures, RejectedAfterThePipelineStillWritesQualityAndBuffers) {
  // Flat grey: the pipeline runs, finds nothing, and the image is rejected with its own quality.
  auto image = kvetest::uniformRaster(200, 200, 128);
  kve::ExtractorSettings settings;
  Buffers b;
  int w = 200, h = 200;
  kve::ExtractionReport report;
  EXPECT_EQ(b.extract(settings, image, w, h, &report), 0);
  ASSERT_TRUE(report.pipelineRan);
  EXPECT_EQ(b.minutiae.count, 0);
  EXPECT_EQ(b.minutiae.blockWidth, 12);
  EXPECT_EQ(b.points.quality, kve::extractionQuality(b.minutiae, report.meanDirectionRatio));
  EXPECT_NE(b.points.quality, 66);
}

}  // namespace

namespace {

using kve::Stage;
namespace key = kve::trace_key;
using namespace kve::pipeline;

Rows rowsOfStage(const kvetest::TraceCapture& trace, Stage stage, std::string_view k) {
  return kvetest::rowsOf(trace.raster(stage, k).cview());
}

void expectSameList(const kve::SingularPointList& got, const kve::SingularPointList& want) {
  ASSERT_EQ(got.count, want.count);
  for (int i = 0; i < want.count; ++i) {
    const auto k = static_cast<size_t>(i);
    EXPECT_TRUE(got.x[k] == want.x[k] && got.y[k] == want.y[k] &&
                got.direction[k] == want.direction[k] && got.type[k] == want.type[k])
        << "point " << i;
  }
}

void expectSameCandidates(const kve::CandidateList& got, const kve::CandidateList& want) {
  ASSERT_EQ(got.count, want.count);
  for (int i = 0; i < want.count; ++i) {
    const auto k = static_cast<size_t>(i);
    EXPECT_TRUE(got.x[k] == want.x[k] && got.y[k] == want.y[k] && got.angle[k] == want.angle[k] &&
                got.type[k] == want.type[k] && got.quality[k] == want.quality[k])
        << "candidate " << i;
  }
}

// The driver composes its stages: every stage, run by itself on what the trace shows the stage
// before it left, gives what the trace shows it leaving; the final sets are the selected
// candidates converted and trimmed. Each stage's own rule is tested beside it; this catches a
// wrong buffer, a stage left out or run twice, and a wrong radius at a call site.
TEST(ExtractFeatures, EveryStageTakesThePreviousStagesTracedOutput) {
  // Mode 1004 (adaptive, no cropping), 1001 (550 dpi, cropping) and 1003 (background
  // correction, plain binarisation), on a print away from the corner.
  for (const int mode : {1004, 1001, 1003}) {
    SCOPED_TRACE(mode);
    kve::ExtractorSettings s;
    ASSERT_TRUE(kve::settingsForMode(s, mode));
    const kve::SimdLevel level = kvetest::bestLevel();
    const auto drawn = kvetest::minutiaePrint(340, 400, 6, 12);
    auto image = kvetest::uniformRaster(520, 560, 205);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 340; ++x)
        image.row(y + 100)[x + 90] = drawn[static_cast<size_t>(y) * 340 + static_cast<size_t>(x)];
    auto input = kvetest::cloneRaster(image.cview());
    kvetest::TraceCapture trace;
    Buffers b;
    kve::ExtractionReport report;
    int w = 520, h = 560;
    b.extract(s, image, w, h, &report, &trace, 320);
    ASSERT_TRUE(report.pipelineRan);

    // Front end: background correction and cropping of the working image.
    if (s.backgroundCorrection != 0) kve::equaliseForeground(s, input.cview(), input.view());
    int cw = 520, ch = 560;
    const kve::CropWindow crop = kve::cropToTexture(s, cw, ch, input.view());
    EXPECT_EQ(crop.x, report.crop.x);
    EXPECT_EQ(crop.y, report.crop.y);
    ASSERT_EQ(cw, w);
    ASSERT_EQ(ch, h);
    EXPECT_EQ(kvetest::rowsOf(kve::ConstGrayView{input.view().rows, w, h}),
              rowsOfStage(trace, Stage::Cropped, key::kImage));

    auto p = kvetest::cloneRaster(trace.raster(Stage::Cropped, key::kImage).cview());
    kve::smooth3x3(p.view(), level);
    EXPECT_EQ(kvetest::rowsOf(p.cview()), rowsOfStage(trace, Stage::Smoothed, key::kImage));

    const auto& smoothed = trace.raster(Stage::Smoothed, key::kImage);
    auto r = kvetest::cloneRaster(smoothed.cview());
    kve::boxMean(r.view(), kContrastRadius, level);
    kve::normaliseContrast(smoothed.cview(), r.view(), kContrastRadius, level);
    kve::smooth3x3(r.view(), level);
    kve::smooth3x3(r.view(), level);
    EXPECT_EQ(kvetest::rowsOf(r.cview()), rowsOfStage(trace, Stage::Normalised, key::kWork));

    const auto& normalised = trace.raster(Stage::Normalised, key::kWork);
    const kve::BlockGrid grid = kve::blockGridSize(w, h, kve::kBlockSize);
    auto blocks = kve::allocGrayImage(grid.blocksX, grid.blocksY);
    auto ratios = kve::allocGrayImage(grid.blocksX, grid.blocksY);
    kve::estimateBlockDirections(s, normalised.cview(), grid.blocksX, grid.blocksY, blocks.view(),
                                 ratios.view(), level);
    kve::pruneBlockMap(s, grid.blocksX, grid.blocksY, blocks.view(), ratios.cview());
    EXPECT_EQ(kvetest::rowsOf(blocks.cview()), rowsOfStage(trace, Stage::Blocks, key::kBlockMap));
    EXPECT_EQ(kvetest::rowsOf(ratios.cview()), rowsOfStage(trace, Stage::Blocks, key::kBlockRatio));
    const kve::PipelineResult& copied = trace.result(Stage::BlockCopy, key::kBlockMap);
    ASSERT_EQ(copied.blockWidth, grid.blocksX);
    ASSERT_EQ(copied.blockHeight, grid.blocksY);
    for (int by = 0; by < 40; ++by)
      for (int bx = 0; bx < 40; ++bx)
        ASSERT_EQ(copied.blockMap[static_cast<size_t>(by * 40 + bx)],
                  bx < grid.blocksX && by < grid.blocksY ? blocks.row(by)[bx] : 255)
            << bx << ", " << by;

    kve::SingularPointList candidates;
    kve::findSingularCandidates(grid.blocksX, grid.blocksY,
                                trace.raster(Stage::Blocks, key::kBlockMap).cview(), candidates);
    expectSameList(candidates, trace.list(Stage::Candidates, key::kCandidates));

    auto ratioField = kvetest::cloneRaster(normalised.cview());
    auto field = kve::allocGrayImage(w, h);
    kve::estimateDirectionField(s, ratioField.view(), field.view(), kOrientationRadius, level);
    EXPECT_EQ(kvetest::rowsOf(field.cview()),
              rowsOfStage(trace, Stage::Orientation, key::kDirection));
    EXPECT_EQ(kvetest::rowsOf(ratioField.cview()),
              rowsOfStage(trace, Stage::Orientation, key::kWork));

    kve::SingularPointList located;
    kve::SingularPointList candidateCopy = trace.list(Stage::Candidates, key::kCandidates);
    kve::locateSingularPoints(trace.raster(Stage::Orientation, key::kDirection).cview(),
                              candidateCopy, located);
    expectSameList(located, trace.list(Stage::Singular, key::kSingular));
    const kve::SingularPointList& singular = trace.list(Stage::Singular, key::kSingular);

    field = kvetest::cloneRaster(trace.raster(Stage::Orientation, key::kDirection).cview());
    EXPECT_EQ(kve::maskUnreliableArea(s, field.view(),
                                      trace.raster(Stage::Orientation, key::kWork).cview(),
                                      singular, kReliabilityHalfWindow, level),
              report.meanDirectionRatio);
    EXPECT_EQ(kvetest::rowsOf(field.cview()),
              rowsOfStage(trace, Stage::Reliability, key::kDirection));
    const auto& reliable = trace.raster(Stage::Reliability, key::kDirection);

    p = kvetest::cloneRaster(smoothed.cview());
    kve::smoothAlongRidges(p.view(), reliable.cview(), level);
    EXPECT_EQ(kvetest::rowsOf(p.cview()), rowsOfStage(trace, Stage::Enhanced, key::kImage));

    p = kvetest::cloneRaster(trace.raster(Stage::Enhanced, key::kImage).cview());
    auto density = kvetest::cloneRaster(trace.raster(Stage::Orientation, key::kWork).cview());
    if (s.adaptiveBinarisation != 0) {
      kve::binarisePreliminary(s, p.cview(), density.view(), level);
      kve::ridgeBoundaryDensity(density.view(), reliable.cview(), kDensityRadius, level);
      kve::boxMean(density.view(), kDensityRadius, level);
      kve::binariseAdaptive(s, p.view(), density.cview(), level);
    } else {
      kve::binariseLocalMean(p.view(), kLocalMeanRadius, level);
    }
    EXPECT_EQ(kvetest::rowsOf(p.cview()), rowsOfStage(trace, Stage::Binarised, key::kImage));
    EXPECT_EQ(kvetest::rowsOf(density.cview()), rowsOfStage(trace, Stage::Binarised, key::kWork));

    p = kvetest::cloneRaster(trace.raster(Stage::Binarised, key::kImage).cview());
    field = kvetest::cloneRaster(reliable.cview());
    auto counts = kvetest::cloneRaster(trace.raster(Stage::Binarised, key::kWork).cview());
    kve::resmoothAlongRidges(s, p.view(), kReestimateRadius, level);
    kve::planExtraSmoothing(s, p.cview(), field.view(), counts.view(), singular, kReestimateRadius,
                            level);
    kve::applyExtraSmoothing(p.view(), field.cview(), counts.view(), level);
    if (s.adaptiveBinarisation != 0)
      kve::binariseAdaptive(s, p.view(), counts.cview(), level);
    else
      kve::binariseLocalMean(p.view(), kLocalMeanRadius, level);
    EXPECT_EQ(kvetest::rowsOf(p.cview()), rowsOfStage(trace, Stage::Rebinarised, key::kImage));
    EXPECT_EQ(kvetest::rowsOf(field.cview()),
              rowsOfStage(trace, Stage::Rebinarised, key::kDirection));
    const auto& finalField = trace.raster(Stage::Rebinarised, key::kDirection);

    p = kvetest::cloneRaster(trace.raster(Stage::Rebinarised, key::kImage).cview());
    kve::majorityFilter3x3(p.view(), level);
    EXPECT_EQ(kvetest::rowsOf(p.cview()), rowsOfStage(trace, Stage::Majority, key::kImage));
    EXPECT_EQ(rowsOfStage(trace, Stage::Majority, key::kImage),
              rowsOfStage(trace, Stage::Copy, key::kWork));
    kve::maskOutside(p.view(), finalField.cview());
    EXPECT_EQ(kvetest::rowsOf(p.cview()), rowsOfStage(trace, Stage::Masked, key::kImage));
    EXPECT_EQ(trace.result(Stage::Density, key::kResult).ridgeDensity,
              std::min(255, kve::measureRidgeDensity(trace.raster(Stage::Copy, key::kWork).cview(),
                                                     finalField.cview(), level)));

    auto skeleton = kvetest::cloneRaster(trace.raster(Stage::Copy, key::kWork).cview());
    kve::thinRidges(s, skeleton.view(), level);
    EXPECT_EQ(kvetest::rowsOf(skeleton.cview()), rowsOfStage(trace, Stage::Skeleton, key::kWork));
    skeleton = kvetest::cloneRaster(trace.raster(Stage::Skeleton, key::kWork).cview());
    kve::bridgeRidgeGaps(skeleton.view(), finalField.cview(), kBridgeReach, level);
    EXPECT_EQ(kvetest::rowsOf(skeleton.cview()), rowsOfStage(trace, Stage::Bridged, key::kWork));
    skeleton = kvetest::cloneRaster(trace.raster(Stage::Bridged, key::kWork).cview());
    kve::repairJunctions(skeleton.view(), finalField.cview(), kJunctionShortBranch, kJunctionBridge,
                         level);
    EXPECT_EQ(kvetest::rowsOf(skeleton.cview()), rowsOfStage(trace, Stage::Repaired, key::kWork));

    skeleton = kvetest::cloneRaster(trace.raster(Stage::Repaired, key::kWork).cview());
    auto result = std::make_unique<kve::PipelineResult>();
    kve::detectMinutiae(skeleton.view(), finalField.cview(), *result, kMinutiaTraceSteps,
                        kEndingMinSteps, kBranchMinSteps, kMinutiaSpreadRadius, level);
    expectSameCandidates(result->candidates,
                         trace.result(Stage::Detected, key::kCandidates).candidates);
    *result = trace.result(Stage::Detected, key::kCandidates);
    kve::validateCandidates(finalField.cview(), *result);
    expectSameCandidates(result->candidates,
                         trace.result(Stage::Validated, key::kCandidates).candidates);
    *result = trace.result(Stage::Validated, key::kCandidates);
    kve::dropRejected(*result);
    const kve::PipelineResult& selected = trace.result(Stage::Selected, key::kCandidates);
    expectSameCandidates(result->candidates, selected.candidates);
    ASSERT_GT(selected.candidates.count, 0);

    // The final sets: the selected candidates and located points, converted and trimmed.
    Buffers want;
    kve::selectMinutiae(want.minutiae, selected);
    static_cast<kve::BlockMapRecord&>(want.minutiae) = selected;
    static_cast<kve::SingularPointList&>(want.points) = singular;
    want.points.ridgeDensity = selected.ridgeDensity;
    want.frame.originX = crop.x;
    want.frame.originY = crop.y;
    kve::convertToOutputResolution(s, want.minutiae, want.points, want.frame);
    kve::trimToTemplateSize(want.frame, want.minutiae, &want.points, 320);
    EXPECT_EQ(b.frame.originX, want.frame.originX);
    EXPECT_EQ(b.frame.originY, want.frame.originY);
    EXPECT_EQ(b.frame.minutiaRecordBytes, want.frame.minutiaRecordBytes);
    EXPECT_EQ(b.frame.packedBlockMap, want.frame.packedBlockMap);
    EXPECT_EQ(b.points.quality, kve::extractionQuality(want.minutiae, report.meanDirectionRatio));
    EXPECT_EQ(b.points.ridgeDensity, want.points.ridgeDensity);
    expectSameList(b.points, want.points);
    ASSERT_EQ(b.minutiae.count, want.minutiae.count);
    for (int i = 0; i < want.minutiae.count; ++i) {
      const auto k = static_cast<size_t>(i);
      EXPECT_TRUE(b.minutiae.x[k] == want.minutiae.x[k] && b.minutiae.y[k] == want.minutiae.y[k] &&
                  b.minutiae.angle[k] == want.minutiae.angle[k] &&
                  b.minutiae.type[k] == want.minutiae.type[k] &&
                  b.minutiae.quality[k] == want.minutiae.quality[k])
          << "minutia " << i;
    }
    EXPECT_EQ(b.minutiae.blockWidth, want.minutiae.blockWidth);
    EXPECT_EQ(b.minutiae.blockHeight, want.minutiae.blockHeight);
    EXPECT_EQ(b.minutiae.blockMap, want.minutiae.blockMap);
  }
}

// Every level gives the same stage rasters and records as Scalar.
TEST(RunPipeline, EveryLevelTracesTheSameStages) {
  kve::ExtractorSettings s;
  ASSERT_TRUE(kve::settingsForMode(s, 1004));
  const auto drawn = kvetest::minutiaePrint(300, 330, 5);
  auto original = kve::allocGrayImage(300, 330);
  for (int y = 0; y < 330; ++y)
    for (int x = 0; x < 300; ++x)
      original.row(y)[x] = drawn[static_cast<size_t>(y) * 300 + static_cast<size_t>(x)];
  kvetest::TraceCapture scalar;
  auto image = kvetest::cloneRaster(original.cview());
  kve::PipelineResult result;
  const int scalarRatio =
      kve::runPipeline(s, kve::SimdLevel::Scalar, 300, 330, image.view(), result, &scalar);
  for (const kve::SimdLevel level : kve::availableSimdLevels()) {
    SCOPED_TRACE(kve::simdLevelName(level));
    kvetest::TraceCapture traced;
    image = kvetest::cloneRaster(original.cview());
    EXPECT_EQ(kve::runPipeline(s, level, 300, 330, image.view(), result, &traced), scalarRatio);
    ASSERT_EQ(traced.order(), scalar.order());
    for (const auto& [stage, k] : scalar.order()) {
      if (!scalar.hasRaster(stage, k)) continue;
      EXPECT_EQ(rowsOfStage(traced, stage, k), rowsOfStage(scalar, stage, k))
          << kve::stageKey(stage) << "/" << k;
    }
    expectSameCandidates(traced.result(Stage::Selected, key::kCandidates).candidates,
                         scalar.result(Stage::Selected, key::kCandidates).candidates);
  }
}

}  // namespace
