/*
 * Checks the ISO record writer against exact bytes, size limits and a null size pointer. Most
 * cases build a set with makeSet and pass it through writeRecord, whose pre-filled buffer shows
 * which bytes were written. The writer may lower the count of the set it is given, so the tests
 * look at the set as well as the bytes.
 */
#include "template/iso_template.h"

#include <gtest/gtest.h>

#include <vector>

#include "template_fixtures.h"

namespace {

using kvetest::hexBytes;
using kvetest::hexOf;
using kvetest::makeSet;
using kvetest::Minutia;

// Writes into a pre-filled buffer of M + 1 bytes; returns it with the reported size.
std::vector<uint8_t> writeRecord(kve::MinutiaSet& set, int m, int& size, uint8_t ridgeDensity = 0) {
  // The extra byte exposes a write past m, and the -1 below a size that was not set.
  std::vector<uint8_t> buffer(static_cast<size_t>(m) + 1, 0xAA);
  size = -1;
  kve::writeIsoTemplate(set, ridgeDensity, buffer.data(), &size, m);
  return buffer;
}

TEST(IsoTemplate, TwoMinutiaRecordByteForByte) {
  auto set =
      makeSet({{300, 200, 0, 0, 90}, {300, 20, 179, 1, 10}}, kvetest::uniformBlocks(16, 20, 30));
  int size = 0;
  const auto bytes = writeRecord(*set, 384, size, 110);
  ASSERT_EQ(size, 42);
  const std::vector<uint8_t> record(bytes.begin(), bytes.begin() + 42);
  // 42 = 28 + 2 * 6 + 2. In the first minutia, 41 2C holds type bits 01 above x = 300 (12C), C8 is
  // y = 200 and 80 is angle 0.
  EXPECT_EQ(hexOf(record),
            hexOf(hexBytes("46 4D 52 00  00 00 01 00  00 00 00 2A  00 00  01 00  01 40"
                           "00 C5  00 C5  00  6E  00 00 64 02"
                           "41 2C 00 C8 80 00  81 2C 00 14 FF 00  00 00")));
  EXPECT_EQ(bytes[42], 0xAA);  // the rest of the buffer is not touched
  EXPECT_EQ(set->count, 2);
}

TEST(IsoTemplate, AngleCodeTurnsByHalfACircle) {
  // The codes fit (angle + 180) mod 360 * 256 / 360: 90 gives 270, then 192.
  const std::pair<int, int> cases[] = {{0, 128},   {180, 0},  {179, 255},
                                       {359, 127}, {90, 192}, {270, 64}};
  for (const auto& [angle, code] : cases) EXPECT_EQ(kve::isoAngleCode(angle), code) << angle;
}

TEST(IsoTemplate, CountLimitLowersTheSet) {
  struct Case {
    int m, minutiae, written;
  };
  // The limit is (m - 30) / 6 rounded down: 226 / 6 gives 37, while 354 / 6 gives exactly 59 and
  // fills the buffer.
  const Case cases[] = {{256, 50, 37}, {384, 70, 59}, {1024, 200, 165}, {384, 59, 59}, {256, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "M = " << c.m << ", " << c.minutiae << " minutiae");
    std::vector<Minutia> minutiae;
    // x equals the index, so a record tells which minutia it came from.
    for (int i = 0; i < c.minutiae; ++i) minutiae.push_back({i, 2 * i, i % 360, i % 2, 0});
    auto set = makeSet(minutiae, {{30}});
    int size = 0;
    const auto bytes = writeRecord(*set, c.m, size);
    const int length = 30 + 6 * c.written;
    EXPECT_EQ(size, length);
    EXPECT_EQ(set->count, c.written);
    EXPECT_EQ(bytes[27], c.written);
    EXPECT_EQ((bytes[8] << 24) | (bytes[9] << 16) | (bytes[10] << 8) | bytes[11], length);
    EXPECT_EQ(bytes[static_cast<size_t>(length) - 2], 0);
    EXPECT_EQ(bytes[static_cast<size_t>(length) - 1], 0);
    EXPECT_EQ(bytes[static_cast<size_t>(length)], 0xAA);
    if (c.written > 0) {  // the first ones in set order remain
      // Records start at byte 28; the 0x3F mask removes the type bits above x.
      const size_t last = 28 + 6 * static_cast<size_t>(c.written - 1);
      EXPECT_EQ(((bytes[last] & 0x3F) << 8) | bytes[last + 1], c.written - 1);
    }
  }
}

TEST(IsoTemplate, SizePointerMayBeNull) {
  auto set = makeSet({{1, 2, 3, 0, 0}}, {{30}});
  std::vector<uint8_t> buffer(256, 0xAA);
  kve::writeIsoTemplate(*set, 0, buffer.data(), nullptr, 256);
  // Low byte of the length, 30 + 6, so the record is written even without a size pointer.
  EXPECT_EQ(buffer[11], 36);
}

}  // namespace
