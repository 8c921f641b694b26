/*
 * Checks the native and ISO template readers against the matching writers and against damaged
 * input. Random sets are written, read back and compared with the set as it stands after the
 * write, reduced to the precision the format keeps. Other tests shorten valid templates, spoil
 * single fields or feed random bytes, and tell kTruncated (too few bytes) from kMalformed (enough
 * bytes, bad value). Apart from the null pointer case, input passes through exactCopy, so the
 * reader gets a heap block no larger than the size it is told, except at size 0.
 */
#include "template/template_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "core/settings.h"
#include "template/iso_template.h"
#include "template/native_template.h"
#include "template_fixtures.h"

namespace {

using kve::TemplateReadStatus;
using kvetest::BlockRows;
using kvetest::makeSet;
using kvetest::Minutia;
using kvetest::minutiaeOf;

// A copy on the heap of exactly `size` bytes, so that AddressSanitizer sees any read past it.
std::unique_ptr<uint8_t[]> exactCopy(const uint8_t* data, int size) {
  // Size 0 still allocates one byte and copies nothing, so the truncation loops can start at 0.
  auto copy = std::make_unique<uint8_t[]>(static_cast<size_t>(size > 0 ? size : 1));
  for (int i = 0; i < size; ++i) copy[static_cast<size_t>(i)] = data[i];
  return copy;
}

// `size` may be smaller than bytes.size(), which is how a truncated template is made, but never
// larger, because exactCopy reads that many bytes from the vector.
TemplateReadStatus readNative(const std::vector<uint8_t>& bytes, int size,
                              kve::NativeTemplateHeader& header, kve::MinutiaSet& out) {
  auto copy = exactCopy(bytes.data(), size);
  return kve::readNativeTemplate(copy.get(), size, header, out);
}

TemplateReadStatus readIso(const std::vector<uint8_t>& bytes, int size, kve::MinutiaSet& out) {
  kve::IsoTemplateHeader header;
  auto copy = exactCopy(bytes.data(), size);
  return kve::readIsoTemplate(copy.get(), size, header, out);
}

// Random set: up to 120 minutiae inside a w x h map with random cells.
std::unique_ptr<kve::MinutiaSet> randomSet(std::mt19937& rng) {
  const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
  BlockRows rows(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)));
  constexpr int kCells[] = {0, 7, 60, 116, 119, 127, 255};
  // About a third of the cells come from kCells, which adds 127 and 255, values the plain draw of
  // 0 to 119 cannot give.
  for (auto& row : rows)
    for (int& cell : row) cell = rng() % 3 == 0 ? kCells[rng() % 7] : static_cast<int>(rng() % 120);
  std::vector<Minutia> minutiae(rng() % 121);
  // Braced initialisers are evaluated left to right, so the order of the draws is fixed and a seed
  // gives the same minutiae with any compiler.
  for (auto& m : minutiae)
    m = {static_cast<int>(rng() % static_cast<unsigned>(16 * w)),
         static_cast<int>(rng() % static_cast<unsigned>(16 * h)), static_cast<int>(rng() % 360),
         static_cast<int>(rng() % 2), static_cast<int>(rng() % 256)};
  return makeSet(minutiae, rows);
}

TEST(TemplateReader, NativeRoundTripInEveryLayout) {
  std::mt19937 rng(11);
  // Rotating the buffer size pushes the writer into different layouts: 120 minutiae at 5 bytes
  // need 600 bytes for the records alone, which fit in 1024 but not in 256 or 384.
  const int sizes[] = {256, 384, 1024};
  int layouts[3] = {0, 0, 0};  // 5-byte full, 5-byte packed, 4-byte
  for (int round = 0; round < 300; ++round) {
    const int m = sizes[round % 3];
    auto set = randomSet(rng);
    kve::ExtractorSettings settings;
    kve::settingsForMode(settings, kve::kModeProfile2);
    std::vector<uint8_t> buffer(static_cast<size_t>(m));
    kve::TemplateFrame frame;
    kve::writeNativeTemplate(settings, frame, *set, 99, buffer.data(), m);
    const int length = kve::nativeTemplateLength(buffer.data());
    SCOPED_TRACE(testing::Message() << "round " << round << ", length " << length);
    ASSERT_LE(length, m);

    kve::NativeTemplateHeader header;
    auto decoded = std::make_unique<kve::MinutiaSet>();
    ASSERT_EQ(readNative(buffer, m, header, *decoded), TemplateReadStatus::kOk);
    ASSERT_EQ(header.length, length);
    // An empty set is written with length 0 and still reads back as kOk; the remaining header
    // fields are not compared for it.
    if (set->count == 0) {
      EXPECT_EQ(length, 0);
      continue;
    }
    EXPECT_EQ(header.ridgeDensity, 99);
    EXPECT_EQ(header.profileByte, 74);
    EXPECT_EQ(header.recordBytes, frame.minutiaRecordBytes);
    EXPECT_EQ(header.fullBlockMap, frame.packedBlockMap == 0);
    ++layouts[header.recordBytes == 4 ? 2 : header.fullBlockMap ? 0 : 1];
    // What was written is the set as the writer left it, in the precision of the layout.
    std::vector<Minutia> expected;
    for (const auto& mn : minutiaeOf(*set)) {
      // Quality is stored only up to 127, so 200 is expected back as 127.
      const int quality = mn.quality < 127 ? mn.quality : 127;
      // The 5-byte record keeps position and angle exactly. The 4-byte record keeps even
      // coordinates below 512, so x = 301 comes back as 300, and a minutia at x = 600, possible on
      // a map 40 blocks wide, is not expected at all.
      if (header.recordBytes == 5)
        expected.push_back({mn.x, mn.y, mn.angle, mn.type, quality});
      else if (mn.x < 512 && mn.y < 512)
        expected.push_back(
            {mn.x / 2 * 2, mn.y / 2 * 2, kve::nativeAngleCode(mn.angle), mn.type, quality});
    }
    EXPECT_EQ(minutiaeOf(*decoded), expected);
    BlockRows cells = kvetest::blocksOf(*set);
    // A packed map holds a reduced code per cell, so the source cells go through the same
    // reduction before the comparison.
    if (!header.fullBlockMap)
      for (auto& row : cells)
        for (int& cell : row) cell = kve::packedBlockCode(cell);
    EXPECT_EQ(kvetest::blocksOf(*decoded), cells);
  }
  // Without this check the test could pass while the random sets never reached one of the layouts.
  for (int seen : layouts) EXPECT_GT(seen, 0);
}

