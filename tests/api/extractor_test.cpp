// Extractor lifecycle, modes with their settings, and parameters.
#include "api/extractor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "KVExtractor.h"

namespace {

struct HandleDeleter {
  void operator()(Extractor* handle) const { KVE_Delete(handle); }
};
using Handle = std::unique_ptr<Extractor, HandleDeleter>;

Handle create() {
  Extractor* raw = nullptr;
  EXPECT_EQ(KVE_Create(&raw), KVE_OK);
  EXPECT_NE(raw, nullptr);
  return Handle(raw);
}

int parameter(Extractor* handle, int id) {
  int value = INT_MIN;
  EXPECT_EQ(KVE_GetParameter(handle, id, &value), KVE_OK);
  return value;
}

int mode(Extractor* handle) {
  int value = 0;
  EXPECT_EQ(KVE_GetMode(handle, &value), KVE_OK);
  return value;
}

// The settings block as plain numbers in field order, so a mismatch names its field index.
// The settings, and the frame fields each mode starts from, in one list.
std::vector<int> fieldsOf(const Extractor& e) {
  const kve::ExtractorSettings& s = e.settings;
  const kve::TemplateFrame& f = e.frame;
  return {s.adaptiveBinarisation,
          s.backgroundCorrection,
          s.cellGradientThreshold,
          s.cropLevel,
          s.binariseRadiusSmall,
          s.binariseRadiusMedium,
          s.binariseRadiusLarge,
          s.densityHighThreshold,
          s.densityLowThreshold,
          s.pixelContrastThreshold,
          s.blockContrastThreshold,
          s.pixelRatioThreshold,
          s.blockRatioThreshold,
          s.resmoothPasses,
          s.smoothingRatioHigh,
          s.smoothingRatioLow,
          s.smoothingPassesBase,
          s.smoothingPassesRange,
          s.thinningPassLimit,
          s.workingDpi,
          s.outputDpi,
          f.originX,
          f.originY,
          s.profileCode,
          s.profileRevision,
          s.installationTag[0],
          s.installationTag[1],
          f.minutiaRecordBytes,
          f.packedBlockMap};
}

constexpr char kTag[] = KVE_INSTALLATION_TAG;

// The column of each mode, field by field.
std::vector<int> expectedFields(int m) {
  const int tag0 = static_cast<unsigned char>(kTag[0]), tag1 = static_cast<unsigned char>(kTag[1]);
  switch (m) {
    case KVE_MODE_DEFAULT:
      return {1,  0, 16, 0,  3,   5,   7, 130, 115, 19, 17,  196, 207, 2, 30,
              20, 0, 4,  12, 500, 500, 0, 0,   0,   0,  'K', 'V', 4,   1};
    case KVE_MODE_PROFILE_1:
      return {1,  0, 16, 1,  3,   5,   7, 130, 115, 15, 20,   191,  203, 1, 25,
              20, 0, 2,  12, 550, 500, 0, 0,   4,   2,  tag0, tag1, 4,   1};
    case KVE_MODE_PROFILE_2:
      return {1,  0, 16, 1,  3,   5,   7, 130, 115, 15, 20,   191,  203, 1, 25,
              20, 0, 2,  12, 550, 500, 0, 0,   9,   2,  tag0, tag1, 4,   1};
    case KVE_MODE_PROFILE_3:
      return {0,  1, 8, 1,  3,   5,   7, 130, 115, 22, 20,   200,  206, 1, 26,
              20, 0, 2, 12, 550, 500, 0, 0,   9,   2,  tag0, tag1, 4,   1};
    default:
      return {};
  }
}

TEST(Extractor, StartsInModeDefaultWithDefaultParametersAndEmptyBuffers) {
  Handle h = create();
  EXPECT_EQ(mode(h.get()), KVE_MODE_DEFAULT);
  EXPECT_EQ(parameter(h.get(), KVE_PARAM_DETECT_CORE), 0);
  EXPECT_EQ(parameter(h.get(), KVE_PARAM_TEMPLATE_SIZE), 384);
  EXPECT_EQ(parameter(h.get(), KVE_PARAM_ISO_FORMAT), 0);
  EXPECT_EQ(fieldsOf(*h), expectedFields(KVE_MODE_DEFAULT));

  ASSERT_TRUE(h->minutiae && h->singularPoints);
  const kve::MinutiaSet& m = *h->minutiae;
  EXPECT_EQ(m.count, 0);
  EXPECT_EQ(m.blockWidth, 0);
  EXPECT_EQ(m.blockHeight, 0);
  for (int i = 0; i < kve::kMaxMinutiae; ++i) {
    ASSERT_TRUE(m.x[i] == 0 && m.y[i] == 0 && m.angle[i] == 0 && m.quality[i] == 0 &&
                m.type[i] == 0)
        << i;
  }
  for (uint8_t cell : m.blockMap) ASSERT_EQ(cell, 0);
  const kve::SingularPointSet& s = *h->singularPoints;
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.ridgeDensity, 0);
  EXPECT_EQ(s.quality, 0);
}

