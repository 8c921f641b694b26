#include "template/native_template.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/settings.h"
#include "template/template_reader.h"
#include "template_fixtures.h"

namespace {

using kvetest::BlockRows;
using kvetest::hexBytes;
using kvetest::hexOf;
using kvetest::makeSet;
using kvetest::Minutia;
using kvetest::minutiaeOf;

kve::ExtractorSettings modeSettings(int mode) {
  kve::ExtractorSettings settings;
  kve::settingsForMode(settings, mode);
  return settings;
}

// The worked example: two minutiae, a 2 x 2 map already equal to its foreground window.
std::unique_ptr<kve::MinutiaSet> exampleSet() {
  return makeSet({{5, 20, 45, 0, 80}, {30, 9, 271, 1, 200}}, {{30, 255}, {127, 60}});
}

// Writes into a buffer one byte longer than M, pre-filled, so writes past M show. The frame the
// writer leaves goes to `frame` when given.
std::vector<uint8_t> writeTemplate(const kve::ExtractorSettings& settings, kve::MinutiaSet& set,
                                   int m, uint8_t ridgeDensity = 110,
                                   kve::TemplateFrame* frameOut = nullptr) {
  std::vector<uint8_t> buffer(static_cast<size_t>(m) + 1, 0xAA);
  kve::TemplateFrame local;
  kve::TemplateFrame& frame = frameOut != nullptr ? *frameOut : local;
  kve::writeNativeTemplate(settings, frame, set, ridgeDensity, buffer.data(), m);
  EXPECT_EQ(buffer[static_cast<size_t>(m)], 0xAA) << "wrote past M";
  buffer.resize(static_cast<size_t>(m));
  return buffer;
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes) {
  const int length = kve::nativeTemplateLength(bytes.data());
  for (size_t i = static_cast<size_t>(length); i < bytes.size(); ++i)
    EXPECT_EQ(bytes[i], 0) << "byte " << i << " after the template";
  return {bytes.begin(), bytes.begin() + length};
}

TEST(NativeTemplate, WorkedExampleInAllThreeLayouts) {
  struct Case {
    int m;
    const char* expected;
  };
  const Case cases[] = {
      {384, "45 02 82 02 6E 00 4B 56  01 41 40 16 D0  07 80 91 87 FF  1E FF 7F 3C"},
      {20, "45 02 02 02 6E 00 4B 56  01 41 40 16 D0  07 80 91 87 FF  4F F8"},  // packed
      {18, "44 02 02 02 6E 00 4B 56  02 0A 20 50  0F 04 C0 FF  4F F8"},        // 4-byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "M = " << c.m);
    auto settings = modeSettings(kve::kModeDefault);
    auto set = exampleSet();
    const auto bytes = writeTemplate(settings, *set, c.m);
    EXPECT_EQ(hexOf(prefix(bytes)), hexOf(hexBytes(c.expected)));
  }
}

TEST(NativeTemplate, PlanPicksRoomiestLayoutThatFits) {
  auto set = exampleSet();
  struct Case {
    int m, length, recordBytes, packed;
  };
  const Case cases[] = {
      {384, 22, 5, 0}, {22, 22, 5, 0}, {21, 20, 5, 1}, {19, 18, 4, 1}, {10, 18, 4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "M = " << c.m);
    kve::TemplateFrame frame;
    EXPECT_EQ(kve::planTemplateSize(frame, set.get(), c.m), c.length);
    EXPECT_EQ(frame.minutiaRecordBytes, c.recordBytes);
    EXPECT_EQ(frame.packedBlockMap, c.packed);
  }
  kve::TemplateFrame frame;
  EXPECT_EQ(kve::planTemplateSize(frame, nullptr, 384), 0);
}

TEST(NativeTemplate, HeaderCarriesProfileAndInstallationTag) {
  auto settings = modeSettings(kve::kModeProfile1);
  auto set = exampleSet();
  const auto bytes = writeTemplate(settings, *set, 384, 7);
  EXPECT_EQ(bytes[4], 7);
  EXPECT_EQ(bytes[5], 34);  // 4 x 8 + 2
  uint8_t tag[2];
  kve::buildInstallationTag(tag);
  EXPECT_EQ(bytes[6], tag[0]);
  EXPECT_EQ(bytes[7], tag[1]);
  auto settings2 = modeSettings(kve::kModeProfile2);
  auto set2 = exampleSet();
  EXPECT_EQ(writeTemplate(settings2, *set2, 384)[5], 74);
}

TEST(NativeTemplate, EmptySetGivesZeroBuffer) {
  auto settings = modeSettings(kve::kModeDefault);
  auto set = makeSet({}, {{30}});
  const auto bytes = writeTemplate(settings, *set, 256);
  EXPECT_EQ(bytes, std::vector<uint8_t>(256, 0));
  EXPECT_EQ(kve::nativeTemplateLength(bytes.data()), 0);
}

TEST(NativeTemplate, PackedCodes) {
  const std::pair<int, int> cases[] = {{0, 0},    {3, 0},   {4, 1},   {11, 1},   {12, 2},
                                       {115, 14}, {116, 0}, {119, 0}, {127, 15}, {255, 15}};
  for (const auto& [cell, code] : cases) EXPECT_EQ(kve::packedBlockCode(cell), code) << cell;
}

TEST(NativeTemplate, AngleCodesOfFourByteRecords) {
  const std::pair<int, int> cases[] = {{0, 0},     {12, 8},    {45, 32},
                                       {180, 127}, {271, 192}, {359, 254}};
  for (const auto& [angle, code] : cases) EXPECT_EQ(kve::nativeAngleCode(angle), code) << angle;
}

TEST(NativeTemplate, LengthFromHeader) {
  struct Case {
    uint8_t header[4];
    int length;
  };
  const Case cases[] = {
      {{0x45, 2, 0x82, 2}, 22},    {{0x45, 2, 0x02, 2}, 20},           {{0x44, 2, 0x02, 2}, 18},
      {{0x44, 100, 40, 40}, 1208}, {{0x45, 100, 0x80 | 40, 40}, 2108}, {{0x44, 0, 0x03, 3}, 13},
      {{0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kve::nativeTemplateLength(c.header), c.length);
}

// 100 minutiae on a 10 x 10 grid over a 40 x 40 foreground map.
std::unique_ptr<kve::MinutiaSet> gridSet() {
  std::vector<Minutia> minutiae;
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 10; ++i)
      minutiae.push_back({24 + 64 * i, 40 + 60 * j, 36 * i + j, i % 2, 50 + j});
  return makeSet(minutiae, kvetest::uniformBlocks(40, 40, 30));
}

TEST(TrimToTemplateSize, FullMapOfHundredMinutiaePeelsTowardTheirMean) {
  auto set = gridSet();
  kve::TemplateFrame frame;
  EXPECT_EQ(kve::planTemplateSize(frame, set.get(), 2108), 2108);
  EXPECT_EQ(kve::planTemplateSize(frame, set.get(), 1308), 1308);
  EXPECT_EQ(kve::planTemplateSize(frame, set.get(), 384), 1208);

  frame.originX = 3;
  frame.originY = 5;
  kve::trimToTemplateSize(frame, *set, nullptr, 384);
  // Centre (304, 304); the window ends at x 144..480, y 128..480: 21 x 22 blocks, 36 minutiae,
  // 8 + 4 x 36 + 231 = 383 bytes.
  EXPECT_EQ(frame.originX, 3 + 144);
  EXPECT_EQ(frame.originY, 5 + 128);
  EXPECT_EQ(frame.minutiaRecordBytes, 4);
  EXPECT_EQ(frame.packedBlockMap, 1);
  ASSERT_EQ(set->count, 36);
  EXPECT_EQ(minutiaeOf(*set).front(), (Minutia{152 - 144, 160 - 128, 36 * 2 + 2, 0, 52}));
  EXPECT_EQ(minutiaeOf(*set).back(), (Minutia{472 - 144, 460 - 128, 36 * 7 + 7, 1, 57}));
  EXPECT_EQ(set->blockWidth, 21);
  EXPECT_EQ(set->blockHeight, 22);
  EXPECT_EQ(kve::planTemplateSize(frame, set.get(), 384), 383);
}

TEST(TrimToTemplateSize, CoresSetTheCentre) {
  auto set = gridSet();
  kve::TemplateFrame frame;
  auto points = std::make_unique<kve::SingularPointSet>();
  points->count = 2;
  points->x[0] = 200, points->y[0] = 180, points->type[0] = 1;   // core: centre (192, 176)
  points->x[1] = 600, points->y[1] = 600, points->type[1] = -1;  // delta: ignored
  kve::trimToTemplateSize(frame, *set, points.get(), 384);
  EXPECT_EQ(frame.originX, 32);
  EXPECT_EQ(frame.originY, 0);
  EXPECT_EQ(set->count, 30);
  EXPECT_EQ(set->blockWidth, 21);
  EXPECT_EQ(set->blockHeight, 22);
  // Singular points follow the origin.
  EXPECT_EQ(points->x[0], 200 - 32);
  EXPECT_EQ(points->y[0], 180);
  EXPECT_EQ(points->x[1], 600 - 32);
}

TEST(TrimToTemplateSize, CoreMeanAtOriginFallsBackToMinutiae) {
  auto withCore = gridSet();
  auto plain = gridSet();
  kve::TemplateFrame frameA;
  kve::TemplateFrame frameB;
  auto points = std::make_unique<kve::SingularPointSet>();
  points->count = 1;
  points->type[0] = 1;  // core at (0, 0)
  kve::trimToTemplateSize(frameA, *withCore, points.get(), 384);
  kve::trimToTemplateSize(frameB, *plain, nullptr, 384);
  EXPECT_EQ(frameA.originX, frameB.originX);
  EXPECT_EQ(frameA.originY, frameB.originY);
  EXPECT_EQ(minutiaeOf(*withCore), minutiaeOf(*plain));
}

TEST(TrimToTemplateSize, FittingSetStillCroppedToForeground) {
  // Foreground in columns 1..2 and rows 0..1 of a 4 x 3 map.
  auto set = makeSet({{20, 5, 10, 0, 40}, {47, 31, 20, 1, 41}},
                     {{255, 10, 127, 255}, {255, 127, 20, 255}, {255, 255, 255, 127}});
  set->blockMap[39] = 7;  // outside w x h: not foreground, cleared by the crop
  kve::TemplateFrame frame;
  kve::trimToTemplateSize(frame, *set, nullptr, 384);
  EXPECT_EQ(frame.originX, 16);
  EXPECT_EQ(frame.originY, 0);
  EXPECT_EQ(frame.minutiaRecordBytes, 5);
  EXPECT_EQ(frame.packedBlockMap, 0);
  EXPECT_EQ(minutiaeOf(*set), (std::vector<Minutia>{{4, 5, 10, 0, 40}, {31, 31, 20, 1, 41}}));
  EXPECT_EQ(kvetest::blocksOf(*set), (BlockRows{{10, 127}, {127, 20}}));
  for (int i = 0; i < kve::kBlockMapCells; ++i) {
    if (i % kve::kBlockMapStride >= 2 || i / kve::kBlockMapStride >= 2) {
      ASSERT_EQ(set->blockMap[static_cast<size_t>(i)], 255) << "cell " << i;
    }
  }
}

// A 4 x 4 foreground map (64 x 64 pixels) where one strip is enough: the 4-byte layout needs
// 8 + 4 n + 8 bytes, 8 + 4 c + 6 after a strip.
TEST(TrimToTemplateSize, EdgesOfAStrip) {
  struct Case {
    const char* name;
    int m;
    std::vector<Minutia> minutiae;
    int originX, originY;
    std::vector<Minutia> kept;
  };
  const Case cases[] = {
      // centre (32, 32): tie, the left strip goes; x = 16 is on the new edge and stays.
      {"left",
       22,
       {{16, 24, 0, 0, 1}, {50, 40, 0, 0, 2}},
       16,
       0,
       {{0, 24, 0, 0, 1}, {34, 40, 0, 0, 2}}},
      // centre (16, 16): right strip; x = 48 = X1 is dropped.
      {"right", 22, {{0, 20, 0, 0, 1}, {48, 40, 0, 0, 2}}, 0, 0, {{0, 20, 0, 0, 1}}},
      // centre (32, 48): top strip drops y = 15.
      {"top",
       26,
       {{30, 15, 0, 0, 1}, {34, 63, 0, 0, 2}, {36, 62, 0, 0, 3}, {38, 61, 0, 0, 4}},
       0,
       16,
       {{34, 47, 0, 0, 2}, {36, 46, 0, 0, 3}, {38, 45, 0, 0, 4}}},
      // centre (32, 16): bottom strip drops y = 48.
      {"bottom", 22, {{30, 0, 0, 0, 1}, {34, 48, 0, 0, 2}}, 0, 0, {{30, 0, 0, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = makeSet(c.minutiae, kvetest::uniformBlocks(4, 4, 0));
    kve::TemplateFrame frame;
    kve::trimToTemplateSize(frame, *set, nullptr, c.m);
    EXPECT_EQ(frame.originX, c.originX);
    EXPECT_EQ(frame.originY, c.originY);
    EXPECT_EQ(minutiaeOf(*set), c.kept);
  }
}

TEST(TrimToTemplateSize, MinutiaeOutsideForegroundDroppedBeforePlanning) {
  // (30, 600) lies below the 4 x 4 window. Kept: (8, 40) and (56, 40), centre (32, 32), so the
  // left strip goes and takes (8, 40). Counting the outsider would have moved the centre down.
  auto set = makeSet({{8, 40, 0, 0, 1}, {30, 600, 0, 0, 2}, {56, 40, 0, 1, 3}},
                     kvetest::uniformBlocks(4, 4, 0));
  kve::TemplateFrame frame;
  kve::trimToTemplateSize(frame, *set, nullptr, 22);
  EXPECT_EQ(frame.originX, 16);
  EXPECT_EQ(frame.originY, 0);
  EXPECT_EQ(minutiaeOf(*set), (std::vector<Minutia>{{40, 40, 0, 1, 3}}));
  EXPECT_EQ(set->blockWidth, 3);
  EXPECT_EQ(set->blockHeight, 4);

  // Without peeling as well: negative and too large coordinates never survive the shift.
  auto fits = makeSet({{-3, 5, 0, 0, 1}, {10, 10, 0, 0, 2}, {70, 10, 0, 0, 3}}, {{0, 0, 0, 0}});
  kve::TemplateFrame frame2;
  kve::trimToTemplateSize(frame2, *fits, nullptr, 384);
  EXPECT_EQ(minutiaeOf(*fits), (std::vector<Minutia>{{10, 10, 0, 0, 2}}));
}

TEST(TrimToTemplateSize, PeelingStopsAtEmptyWindow) {
  // A core far outside the window: every strip comes off the left. Below the 8-byte minimum
  // nothing fits, and the window must end empty instead of turning inside out.
  auto set = makeSet({{20, 20, 0, 0, 1}, {40, 40, 0, 0, 2}}, kvetest::uniformBlocks(4, 4, 0));
  kve::TemplateFrame frame;
  auto points = std::make_unique<kve::SingularPointSet>();
  points->count = 1;
  points->x[0] = 1000, points->y[0] = 30, points->type[0] = 1;
  kve::trimToTemplateSize(frame, *set, points.get(), 4);
  EXPECT_EQ(set->count, 0);
  EXPECT_EQ(frame.originX, 64);
  EXPECT_EQ(set->blockWidth, 0);
  EXPECT_EQ(set->blockHeight, 4);
  for (uint8_t cell : set->blockMap) ASSERT_EQ(cell, 255);
}

TEST(TrimToTemplateSize, MapWithoutForegroundDropsEverything) {
  auto set = makeSet({{5, 5, 0, 0, 1}}, kvetest::uniformBlocks(3, 2, 127));
  kve::TemplateFrame frame;
  kve::trimToTemplateSize(frame, *set, nullptr, 384);
  EXPECT_EQ(set->count, 0);
  EXPECT_EQ(frame.originX, 48);
  EXPECT_EQ(frame.originY, 32);
  EXPECT_EQ(set->blockWidth, 0);
  EXPECT_EQ(set->blockHeight, 0);
}

TEST(TrimToTemplateSize, NoMinutiaLeftPeelsTowardTheWindowMiddle) {
  // Every minutia lies outside the 40 x 40 foreground (x, y >= 640): none is kept, and
  // 8 + 800 bytes of packed map still exceed M, so the strips come off around (320, 320).
  auto set = makeSet({{700, 700, 0, 0, 1}, {650, 10, 0, 0, 2}}, kvetest::uniformBlocks(40, 40, 30));
  kve::TemplateFrame frame;
  kve::trimToTemplateSize(frame, *set, nullptr, 256);
  EXPECT_EQ(set->count, 0);
  EXPECT_EQ(frame.originX, 144);
  EXPECT_EQ(frame.originY, 144);
  EXPECT_EQ(set->blockWidth, 22);
  EXPECT_EQ(set->blockHeight, 22);
}

TEST(NativeTemplate, OutOfRangeFieldsStayInsideTheArrays) {
  // Sizes and counts beyond the capacities: only the arrays are read, and M holds.
  auto set = makeSet({}, kvetest::uniformBlocks(40, 40, 30));
  set->blockWidth = 200;
  set->blockHeight = 255;
  set->count = 5000;
  auto settings = modeSettings(kve::kModeDefault);
  const auto bytes = writeTemplate(settings, *set, 384);
  EXPECT_LE(kve::nativeTemplateLength(bytes.data()), 384);
  EXPECT_LE(set->blockWidth, 40);
  EXPECT_LE(set->count, kve::kMaxMinutiae);
}

// A 40 x 1 strip map: the 4-byte layout fits at M = 256 without peeling, so the window stays
// 640 pixels wide and a minutia at x 600 cannot be stored.
std::unique_ptr<kve::MinutiaSet> wideSet() {
  std::vector<Minutia> minutiae;
  for (int i = 0; i < 49; ++i) minutiae.push_back({10 * i, 8, 90, 1, 60});
  minutiae.insert(minutiae.begin() + 3, {600, 8, 90, 0, 61});
  return makeSet(minutiae, kvetest::uniformBlocks(40, 1, 50));
}

TEST(TrimToTemplateSize, FourByteLayoutDropsCoordinatesFromFiveHundredTwelve) {
  auto set = wideSet();
  kve::TemplateFrame frame;
  kve::trimToTemplateSize(frame, *set, nullptr, 256);
  EXPECT_EQ(frame.minutiaRecordBytes, 4);
  EXPECT_EQ(set->count, 49);
  for (int i = 0; i < set->count; ++i) EXPECT_LT(set->x[static_cast<size_t>(i)], 512);
  EXPECT_EQ(set->blockWidth, 40);
}

TEST(NativeTemplate, WriterSkipsRecordsThatWouldWrap) {
  // Planned 8 + 4 x 50 + 20 = 228 <= 256: written without trimming, so the writer itself must
  // leave out the minutia at x 600.
  auto set = wideSet();
  auto settings = modeSettings(kve::kModeDefault);
  const auto bytes = writeTemplate(settings, *set, 256);
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[1], 49);
  EXPECT_EQ(kve::nativeTemplateLength(bytes.data()), 8 + 4 * 49 + 20);
  kve::NativeTemplateHeader header;
  auto decoded = std::make_unique<kve::MinutiaSet>();
  ASSERT_EQ(kve::readNativeTemplate(bytes.data(), 256, header, *decoded),
            kve::TemplateReadStatus::kOk);
  for (int i = 0; i < decoded->count; ++i) EXPECT_LT(decoded->x[static_cast<size_t>(i)], 512);
  EXPECT_EQ(set->count, 50);  // the set itself keeps it
}

TEST(NativeTemplate, WriterTrimsWhenPlanExceedsM) {
  auto set = gridSet();
  auto settings = modeSettings(kve::kModeDefault);
  kve::TemplateFrame frame;
  const auto bytes = writeTemplate(settings, *set, 384, 110, &frame);
  EXPECT_EQ(kve::nativeTemplateLength(bytes.data()), 383);
  EXPECT_EQ(bytes[1], 36);
  EXPECT_EQ(bytes[2], 21);
  EXPECT_EQ(bytes[3], 22);
  EXPECT_EQ(frame.originX, 144);
}

}  // namespace
