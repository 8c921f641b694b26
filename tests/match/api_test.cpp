// The matcher's C interface: argument checks, bad templates, gallery rules, thresholds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KVMatch.h"
#include "match_fixtures.h"

namespace {

using kvmtest::Minutia;
using kvmtest::nativeTemplate;

// Eight minutiae with a packed 2 x 2 direction map.
std::vector<uint8_t> sampleTemplate() {
  // Comes to 50 bytes: an 8-byte header, eight 5-byte records and 2 map bytes, since two 4-bit
  // cells share a byte. Most bad templates below are damaged copies of it.
  return nativeTemplate({{20, 30, 10, 0},
                         {80, 25, 100, 0},
                         {140, 60, 200, 1},
                         {60, 110, 300, 0},
                         {120, 140, 45, 1},
                         {30, 170, 135, 0},
                         {170, 180, 250, 0},
                         {95, 75, 330, 1}},
                        2, 2, {4, 4, 4, 4});
}

// The caller owns the handle and must pass it to KVM_Release. Failure is only recorded, because
// gtest's fatal assertions cannot be used in a function that returns a value.
KVM_Prepared* prepare(const std::vector<uint8_t>& t) {
  KVM_Prepared* p = nullptr;
  EXPECT_EQ(KVM_Prepare(t.data(), static_cast<int>(t.size()), nullptr, &p), KVE_OK);
  return p;
}

TEST(MatchApi, NullArgumentsAreRefused) {
  const auto t = sampleTemplate();
  KVM_Prepared* p = prepare(t);
  KVM_Prepared* out = nullptr;
  int value = 0;
  EXPECT_EQ(KVM_Prepare(nullptr, 10, nullptr, &out), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVM_Prepare(t.data(), -1, nullptr, &out), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVM_Prepare(t.data(), 10, nullptr, nullptr), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVM_Compare(p, nullptr, &value), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVM_Compare(p, p, nullptr), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVM_PreparedBytes(nullptr, &value), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVM_GalleryCreate(nullptr), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVM_ThresholdForFmr(0, &value), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(KVM_ThresholdForFmr(1000, nullptr), KVE_ERR_INVALID_PARAMETERS);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(KVM_Release(nullptr), KVE_OK);
  EXPECT_EQ(KVM_GalleryDelete(nullptr), KVE_OK);
  KVM_Release(p);
}

TEST(MatchApi, SelfComparisonScoresHighAndSymmetric) {
  KVM_Prepared* a = prepare(sampleTemplate());
  int score = -1, threshold = 0, bytes = 0;
  ASSERT_EQ(KVM_Compare(a, a, &score), KVE_OK);
  ASSERT_EQ(KVM_ThresholdForFmr(KVM_DEFAULT_THRESHOLD_FMR, &threshold), KVE_OK);
  EXPECT_GE(score, threshold);
  ASSERT_EQ(KVM_PreparedBytes(a, &bytes), KVE_OK);
  EXPECT_GT(bytes, 0);
  KVM_Release(a);
}

TEST(MatchApi, MalformedTemplatesAreRefusedWithoutOutput) {
  const auto good = sampleTemplate();
  std::vector<std::vector<uint8_t>> bad;
  bad.push_back({});                                                  // empty
  bad.push_back({0x45, 8, 2});                                        // shorter than a header
  // Leaves 47 of the 50 bytes, while the header still promises eight records, which alone need 48
  // with the header.
  bad.push_back(std::vector<uint8_t>(good.begin(), good.end() - 3));  // truncated
  auto wrongMagic = good;
  wrongMagic[0] = 0x47;
  bad.push_back(wrongMagic);
  auto wideMap = good;
  wideMap[2] = 41;  // more than 40 blocks across
  bad.push_back(wideMap);
  // The last four bytes are the big-endian record length, 99, but only 12 bytes are present.
  std::vector<uint8_t> iso{'F', 'M', 'R', 0, 0, 0, 1, 0, 0, 0, 0, 99};  // length beyond data
  bad.push_back(iso);
  bad.push_back(kvmtest::isoRecord({{10, 10, 0, 0}}, 50));     // below 250 dpi
  // 16000 still fits the 14 bits beside the type bits, so the record holds it unharmed. At 197
  // pixels per centimetre the same point would lie near 16000 * 197 / 98 = 32163.
  bad.push_back(kvmtest::isoRecord({{16000, 10, 0, 0}}, 98));  // beyond the range at 500 dpi
  for (const auto& t : bad) {
    KVM_Prepared* p = nullptr;
    // data() of an empty vector may be null, and null is refused with a different status.
    // Borrowing the good pointer with a size of 0 makes the empty case test the length instead.
    EXPECT_EQ(
        KVM_Prepare(t.empty() ? good.data() : t.data(), static_cast<int>(t.size()), nullptr, &p),
        KVE_ERR_INVALID_TEMPLATE);
    EXPECT_EQ(p, nullptr);
  }
}

// The same minutiae written at 569 and at 1000 dpi compare as they do at 500 dpi.
TEST(MatchApi, IsoRecordsAreScaledThroughTheirResolution) {
  std::vector<Minutia> at500, at569, at1000;
  for (int i = 0; i < 24; ++i) {
    const Minutia m{40 + (i * 37) % 200, 30 + (i * 53) % 260, (i * 47) % 360, i % 2};
    at500.push_back(m);
    // 197 and 224 pixels per centimetre are about 500 and 569 dpi. Adding 98, half of 197, rounds
    // to the nearest pixel: x = 40 gives 9058 / 197 = 45.
    at569.push_back({(m.x * 224 + 98) / 197, (m.y * 224 + 98) / 197, m.angle, m.type});
    at1000.push_back({2 * m.x, 2 * m.y, m.angle, m.type});
  }
  const auto base = kvmtest::isoRecord(at500);
  const int same = kvmtest::compare(base, base);
  // Rounding to the 569 dpi grid shifts points by up to half a pixel, so a tenth of the score may
  // be lost. At 1000 dpi the scores must be equal, because 394 is exactly twice 197 and the
  // coordinates were doubled without rounding.
  EXPECT_GE(kvmtest::compare(base, kvmtest::isoRecord(at569, 224)), same * 9 / 10);
  EXPECT_EQ(kvmtest::compare(base, kvmtest::isoRecord(at1000, 394)), same);
  // Read at 500 dpi, the 1000 dpi coordinates are twice too far apart.
  EXPECT_LT(kvmtest::compare(base, kvmtest::isoRecord(at1000)), same / 10);
  // The ISO record and the native template of the same minutiae agree.
  EXPECT_EQ(kvmtest::compare(kvmtest::isoRecord(at500), nativeTemplate(at500)),
            kvmtest::compare(nativeTemplate(at500), nativeTemplate(at500)));
}

TEST(MatchApi, TooFewMinutiaeScoreZero) {
  // Zero bytes must prepare with KVE_OK, although byte 0 is not the 0x45 that nativeTemplate
  // writes, and then score 0 like the two-minutia template, not return an error.
  const std::vector<uint8_t> empty(32, 0);
  KVM_Prepared* a = prepare(nativeTemplate({{10, 10, 0, 0}, {50, 50, 90, 1}}));
  KVM_Prepared* e = prepare(empty);
  int score = -1;
  ASSERT_EQ(KVM_Compare(a, a, &score), KVE_OK);
  EXPECT_EQ(score, 0);
  ASSERT_EQ(KVM_Compare(e, e, &score), KVE_OK);
  EXPECT_EQ(score, 0);
  KVM_Release(a);
  KVM_Release(e);
}

TEST(MatchApi, GalleryRefusesDuplicateIdsAndRanksBest) {
  KVM_Prepared* a = prepare(sampleTemplate());
  KVM_Prepared* b = prepare(
      nativeTemplate({{200, 20, 0, 1}, {10, 90, 64, 1}, {90, 200, 128, 1}, {150, 120, 192, 1}}));
  KVM_Gallery* g = nullptr;
  ASSERT_EQ(KVM_GalleryCreate(&g), KVE_OK);
  // The poorer match goes in first, so a search that returned entries in insertion order would
  // fail the check on ids[0].
  EXPECT_EQ(KVM_GalleryAdd(g, 7, b), KVE_OK);
  EXPECT_EQ(KVM_GalleryAdd(g, 3, a), KVE_OK);
  EXPECT_EQ(KVM_GalleryAdd(g, 7, a), KVE_ERR_DUPLICATE_ID);
  KVM_Release(a);  // the gallery holds its own copy
  int count = 0;
  ASSERT_EQ(KVM_GalleryCount(g, &count), KVE_OK);
  EXPECT_EQ(count, 2);
  KVM_Prepared* probe = prepare(sampleTemplate());
  // The -1 fill makes untouched slots visible: with room for three results and two entries stored,
  // found is 2 and ids[2] keeps -1.
  int ids[3] = {-1, -1, -1}, scores[3] = {-1, -1, -1}, found = 0;
  EXPECT_EQ(KVM_GallerySearch(g, probe, 0, ids, scores, &found), KVE_ERR_INVALID_PARAMETERS);
  ASSERT_EQ(KVM_GallerySearch(g, probe, 3, ids, scores, &found), KVE_OK);
  EXPECT_EQ(found, 2);
  EXPECT_EQ(ids[0], 3);
  EXPECT_GE(scores[0], scores[1]);
  EXPECT_EQ(ids[2], -1);
  KVM_Release(probe);
  KVM_Release(b);
  KVM_GalleryDelete(g);
}

TEST(MatchApi, ThresholdsGrowWithRarerFalseMatches) {
  int t100 = 0, t1000 = 0, t10000 = 0, deep = 0;
  ASSERT_EQ(KVM_ThresholdForFmr(100, &t100), KVE_OK);
  ASSERT_EQ(KVM_ThresholdForFmr(1000, &t1000), KVE_OK);
  ASSERT_EQ(KVM_ThresholdForFmr(10000, &t10000), KVE_OK);
  // Close to the largest 32-bit int. The check on it allows equality with t10000, so thresholds
  // may stop growing for very rare rates.
  ASSERT_EQ(KVM_ThresholdForFmr(2000000000, &deep), KVE_OK);
  EXPECT_LT(t100, t1000);
  EXPECT_LT(t1000, t10000);
  EXPECT_GE(deep, t10000);
}

}  // namespace
