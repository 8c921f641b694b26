#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "KVExtractor.h"
#include "extract/extract.h"

namespace {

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

}  // namespace
