#include "extract/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "KVExtractor.h"
#include "api/extractor.h"
#include "extract/resample.h"
#include "support/loop_print.h"
#include "support/raster.h"
#include "support/synthetic.h"
#include "support/trace_capture.h"
#include "template/iso_template.h"
#include "template/native_template.h"

namespace {

struct SizeCase {
  int mode, workingDpi, width, height, resolution;
  int expectedW, expectedH;
  int64_t a, b;
};
constexpr SizeCase kSizeCases[] = {
    {KVE_MODE_DEFAULT, 500, 300, 400, 500, 300, 400, 500, 500},
    {KVE_MODE_PROFILE_1, 550, 300, 400, 500, 330, 440, 500, 550},
    {KVE_MODE_PROFILE_3, 550, 300, 400, 500, 330, 440, 500, 550},
    {KVE_MODE_PROFILE_2, 550, 300, 400, 500, 356, 475, 50000, 59400},
    {KVE_MODE_DEFAULT, 500, 600, 801, 1000, 300, 400, 1000, 500},
    {KVE_MODE_PROFILE_1, 550, 296, 560, 569, 286, 541, 569, 550},
    {KVE_MODE_DEFAULT, 500, 1, 1, 1000, 0, 0, 1000, 500},
    // 32-bit products would overflow here; the sizes still come out right.
    {KVE_MODE_PROFILE_2, 550, 32767, 32767, 2000000000, 0, 0, 200000000000, 59400},
    {KVE_MODE_PROFILE_2, 550, 32767, 100, 1, 19463598, 59400, 100, 59400},
};

TEST(WorkingSize, PerModeWithTheEnlargementOfMode1002) {
  for (const auto& c : kSizeCases) {
    SCOPED_TRACE(testing::Message()
                 << c.mode << ": " << c.width << " x " << c.height << " @ " << c.resolution);
    const kve::WorkingSize size =
        kve::workingSizeFor(c.mode, c.workingDpi, c.width, c.height, c.resolution);
    EXPECT_EQ(size.width, c.expectedW);
    EXPECT_EQ(size.height, c.expectedH);
    EXPECT_EQ(size.stepA, c.a);
    EXPECT_EQ(size.stepB, c.b);
  }
}

std::vector<uint8_t> bytesOf(const kve::GrayImage& image) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < image.allocHeight; ++y)
    bytes.insert(bytes.end(), image.row(y), image.row(y) + image.allocWidth);
  return bytes;
}

kve::GrayImage resampled(const std::vector<uint8_t>& src, int width, int height, int mode,
                         int workingDpi, int resolution) {
  const kve::WorkingSize size = kve::workingSizeFor(mode, workingDpi, width, height, resolution);
  auto out = kve::allocGrayImage(size.width, size.height);
  kve::resampleBilinear(src.data(), width, height, size, out.view());
  return out;
}

TEST(ResampleBilinear, IdentityAt500Dpi) {
  const auto src = bytesOf(kvetest::randomRaster(37, 23, 5));
  const auto out = resampled(src, 37, 23, KVE_MODE_DEFAULT, 500, 500);
  ASSERT_EQ(out.allocWidth, 37);
  ASSERT_EQ(out.allocHeight, 23);
  EXPECT_EQ(bytesOf(out), src);
  const auto table = kve::resampleTable(37, 500, 500);
  for (int i = 0; i < 37; ++i) {
    EXPECT_EQ(table.pos[static_cast<size_t>(i)], i);
    EXPECT_EQ(table.frac[static_cast<size_t>(i)], 0);
  }
}

TEST(ResampleBilinear, HalvesAt1000Dpi) {
  const auto src = bytesOf(kvetest::randomRaster(41, 30, 9));
  const auto out = resampled(src, 41, 30, KVE_MODE_DEFAULT, 500, 1000);
  ASSERT_EQ(out.allocWidth, 20);
  ASSERT_EQ(out.allocHeight, 15);
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 20; ++j)
      ASSERT_EQ(out.row(i)[j], src[static_cast<size_t>(2 * i * 41 + 2 * j)]) << i << ", " << j;
}

