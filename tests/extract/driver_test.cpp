#include "extract/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "minutiae/detect.h"
#include "minutiae/repair.h"
#include "minutiae/select.h"
#include "minutiae/thinning.h"
#include "minutiae/validate.h"
#include "front/binarise.h"
#include "front/block_map.h"
#include "front/filters.h"
#include "ridge/direction_field.h"
#include "ridge/enhance.h"
#include "ridge/reliability_mask.h"
#include "ridge/second_enhance.h"
#include "ridge/singular_points.h"
#include "support/loop_print.h"
#include "support/raster.h"
#include "support/synthetic.h"
#include "template/native_template.h"

namespace {

using kvetest::Rows;

struct QualityCase {
  int value, lo, hi, expected;
};
constexpr QualityCase kQualityCases[] = {{25, 10, 30, 15}, {50, 40, 80, 5}, {100, 40, 120, 15},
                                         {10, 10, 30, 0},  {9, 10, 30, 0},  {30, 10, 30, 20},
                                         {31, 10, 30, 20}, {11, 10, 30, 1}, {119, 40, 120, 19}};

TEST(QualityScore, RampsLinearlyBetweenBounds) {
  for (const auto& c : kQualityCases) {
    SCOPED_TRACE(testing::Message() << c.value << " in [" << c.lo << ", " << c.hi << "]");
    EXPECT_EQ(kve::qualityScore(c.value, c.lo, c.hi), c.expected);
  }
}

// A set of n minutiae over a 10 x 10 block map with `foreground` cells not 255 (127 included).
kve::MinutiaSet setWith(int n, int foreground) {
  kve::MinutiaSet set;
  set.count = n;
  set.blockMap.fill(255);
  set.blockWidth = 10;
  set.blockHeight = 10;
  for (int i = 0; i < foreground; ++i) {
    const int by = i / 10, bx = i % 10;
    set.blockMap[static_cast<size_t>(by * kve::kBlockMapStride + bx)] =
        static_cast<uint8_t>(i % 2 == 0 ? 127 : 30);
  }
  return set;
}

TEST(ExtractionQuality, CombinesCountShareAndRatio) {
  // 25 minutiae, 50 % foreground, mean ratio 100: (15 + 5) x 2 + 20 - 15 = 45.
  const kve::MinutiaSet set = setWith(25, 50);
  EXPECT_EQ(kve::countForegroundBlocks(set), 50);
  EXPECT_EQ(kve::extractionQuality(set, 100), 45);
  EXPECT_EQ(kve::extractionQuality(setWith(30, 80), 40), 100);
  EXPECT_EQ(kve::extractionQuality(setWith(10, 40), 120), 0);
}

TEST(ExtractionQuality, EmptyBlockMapCountsNoShare) {
  kve::MinutiaSet set = setWith(30, 0);
  set.blockWidth = 0;
  set.blockHeight = 0;
  EXPECT_EQ(kve::extractionQuality(set, 40), 60);
}

TEST(CountForegroundBlocks, CountsOnlyCellsInsideTheMap) {
  kve::MinutiaSet set = setWith(0, 0);
  set.blockMap.fill(0);  // outside cells too
  set.blockWidth = 3;
  set.blockHeight = 2;
  set.blockMap[1] = 255;
  EXPECT_EQ(kve::countForegroundBlocks(set), 5);
}

TEST(AcceptExtraction, NeedsTwelveMinutiaeAndRatioBelow160) {
  EXPECT_TRUE(kve::acceptExtraction(12, 159));
  EXPECT_FALSE(kve::acceptExtraction(11, 159));
  EXPECT_FALSE(kve::acceptExtraction(12, 160));
  EXPECT_FALSE(kve::acceptExtraction(0, 0));
}

TEST(RescaleBlockMap, NearestCellShrinkInPlace) {
  std::array<uint8_t, kve::kBlockMapCells> map{};
  for (int i = 0; i < kve::kBlockMapCells; ++i)
    map[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
  const auto before = map;
  kve::rescaleBlockMap(40, 40, map, 36, 36);
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 40; ++j) {
      const size_t at = static_cast<size_t>(i * 40 + j);
      if (i < 36 && j < 36) {
        const int si = (i * 40 + 18) / 36, sj = (j * 40 + 18) / 36;
        EXPECT_EQ(map[at], before[static_cast<size_t>(si * 40 + sj)]) << i << ", " << j;
      } else {
        EXPECT_EQ(map[at], before[at]) << i << ", " << j;
      }
    }
  }
}

