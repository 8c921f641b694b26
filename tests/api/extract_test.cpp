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
#include "support/resample_reference.h"
#include "support/synthetic.h"
#include "support/trace_capture.h"
#include "template/iso_template.h"
#include "template/native_template.h"

namespace {

using kvetest::bytesOf;
using kvetest::referenceResample;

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
  const int accepted =
      kve::extractFeatures(e.settings, e.simd, w, h, working.view(), *e.minutiae, *e.singularPoints,
                           e.frame, e.maxTemplateSize, e.workspace);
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