TEST(ResampleBilinear, UpsamplesWithTenBitFractions) {
  const auto table = kve::resampleTable(11, 500, 550);
  EXPECT_EQ(table.pos[1], 0);
  EXPECT_EQ(table.frac[1], 930);  // (500 mod 550) x 1024 / 550
  EXPECT_EQ(table.pos[10], 9);
  EXPECT_EQ(table.frac[10], 93);  // but position 9 is the last column: copied
  // One row of 10: target 1 mixes source 0 and 1; target 10 reaches width - 1 and copies it.
  const std::vector<uint8_t> src = {10, 200, 30, 40, 50, 60, 70, 80, 90, 250};
  const auto out = resampled(src, 10, 1, KVE_MODE_PROFILE_1, 550, 500);
  ASSERT_EQ(out.allocWidth, 11);
  ASSERT_EQ(out.allocHeight, 1);
  EXPECT_EQ(out.row(0)[0], 10);
  EXPECT_EQ(out.row(0)[1], (200 * 930 + 10 * 94 + 512) >> 10);
  EXPECT_EQ(out.row(0)[10], 250);
  // Vertically the same table: a column of two rows.
  const std::vector<uint8_t> column = {10, 200, 30, 40, 50, 60, 70, 80, 90, 250};
  const auto tall = resampled(column, 1, 10, KVE_MODE_PROFILE_1, 550, 500);
  ASSERT_EQ(tall.allocHeight, 11);
  EXPECT_EQ(tall.row(1)[0], (200 * 930 + 10 * 94 + 512) >> 10);
  EXPECT_EQ(tall.row(10)[0], 250);
}

// The two passes written out plainly, positions and fractions straight from the steps.
std::vector<uint8_t> referenceResample(const std::vector<uint8_t>& src, int width, int height,
                                       const kve::WorkingSize& size) {
  auto pos = [&](int i) { return static_cast<int>(i * size.stepA / size.stepB); };
  auto frac = [&](int i) {
    return static_cast<int>(i * size.stepA % size.stepB * 1024 / size.stepB);
  };
  std::vector<int> t(static_cast<size_t>(size.width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int j = 0; j < size.width; ++j) {
      const int p = pos(j), f = frac(j);
      const auto s0 = src[static_cast<size_t>(y * width + p)];
      t[static_cast<size_t>(y * size.width + j)] =
          p >= width - 1
              ? s0
              : (src[static_cast<size_t>(y * width + p + 1)] * f + s0 * (1024 - f) + 512) >> 10;
    }
  std::vector<uint8_t> out(static_cast<size_t>(size.width) * static_cast<size_t>(size.height));
  for (int i = 0; i < size.height; ++i)
    for (int j = 0; j < size.width; ++j) {
      const int p = pos(i), f = frac(i);
      const int t0 = t[static_cast<size_t>(p * size.width + j)];
      out[static_cast<size_t>(i * size.width + j)] = static_cast<uint8_t>(
          p >= height - 1
              ? t0
              : (t[static_cast<size_t>((p + 1) * size.width + j)] * f + t0 * (1024 - f) + 512) >>
                    10);
    }
  return out;
}

TEST(ResampleBilinear, MatchesThePlainTwoPassFormula) {
  struct Case {
    int mode, workingDpi, width, height, resolution;
  };
  constexpr Case kCases[] = {{KVE_MODE_PROFILE_2, 550, 61, 47, 500},
                             {KVE_MODE_PROFILE_1, 550, 47, 61, 569},
                             {KVE_MODE_DEFAULT, 500, 80, 33, 569},
                             {KVE_MODE_PROFILE_2, 550, 30, 90, 1000},
                             {KVE_MODE_DEFAULT, 500, 13, 29, 250}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.mode << ": " << c.width << " x " << c.height << " @ " << c.resolution);
    const auto src = bytesOf(kvetest::randomRaster(c.width, c.height, 11));
    const auto size = kve::workingSizeFor(c.mode, c.workingDpi, c.width, c.height, c.resolution);
    EXPECT_EQ(bytesOf(resampled(src, c.width, c.height, c.mode, c.workingDpi, c.resolution)),
              referenceResample(src, c.width, c.height, size));
  }
}