TEST(RescaleBlockMap, SmallMapByHand) {
  std::array<uint8_t, kve::kBlockMapCells> map{};
  map.fill(9);
  const Rows old = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      map[static_cast<size_t>(i * 40 + j)] = static_cast<uint8_t>(old[i][j]);
  kve::rescaleBlockMap(3, 3, map, 2, 2);
  // Rows and columns (0 x 3 + 1) / 2 = 0 and (1 x 3 + 1) / 2 = 2.
  EXPECT_EQ(map[0], 1);
  EXPECT_EQ(map[1], 3);
  EXPECT_EQ(map[40], 7);
  EXPECT_EQ(map[41], 9);
  EXPECT_EQ(map[2], 3);  // outside the new size: kept
}

struct Converted {
  kve::ExtractorSettings settings;
  kve::MinutiaSet minutiae;
  kve::SingularPointSet points;
};

Converted convertedAt(int workingDpi, int ridgeDensity) {
  Converted c;
  c.settings.workingDpi = workingDpi;
  c.settings.outputDpi = 500;
  c.settings.originX = 549;
  c.settings.originY = 11;
  c.minutiae.count = 2;
  c.minutiae.x[0] = 549;
  c.minutiae.y[0] = 0;
  c.minutiae.x[1] = 1;   // (500 + 275) / 550 = 1
  c.minutiae.y[1] = 11;  // (5500 + 275) / 550 = 10
  c.minutiae.blockWidth = 40;
  c.minutiae.blockHeight = 40;
  c.points.count = 1;
  c.points.x[0] = 330;
  c.points.y[0] = 550;
  c.points.ridgeDensity = static_cast<uint8_t>(ridgeDensity);
  kve::convertToOutputResolution(c.settings, c.minutiae, c.points);
  return c;
}

TEST(ConvertToOutputResolution, From550RoundsHalfUp) {
  const Converted c = convertedAt(550, 200);
  EXPECT_EQ(c.minutiae.x[0], 499);
  EXPECT_EQ(c.minutiae.y[0], 0);
  EXPECT_EQ(c.minutiae.x[1], 1);
  EXPECT_EQ(c.minutiae.y[1], 10);
  EXPECT_EQ(c.minutiae.blockWidth, 36);
  EXPECT_EQ(c.minutiae.blockHeight, 36);
  EXPECT_EQ(c.points.x[0], 300);
  EXPECT_EQ(c.points.y[0], 500);
  EXPECT_EQ(c.points.ridgeDensity, 220);
  // The crop origin converts with the points (the trimming adds its shift afterwards).
  EXPECT_EQ(c.settings.originX, 499);
  EXPECT_EQ(c.settings.originY, 10);
}

TEST(ConvertToOutputResolution, RidgeDensityAbove255IsStoredAs255) {
  EXPECT_EQ(convertedAt(550, 232).points.ridgeDensity, 255);  // (232 x 550 + 250) / 500 = 255
  EXPECT_EQ(convertedAt(550, 233).points.ridgeDensity, 255);  // 256 capped
  EXPECT_EQ(convertedAt(550, 255).points.ridgeDensity, 255);
  EXPECT_EQ(convertedAt(550, 105).points.ridgeDensity, 116);  // (57750 + 250) / 500, half up
}

TEST(ConvertToOutputResolution, NothingChangesAt500) {
  const Converted c = convertedAt(500, 200);
  EXPECT_EQ(c.minutiae.x[0], 549);
  EXPECT_EQ(c.minutiae.y[1], 11);
  EXPECT_EQ(c.minutiae.blockWidth, 40);
  EXPECT_EQ(c.points.y[0], 550);
  EXPECT_EQ(c.points.ridgeDensity, 200);
  EXPECT_EQ(c.settings.originX, 549);
}

// Uniform grey with textured (noisy) cells where `cells` has '#'; one character per 8 x 8 cell.
kve::GrayImage cellPicture(const std::vector<std::string>& cells, int extraX = 0, int extraY = 0) {
  const int ch = static_cast<int>(cells.size()), cw = static_cast<int>(cells[0].size());
  auto noise = kvetest::randomRaster(cw * 8 + extraX, ch * 8 + extraY, 7);
  auto image = kvetest::uniformRaster(cw * 8 + extraX, ch * 8 + extraY, 120);
  for (int y = 0; y < ch * 8; ++y)
    for (int x = 0; x < cw * 8; ++x)
      if (cells[static_cast<size_t>(y / 8)][static_cast<size_t>(x / 8)] == '#')
        image.row(y)[x] = noise.row(y)[x];
  return image;
}

