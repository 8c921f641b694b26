// KVE_ExtractTemplateRecord: the extraction's minutiae as a model in the whole-image frame.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KVTemplate.h"
#include "api/extractor.h"
#include "support/loop_print.h"

namespace {

TEST(ExtractTemplateRecord, NativeMinutiaePlusTheOriginInTheWholeImage) {
  const int width = 320, height = 420;
  const std::vector<uint8_t> print = kvetest::minutiaePrint(width, height, 3, 40);
  Extractor* handle = nullptr;
  ASSERT_EQ(KVE_Create(&handle), KVE_OK);
  const int iso = 1;
  KVE_SetParameter(handle, KVE_PARAM_ISO_FORMAT, &iso);  // not used by this call, and kept
  auto record = std::make_unique<KVE_TemplateRecord>();
  int quality = -1;
  ASSERT_EQ(
      KVE_ExtractTemplateRecord(handle, print.data(), width, height, 500, record.get(), &quality),
      KVE_OK);
  int isoAfter = 0;
  KVE_GetParameter(handle, KVE_PARAM_ISO_FORMAT, &isoAfter);
  EXPECT_EQ(isoAfter, 1);
  const kve::MinutiaSet& set = *handle->minutiae;
  const int ox = handle->frame.originX, oy = handle->frame.originY;
  ASSERT_GT(set.count, 0);
  const KVE_TemplateView& view = record->views[0];
  EXPECT_EQ(view.imageWidth, width);
  EXPECT_EQ(view.imageHeight, height);
  EXPECT_EQ(view.fingerQuality, quality);
  ASSERT_EQ(view.minutiaCount, set.count);
  for (int i = 0; i < set.count; ++i) {
    EXPECT_EQ(view.minutiae[i].x, set.x[static_cast<size_t>(i)] + ox) << i;
    EXPECT_EQ(view.minutiae[i].y, set.y[static_cast<size_t>(i)] + oy) << i;
    EXPECT_EQ(view.minutiae[i].angle, set.angle[static_cast<size_t>(i)]) << i;
  }
  // The same print at 1000 dpi: an image of half the size at the record's 500 dpi.
  std::vector<uint8_t> doubled(static_cast<size_t>(4 * width * height));
  for (int y = 0; y < 2 * height; ++y)
    for (int x = 0; x < 2 * width; ++x)
      doubled[static_cast<size_t>(y * 2 * width + x)] =
          print[static_cast<size_t>(y / 2 * width + x / 2)];
  ASSERT_EQ(KVE_ExtractTemplateRecord(handle, doubled.data(), 2 * width, 2 * height, 1000,
                                      record.get(), &quality),
            KVE_OK);
  EXPECT_EQ(record->views[0].imageWidth, width);
  EXPECT_EQ(record->views[0].imageHeight, height);
  // Refused images leave the record untouched.
  record->viewCount = 77;
  EXPECT_EQ(KVE_ExtractTemplateRecord(handle, print.data(), 0, height, 500, record.get(), &quality),
            KVE_ERROR);
  EXPECT_EQ(record->viewCount, 77);
  EXPECT_EQ(KVE_ExtractTemplateRecord(handle, print.data(), width, height, 500, nullptr, &quality),
            KVE_ERR_INVALID_PARAMETERS);
  KVE_Delete(handle);
}

}  // namespace