TEST(ResampleBilinear, StaysInsideTheSourceForAwkwardSizes) {
  // Sanitizer builds check the reads; the last target index must map inside the source.
  for (const int mode : {KVE_MODE_DEFAULT, KVE_MODE_PROFILE_1, KVE_MODE_PROFILE_2}) {
    for (const int resolution : {1, 97, 499, 500, 569, 1001}) {
      for (const auto& [w, h] :
           std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {13, 1}, {31, 17}}) {
        const int dpi = mode == KVE_MODE_DEFAULT ? 500 : 550;
        const auto src = bytesOf(kvetest::randomRaster(w, h, 1));
        const auto size = kve::workingSizeFor(mode, dpi, w, h, resolution);
        if (size.width < 1 || size.height < 1 || size.width > 2000 || size.height > 2000) continue;
        const auto out = resampled(src, w, h, mode, dpi, resolution);
        EXPECT_EQ(out.allocWidth, size.width);
      }
    }
  }
}

struct CoreCase {
  int mx, my, expected;
};
// 300 x 400: x1 = 75, x3 = 225, y1 = 100, y3 = 300, both bounds in the middle.
constexpr CoreCase kCoreCases[] = {
    {10, 10, KVE_ERR_MOVE_FINGER_TO_RIGHT_BOTTOM},
    {10, 200, KVE_ERR_MOVE_FINGER_TO_RIGHT},
    {10, 390, KVE_ERR_MOVE_FINGER_TO_RIGHT_TOP},
    {150, 10, KVE_ERR_MOVE_FINGER_TO_BOTTOM},
    {150, 200, KVE_OK},
    {150, 390, KVE_ERR_MOVE_FINGER_TO_TOP},
    {280, 10, KVE_ERR_MOVE_FINGER_TO_LEFT_BOTTOM},
    {280, 200, KVE_ERR_MOVE_FINGER_TO_LEFT},
    {280, 390, KVE_ERR_MOVE_FINGER_TO_LEFT_TOP},
    {75, 100, KVE_OK},
    {225, 300, KVE_OK},
    {74, 200, KVE_ERR_MOVE_FINGER_TO_RIGHT},
    {226, 200, KVE_ERR_MOVE_FINGER_TO_LEFT},
    {150, 99, KVE_ERR_MOVE_FINGER_TO_BOTTOM},
    {150, 301, KVE_ERR_MOVE_FINGER_TO_TOP},
};

TEST(CorePositionStatus, NineOutcomesWithInclusiveMiddle) {
  for (const auto& c : kCoreCases) {
    SCOPED_TRACE(testing::Message() << "(" << c.mx << ", " << c.my << ")");
    EXPECT_EQ(kve::corePositionStatus(c.mx, c.my, 300, 400), c.expected);
  }
}

kve::SingularPointSet pointsAt(std::vector<std::array<int, 3>> xyType) {
  kve::SingularPointSet set;
  set.count = static_cast<int>(xyType.size());
  for (size_t i = 0; i < xyType.size(); ++i) {
    set.x[i] = static_cast<int16_t>(xyType[i][0]);
    set.y[i] = static_cast<int16_t>(xyType[i][1]);
    set.type[i] = static_cast<int8_t>(xyType[i][2]);
  }
  return set;
}

TEST(CheckCorePosition, MeanOfCoresPlusOriginAt500Dpi) {
  kve::ExtractorSettings settings;
  kve::TemplateFrame frame;
  frame.originX = 40;
  frame.originY = 50;
  const auto size = kve::workingSizeFor(KVE_MODE_DEFAULT, 500, 300, 400, 500);
  // Cores (100, 140) and (121, 161) plus the origin: mean (150, 200); the delta is ignored.
  const auto centred = pointsAt({{100, 140, 1}, {0, 0, -1}, {121, 161, 1}});
  EXPECT_EQ(kve::checkCorePosition(centred, frame, settings, size, 300, 400), KVE_OK);
  EXPECT_EQ(kve::checkCorePosition(pointsAt({{240, 340, 1}}), frame, settings, size, 300, 400),
            KVE_ERR_MOVE_FINGER_TO_LEFT_TOP);
  EXPECT_EQ(
      kve::checkCorePosition(pointsAt({{10, 10, -1}, {5, 5, 2}}), frame, settings, size, 300, 400),
      KVE_ERR_CORE_NOT_DETECTED);
  EXPECT_EQ(kve::checkCorePosition(pointsAt({}), frame, settings, size, 300, 400),
            KVE_ERR_CORE_NOT_DETECTED);
}