TEST(CropToTexture, LevelZeroKeepsTheImage) {
  auto image = cellPicture({"....", ".##.", "...."}, 3, 5);
  const auto before = kvetest::rowsOf(image.cview());
  kve::ExtractorSettings settings;
  settings.cropLevel = 0;
  settings.originX = settings.originY = 7;
  int w = image.allocWidth, h = image.allocHeight;
  kve::cropToTexture(settings, w, h, image.view());
  EXPECT_EQ(w, 35);
  EXPECT_EQ(h, 29);
  EXPECT_EQ(settings.originX, 0);
  EXPECT_EQ(settings.originY, 0);
  EXPECT_EQ(kvetest::rowsOf(image.cview()), before);
}

TEST(CropToTexture, UntexturedImageKeepsWholeCells) {
  auto image = kvetest::uniformRaster(43, 30, 200);
  kve::ExtractorSettings settings;
  settings.cropLevel = 1;
  int w = 43, h = 30;
  kve::cropToTexture(settings, w, h, image.view());
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 24);
  EXPECT_EQ(settings.originX, 0);
  EXPECT_EQ(settings.originY, 0);
}

TEST(CropToTexture, CutsToTexturedColumnsThenRows) {
  // 8 rows of cells: a column needs more than 8 x 25 / 100 = 2 textured cells. Column 1 holds
  // only two and is left out; columns 2..5 are kept (g = 4, a row needs more than 1 of them).
  const std::vector<std::string> cells = {"........",  //
                                          ".#......",  //
                                          "..####..",  //
                                          "..#..#..",  //
                                          "..#..##.",  //
                                          ".#####..",  //
                                          "..#.....",  //
                                          "........"};
  auto image = cellPicture(cells, 5, 3);
  const auto original = kvetest::cloneRaster(image.cview());
  kve::ExtractorSettings settings;
  settings.cropLevel = 1;
  int w = image.allocWidth, h = image.allocHeight;
  kve::cropToTexture(settings, w, h, image.view());
  EXPECT_EQ(settings.originX, 16);
  EXPECT_EQ(settings.originY, 16);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);  // rows 2..5: row 6 holds one cell, not more than 1
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(image.row(y)[x], original.row(y + 16)[x + 16]) << x << ", " << y;
}

TEST(CropToTexture, TextureThresholdIsAbove15) {
  // One cell of alternating 0 / v columns: S1 = 32 v, S2 = 32 v^2, t = (16 v^2 / 8) / 10.
  // v = 9 gives t = 16 (textured), v = 8 gives 12 (not).
  for (const int v : {8, 9}) {
    auto image = kvetest::uniformRaster(24, 24, 0);
    for (int y = 8; y < 16; ++y)
      for (int x = 8; x < 16; x += 2) image.row(y)[x] = static_cast<uint8_t>(v);
    kve::ExtractorSettings settings;
    settings.cropLevel = 1;
    int w = 24, h = 24;
    kve::cropToTexture(settings, w, h, image.view());
    SCOPED_TRACE(v);
    EXPECT_EQ(w, v == 9 ? 8 : 24);
    EXPECT_EQ(settings.originX, v == 9 ? 8 : 0);
  }
}