TEST(TemplateReader, IsoRoundTrip) {
  std::mt19937 rng(12);
  for (int round = 0; round < 200; ++round) {
    auto set = randomSet(rng);
    std::vector<uint8_t> buffer(384);
    int size = 0;
    kve::writeIsoTemplate(*set, 42, buffer.data(), &size, 384);
    kve::IsoTemplateHeader header;
    auto decoded = std::make_unique<kve::MinutiaSet>();
    auto copy = exactCopy(buffer.data(), size);
    ASSERT_EQ(kve::readIsoTemplate(copy.get(), size, header, *decoded), TemplateReadStatus::kOk);
    EXPECT_EQ(header.length, size);
    EXPECT_EQ(header.imageWidth, 16 * set->blockWidth);
    EXPECT_EQ(header.imageHeight, 16 * set->blockHeight);
    EXPECT_EQ(header.xResolution, 197);
    EXPECT_EQ(header.ridgeDensity, 42);
    EXPECT_EQ(header.fingerQuality, 100);
    // Built from the set after the write, since a large set cannot fit: with 30 fixed bytes and 6
    // per minutia, 120 minutiae would need 750 bytes against 384. Quality is expected as 0
    // whatever the source had, and block cells are not compared.
    std::vector<Minutia> expected;
    for (const auto& mn : minutiaeOf(*set))
      expected.push_back({mn.x, mn.y, kve::isoAngleCode(mn.angle), mn.type, 0});
    EXPECT_EQ(minutiaeOf(*decoded), expected);
  }
}

TEST(TemplateReader, TruncatedTemplatesAreRefused) {
  auto set = makeSet({{5, 20, 45, 0, 80}, {30, 9, 271, 1, 200}, {40, 3, 7, 0, 1}},
                     {{30, 255, 4}, {127, 60, 5}, {1, 2, 3}});
  kve::ExtractorSettings settings;
  kve::TemplateFrame frame;
  std::vector<uint8_t> native(384);
  kve::writeNativeTemplate(settings, frame, *set, 0, native.data(), 384);
  const int nativeLength = kve::nativeTemplateLength(native.data());
  std::vector<uint8_t> iso(384);
  int isoLength = 0;
  kve::writeIsoTemplate(*set, 0, iso.data(), &isoLength, 384);
  auto out = std::make_unique<kve::MinutiaSet>();
  kve::NativeTemplateHeader header;
  // Each proper prefix must be refused, down to 0 bytes, and the exact length accepted, which pins
  // the boundary to a single byte.
  for (int size = 0; size < nativeLength; ++size)
    EXPECT_EQ(readNative(native, size, header, *out), TemplateReadStatus::kTruncated) << size;
  EXPECT_EQ(readNative(native, nativeLength, header, *out), TemplateReadStatus::kOk);
  for (int size = 0; size < isoLength; ++size)
    EXPECT_EQ(readIso(iso, size, *out), TemplateReadStatus::kTruncated) << size;
  EXPECT_EQ(readIso(iso, isoLength, *out), TemplateReadStatus::kOk);
  EXPECT_EQ(kve::readNativeTemplate(nullptr, 10, header, *out), TemplateReadStatus::kTruncated);
}