TEST(CheckCorePosition, MapsTheMeanBackIntoTheCallersPixels) {
  // Mode 1002 at 500 dpi: output pixels are 108/100 of the caller's. x = 243 maps to 225, still
  // the middle column; read unmapped it would be "move to left".
  kve::ExtractorSettings s1002;
  kve::settingsForMode(s1002, KVE_MODE_PROFILE_2);
  const auto size1002 = kve::workingSizeFor(KVE_MODE_PROFILE_2, 550, 300, 400, 500);
  EXPECT_EQ(kve::checkCorePosition(pointsAt({{243, 200, 1}}), kve::TemplateFrame{}, s1002, size1002,
                                   300, 400),
            KVE_OK);
  EXPECT_EQ(kve::checkCorePosition(pointsAt({{245, 200, 1}}), kve::TemplateFrame{}, s1002, size1002,
                                   300, 400),
            KVE_ERR_MOVE_FINGER_TO_LEFT);  // 245 maps to 226
  // A 1000 dpi caller in mode 1004: output pixels are twice the caller's.
  kve::ExtractorSettings s1004;
  const auto size1000 = kve::workingSizeFor(KVE_MODE_DEFAULT, 500, 600, 800, 1000);
  EXPECT_EQ(kve::checkCorePosition(pointsAt({{100, 120, 1}}), kve::TemplateFrame{}, s1004, size1000,
                                   600, 800),
            KVE_OK);
  EXPECT_EQ(kve::checkCorePosition(pointsAt({{74, 120, 1}}), kve::TemplateFrame{}, s1004, size1000,
                                   600, 800),
            KVE_ERR_MOVE_FINGER_TO_RIGHT);
  // Modes 1001 and 1003 at 500 dpi: the mapping is the identity.
  kve::ExtractorSettings s1001;
  kve::settingsForMode(s1001, KVE_MODE_PROFILE_1);
  const auto size1001 = kve::workingSizeFor(KVE_MODE_PROFILE_1, 550, 300, 400, 500);
  EXPECT_EQ(kve::checkCorePosition(pointsAt({{225, 300, 1}}), kve::TemplateFrame{}, s1001, size1001,
                                   300, 400),
            KVE_OK);
  EXPECT_EQ(kve::checkCorePosition(pointsAt({{226, 300, 1}}), kve::TemplateFrame{}, s1001, size1001,
                                   300, 400),
            KVE_ERR_MOVE_FINGER_TO_LEFT);
}

// A new extractor, released at the end of the test.
struct Handle {
  Extractor* h = nullptr;
  Handle() { EXPECT_EQ(KVE_Create(&h), KVE_OK); }
  ~Handle() { KVE_Delete(h); }
};

TEST(KveExtract, RefusesMissingPointers) {
  Handle e;
  std::vector<uint8_t> image(100 * 100, 128), buffer(1024, 0xAB);
  int size = -7, quality = -7;
  EXPECT_EQ(KVE_Extract(nullptr, image.data(), 100, 100, 500, buffer.data(), &size, &quality),
            KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVE_Extract(e.h, nullptr, 100, 100, 500, buffer.data(), &size, &quality), KVE_ERROR);
  EXPECT_EQ(KVE_Extract(e.h, image.data(), 100, 100, 500, buffer.data(), &size, nullptr),
            KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVE_Extract(e.h, image.data(), 100, 100, 500, nullptr, &size, &quality),
            KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(size, -7);
  EXPECT_EQ(quality, -7);
  EXPECT_EQ(buffer[0], 0xAB);
}

TEST(KveExtract, RefusesBadSizesAndResolutionsWritingNothing) {
  Handle e;
  std::vector<uint8_t> image(64, 128), buffer(1024, 0xAB);
  struct Bad {
    int width, height, resolution;
  };
  constexpr Bad kBad[] = {{8, 8, 0},    {8, 8, -500}, {0, 8, 500},     {8, 0, 500},
                          {-8, 8, 500}, {8, -1, 500}, {32768, 1, 500}, {1, 32768, 500}};
  for (const auto& c : kBad) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " @ " << c.resolution);
    int size = -7, quality = -7;
    EXPECT_EQ(KVE_Extract(e.h, image.data(), c.width, c.height, c.resolution, buffer.data(), &size,
                          &quality),
              KVE_ERROR);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(quality, -7);
  }
  EXPECT_EQ(buffer[0], 0xAB);
}