TEST(CropToTexture, RulesAndFallbacksByHand) {
  // Cell pictures with the window each rule gives: left, top, width and height in cells.
  struct Case {
    const char* what;
    std::vector<std::string> cells;
    int left, top, cw, ch;
  };
  const Case kCases[] = {
      // Columns 2..5 kept; row 6 holds two textured cells, but only one inside columns 2..5.
      {"row rule over left..right only",
       {"........", "..####..", "..#..#..", "..####..", "..#..#..", "..####..", "..#...#.",
        "......#."},
       2,
       1,
       4,
       5},
      // Every column holds one cell (none exceeds 8 x 25 / 100 = 2): columns fall back to 0..7,
      // then the one full row is kept.
      {"columns fall back, rows decide",
       {"........", "........", "........", "########", "........", "........", "........",
        "........"},
       0,
       3,
       8,
       1},
      // Columns 0 and 7 qualify, so g = 8; no row holds more than 2: rows fall back to 0..7.
      {"rows fall back",
       {"#.......", "#.......", "#.......", "#.......", ".......#", ".......#", ".......#",
        ".......#"},
       0,
       0,
       8,
       8},
      // Column 1 holds exactly 2 of 8 cells, rows 0 and 6 exactly g x 25 / 100 = 1: not enough.
      {"thresholds are strict",
       {"..#.....", ".#####..", "..#..#..", ".#####..", "........", "........", ".....#..",
        "........"},
       2,
       1,
       4,
       3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto image = cellPicture(c.cells, 3, 6);
    const auto original = kvetest::cloneRaster(image.cview());
    kve::ExtractorSettings settings;
    settings.cropLevel = 1;
    int w = image.allocWidth, h = image.allocHeight;
    kve::cropToTexture(settings, w, h, image.view());
    EXPECT_EQ(settings.originX, c.left * 8);
    EXPECT_EQ(settings.originY, c.top * 8);
    EXPECT_EQ(w, c.cw * 8);
    EXPECT_EQ(h, c.ch * 8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(image.row(y)[x], original.row(y + c.top * 8)[x + c.left * 8]) << x << ", " << y;
  }
}

TEST(CropToTexture, TextureOf15IsNotEnough) {
  // 16 pixels of v in one cell, the rest 0: S1 = 16 v, S2 = 16 v^2, t = (12 v^2 / 8) / 10.
  // v = 10 gives exactly 15 (untextured), v = 11 gives 18.
  for (const int v : {10, 11}) {
    auto image = kvetest::uniformRaster(24, 24, 0);
    for (int y = 8; y < 16; y += 2)
      for (int x = 8; x < 16; x += 2) image.row(y)[x] = static_cast<uint8_t>(v);
    kve::ExtractorSettings settings;
    settings.cropLevel = 1;
    int w = 24, h = 24;
    kve::cropToTexture(settings, w, h, image.view());
    SCOPED_TRACE(v);
    EXPECT_EQ(w, v == 11 ? 8 : 24);
    EXPECT_EQ(settings.originY, v == 11 ? 8 : 0);
  }
}

TEST(CropToTexture, CountsMoreThan255CellsExactly) {
  // 260 cells tall, the middle column textured all the way: 260 > 65, so it alone is kept.
  std::vector<std::string> cells(260, ".#.");
  auto image = cellPicture(cells);
  kve::ExtractorSettings settings;
  settings.cropLevel = 1;
  int w = image.allocWidth, h = image.allocHeight;
  kve::cropToTexture(settings, w, h, image.view());
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 260 * 8);
  EXPECT_EQ(settings.originX, 8);
}

TEST(CropToTexture, ImagesBelowOneCell) {
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {7, 20}, {20, 7}}) {
    auto image = kvetest::randomRaster(width, height, 3);
    kve::ExtractorSettings settings;
    settings.cropLevel = 1;
    int w = width, h = height;
    kve::cropToTexture(settings, w, h, image.view());
    EXPECT_EQ(w % 8, 0);
    EXPECT_EQ(h % 8, 0);
    EXPECT_EQ(w == 0 || h == 0, true) << width << " x " << height;
  }
}

// Work buffers with recognisable content, to see that a refused image leaves them alone.
struct Buffers {
  kve::MinutiaSet minutiae;
  kve::SingularPointSet points;
  Buffers() {
    minutiae.count = 17;
    minutiae.blockWidth = 5;
    points.count = 3;
    points.quality = 66;
    points.ridgeDensity = 99;
  }
};

TEST(ExtractFeatures, RefusesTooLargeBeforeThePipeline) {
  auto image = kvetest::syntheticRaster(600, 700);
  kve::ExtractorSettings settings;  // cropLevel 0
  Buffers b;
  int w = 600, h = 700;
  kve::DriverReport report;
  EXPECT_EQ(kve::extractFeatures(settings, w, h, image.view(), b.minutiae, b.points, 384, nullptr,
                                 &report),
            0);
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
  kve::DriverReport report;
  kve::extractFeatures(settings, w, h, image.view(), b.minutiae, b.points, 384, nullptr, &report);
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
  kve::DriverReport report;
  ASSERT_EQ(kve::extractFeatures(settings, w, h, image.view(), b.minutiae, b.points, 384, nullptr,
                                 &report),
            1);
  const int cropX = (report.crop.x * 500 + 275) / 550, cropY = (report.crop.y * 500 + 275) / 550;
  EXPECT_GT(report.crop.x, 0);
  EXPECT_GT(report.crop.y, 0);
  EXPECT_GE(settings.originX, cropX);
  EXPECT_GE(settings.originY, cropY);
  EXPECT_EQ((settings.originX - cropX) % 16, 0) << settings.originX << " from " << report.crop.x;
  EXPECT_EQ((settings.originY - cropY) % 16, 0) << settings.originY << " from " << report.crop.y;
}