TEST(Extractor, EachModeSelectsExactlyItsColumn) {
  Handle h = create();
  // Every order of changes: no value of an earlier mode may survive.
  const int modes[] = {KVE_MODE_PROFILE_1, KVE_MODE_PROFILE_3, KVE_MODE_PROFILE_2,
                       KVE_MODE_PROFILE_3, KVE_MODE_DEFAULT,   KVE_MODE_PROFILE_1,
                       KVE_MODE_PROFILE_2, KVE_MODE_DEFAULT};
  for (int m : modes) {
    SCOPED_TRACE(m);
    ASSERT_EQ(KVE_SetMode(h.get(), m), KVE_OK);
    EXPECT_EQ(mode(h.get()), m);
    EXPECT_EQ(fieldsOf(*h), expectedFields(m));
  }
}

TEST(Extractor, UndefinedModeResetsSettingsButKeepsTheMode) {
  Handle h = create();
  ASSERT_EQ(KVE_SetMode(h.get(), KVE_MODE_PROFILE_1), KVE_OK);
  for (int bad : {999, 1000, 1005, 0, -1004, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(KVE_SetMode(h.get(), KVE_MODE_PROFILE_1), KVE_OK);
    EXPECT_EQ(KVE_SetMode(h.get(), bad), KVE_ERR_UNDEFINED_MODE);
    EXPECT_EQ(mode(h.get()), KVE_MODE_PROFILE_1);
    EXPECT_EQ(fieldsOf(*h), expectedFields(KVE_MODE_DEFAULT));
  }
}

TEST(Extractor, SetModeResetsThePerExtractionFields) {
  Handle h = create();
  h->frame.originX = 17;
  h->frame.originY = 23;
  h->frame.minutiaRecordBytes = 5;
  h->frame.packedBlockMap = 0;
  ASSERT_EQ(KVE_SetMode(h.get(), KVE_MODE_PROFILE_2), KVE_OK);
  EXPECT_EQ(h->frame.originX, 0);
  EXPECT_EQ(h->frame.originY, 0);
  EXPECT_EQ(h->frame.minutiaRecordBytes, 4);
  EXPECT_EQ(h->frame.packedBlockMap, 1);
}

TEST(Extractor, TemplateSizeIsClampedAndRoundedDown) {
  struct Case {
    int value, stored;
  };
  constexpr Case kCases[] = {{300, 288},  {1000, 992},  {2000, 1024},   {100, 256},     {-5, 256},
                             {1023, 992}, {256, 256},   {1024, 1024},   {287, 256},     {288, 288},
                             {255, 256},  {1025, 1024}, {INT_MIN, 256}, {INT_MAX, 1024}};
  Handle h = create();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(KVE_SetParameter(h.get(), KVE_PARAM_TEMPLATE_SIZE, &c.value), KVE_OK);
    EXPECT_EQ(parameter(h.get(), KVE_PARAM_TEMPLATE_SIZE), c.stored);
  }
}