TEST(KveExtract, RefusesWorkingSizesTheDriverCannotTakeBeforeAllocating) {
  struct Refused {
    int mode, width, height, resolution;
  };
  // W or H of 0; above 640 without cropping; above 4096 with cropping.
  constexpr Refused kRefused[] = {
      {KVE_MODE_DEFAULT, 1, 100, 1000},    {KVE_MODE_PROFILE_2, 100, 1, 2000},
      {KVE_MODE_DEFAULT, 641, 100, 500},   {KVE_MODE_DEFAULT, 100, 32767, 500},
      {KVE_MODE_PROFILE_1, 3725, 10, 500}, {KVE_MODE_PROFILE_3, 10, 20000, 1}};
  for (const auto& c : kRefused) {
    SCOPED_TRACE(testing::Message() << c.mode << ": " << c.width << " x " << c.height);
    Extractor extractor;
    kve::initialiseExtractor(extractor);
    kve::selectMode(extractor, c.mode);
    extractor.singularPoints->quality = 42;  // left by an earlier extraction
    std::vector<uint8_t> image(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 90);
    std::vector<uint8_t> buffer(1024, 0xAB);
    int size = -7, quality = -7;
    kve::ExtractionReport report;
    EXPECT_EQ(kve::extractWithTrace(extractor, image.data(), c.width, c.height, c.resolution,
                                    buffer.data(), &size, &quality, nullptr, &report),
              KVE_ERR_EXTRACTION_FAILED);
    EXPECT_FALSE(report.resampled);
    EXPECT_EQ(quality, 42);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(buffer[0], 0xAB);
    kve::releaseExtractor(extractor);
  }
}

TEST(KveExtract, DriverRefusalReportsThePreviousQuality) {
  // 3723 columns at 500 dpi in mode 1001 give 4095 working columns: resampled, then refused by
  // the driver (the untextured image crops to the whole grid, wider than 640).
  Extractor extractor;
  kve::initialiseExtractor(extractor);
  kve::selectMode(extractor, KVE_MODE_PROFILE_1);
  extractor.singularPoints->quality = 42;
  std::vector<uint8_t> image(3723 * 40, 90), buffer(1024, 0xAB);
  int size = -7, quality = -7;
  kve::ExtractionReport report;
  EXPECT_EQ(kve::extractWithTrace(extractor, image.data(), 3723, 40, 500, buffer.data(), &size,
                                  &quality, nullptr, &report),
            KVE_ERR_EXTRACTION_FAILED);
  EXPECT_TRUE(report.resampled);
  EXPECT_EQ(report.workingWidth, 4095);
  EXPECT_FALSE(report.pipelineRan);
  EXPECT_EQ(quality, 42);
  EXPECT_EQ(size, -7);
  EXPECT_EQ(buffer[0], 0xAB);
  kve::releaseExtractor(extractor);
}

TEST(KveExtract, SmallImagesAreRefusedForEveryMode) {
  for (const int mode :
       {KVE_MODE_PROFILE_1, KVE_MODE_PROFILE_2, KVE_MODE_PROFILE_3, KVE_MODE_DEFAULT}) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {5, 300}, {25, 25}}) {
      Handle e;
      ASSERT_EQ(KVE_SetMode(e.h, mode), KVE_OK);
      const auto print = kvetest::makeSyntheticPrint(w, h);
      std::vector<uint8_t> buffer(1024, 0xAB);
      int size = -7, quality = -7;
      EXPECT_EQ(KVE_Extract(e.h, print.pixels.data(), w, h, 500, buffer.data(), &size, &quality),
                KVE_ERR_EXTRACTION_FAILED)
          << mode << ": " << w << " x " << h;
      EXPECT_EQ(quality, 0);
      EXPECT_EQ(size, -7);
    }
  }
}

}  // namespace