TEST(ExtractFeatures, RefusesBelow32AfterCropping) {
  for (const auto& [width, height] :
       std::vector<std::pair<int, int>>{{31, 200}, {200, 31}, {1, 1}}) {
    auto image = kvetest::syntheticRaster(width, height);
    kve::ExtractorSettings settings;
    Buffers b;
    int w = width, h = height;
    kve::DriverReport report;
    EXPECT_EQ(kve::extractFeatures(settings, w, h, image.view(), b.minutiae, b.points, 384, nullptr,
                                   &report),
              0);
    EXPECT_FALSE(report.pipelineRan);
    EXPECT_EQ(b.points.quality, 66);
  }
  // 32 x 32 is taken.
  auto image = kvetest::syntheticRaster(32, 32);
  kve::ExtractorSettings settings;
  Buffers b;
  int w = 32, h = 32;
  kve::DriverReport report;
  kve::extractFeatures(settings, w, h, image.view(), b.minutiae, b.points, 384, nullptr, &report);
  EXPECT_TRUE(report.pipelineRan);
  EXPECT_EQ(b.minutiae.blockWidth, 2);
}

// Records which steps reported which keys.
class KeyRecorder : public kve::StageTrace {
 public:
  std::vector<std::pair<int, std::string>> seen;
  void takeRaster(int step, std::string_view key, kve::ConstGrayView) override {
    seen.emplace_back(step, std::string(key));
  }
  void takeResult(int step, std::string_view key, const kve::PipelineResult&) override {
    seen.emplace_back(step, std::string(key));
  }
  void takeList(int step, std::string_view key, const kve::SingularPointList&) override {
    seen.emplace_back(step, std::string(key));
  }
};

TEST(ExtractFeatures, ObserverSeesEveryStepInOrderAndChangesNothing) {
  auto image = kvetest::syntheticRaster(320, 360, 4);
  auto copy = kvetest::cloneRaster(image.cview());
  kve::ExtractorSettings s1, s2;
  Buffers b1, b2;
  int w1 = 320, h1 = 360, w2 = 320, h2 = 360;
  KeyRecorder recorder;
  const int a1 =
      kve::extractFeatures(s1, w1, h1, image.view(), b1.minutiae, b1.points, 384, &recorder);
  const int a2 = kve::extractFeatures(s2, w2, h2, copy.view(), b2.minutiae, b2.points, 384);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(b1.minutiae.count, b2.minutiae.count);
  EXPECT_EQ(b1.points.quality, b2.points.quality);
  EXPECT_EQ(kvetest::rowsOf(image.cview()), kvetest::rowsOf(copy.cview()));
  ASSERT_FALSE(recorder.seen.empty());
  int last = 0;
  std::vector<bool> steps(23, false);
  for (const auto& [step, key] : recorder.seen) {
    EXPECT_GE(step, last) << key;
    last = step;
    steps[static_cast<size_t>(step)] = true;
  }
  for (int step = 1; step <= 22; ++step) EXPECT_TRUE(steps[static_cast<size_t>(step)]) << step;
}

TEST(ExtractFeatures, QualityAndAcceptanceFollowTheTrimmedSet) {
  auto image = kvetest::syntheticRaster(360, 400, 2);
  kve::ExtractorSettings settings;
  Buffers b;
  int w = 360, h = 400;
  kve::DriverReport report;
  const int accepted = kve::extractFeatures(settings, w, h, image.view(), b.minutiae, b.points, 384,
                                            nullptr, &report);
  ASSERT_TRUE(report.pipelineRan);
  EXPECT_EQ(b.points.quality, kve::extractionQuality(b.minutiae, report.meanDirectionRatio));
  EXPECT_EQ(accepted, kve::acceptExtraction(b.minutiae.count, report.meanDirectionRatio) ? 1 : 0);
  EXPECT_EQ(accepted, report.accepted ? 1 : 0);
}

}  // namespace

