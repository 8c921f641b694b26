// The template toolkit through its C interface: hand-made records of every format (valid, and
// broken one rule at a time), detection, conversions with their rounding, refusals, and round
// trips over random models.
#include "template/template_formats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KVTemplate.h"
#include "template/iso_template.h"
#include "template_fixtures.h"

namespace {

using kvetest::hexBytes;
using Bytes = std::vector<uint8_t>;
using RecordPtr = std::unique_ptr<KVE_TemplateRecord>;

// make_unique value-initialises the record, so its plain fields start at zero.
RecordPtr newRecord() { return std::make_unique<KVE_TemplateRecord>(); }

// Everything one read produces. On success the diagnostic's offset is -1; on a refusal it gives
// the byte where the rule was broken.
struct Read {
  int status;
  RecordPtr record;
  KVE_TemplateDiagnostic diagnostic;
};

Read readBytes(const Bytes& bytes, int format = KVE_TEMPLATE_FORMAT_UNKNOWN, int width = 0,
               int height = 0) {
  Read r{0, newRecord(), {}};
  // The zeroed options leave the key null, so the bytes are read as plain, not enciphered. A
  // format of 0 asks for detection, and sizes of 0 mean that no image frame is known.
  KVE_TemplateReadOptions options{};
  options.format = format;
  options.imageWidth = width;
  options.imageHeight = height;
  const Bytes exact = bytes;  // exact size: an over-read shows under the sanitizers
  // data() of an empty vector may be null, so an empty input is passed as a valid pointer with
  // size 0.
  static const uint8_t kNothing = 0;
  r.status =
      KVE_ReadTemplate(exact.empty() ? &kNothing : exact.data(), static_cast<int>(exact.size()),
                       &options, r.record.get(), &r.diagnostic);
  return r;
}

Bytes writeBytes(const KVE_TemplateRecord& record, int format, int* status = nullptr,
                 KVE_TemplateDiagnostic* diagnostic = nullptr, const uint8_t* key = nullptr) {
  Bytes out(KVE_TEMPLATE_MAX_BYTES);
  // In and out: the buffer's capacity goes in and the number of bytes written comes back, which
  // the resize below relies on.
  int size = static_cast<int>(out.size());
  KVE_TemplateDiagnostic scratch{};
  const int result = KVE_WriteTemplate(&record, format, key, out.data(), &size,
                                       diagnostic != nullptr ? diagnostic : &scratch);
  if (status != nullptr) *status = result;
  // A refused write gives an empty vector. Tests that feed the result straight into readBytes
  // therefore see the failure as a failed read.
  if (result != KVE_OK) return {};
  out.resize(static_cast<size_t>(size));
  return out;
}

// Records written by hand from the published layouts.
// ISO 2005, two views of finger 1: three minutiae (two of type 00) and a core block, then one.
const char* const kIso2005TwoViews =
    "46 4D 52 00  20 32 30 00  00 00 00 45  00 00  01 90 01 F4  00 C5 00 C5  02 00"
    "01 00 50 03  00 0A 00 14 1E 28  80 64 00 C8 80 3C  01 2C 01 5E FF 64"
    "  00 09  00 02 00 09 41 00 64 00 96"
    "01 10 46 01  40 0A 00 14 1E 28  00 00";
// ANSI 378, CBEFF product id 0033:0001, one view, angles in units of 2 degrees.
const char* const kAnsiOneView =
    "46 4D 52 00  20 32 30 00  00 2C  00 33 00 01  00 00  01 90 01 F4  00 C5 00 C5  01 00"
    "02 01 5A 02  40 0A 00 14 B3 28  80 64 00 C8 00 64  00 00";
// The same view in the 6-byte length form.
const char* const kAnsiLongLength =
    "46 4D 52 00  20 32 30 00  00 00 00 00 00 30  00 33 00 01  00 00  01 90 01 F4  00 C5 00 C5"
    "  01 00  02 01 5A 02  40 0A 00 14 B3 28  80 64 00 C8 00 64  00 00";
// ISO 2011, one representation, 6-byte minutiae.
const char* const kIso2011 =
    "46 4D 52 00  30 33 30 00  00 00 00 42  00 01  00"
    "00 00 00 33  FF FF FF FF FF FF FF FF FF  01  00 0A  00 0B  01 3C 00 01 00 02"
    "03 00  00 C5 00 C5  00  01 90 01 F4  61 02  40 0A 00 14 1E 28  00 64 00 C8 80 3C  00 00";
// The library's layout, ridge density 120 in byte 23.
const char* const kLibraryLayout =
    "46 4D 52 00  00 00 01 00  00 00 00 2A  00 00  01 40 01 80  00 C5 00 C5  00 78"
    "00 00 64 02  40 0A 00 14 80 00  80 64 00 C8 00 00  00 00";
// Native, 5-byte records and a full 2 x 2 map (two minutiae).
const char* const kNative = "45 02 82 02 6E 00 4B 56  01 41 40 16 D0  07 80 91 87 FF  1E FF 7F 3C";

// Reads one sample of each format and compares the counts and the first minutia. Cards are named
// explicitly; the other samples go through detection, so both steps are covered at once.
TEST(TemplateFormats, ReadsHandMadeRecordsOfEveryFormat) {
  struct Case {
    const char* name;
    int named;  // format given to the reader, 0: detect
    Bytes bytes;
    int format, views, minutiae;
    KVE_TemplateMinutia first;  // type, x, y, angle, centidegrees
    int height = 0;             // image height for xyt and cards
  };
  // The last angle field is in hundredths of a degree. ISO code 30 is 30 x 360 / 256 = 42.19
  // degrees, ANSI code 179 is 358, and compact card code 1 is 5.625, rounded to 563. Native 45
  // becomes 225 degrees because native angles point the opposite way. In the compact card byte
  // 0x41 the top two bits are the type (01, an ending) and the low six the angle (1).
  const Case cases[] = {
      {"iso2005 two views",
       0,
       hexBytes(kIso2005TwoViews),
       KVE_TEMPLATE_FORMAT_ISO2005,
       2,
       4,
       {KVE_MINUTIA_OTHER, 10, 20, 30, 4219, 40}},
      {"ansi378",
       0,
       hexBytes(kAnsiOneView),
       KVE_TEMPLATE_FORMAT_ANSI378,
       1,
       2,
       {KVE_MINUTIA_ENDING, 10, 20, 179, 35800, 40}},
      {"ansi378 long length",
       0,
       hexBytes(kAnsiLongLength),
       KVE_TEMPLATE_FORMAT_ANSI378,
       1,
       2,
       {KVE_MINUTIA_ENDING, 10, 20, 179, 35800, 40}},
      {"iso2011",
       0,
       hexBytes(kIso2011),
       KVE_TEMPLATE_FORMAT_ISO2011,
       1,
       2,
       {KVE_MINUTIA_ENDING, 10, 20, 30, 4219, 40}},
      {"library layout",
       0,
       hexBytes(kLibraryLayout),
       KVE_TEMPLATE_FORMAT_ISO,
       1,
       2,
       {KVE_MINUTIA_ENDING, 10, 20, 128, 18000, 0}},
      {"native",
       0,
       hexBytes(kNative),
       KVE_TEMPLATE_FORMAT_NATIVE,
       1,
       2,
       {KVE_MINUTIA_ENDING, 5, 20, 45, 22500, 80}},
      {"compact card",
       KVE_TEMPLATE_FORMAT_CARD_COMPACT,
       hexBytes("05 0A 41  20 30 BF"),
       KVE_TEMPLATE_FORMAT_CARD_COMPACT,
       1,
       2,
       {KVE_MINUTIA_ENDING, 5, 10, 1, 563, 0}},
      {"normal card",
       KVE_TEMPLATE_FORMAT_CARD_NORMAL,
       hexBytes("00 32 00 64 80  80 10 00 20 FF"),
       KVE_TEMPLATE_FORMAT_CARD_NORMAL,
       1,
       2,
       {KVE_MINUTIA_OTHER, 50, 100, 128, 18000, 0}},
      {"xyt, y up",
       0,
       Bytes{'1', '0', ' ', '2', '0', ' ', '9', '0', ' ', '5', '0', '\n'},
       KVE_TEMPLATE_FORMAT_XYT,
       1,
       1,
       {KVE_MINUTIA_OTHER, 10, 20, 90, 9000, 50}},
      {"xyt with its image height",
       0,
       Bytes{'1', '0', ' ', '2', '0', ' ', '9', '0', '\r', '\n'},
       KVE_TEMPLATE_FORMAT_XYT,
       1,
       1,
       {KVE_MINUTIA_OTHER, 10, 79, 90, 9000, 0},
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame is passed just for the last xyt sample. With height 100 its y of 20, counted from
    // the bottom, becomes 100 - 1 - 20 = 79; without a height it stays 20.
    const Read r = readBytes(c.bytes, c.named, c.height > 0 ? 100 : 0, c.height);
    ASSERT_EQ(r.status, KVE_OK) << r.diagnostic.message << " at " << r.diagnostic.offset;
    EXPECT_EQ(r.record->format, c.format) << r.diagnostic.detection;
    EXPECT_EQ(r.diagnostic.offset, -1);
    ASSERT_EQ(r.record->viewCount, c.views);
    int total = 0;
    // The expected count is the sum over views: the two-view ISO sample has 3 + 1 = 4.
    for (int v = 0; v < c.views; ++v) total += r.record->views[v].minutiaCount;
    EXPECT_EQ(total, c.minutiae);
    const KVE_TemplateMinutia& m = r.record->views[0].minutiae[0];
    EXPECT_EQ(m.type, c.first.type);
    EXPECT_EQ(m.x, c.first.x);
    EXPECT_EQ(m.y, c.first.y);
    EXPECT_EQ(m.angle, c.first.angle);
    EXPECT_EQ(m.angleCentidegrees, c.first.angleCentidegrees);
    EXPECT_EQ(m.quality, c.first.quality);
  }
}

// Fields that do not take part in matching must survive too, so each sample is read, spot-checked
// and then written back byte for byte.
TEST(TemplateFormats, KeepsTheFieldsOtherExtractorsWrite) {
  const Read iso = readBytes(hexBytes(kIso2005TwoViews));
  ASSERT_EQ(iso.status, KVE_OK);
  const KVE_TemplateRecord& r = *iso.record;
  EXPECT_EQ(r.views[0].imageWidth, 400);
  EXPECT_EQ(r.views[0].imageHeight, 500);
  // The second view's header is 01 10 46 01: finger 1, then view number 1 in the high and
  // impression type 0 in the low half byte, quality 0x46 = 70, and one minutia.
  EXPECT_EQ(r.views[1].viewNumber, 1);
  EXPECT_EQ(r.views[1].fingerQuality, 70);
  EXPECT_EQ(r.views[1].impressionType, 0);
  // Extended data of the views lies in one array of the record, and each view keeps its offset and
  // length there. The 9 bytes are a block with type 0x0002 and length 9, where the length counts
  // its own 4-byte header; offset + 1 is the low byte of the type.
  ASSERT_EQ(r.views[0].extendedLength, 9);
  EXPECT_EQ(r.extendedData[r.views[0].extendedOffset + 1], 0x02);  // core and delta block
  EXPECT_EQ(r.views[0].minutiae[2].type, KVE_MINUTIA_OTHER);
  EXPECT_EQ(r.views[0].minutiae[1].type, KVE_MINUTIA_BIFURCATION);
  // Written back byte for byte, extended data included.
  EXPECT_EQ(writeBytes(r, KVE_TEMPLATE_FORMAT_ISO2005), hexBytes(kIso2005TwoViews));

  // In the long form the two length bytes are zero and the real length follows, 0x30 = 48 here.
  // The short form saves those 4 bytes, giving 0x2C = 44.
  const Read ansi = readBytes(hexBytes(kAnsiLongLength));
  ASSERT_EQ(ansi.status, KVE_OK);
  EXPECT_EQ(ansi.record->productOwner, 0x33);
  EXPECT_EQ(ansi.record->productType, 1);
  EXPECT_EQ(ansi.record->views[0].fingerPosition, 2);
  EXPECT_EQ(ansi.record->views[0].impressionType, 1);
  // The short length form is written when the record fits it.
  EXPECT_EQ(writeBytes(*ansi.record, KVE_TEMPLATE_FORMAT_ANSI378), hexBytes(kAnsiOneView));
  // These three are written in the format that detection found, so a wrong guess would also show
  // up as different bytes.
  for (const char* record : {kIso2011, kLibraryLayout, kNative}) {
    const Read again = readBytes(hexBytes(record));
    ASSERT_EQ(again.status, KVE_OK);
    EXPECT_EQ(writeBytes(*again.record, again.record->format), hexBytes(record)) << record;
  }
}

// `edit` applied to a copy of `hex`: {offset, byte} pairs, or a new size.
Bytes broken(const char* hex, std::vector<std::pair<size_t, int>> edits, long resize = -1) {
  Bytes b = hexBytes(hex);
  // at() throws when an offset lies outside the sample, so a mistyped edit fails the test instead
  // of touching other memory.
  for (const auto& [at, value] : edits) b.at(at) = static_cast<uint8_t>(value);
  // A negative size keeps the length. A smaller one cuts the record, and a larger one pads it with
  // zeros: 77 adds 8 bytes to the 69 of the two-view ISO sample.
  if (resize >= 0) b.resize(static_cast<size_t>(resize), 0);
  return b;
}

// broken() can append nothing but zeros, so the sample with a nonzero byte after the template is
// built here.
Bytes nativeWithTrailingByte() {
  Bytes b = hexBytes(kNative);
  b.push_back(1);
  return b;
}

// Each case breaks one rule of an otherwise valid sample and names the status, the byte offset and
// a piece of the message. Offsets point to the start of the offending field, which may lie before
// the edited byte: changing byte 18 of the 2011 sample is reported at 15, where that 4-byte length
// begins.
TEST(TemplateFormats, RefusesEachBrokenRuleWithItsOffset) {
  struct Case {
    const char* name;
    int named;
    Bytes bytes;
    int status, offset;
    const char* rule;
  };
  const int malformed = KVE_ERR_TEMPLATE_MALFORMED;
  // In the 2005 sample the file header takes 24 bytes and the view header 4, so minutiae start at
  // 28 and the second at 34. They end at 46, the extended length takes two bytes, and the block
  // begins at 48 with its own length at 50. The second view starts at 57, which is where reading
  // stops when the view count is cut to 1. The ANSI header is 26 bytes, putting its first minutia
  // at 30 and that angle at 34.
  const Case cases[] = {
      {"truncated 2005", 0, broken(kIso2005TwoViews, {}, 60), malformed, 60, "truncated"},
      {"byte beyond the length", 0, broken(kIso2005TwoViews, {}, 77), malformed, 8,
       "length mismatch"},
      {"reserved y bits", 0, broken(kIso2005TwoViews, {{28 + 6 + 2, 0x40}}), malformed, 36,
       "reserved bits"},
      {"type bits 11", 0, broken(kIso2005TwoViews, {{28 + 6, 0xC0}}), malformed, 34,
       "type bits 11"},
      {"x beyond the image", 0, broken(kIso2005TwoViews, {{28, 0x01}, {29, 0x90}}), malformed, 28,
       "beyond the image width"},
      {"count beyond the data", 0, broken(kIso2005TwoViews, {{27, 9}}), malformed, 27,
       "beyond the data"},
      {"reserved header byte", 0, broken(kIso2005TwoViews, {{23, 1}}), malformed, 23,
       "reserved byte"},
      {"extended block length", 0, broken(kIso2005TwoViews, {{51, 3}}), malformed, 50,
       "block length below 4"},
      {"unknown version", 0, broken(kIso2005TwoViews, {{5, '1'}}), KVE_ERR_TEMPLATE_UNKNOWN_FORMAT,
       0, "unknown version"},
      {"views end early", 0, broken(kIso2005TwoViews, {{22, 1}}), malformed, 57, "length mismatch"},
      {"ansi angle 180", 0, broken(kAnsiOneView, {{34, 180}}), malformed, 34, "beyond 179"},
      {"2011 minutia field length", 0, broken(kIso2011, {{50, 0x71}}), malformed, 50,
       "field length"},
      {"2011 representation length", 0, broken(kIso2011, {{18, 0x40}}), malformed, 15,
       "representation length"},
      {"library layout with extended data", 0, broken(kLibraryLayout, {{41, 4}}), malformed, 40,
       "extended data"},
      {"native trailing byte", 0, nativeWithTrailingByte(), malformed, 22, "length mismatch"},
      {"native truncated", 0, broken(kNative, {}, 21), malformed, 21, "truncated"},
      {"compact card partial minutia", KVE_TEMPLATE_FORMAT_CARD_COMPACT, hexBytes("05 0A 41 20"),
       malformed, 3, "whole number"},
      {"compact card type 11", KVE_TEMPLATE_FORMAT_CARD_COMPACT, hexBytes("05 0A C1"), malformed, 2,
       "type bits 11"},
      {"normal card reserved bits", KVE_TEMPLATE_FORMAT_CARD_NORMAL, hexBytes("00 32 40 64 80"),
       malformed, 2, "reserved bits"},
      {"xyt theta 360", KVE_TEMPLATE_FORMAT_XYT, Bytes{'1', ' ', '2', ' ', '3', '6', '0', '\n'},
       malformed, 0, "theta"},
      {"xyt letters", KVE_TEMPLATE_FORMAT_XYT, Bytes{'1', ' ', '2', ' ', 'x'}, malformed, 4,
       "whole number"},
      {"zero-filled record", KVE_TEMPLATE_FORMAT_ISO2005, Bytes(40, 0), malformed, 0, "FMR"},
      {"nothing to detect", 0, Bytes{0x17, 0xFF}, KVE_ERR_TEMPLATE_UNKNOWN_FORMAT, 0, "card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readBytes(c.bytes, c.named);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.diagnostic.offset, c.offset) << r.diagnostic.message;
    // The rule is matched as a part of the message, so the rest of the wording can change without
    // breaking the test.
    EXPECT_NE(std::string(r.diagnostic.message).find(c.rule), std::string::npos)
        << r.diagnostic.message;
  }
}

TEST(TemplateFormats, RefusalLeavesTheModelAsItWas) {
  RecordPtr record = newRecord();
  // A fixed pattern in every byte makes any write visible. The broken type bits sit in the second
  // minutia, after the headers and first minutia have been accepted, so a reader that filled the
  // caller's record while parsing would be caught. The call also shows that null options and a
  // null diagnostic are accepted.
  std::memset(record.get(), 0x5A, sizeof *record);
  const Bytes bytes = broken(kIso2005TwoViews, {{28 + 6, 0xC0}});
  EXPECT_EQ(KVE_ReadTemplate(bytes.data(), static_cast<int>(bytes.size()), nullptr, record.get(),
                             nullptr),
            KVE_ERR_TEMPLATE_MALFORMED);
  const auto* raw = reinterpret_cast<const uint8_t*>(record.get());
  for (size_t i = 0; i < sizeof *record; ++i) ASSERT_EQ(raw[i], 0x5A) << i;
}

TEST(TemplateFormats, DetectionTellsIso2005FromAnsi378ByStructure) {
  // Both start with "FMR\0 20\0"; the length field that fits the data decides.
  const Bytes iso = hexBytes(kIso2005TwoViews), ansi = hexBytes(kAnsiOneView);
  // Secures the premise of the test: if the first eight bytes differed, detection could succeed
  // without looking at the length.
  ASSERT_EQ(Bytes(iso.begin(), iso.begin() + 8), Bytes(ansi.begin(), ansi.begin() + 8));
  int format = -1;
  KVE_TemplateDiagnostic d{};
  ASSERT_EQ(KVE_DetectTemplateFormat(iso.data(), static_cast<int>(iso.size()), &format, &d),
            KVE_OK);
  EXPECT_EQ(format, KVE_TEMPLATE_FORMAT_ISO2005);
  // 69 is 0x45, the real size of the sample. The ANSI sample read the same way would give
  // 0x002C0033, far more than its 44 bytes, so just one reading fits each sample.
  EXPECT_NE(std::string(d.detection).find("as ISO 2005 the length at byte 8 reads 69"),
            std::string::npos)
      << d.detection;
  ASSERT_EQ(KVE_DetectTemplateFormat(ansi.data(), static_cast<int>(ansi.size()), &format, &d),
            KVE_OK);
  EXPECT_EQ(format, KVE_TEMPLATE_FORMAT_ANSI378);
  EXPECT_NE(std::string(d.detection).find("as ANSI 378 44"), std::string::npos) << d.detection;
  // A broken ANSI record is still told by its length and refused with the ANSI rule.
  const Read r = readBytes(broken(kAnsiOneView, {{34, 181}}));
  // The edit changes an angle and leaves the length at 44, so the record is still recognised as
  // ANSI and the message must name that format's limit of 179.
  EXPECT_EQ(r.status, KVE_ERR_TEMPLATE_MALFORMED);
  EXPECT_NE(std::string(r.diagnostic.message).find("179"), std::string::npos);
}

// A model of `format` with one view holding the given minutiae.
RecordPtr model(int format, std::vector<KVE_TemplateMinutia> minutiae, int width = 400,
                int height = 500) {
  // Angles and coordinates are taken in the units of the given format, and the count must fit the
  // view's array. angleCentidegrees may stay 0, since the writer derives the direction from the
  // angle and the model's format.
  RecordPtr r = newRecord();
  std::memset(r.get(), 0, sizeof *r);
  r->format = format;
  r->nativeRecordBytes = 5;
  r->viewCount = 1;
  KVE_TemplateView& v = r->views[0];
  // The same filler bytes that the hand-made ISO 2011 record carries in its date and time field.
  std::memset(v.captureDateTime, 0xFF, sizeof v.captureDateTime);
  // These two values make up the byte 0x61 of the 2011 sample: 6 bytes per minutia and ridge
  // ending type 1.
  v.minutiaBytes = 6;
  v.ridgeEndingType = 1;
  v.imageWidth = width;
  v.imageHeight = height;
  // 197 pixels per centimetre is 500 per inch, the 0x00C5 of the hand-made records.
  v.xResolution = v.yResolution = 197;
  v.minutiaCount = static_cast<int>(minutiae.size());
  for (size_t i = 0; i < minutiae.size(); ++i) v.minutiae[i] = minutiae[i];
  return r;
}

// Conversion goes through degrees and rounds to the nearest target code, with halves going up and
// a result past the last code wrapping to 0.
TEST(TemplateFormats, ConversionsRoundAnglesAndUnitsToTheNearestStep) {
  struct Case {
    int from, fromAngle, to, toAngle;
  };
  // ISO code 2 is 2.8125 degrees, exactly half of the compact card's 5.625 step, and becomes 1.
  // Code 255 is 358.59 degrees or 63.75 steps, which rounds to 64 and wraps to 0. Native 359
  // turned by 180 is 179 degrees, and 179 x 256 / 360 = 127.3 gives 127.
  const Case angles[] = {
      {KVE_TEMPLATE_FORMAT_ISO2005, 128, KVE_TEMPLATE_FORMAT_ANSI378, 90},    // 180 degrees
      {KVE_TEMPLATE_FORMAT_ISO2005, 1, KVE_TEMPLATE_FORMAT_ANSI378, 1},       // 1.41 -> 2
      {KVE_TEMPLATE_FORMAT_ISO2005, 3, KVE_TEMPLATE_FORMAT_ANSI378, 2},       // 4.22 -> 4
      {KVE_TEMPLATE_FORMAT_ISO2005, 255, KVE_TEMPLATE_FORMAT_ANSI378, 179},   // 358.59 -> 358
      {KVE_TEMPLATE_FORMAT_ISO2005, 2, KVE_TEMPLATE_FORMAT_CARD_COMPACT, 1},  // half a step: up
      {KVE_TEMPLATE_FORMAT_ISO2005, 255, KVE_TEMPLATE_FORMAT_CARD_COMPACT, 0},
      {KVE_TEMPLATE_FORMAT_ANSI378, 179, KVE_TEMPLATE_FORMAT_ISO2011, 255},  // 358 -> 254.58
      {KVE_TEMPLATE_FORMAT_NATIVE, 0, KVE_TEMPLATE_FORMAT_ISO2005, 128},     // turned by 180
      {KVE_TEMPLATE_FORMAT_NATIVE, 359, KVE_TEMPLATE_FORMAT_ISO2005, 127},
      {KVE_TEMPLATE_FORMAT_ISO2005, 0, KVE_TEMPLATE_FORMAT_NATIVE, 180},
      {KVE_TEMPLATE_FORMAT_ISO2005, 64, KVE_TEMPLATE_FORMAT_XYT, 90},
      {KVE_TEMPLATE_FORMAT_CARD_COMPACT, 63, KVE_TEMPLATE_FORMAT_XYT, 354},  // 354.375
  };
  for (const Case& c : angles) {
    SCOPED_TRACE(testing::Message() << c.from << ":" << c.fromAngle << " -> " << c.to);
    RecordPtr r = model(c.from, {{KVE_MINUTIA_ENDING, 100, 100, c.fromAngle, 0, 50}});
    // The frame is passed for every target because xyt needs the height. A refused write arrives
    // here as empty input and fails the status check below.
    const Read back = readBytes(writeBytes(*r, c.to), c.to, 400, 500);
    ASSERT_EQ(back.status, KVE_OK) << back.diagnostic.message;
    EXPECT_EQ(back.record->views[0].minutiae[0].angle, c.toAngle);
  }
  // Pixels at 197 per cm into 0.1 mm and 0.01 mm: 100 px = 5.076 mm.
  RecordPtr r = model(KVE_TEMPLATE_FORMAT_ISO2005, {{KVE_MINUTIA_ENDING, 100, 99, 0, 0, 50}});
  const Read compact =
      readBytes(writeBytes(*r, KVE_TEMPLATE_FORMAT_CARD_COMPACT), KVE_TEMPLATE_FORMAT_CARD_COMPACT);
  // 100 px / 197 is 0.5076 cm, so 50.76 units of 0.1 mm round to 51. For y, 99 px is 50.25 units
  // and gives 50.
  EXPECT_EQ(compact.record->views[0].minutiae[0].x, 51);
  EXPECT_EQ(compact.record->views[0].minutiae[0].y, 50);
  const Read normal =
      readBytes(writeBytes(*r, KVE_TEMPLATE_FORMAT_CARD_NORMAL), KVE_TEMPLATE_FORMAT_CARD_NORMAL);
  // The same lengths in units of 0.01 mm: 507.6 rounds to 508 and 502.5 to 503.
  EXPECT_EQ(normal.record->views[0].minutiae[0].x, 508);
  EXPECT_EQ(normal.record->views[0].minutiae[0].y, 503);
  // xyt counts y up from the bottom row: y_xyt = height - 1 - y.
  const Bytes xyt = writeBytes(*r, KVE_TEMPLATE_FORMAT_XYT);
  // The height is 500, so y is 500 - 1 - 99 = 400. The line holds x, y, angle in degrees and
  // quality.
  EXPECT_EQ(std::string(xyt.begin(), xyt.end()), "100 400 0 50\n");
}

TEST(TemplateFormats, TypeOtherIsKeptWhereTheFormatHasIt) {
  RecordPtr r = model(KVE_TEMPLATE_FORMAT_ISO2005, {{KVE_MINUTIA_OTHER, 10, 10, 0, 0, 0}});
  // xyt is left out of this list because it has no type field: whatever is read from it comes back
  // as "other".
  for (int format : {KVE_TEMPLATE_FORMAT_ISO2005, KVE_TEMPLATE_FORMAT_ANSI378,
                     KVE_TEMPLATE_FORMAT_ISO2011, KVE_TEMPLATE_FORMAT_CARD_COMPACT,
                     KVE_TEMPLATE_FORMAT_CARD_NORMAL, KVE_TEMPLATE_FORMAT_ISO}) {
    const Read back = readBytes(writeBytes(*r, format), format);
    ASSERT_EQ(back.status, KVE_OK) << format;
    EXPECT_EQ(back.record->views[0].minutiae[0].type, KVE_MINUTIA_OTHER) << format;
  }
  // The native template has one type bit: "other" is written as an ending.
  const Read native = readBytes(writeBytes(*r, KVE_TEMPLATE_FORMAT_NATIVE));
  ASSERT_EQ(native.status, KVE_OK);
  EXPECT_EQ(native.record->views[0].minutiae[0].type, KVE_MINUTIA_ENDING);
}

// A writer has to refuse rather than clip or drop data. The status separates three reasons: the
// target lacks room for a value, the image frame needed for y is missing, or the model contradicts
// its own format.
TEST(TemplateFormats, RefusesWhatATargetCannotHold) {
  struct Case {
    const char* name;
    RecordPtr record;
    int format, status;
    const char* rule;
  };
  // Filled by push_back because a Case owns its record through a unique_ptr, which cannot be
  // copied out of an initialiser list.
  std::vector<Case> cases;
  // 10 bits end at 1023. The image is 2000 wide so that x 1100 lies inside it and the format's own
  // limit is what refuses.
  cases.push_back({"native x beyond 10 bits",
                   model(KVE_TEMPLATE_FORMAT_ISO2005, {{1, 1100, 10, 0, 0, 0}}, 2000, 500),
                   KVE_TEMPLATE_FORMAT_NATIVE, KVE_ERR_TEMPLATE_CANNOT_HOLD, "beyond the format"});
  // 510 px / 197 is 25.9 mm, or 259 units of 0.1 mm, while one byte ends at 255.
  cases.push_back({"compact card beyond 25.5 mm",
                   model(KVE_TEMPLATE_FORMAT_ISO2005, {{1, 510, 10, 0, 0, 0}}, 600, 500),
                   KVE_TEMPLATE_FORMAT_CARD_COMPACT, KVE_ERR_TEMPLATE_CANNOT_HOLD, "256 x 256"});
  cases.push_back({"xyt without image height",
                   model(KVE_TEMPLATE_FORMAT_ISO2005, {{1, 5, 10, 0, 0, 0}}, 0, 0),
                   KVE_TEMPLATE_FORMAT_XYT, KVE_ERR_TEMPLATE_NO_FRAME, "image height"});
  // y counts from the bottom edge here and the height is 0, so there is nothing to turn it over
  // with for a record that counts from the top.
  RecordPtr up = model(KVE_TEMPLATE_FORMAT_XYT, {{0, 5, 10, 0, 0, 0}}, 0, 0);
  up->views[0].yAxisUp = 1;
  cases.push_back({"y-up xyt into a record", std::move(up), KVE_TEMPLATE_FORMAT_ISO2005,
                   KVE_ERR_TEMPLATE_NO_FRAME, "bottom edge"});
  RecordPtr twoViews = model(KVE_TEMPLATE_FORMAT_ISO2005, {{1, 5, 10, 0, 0, 0}});
  twoViews->viewCount = 2;
  twoViews->views[1] = twoViews->views[0];
  // Targets that hold a single finger view must refuse a second one instead of writing just the
  // first.
  for (int format : {KVE_TEMPLATE_FORMAT_NATIVE, KVE_TEMPLATE_FORMAT_ISO,
                     KVE_TEMPLATE_FORMAT_CARD_NORMAL, KVE_TEMPLATE_FORMAT_XYT}) {
    RecordPtr copy = newRecord();
    // Each case needs a record of its own, so the two-view model is copied whole for every target.
    std::memcpy(copy.get(), twoViews.get(), sizeof *copy);
    cases.push_back(
        {"two views", std::move(copy), format, KVE_ERR_TEMPLATE_CANNOT_HOLD, "one finger view"});
  }
  RecordPtr extended = model(KVE_TEMPLATE_FORMAT_ISO2005, {{1, 5, 10, 0, 0, 0}});
  // The record's total and the view's length are set together so that they agree, and the refusal
  // comes from the card having no place for the data.
  extended->extendedDataSize = extended->views[0].extendedLength = 4;
  cases.push_back({"extended data on a card", std::move(extended), KVE_TEMPLATE_FORMAT_CARD_COMPACT,
                   KVE_ERR_TEMPLATE_CANNOT_HOLD, "no extended data"});
  // Columns run from 0 to 399 in an image 400 wide, so x = 400 is the first value outside.
  cases.push_back({"x beyond the image",
                   model(KVE_TEMPLATE_FORMAT_ISO2005, {{1, 400, 10, 0, 0, 0}}),
                   KVE_TEMPLATE_FORMAT_ANSI378, KVE_ERR_TEMPLATE_CANNOT_HOLD, "image width"});
  // ANSI angles count steps of 2 degrees and end at 179. The value is wrong for the source format
  // itself, hence malformed rather than a limit of the target.
  cases.push_back({"angle outside its unit",
                   model(KVE_TEMPLATE_FORMAT_ANSI378, {{1, 4, 10, 180, 0, 0}}),
                   KVE_TEMPLATE_FORMAT_ISO2005, KVE_ERR_TEMPLATE_MALFORMED, "out of range"});
  RecordPtr wide = model(KVE_TEMPLATE_FORMAT_ANSI378, {{1, 5, 10, 0, 0, 0}});
  // The field has two bytes and ends at 65535.
  wide->productOwner = 70000;
  cases.push_back({"product owner beyond 16 bits", std::move(wide), KVE_TEMPLATE_FORMAT_ANSI378,
                   KVE_ERR_TEMPLATE_MALFORMED, "outside its bytes"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill and the unchanged size show that a refusal comes before any output: callers keep
    // both their buffer and its capacity.
    Bytes out(KVE_TEMPLATE_MAX_BYTES, 0xEE);
    int size = static_cast<int>(out.size());
    KVE_TemplateDiagnostic d{};
    EXPECT_EQ(KVE_WriteTemplate(c.record.get(), c.format, nullptr, out.data(), &size, &d),
              c.status);
    EXPECT_NE(std::string(d.message).find(c.rule), std::string::npos) << d.message;
    EXPECT_EQ(size, KVE_TEMPLATE_MAX_BYTES);
    EXPECT_EQ(out[0], 0xEE);
  }
  // Too small a buffer: KVE_ERROR, nothing written.
  RecordPtr r = model(KVE_TEMPLATE_FORMAT_ISO2005, {{1, 5, 10, 0, 0, 0}});
  // One minutia needs 24 + 4 + 6 + 2 = 36 bytes, so this buffer is exactly one byte short.
  Bytes small(35, 0xEE);
  int size = 35;
  EXPECT_EQ(KVE_WriteTemplate(r.get(), KVE_TEMPLATE_FORMAT_ISO2005, nullptr, small.data(), &size,
                              nullptr),
            KVE_ERROR);
  EXPECT_EQ(size, 35);
  EXPECT_EQ(small, Bytes(35, 0xEE));
}

// Passing a key to the writer enciphers the native template, and the same key in the read options
// deciphers it before detection.
TEST(TemplateFormats, EncipheredNativeRoundTrip) {
  const Read plain = readBytes(hexBytes(kNative));
  ASSERT_EQ(plain.status, KVE_OK);
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(7 * i + 1);
  int status = 0;
  const Bytes cipher = writeBytes(*plain.record, KVE_TEMPLATE_FORMAT_NATIVE, &status, nullptr, key);
  ASSERT_EQ(status, KVE_OK);
  // The 22 bytes of the sample are rounded up to one whole 32-byte cipher block.
  EXPECT_EQ(cipher.size(), 32u);
  KVE_TemplateReadOptions options{};
  options.key = key;
  RecordPtr back = newRecord();
  ASSERT_EQ(KVE_ReadTemplate(cipher.data(), 32, &options, back.get(), nullptr), KVE_OK);
  // Written without a key, the record is the plain 22-byte template again, so the block's filling
  // has not become part of the model.
  EXPECT_EQ(writeBytes(*back, KVE_TEMPLATE_FORMAT_NATIVE), hexBytes(kNative));
  // The options hold a pointer to this array, so flipping one bit is enough to change the key used
  // by the next read. The test asks just for some failure, because which rule the scrambled bytes
  // break depends on their values.
  key[0] ^= 1;
  EXPECT_NE(KVE_ReadTemplate(cipher.data(), 32, &options, back.get(), nullptr), KVE_OK);
}

// A random model that `format` holds: coordinates inside the image and the format's fields,
// angles in the model format's unit.
RecordPtr randomModel(std::mt19937& rng, int format) {
  const bool card =
      format == KVE_TEMPLATE_FORMAT_CARD_COMPACT || format == KVE_TEMPLATE_FORMAT_CARD_NORMAL;
  // The number of angle codes in one turn: 2-degree steps give 180, the compact card's six bits
  // 64, whole degrees 360, and one byte 256.
  const int steps = format == KVE_TEMPLATE_FORMAT_ANSI378        ? 180
                    : format == KVE_TEMPLATE_FORMAT_CARD_COMPACT ? 64
                    : format == KVE_TEMPLATE_FORMAT_NATIVE || format == KVE_TEMPLATE_FORMAT_XYT
                        ? 360
                        : 256;
  // Coordinates stay below 1000, inside the native template's 10 bits, and below 256 on cards,
  // where the compact form has one byte for each.
  const int width = card ? 256 : 1 + static_cast<int>(rng() % 1000);
  const int height = card ? 256 : 1 + static_cast<int>(rng() % 1000);
  // From 0 to 255, the range of a one-byte count; empty views are therefore tried too.
  const int count = static_cast<int>(rng() % 256);
  std::vector<KVE_TemplateMinutia> minutiae;
  for (int i = 0; i < count; ++i) {
    KVE_TemplateMinutia m{};
    // Native has one type bit, so "other" would come back as an ending, and xyt has no type at
    // all. The values are limited to what each format can return unchanged.
    m.type = format == KVE_TEMPLATE_FORMAT_NATIVE ? 1 + static_cast<int>(rng() % 2)
             : format == KVE_TEMPLATE_FORMAT_XYT  ? KVE_MINUTIA_OTHER
                                                  : static_cast<int>(rng() % 3);
    m.x = static_cast<int>(rng() % static_cast<unsigned>(width));
    m.y = static_cast<int>(rng() % static_cast<unsigned>(height));
    m.angle = static_cast<int>(rng() % static_cast<unsigned>(steps));
    // Native quality stays within 0 to 127 and cards store none, so theirs is 0; the other formats
    // get 0 to 100.
    m.quality = format == KVE_TEMPLATE_FORMAT_NATIVE ? static_cast<int>(rng() % 128)
                : card                               ? 0
                                                     : static_cast<int>(rng() % 101);
    minutiae.push_back(m);
  }
  RecordPtr r = model(format, minutiae, width, height);
  // 100 and 1000 units per centimetre are the cards' own 0.1 mm and 0.01 mm, so coordinates are
  // written without scaling and can be compared exactly.
  if (card)
    r->views[0].xResolution = r->views[0].yResolution =
        format == KVE_TEMPLATE_FORMAT_CARD_COMPACT ? 100 : 1000;
  if (format == KVE_TEMPLATE_FORMAT_NATIVE) {
    r->views[0].imageWidth = r->views[0].imageHeight = 0;  // no block map: no frame
    for (auto& m : r->views[0].minutiae) m.x %= 1024, m.y %= 1024;
  } else if (format != KVE_TEMPLATE_FORMAT_ISO && format != KVE_TEMPLATE_FORMAT_XYT && !card) {
    // The library layout, xyt, cards and native templates skip this branch, leaving these fields
    // at zero.
    r->views[0].fingerPosition = static_cast<int>(rng() % 11);
    r->views[0].fingerQuality = static_cast<int>(rng() % 101);
    r->views[0].impressionType = static_cast<int>(rng() % 4);
    // Block and view carry the same number, so the finger quality read back from a 2011 record
    // equals the one in the model.
    r->views[0].qualityBlockCount = 1;  // 2011 holds the finger quality as a quality block
    r->views[0].qualityBlocks[0][0] = r->views[0].fingerQuality;
  }
  return r;
}

TEST(TemplateFormats, RandomModelsSurviveTheirOwnFormat) {
  // One fixed seed drives all trials in sequence. Adding or removing a draw in randomModel changes
  // every later model, so a failing trial number is valid just for the current code.
  std::mt19937 rng(20261225);
  // Relies on the format constants being the consecutive numbers 1 to 8.
  for (int format = 1; format <= 8; ++format) {
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(testing::Message() << kve::templateFormatName(format) << " trial " << trial);
      RecordPtr r = randomModel(rng, format);
      int status = 0;
      KVE_TemplateDiagnostic d{};
      const Bytes bytes = writeBytes(*r, format, &status, &d);
      ASSERT_EQ(status, KVE_OK) << d.message;
      const KVE_TemplateView& v = r->views[0];
      const bool card =
          format == KVE_TEMPLATE_FORMAT_CARD_COMPACT || format == KVE_TEMPLATE_FORMAT_CARD_NORMAL;
      // The xyt writer turned y over with the model's height, so the reader must get the same
      // height to turn it back. The other formats are read without a frame.
      const int w = format == KVE_TEMPLATE_FORMAT_XYT ? v.imageWidth : 0;
      const int h = format == KVE_TEMPLATE_FORMAT_XYT ? v.imageHeight : 0;
      const Read back =
          readBytes(bytes, card || format == KVE_TEMPLATE_FORMAT_XYT ? format : 0, w, h);
      ASSERT_EQ(back.status, KVE_OK) << back.diagnostic.message;
      ASSERT_EQ(back.record->format, format);
      const KVE_TemplateView& b = back.record->views[0];
      ASSERT_EQ(b.minutiaCount, v.minutiaCount);
      for (int i = 0; i < v.minutiaCount; ++i) {
        const KVE_TemplateMinutia &m = v.minutiae[i], &n = b.minutiae[i];
        ASSERT_EQ(n.x, m.x) << i;
        ASSERT_EQ(n.y, m.y) << i;
        ASSERT_EQ(n.angle, m.angle) << i;
        ASSERT_EQ(n.type, m.type) << i;
        // Cards carry no quality, so there is nothing to compare for them.
        if (!card) {
          ASSERT_EQ(n.quality, m.quality) << i;
        }
      }
      // Just the formats whose header holds the image size are compared here; for the library
      // layout the finger fields are zero on both sides.
      if (!card && format != KVE_TEMPLATE_FORMAT_NATIVE && format != KVE_TEMPLATE_FORMAT_XYT) {
        EXPECT_EQ(b.imageWidth, v.imageWidth);
        EXPECT_EQ(b.fingerPosition, v.fingerPosition);
        EXPECT_EQ(b.fingerQuality, v.fingerQuality);
      }
    }
  }
}

// Circular distance in hundredths of a degree.
int angleDistance(int a, int b) {
  // Adding a full turn keeps the remainder from going negative for inputs of 0 to 35999. For 0 and
  // 35859 it gives 141.
  const int d = (a - b + 36000) % 36000;
  // The other order gives 35859, more than half a turn, so the short way round is 36000 - 35859 =
  // 141 again.
  return d > 18000 ? 36000 - d : d;
}

TEST(TemplateFormats, ConvertingKeepsEveryMinutiaWithinHalfATargetStep) {
  std::mt19937 rng(7);
  // Indexed by format number, with entry 0 unused. 256 codes make steps of 1.40625 degrees, half
  // of which is 0.703 and becomes 71. ANSI's 2 degrees give 100, the compact card's 5.625 give
  // 282, and whole degrees give 50.
  const int halfStep[9] = {0, 50, 71, 71, 100, 71, 282, 71, 50};  // centidegrees, rounded up
  for (int trial = 0; trial < 30; ++trial) {
    RecordPtr source = randomModel(rng, KVE_TEMPLATE_FORMAT_ISO2005);
    KVE_TemplateView& v = source->views[0];
    // The largest coordinate, 499 px, is 253.3 units of 0.1 mm, so it still fits the compact
    // card's single byte. Image size and coordinates are reduced together to keep every minutia
    // inside the frame.
    v.imageWidth = v.imageHeight = 500;  // inside every target, compact card included
    for (int i = 0; i < v.minutiaCount; ++i) v.minutiae[i].x %= 500, v.minutiae[i].y %= 500;
    // The model goes through its own format first because the reader fills in angleCentidegrees,
    // which randomModel leaves at 0 and the comparison below needs.
    const Read from = readBytes(writeBytes(*source, KVE_TEMPLATE_FORMAT_ISO2005));
    ASSERT_EQ(from.status, KVE_OK);
    for (int to = 1; to <= 8; ++to) {
      SCOPED_TRACE(testing::Message()
                   << "trial " << trial << " to " << kve::templateFormatName(to));
      int status = 0;
      KVE_TemplateDiagnostic d{};
      const Bytes bytes = writeBytes(*from.record, to, &status, &d);
      ASSERT_EQ(status, KVE_OK) << d.message;
      // The size is given for every target, though it is xyt that depends on it to restore y.
      const Read back = readBytes(bytes, to, 500, 500);
      ASSERT_EQ(back.status, KVE_OK) << back.diagnostic.message;
      const KVE_TemplateView& b = back.record->views[0];
      ASSERT_EQ(b.minutiaCount, v.minutiaCount);
      for (int i = 0; i < v.minutiaCount; ++i) {
        const KVE_TemplateMinutia &m = from.record->views[0].minutiae[i], &n = b.minutiae[i];
        // Types are not compared, as the native target turns "other" into an ending.
        ASSERT_LE(angleDistance(n.angleCentidegrees, m.angleCentidegrees), halfStep[to]) << i;
        // One compact unit is 1.97 px, so rounding to it and truncating on the way back can add up
        // to more than one pixel: the limit is 2 there and 1 elsewhere.
        const int unit = to == KVE_TEMPLATE_FORMAT_CARD_COMPACT ? 2 : 1;  // 0.1 mm is ~2 px
        const int x = to == KVE_TEMPLATE_FORMAT_CARD_COMPACT  ? n.x * 197 / 100
                      : to == KVE_TEMPLATE_FORMAT_CARD_NORMAL ? (n.x * 197 + 500) / 1000
                                                              : n.x;
        ASSERT_LE(std::abs(x - m.x), unit) << i;
      }
    }
  }
}

// The extraction's coordinates are relative to a cropped window. The record must place them in the
// full image, whose size comes from the arguments and not from the set's block map.
TEST(TemplateFormats, ExtractionRecordUsesTheWholeImageFrame) {
  auto set = kvetest::makeSet({{5, 20, 45, 0, 80}, {300, 460, 271, 1, 200}}, {{30}});
  RecordPtr r = newRecord();
  // The window starts at (40, 32) in a 340 x 480 image, so (5, 20) becomes (45, 52).
  kve::recordFromExtraction(*set, 110, 77, 40, 32, 340, 480, *r);
  const KVE_TemplateView& v = r->views[0];
  EXPECT_EQ(v.imageWidth, 340);
  EXPECT_EQ(v.imageHeight, 480);
  EXPECT_EQ(v.fingerQuality, 77);
  EXPECT_EQ(v.minutiae[0].x, 45);
  EXPECT_EQ(v.minutiae[0].y, 52);
  // The second minutia lands on (340, 492), outside the image, and is moved to its last column and
  // row.
  EXPECT_EQ(v.minutiae[1].x, 339);  // held inside the image
  EXPECT_EQ(v.minutiae[1].y, 479);
  // 271 turned by 180 is 451, which is 91 degrees after removing a full turn.
  EXPECT_EQ(v.minutiae[1].angleCentidegrees, 9100);
  const Read iso = readBytes(writeBytes(*r, KVE_TEMPLATE_FORMAT_ISO2005));
  ASSERT_EQ(iso.status, KVE_OK);
  // The toolkit and the library's own ISO conversion must agree on the code: 45 turned by 180 is
  // 225 degrees, and 225 x 256 / 360 = 160.
  EXPECT_EQ(iso.record->views[0].minutiae[0].angle, kve::isoAngleCode(45));
}

}  // namespace