namespace {

TEST(KveExtract, OddSizesAndResolutionsStayInBounds) {
  // Sanitizer builds check every access; here only the outcome's shape is checked.
  struct Odd {
    int width, height, resolution;
  };
  constexpr Odd kOdd[] = {{33, 33, 500}, {40, 300, 499}, {300, 40, 501}, {64, 64, 1000},
                          {2, 640, 250}, {97, 203, 569}, {70, 90, 333},  {129, 47, 100},
                          {35, 35, 540}, {600, 33, 1100}};
  for (const int mode :
       {KVE_MODE_PROFILE_1, KVE_MODE_PROFILE_2, KVE_MODE_PROFILE_3, KVE_MODE_DEFAULT}) {
    for (const auto& c : kOdd) {
      SCOPED_TRACE(testing::Message()
                   << mode << ": " << c.width << " x " << c.height << " @ " << c.resolution);
      Handle e;
      ASSERT_EQ(KVE_SetMode(e.h, mode), KVE_OK);
      const auto noise = kvetest::randomRaster(c.width, c.height, 3);
      std::vector<uint8_t> image;
      for (int y = 0; y < c.height; ++y)
        image.insert(image.end(), noise.row(y), noise.row(y) + c.width);
      std::vector<uint8_t> buffer(384, 0xAB);
      int size = -7, quality = -7;
      const int status = KVE_Extract(e.h, image.data(), c.width, c.height, c.resolution,
                                     buffer.data(), &size, &quality);
      EXPECT_TRUE(status == KVE_OK || status == KVE_ERR_EXTRACTION_FAILED) << status;
      EXPECT_GE(quality, 0);
      EXPECT_LE(quality, 100);
      if (status == KVE_OK) {
        EXPECT_GT(size, 0);
        EXPECT_LE(size, 384);
      }
    }
  }
}

}  // namespace