namespace {

// The pipeline table, stage by stage, with nothing shared with runPipeline but the stages.
struct ReferenceRun {
  kve::PipelineResult result;
  int meanDirectionRatio = 0;
};

ReferenceRun referencePipeline(const kve::ExtractorSettings& s, kve::GrayView p) {
  const int w = p.width, h = p.height;
  ReferenceRun run;
  kve::PipelineResult& res = run.result;
  auto rImage = kve::allocGrayImage(w, h);
  auto fieldImage = kve::allocGrayImage(w, h);
  const kve::GrayView r = rImage.view(), field = fieldImage.view();
  kve::smooth3x3(p);
  kve::copyGrayImage(p, r);
  kve::boxMean(r, 16);
  kve::normaliseContrast(p, r, 16);
  kve::smooth3x3(r);
  kve::smooth3x3(r);
  const kve::BlockGrid grid = kve::blockGridSize(w, h, 16);
  auto blockMap = kve::allocGrayImage(grid.blocksX, grid.blocksY);
  auto blockRatio = kve::allocGrayImage(grid.blocksX, grid.blocksY);
  kve::estimateBlockDirections(s, r, grid.blocksX, grid.blocksY, blockMap.view(),
                               blockRatio.view());
  kve::pruneBlockMap(s, grid.blocksX, grid.blocksY, blockMap.view(), blockRatio.cview());
  res.blockMap.fill(255);
  res.blockWidth = static_cast<uint8_t>(std::min(grid.blocksX, 40));
  res.blockHeight = static_cast<uint8_t>(std::min(grid.blocksY, 40));
  for (int by = 0; by < grid.blocksY; ++by)
    for (int bx = 0; bx < grid.blocksX; ++bx)
      res.blockMap[static_cast<size_t>(by * 40 + bx)] = blockMap.row(by)[bx];
  kve::SingularPointList candidates;
  kve::findSingularCandidates(grid.blocksX, grid.blocksY, blockMap.cview(), candidates);
  kve::estimateDirectionField(s, r, field, 12);
  kve::locateSingularPoints(field, candidates, res.singularPoints);
  run.meanDirectionRatio = kve::maskUnreliableArea(s, field, r, res.singularPoints, 16);
  kve::smoothAlongRidges(p, field);
  if (s.adaptiveBinarisation != 0) {
    kve::binarisePreliminary(s, p, r);
    kve::ridgeBoundaryDensity(r, field, 16);
    kve::boxMean(r, 16);
    kve::binariseAdaptive(s, p, r);
  } else {
    kve::binariseLocalMean(p, 5);
  }
  kve::resmoothAlongRidges(s, p, 12);
  kve::planExtraSmoothing(s, p, field, r, res.singularPoints, 12);
  kve::applyExtraSmoothing(p, field, r);
  if (s.adaptiveBinarisation != 0) {
    kve::binariseAdaptive(s, p, r);
  } else {
    kve::binariseLocalMean(p, 5);
  }
  kve::majorityFilter3x3(p);
  kve::copyGrayImage(p, r);
  kve::maskOutside(p, field);
  res.ridgeDensity = static_cast<uint8_t>(kve::measureRidgeDensity(r, field));
  kve::thinRidges(s, r);
  kve::bridgeRidgeGaps(r, field, 15);
  kve::repairJunctions(r, field, 10, 15);
  kve::detectMinutiae(r, field, res, 20, 20, 10, 10);
  kve::validateCandidates(field, res);
  kve::dropRejected(res);
  return run;
}

void expectSameResult(const kve::PipelineResult& a, const kve::PipelineResult& b) {
  EXPECT_EQ(a.blockWidth, b.blockWidth);
  EXPECT_EQ(a.blockHeight, b.blockHeight);
  EXPECT_EQ(a.blockMap, b.blockMap);
  EXPECT_EQ(a.ridgeDensity, b.ridgeDensity);
  ASSERT_EQ(a.singularPoints.count, b.singularPoints.count);
  for (int i = 0; i < a.singularPoints.count; ++i) {
    const auto k = static_cast<size_t>(i);
    EXPECT_EQ(a.singularPoints.x[k], b.singularPoints.x[k]) << i;
    EXPECT_EQ(a.singularPoints.y[k], b.singularPoints.y[k]) << i;
    EXPECT_EQ(a.singularPoints.direction[k], b.singularPoints.direction[k]) << i;
    EXPECT_EQ(a.singularPoints.type[k], b.singularPoints.type[k]) << i;
  }
  ASSERT_EQ(a.candidates.count, b.candidates.count);
  for (int i = 0; i < a.candidates.count; ++i) {
    const auto k = static_cast<size_t>(i);
    EXPECT_EQ(a.candidates.x[k], b.candidates.x[k]) << i;
    EXPECT_EQ(a.candidates.y[k], b.candidates.y[k]) << i;
    EXPECT_EQ(a.candidates.angle[k], b.candidates.angle[k]) << i;
    EXPECT_EQ(a.candidates.type[k], b.candidates.type[k]) << i;
    EXPECT_EQ(a.candidates.quality[k], b.candidates.quality[k]) << i;
  }
}

TEST(RunPipeline, FollowsTheTableStageByStage) {
  // Adaptive (1004, 1001) and plain (1003) binarisation; a map narrower than the 40 stride.
  struct Case {
    int mode, width, height;
  };
  constexpr Case kCases[] = {{1004, 360, 420}, {1001, 296, 330}, {1003, 330, 300}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.mode << ": " << c.width << " x " << c.height);
    kve::ExtractorSettings settings;
    ASSERT_TRUE(kve::settingsForMode(settings, c.mode));
    const auto drawn = kvetest::minutiaePrint(c.width, c.height, 5);
    auto image = kvetest::uniformRaster(c.width, c.height, 0);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        image.row(y)[x] = drawn[static_cast<size_t>(y) * c.width + static_cast<size_t>(x)];
    auto copy = kvetest::cloneRaster(image.cview());
    kve::PipelineResult result;
    result.blockMap.fill(0);  // every cell must be written
    const int ratio = kve::runPipeline(settings, c.width, c.height, image.view(), result);
    const ReferenceRun ref = referencePipeline(settings, copy.view());
    EXPECT_EQ(ratio, ref.meanDirectionRatio);
    EXPECT_GT(result.candidates.count, 0);
    expectSameResult(result, ref.result);
    // p ends masked and unthinned.
    EXPECT_EQ(kvetest::rowsOf(image.cview()), kvetest::rowsOf(copy.cview()));
  }
}