TEST(Extractor, CoreAndIsoParametersAreStoredUnchanged) {
  Handle h = create();
  for (int value : {1, -7, 12345, INT_MIN, 0}) {
    ASSERT_EQ(KVE_SetParameter(h.get(), KVE_PARAM_DETECT_CORE, &value), KVE_OK);
    ASSERT_EQ(KVE_SetParameter(h.get(), KVE_PARAM_ISO_FORMAT, &value), KVE_OK);
    EXPECT_EQ(parameter(h.get(), KVE_PARAM_DETECT_CORE), value);
    EXPECT_EQ(parameter(h.get(), KVE_PARAM_ISO_FORMAT), value);
    EXPECT_EQ(h->detectCore, value);
    EXPECT_EQ(h->isoOutput, value);
  }
  EXPECT_EQ(parameter(h.get(), KVE_PARAM_TEMPLATE_SIZE), 384);
  // Parameters survive a mode change.
  const int size = 512;
  ASSERT_EQ(KVE_SetParameter(h.get(), KVE_PARAM_TEMPLATE_SIZE, &size), KVE_OK);
  ASSERT_EQ(KVE_SetMode(h.get(), KVE_MODE_PROFILE_3), KVE_OK);
  EXPECT_EQ(parameter(h.get(), KVE_PARAM_TEMPLATE_SIZE), 512);
}

TEST(Extractor, UnknownParameterIsAnErrorAndChangesNothing) {
  Handle h = create();
  const int value = 640;
  for (int id : {303, 300, 310, 312, 0, -1, 302 + 1024}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(KVE_SetParameter(h.get(), id, &value), KVE_ERROR);
    int out = -42;
    EXPECT_EQ(KVE_GetParameter(h.get(), id, &out), KVE_ERROR);
    EXPECT_EQ(out, -42);
  }
  EXPECT_EQ(parameter(h.get(), KVE_PARAM_DETECT_CORE), 0);
  EXPECT_EQ(parameter(h.get(), KVE_PARAM_TEMPLATE_SIZE), 384);
  EXPECT_EQ(parameter(h.get(), KVE_PARAM_ISO_FORMAT), 0);
}

TEST(Extractor, NullPointersAreInvalidParameters) {
  EXPECT_EQ(KVE_Create(nullptr), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVE_Delete(nullptr), KVE_ERR_INVALID_PARAMETERS);
  int value = 5;
  EXPECT_EQ(KVE_GetMode(nullptr, &value), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVE_SetMode(nullptr, KVE_MODE_DEFAULT), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVE_GetParameter(nullptr, KVE_PARAM_TEMPLATE_SIZE, &value), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVE_SetParameter(nullptr, KVE_PARAM_TEMPLATE_SIZE, &value), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(value, 5);
  // A missing result or value pointer is refused too, rather than followed.
  Handle h = create();
  EXPECT_EQ(KVE_GetMode(h.get(), nullptr), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVE_GetParameter(h.get(), KVE_PARAM_DETECT_CORE, nullptr), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVE_SetParameter(h.get(), KVE_PARAM_DETECT_CORE, nullptr), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(parameter(h.get(), KVE_PARAM_DETECT_CORE), 0);
}

TEST(Extractor, HandlesAreIndependent) {
  Handle a = create();
  Handle b = create();
  const int size = 1024;
  ASSERT_EQ(KVE_SetParameter(a.get(), KVE_PARAM_TEMPLATE_SIZE, &size), KVE_OK);
  ASSERT_EQ(KVE_SetMode(a.get(), KVE_MODE_PROFILE_2), KVE_OK);
  EXPECT_EQ(mode(b.get()), KVE_MODE_DEFAULT);
  EXPECT_EQ(parameter(b.get(), KVE_PARAM_TEMPLATE_SIZE), 384);
  EXPECT_EQ(fieldsOf(*b), expectedFields(KVE_MODE_DEFAULT));
}

}  // namespace