namespace {

struct CallCase {
  int mode, width, height, resolution, iso, detectCore;
};

// What the call gives, and what it should give from the traced working image: the driver on
// that image (which must be the caller's image resampled by the plain two-pass formula), the
// quality, the core check in the caller's pixels and the writer on the final sets.
struct CallOutcome {
  int status = 0, quality = -7, size = -7;
  std::vector<uint8_t> buffer;
};

CallOutcome expectedFromTrace(const CallCase& c, const std::vector<uint8_t>& image,
                              const kvetest::TraceCapture& trace) {
  Extractor e;
  kve::initialiseExtractor(e);
  kve::selectMode(e, c.mode);
  CallOutcome out;
  out.buffer.assign(static_cast<size_t>(e.maxTemplateSize), 0xAB);
  const int d = e.settings.workingDpi;
  kve::WorkingSize size;
  if (c.mode == KVE_MODE_PROFILE_2) {
    size.width = d * c.width * 108 / (c.resolution * 100);
    size.height = d * c.height * 108 / (c.resolution * 100);
    size.stepA = c.resolution * 100;
    size.stepB = d * 108;
  } else {
    size.width = d * c.width / c.resolution;
    size.height = d * c.height / c.resolution;
    size.stepA = c.resolution;
    size.stepB = d;
  }
  const auto pixels = referenceResample(image, c.width, c.height, size);
  const kve::GrayImage& traced = trace.raster(kve::Stage::Working, kve::trace_key::kImage);
  EXPECT_EQ(bytesOf(traced), pixels);
  auto working = kvetest::cloneRaster(traced.cview());
  int w = size.width, h = size.height;
  const int accepted = kve::extractFeatures(e.settings, e.simd, w, h, working.view(), *e.minutiae,
                                            *e.singularPoints, e.frame, e.maxTemplateSize);
  out.quality = e.singularPoints->quality;
  if (accepted == 0) {
    out.status = KVE_ERR_EXTRACTION_FAILED;
  } else {
    if (c.detectCore != 0) {
      int count = 0, sumX = 0, sumY = 0;
      for (int i = 0; i < e.singularPoints->count; ++i) {
        if (e.singularPoints->type[static_cast<size_t>(i)] != 1) continue;
        ++count;
        sumX += e.singularPoints->x[static_cast<size_t>(i)] + e.frame.originX;
        sumY += e.singularPoints->y[static_cast<size_t>(i)] + e.frame.originY;
      }
      if (count == 0) {
        out.status = KVE_ERR_CORE_NOT_DETECTED;
      } else {
        const int64_t num = int64_t{d} * size.stepA,
                      den = int64_t{e.settings.outputDpi} * size.stepB;
        out.status =
            kve::corePositionStatus(static_cast<int>(sumX / count * num / den),
                                    static_cast<int>(sumY / count * num / den), c.width, c.height);
      }
    }
    if (c.iso != 0) {
      kve::writeIsoTemplate(*e.minutiae, e.singularPoints->ridgeDensity, out.buffer.data(),
                            &out.size, e.maxTemplateSize);
    } else {
      kve::writeNativeTemplate(e.settings, e.frame, *e.minutiae, e.singularPoints->ridgeDensity,
                               out.buffer.data(), e.maxTemplateSize);
      out.size = kve::nativeTemplateLength(out.buffer.data()) % 65536;
    }
  }
  kve::releaseExtractor(e);
  return out;
}

TEST(KveExtract, ResamplesThenDrivesThenChecksThenWrites) {
  // Every mode, both formats, the core check on and off, callers at 500, 569 and 1000 dpi. The
  // image shows rows fromRow.. of a drawn print in its top-left corner: two cases on a wider
  // canvas give advice, the last one (the lower part of a print, below its core) -351.
  struct Case {
    CallCase call;
    int printW, printH, fromRow;
    unsigned seed;
    int minutiae;
  };
  constexpr Case kCases[] = {{{KVE_MODE_PROFILE_2, 410, 478, 569, 0, 1}, 410, 478, 0, 3, 40},
                             {{KVE_MODE_PROFILE_1, 360, 420, 500, 1, 1}, 360, 420, 0, 3, 40},
                             {{KVE_MODE_PROFILE_3, 360, 420, 500, 0, 0}, 360, 420, 0, 3, 40},
                             {{KVE_MODE_DEFAULT, 720, 840, 1000, 1, 0}, 720, 840, 0, 3, 40},
                             {{KVE_MODE_DEFAULT, 500, 420, 500, 0, 1}, 500, 420, 0, 3, 40},
                             {{KVE_MODE_PROFILE_1, 900, 420, 500, 0, 1}, 360, 420, 0, 3, 40},
                             {{KVE_MODE_PROFILE_2, 800, 900, 569, 1, 1}, 410, 478, 0, 3, 40},
                             {{KVE_MODE_DEFAULT, 400, 400, 500, 0, 1}, 400, 900, 480, 1, 60}};
  std::vector<int> statuses;
  for (const auto& [c, printW, printH, fromRow, seed, minutiae] : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.mode << ": " << c.width << " x " << c.height << " @ " << c.resolution
                 << (c.iso ? " ISO" : " native") << (c.detectCore ? " core" : ""));
    const auto print = kvetest::minutiaePrint(printW, printH, seed, minutiae);
    std::vector<uint8_t> image(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 215);
    for (int y = 0; y < std::min(printH - fromRow, c.height); ++y)
      for (int x = 0; x < std::min(printW, c.width); ++x)
        image[static_cast<size_t>(y * c.width + x)] =
            print[static_cast<size_t>((y + fromRow) * printW + x)];
    const CallCase& call = c;  // a structured binding cannot be captured in C++17
    auto configure = [&call](const Handle& handle) {
      return KVE_SetMode(handle.h, call.mode) == KVE_OK &&
             KVE_SetParameter(handle.h, KVE_PARAM_ISO_FORMAT, &call.iso) == KVE_OK &&
             KVE_SetParameter(handle.h, KVE_PARAM_DETECT_CORE, &call.detectCore) == KVE_OK;
    };
    Handle e;
    ASSERT_TRUE(configure(e));
    CallOutcome got;
    got.buffer.assign(384, 0xAB);
    kvetest::TraceCapture trace;
    got.status = kve::extractWithTrace(*e.h, image.data(), c.width, c.height, c.resolution,
                                       got.buffer.data(), &got.size, &got.quality, &trace);
    const CallOutcome expected = expectedFromTrace(c, image, trace);
    // The C entry point is the same call without the observer.
    Handle plain;
    ASSERT_TRUE(configure(plain));
    CallOutcome entry;
    entry.buffer.assign(384, 0xAB);
    entry.status = KVE_Extract(plain.h, image.data(), c.width, c.height, c.resolution,
                               entry.buffer.data(), &entry.size, &entry.quality);
    EXPECT_EQ(entry.status, got.status);
    EXPECT_EQ(entry.quality, got.quality);
    EXPECT_EQ(entry.buffer, got.buffer);
    EXPECT_NE(got.status, KVE_ERR_EXTRACTION_FAILED);
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.quality, expected.quality);
    EXPECT_EQ(got.size, expected.size);
    EXPECT_EQ(got.buffer, expected.buffer);
    statuses.push_back(got.status);
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), KVE_ERR_MOVE_FINGER_TO_RIGHT), 2);
  EXPECT_EQ(statuses.back(), KVE_ERR_CORE_NOT_DETECTED);
}

}  // namespace