TEST(TemplateReader, MalformedNativeFields) {
  // The 22-byte worked example, then one field spoiled per case.
  const auto good =
      kvetest::hexBytes("45 02 82 02 6E 00 4B 56 01 41 40 16 D0 07 80 91 87 FF 1E FF 7F 3C");
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  // The example is an 8-byte header, two 5-byte records and a 2 x 2 map of one byte per cell: 8 +
  // 10 + 4 = 22. Offset 18 is therefore the first map cell. The map width case keeps the 0x80
  // full-map flag and changes only the width, to 41, one above the accepted 40.
  const Case cases[] = {
      {"record width", 0, 0x46}, {"map width", 2, 0x80 | 41}, {"map height", 3, 41},
      {"angle 360", 11, 0xB4},   {"type 2", 10, 0x42},        {"cell 200", 18, 200},
  };
  auto out = std::make_unique<kve::MinutiaSet>();
  kve::NativeTemplateHeader header;
  ASSERT_EQ(readNative(good, 22, header, *out), TemplateReadStatus::kOk);
  for (const auto& c : cases) {
    auto bad = good;
    bad[c.at] = c.value;
    // A map 41 cells wide and 2 high would need 8 + 10 + 82 = 100 bytes, so at 22 bytes the result
    // could be kTruncated instead.
    bad.resize(2000, 0);  // room enough that only the field itself can fail
    EXPECT_EQ(readNative(bad, 2000, header, *out), TemplateReadStatus::kMalformed) << c.name;
  }
  // Packed map with an odd cell count: the spare low nibble must be 0.
  const auto odd = kvetest::hexBytes("45 00 01 01 00 00 4B 56 41");
  // No minutiae and one packed cell make 8 + 1 = 9 bytes; the last byte, 0x41, has 1 in its spare
  // nibble.
  EXPECT_EQ(readNative(odd, 9, header, *out), TemplateReadStatus::kMalformed);
}

TEST(TemplateReader, MalformedIsoFields) {
  auto set = makeSet({{300, 200, 0, 0, 0}}, {{30}});
  std::vector<uint8_t> good(64);
  int size = 0;
  kve::writeIsoTemplate(*set, 0, good.data(), &size, 64);
  // The offsets below rely on this size: the only record fills bytes 28 to 33, and the extended
  // data length follows in bytes 34 and 35.
  ASSERT_EQ(size, 36);
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  // Length 37 and count 2 (42 bytes) both fit in the 64 bytes supplied, so they must fail as
  // contradictions and not as truncation. Byte 28 holds the type in its top two bits above the
  // high bits of x; x = 300 is 0x12C, hence the low 1 kept in 0x01 and 0xC1.
  const Case cases[] = {{"magic", 0, 'G'},          {"version", 6, 2},
                        {"length", 11, 37},         {"count", 27, 2},
                        {"type bits 00", 28, 0x01}, {"type bits 11", 28, 0xC1},
                        {"y high bits", 30, 0x40},  {"extended data", 35, 1}};
  auto out = std::make_unique<kve::MinutiaSet>();
  for (const auto& c : cases) {
    auto bad = good;
    bad[c.at] = c.value;
    EXPECT_EQ(readIso(bad, 64, *out), TemplateReadStatus::kMalformed) << c.name;
  }
}

TEST(TemplateReader, ArbitraryBytesNeverReadOutOfBounds) {
  std::mt19937 rng(13);
  auto out = std::make_unique<kve::MinutiaSet>();
  for (int round = 0; round < 3000; ++round) {
    const int size = static_cast<int>(rng() % 1100);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    if (size >= 8 && round % 2 == 0) {  // plausible headers reach the deeper checks
      bytes[0] = round % 4 == 0 ? 0x45 : 0x44;
      // Keeps the random full-map flag and folds the width into 0 to 40; 0xFF becomes 0x89, a full
      // map 9 cells wide.
      bytes[2] = static_cast<uint8_t>((bytes[2] & 0x80) | (bytes[2] % 41));
      bytes[3] = static_cast<uint8_t>(bytes[3] % 41);
    }
    kve::NativeTemplateHeader header;
    const auto status = readNative(bytes, size, header, *out);
    // Random input may happen to be valid, so no status is required; an accepted template must
    // only stay within the bytes supplied.
    if (status == TemplateReadStatus::kOk) {
      EXPECT_LE(header.length, size);
      EXPECT_LE(out->count, 255);
    }
    if (size >= 30 && round % 3 == 0) {
      // Done after the native read because it overwrites the same header bytes, here with the ISO
      // magic and version.
      bytes[0] = 'F', bytes[1] = 'M', bytes[2] = 'R', bytes[3] = 0;
      bytes[4] = 0, bytes[5] = 0, bytes[6] = 1, bytes[7] = 0;
    }
    // The status is ignored; this call matters only for the memory accesses it makes.
    readIso(bytes, size, *out);
  }
}

}  // namespace