TEST(ExtractFeatures, ComposesTheStepsAsWritten) {
  // Mode 1001 (550 dpi, cropping) on a print away from the corner, and mode 1004 (500 dpi):
  // every buffer the driver leaves is rebuilt from the steps with the conversion written out.
  for (const int mode : {1001, 1004}) {
    SCOPED_TRACE(mode);
    const auto drawn = kvetest::minutiaePrint(340, 400, 6, 12);
    auto image = kvetest::uniformRaster(520, 560, 205);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 340; ++x)
        image.row(y + 100)[x + 90] = drawn[static_cast<size_t>(y) * 340 + static_cast<size_t>(x)];
    auto copy = kvetest::cloneRaster(image.cview());
    kve::ExtractorSettings settings, refSettings;
    ASSERT_TRUE(kve::settingsForMode(settings, mode));
    ASSERT_TRUE(kve::settingsForMode(refSettings, mode));
    Buffers b, ref;
    int w = 520, h = 560;
    const int accepted =
        kve::extractFeatures(settings, w, h, image.view(), b.minutiae, b.points, 320);

    int rw = 520, rh = 560;
    kve::cropToTexture(refSettings, rw, rh, copy.view());
    const kve::GrayView cropped{copy.view().rows, rw, rh};
    kve::PipelineResult result;
    const int m = kve::runPipeline(refSettings, rw, rh, cropped, result);
    kve::selectMinutiae(ref.minutiae, result);
    ref.minutiae.blockWidth = result.blockWidth;
    ref.minutiae.blockHeight = result.blockHeight;
    ref.minutiae.blockMap = result.blockMap;
    ref.points.count = result.singularPoints.count;
    for (int i = 0; i < ref.points.count; ++i) {
      const auto k = static_cast<size_t>(i);
      ref.points.x[k] = result.singularPoints.x[k];
      ref.points.y[k] = result.singularPoints.y[k];
      ref.points.direction[k] = result.singularPoints.direction[k];
      ref.points.type[k] = result.singularPoints.type[k];
    }
    ref.points.ridgeDensity = result.ridgeDensity;
    const int wd = refSettings.workingDpi, od = refSettings.outputDpi;
    if (wd != 500) {
      auto conv = [&](int v) { return static_cast<int16_t>((v * od + wd / 2) / wd); };
      for (int i = 0; i < ref.minutiae.count; ++i) {
        ref.minutiae.x[static_cast<size_t>(i)] = conv(ref.minutiae.x[static_cast<size_t>(i)]);
        ref.minutiae.y[static_cast<size_t>(i)] = conv(ref.minutiae.y[static_cast<size_t>(i)]);
      }
      for (int i = 0; i < ref.points.count; ++i) {
        ref.points.x[static_cast<size_t>(i)] = conv(ref.points.x[static_cast<size_t>(i)]);
        ref.points.y[static_cast<size_t>(i)] = conv(ref.points.y[static_cast<size_t>(i)]);
      }
      const int oldW = ref.minutiae.blockWidth, oldH = ref.minutiae.blockHeight;
      const int newW = conv(oldW), newH = conv(oldH);
      const auto before = ref.minutiae.blockMap;
      for (int i = 0; i < newH; ++i)
        for (int j = 0; j < newW; ++j)
          ref.minutiae.blockMap[static_cast<size_t>(i * 40 + j)] = before[static_cast<size_t>(
              ((i * oldH + newH / 2) / newH) * 40 + (j * oldW + newW / 2) / newW)];
      ref.minutiae.blockWidth = static_cast<uint8_t>(newW);
      ref.minutiae.blockHeight = static_cast<uint8_t>(newH);
      ref.points.ridgeDensity =
          static_cast<uint8_t>(std::min(255, (ref.points.ridgeDensity * wd + od / 2) / od));
      refSettings.originX = conv(refSettings.originX);
      refSettings.originY = conv(refSettings.originY);
    }
    kve::trimToTemplateSize(refSettings, ref.minutiae, &ref.points, 320);
    int foreground = 0;
    for (int by = 0; by < ref.minutiae.blockHeight; ++by)
      for (int bx = 0; bx < ref.minutiae.blockWidth; ++bx)
        foreground += ref.minutiae.blockMap[static_cast<size_t>(by * 40 + bx)] != 255;
    const int cells = ref.minutiae.blockWidth * ref.minutiae.blockHeight;
    const int share = cells > 0 ? foreground * 100 / cells : 0;
    const int quality =
        (kve::qualityScore(ref.minutiae.count, 10, 30) + kve::qualityScore(share, 40, 80)) * 2 +
        20 - kve::qualityScore(m, 40, 120);

    ASSERT_GT(ref.minutiae.count, 0);
    EXPECT_EQ(accepted, m < 160 && ref.minutiae.count >= 12 ? 1 : 0);
    EXPECT_EQ(w, rw);
    EXPECT_EQ(h, rh);
    EXPECT_EQ(settings.originX, refSettings.originX);
    EXPECT_EQ(settings.originY, refSettings.originY);
    EXPECT_EQ(settings.minutiaRecordBytes, refSettings.minutiaRecordBytes);
    EXPECT_EQ(settings.packedBlockMap, refSettings.packedBlockMap);
    EXPECT_EQ(b.points.quality, quality);
    EXPECT_EQ(b.points.ridgeDensity, ref.points.ridgeDensity);
    ASSERT_EQ(b.minutiae.count, ref.minutiae.count);
    for (int i = 0; i < ref.minutiae.count; ++i) {
      const auto k = static_cast<size_t>(i);
      EXPECT_EQ(b.minutiae.x[k], ref.minutiae.x[k]) << i;
      EXPECT_EQ(b.minutiae.y[k], ref.minutiae.y[k]) << i;
      EXPECT_EQ(b.minutiae.angle[k], ref.minutiae.angle[k]) << i;
      EXPECT_EQ(b.minutiae.type[k], ref.minutiae.type[k]) << i;
      EXPECT_EQ(b.minutiae.quality[k], ref.minutiae.quality[k]) << i;
    }
    EXPECT_EQ(b.minutiae.blockWidth, ref.minutiae.blockWidth);
    EXPECT_EQ(b.minutiae.blockHeight, ref.minutiae.blockHeight);
    EXPECT_EQ(b.minutiae.blockMap, ref.minutiae.blockMap);
    ASSERT_EQ(b.points.count, ref.points.count);
    for (int i = 0; i < ref.points.count; ++i) {
      const auto k = static_cast<size_t>(i);
      EXPECT_EQ(b.points.x[k], ref.points.x[k]) << i;
      EXPECT_EQ(b.points.y[k], ref.points.y[k]) << i;
      EXPECT_EQ(b.points.direction[k], ref.points.direction[k]) << i;
      EXPECT_EQ(b.points.type[k], ref.points.type[k]) << i;
    }
  }
}

TEST(ExtractFeatures, RejectedAfterThePipelineStillWritesQualityAndBuffers) {
  // Flat grey: the pipeline runs, finds nothing, and the image is rejected with its own quality.
  auto image = kvetest::uniformRaster(200, 200, 128);
  kve::ExtractorSettings settings;
  Buffers b;
  int w = 200, h = 200;
  kve::DriverReport report;
  EXPECT_EQ(kve::extractFeatures(settings, w, h, image.view(), b.minutiae, b.points, 384, nullptr,
                                 &report),
            0);
  ASSERT_TRUE(report.pipelineRan);
  EXPECT_EQ(b.minutiae.count, 0);
  EXPECT_EQ(b.minutiae.blockWidth, 12);
  EXPECT_EQ(b.points.quality, kve::extractionQuality(b.minutiae, report.meanDirectionRatio));
  EXPECT_NE(b.points.quality, 66);
}

}  // namespace
