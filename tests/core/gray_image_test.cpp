#include "core/gray_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/raster.h"

TEST(GrayImage, AllocatesContiguousZeroFilledRows) {
  auto image = kve::allocGrayImage(5, 3);
  ASSERT_FALSE(image.empty());
  for (int y = 0; y < 3; ++y) EXPECT_EQ(image.row(y), image.pixels.get() + y * 5);
  EXPECT_EQ(kvetest::rowsOf(image.view()),
            (kvetest::Rows{{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}));
}

TEST(GrayImage, NonPositiveSizeIsEmpty) {
  EXPECT_TRUE(kve::allocGrayImage(0, 4).empty());
  EXPECT_TRUE(kve::allocGrayImage(4, -1).empty());
}

TEST(GrayImage, CopyGoesRowByRowIntoWiderDestination) {
  auto source = kvetest::rasterFromRows({{1, 2}, {3, 4}});
  auto destination = kvetest::uniformRaster(3, 2, 9);
  kve::copyGrayImage(source.view(), destination.view());
  EXPECT_EQ(kvetest::rowsOf(destination.view()), (kvetest::Rows{{1, 2, 9}, {3, 4, 9}}));
}

// A kept raster handed out again, at the same size or a new shape, is zero-filled with row
// stride equal to its width, like a fresh one; it reuses its buffer unless it has to grow.
TEST(RasterBuffer, EveryTakeIsZeroFilledAndReusesTheBuffer) {
  kve::RasterBuffer buffer;
  const kve::GrayView first = buffer.take(4, 3);
  ASSERT_EQ(first.width, 4);
  for (int y = 0; y < 3; ++y) std::fill(first.row(y), first.row(y) + 4, uint8_t{7});
  const uint8_t* start = first.row(0);

  const kve::GrayView reshaped = buffer.take(2, 5);  // fewer bytes, more rows
  EXPECT_EQ(reshaped.row(0), start);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(reshaped.row(y), start + 2 * y);
  EXPECT_EQ(kvetest::rowsOf(reshaped), (kvetest::Rows(5, {0, 0})));
  EXPECT_EQ(buffer.capacityBytes(), 12 + 5 * sizeof(uint8_t*));

  std::fill(reshaped.row(0), reshaped.row(0) + 10, uint8_t{7});
  const kve::GrayView grown = buffer.take(5, 5);
  EXPECT_EQ(kvetest::rowsOf(grown), (kvetest::Rows(5, {0, 0, 0, 0, 0})));
  EXPECT_EQ(buffer.capacityBytes(), 25 + 5 * sizeof(uint8_t*));
  // More pixels in fewer rows: the row pointers keep their room for a taller shape later.
  EXPECT_EQ(buffer.take(30, 1).width, 30);
  EXPECT_EQ(buffer.capacityBytes(), 30 + 5 * sizeof(uint8_t*));

  EXPECT_EQ(buffer.take(0, 3).rows, nullptr);
  buffer.release();
  EXPECT_EQ(buffer.capacityBytes(), 0U);
}
