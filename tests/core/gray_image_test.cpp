#include "core/gray_image.h"

#include <gtest/gtest.h>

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
