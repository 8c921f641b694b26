// Real prints: pinned scores, every input form of one print, and threads against serial runs.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "match_fixtures.h"
#include "support/manifest.h"

namespace {

std::string printPath(const std::string& name) {
  return std::string(KVE_SHARED_DIR) + "/fingerprints/" + name + ".bmp";
}

// The template of a real print, or empty when the prints are absent.
std::vector<uint8_t> realTemplate(const std::string& name, int size = 384, bool iso = false) {
  // An empty result also comes back when the image loads but extraction fails, so callers must
  // test for it before preparing the template.
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  if (!kvetest::loadPrint(printPath(name), pixels, width, height)) return {};
  return kvmtest::extract(pixels, width, height, size, iso);
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, not in
// a helper or lambda. It must also run before anything that needs manual cleanup.
#define REQUIRE_PRINTS(t) \
  if ((t).empty()) GTEST_SKIP() << "no prints under " << KVE_SHARED_DIR

// Scores must not drift between builds, platforms or releases without notice.
TEST(RealPrints, PinnedScores) {
  struct Pair {
    const char *a, *b;
    int score;
  };
  const Pair pairs[] = {
      {"fvc2002_db1b/101_1", "fvc2002_db1b/101_2", 5179},
      {"fvc2002_db1b/101_1", "fvc2002_db1b/101_5", 2928},
      {"fvc2002_db1b/101_1", "fvc2002_db1b/102_1", 0},
      {"fvc2002_db3b/105_3", "fvc2002_db3b/105_6", 1032},
      {"fvc2004_db2b/106_1", "fvc2004_db2b/107_2", 2},
  };
  for (const Pair& p : pairs) {
    const auto a = realTemplate(p.a), b = realTemplate(p.b);
    // A missing first print skips the test, but once it is there its partner must be too, so a
    // missing second print is a failure.
    REQUIRE_PRINTS(a);
    ASSERT_FALSE(b.empty()) << p.b;
    EXPECT_EQ(kvmtest::compare(a, b), p.score) << p.a << " " << p.b;
    EXPECT_EQ(kvmtest::compare(b, a), p.score) << p.b << " " << p.a;
  }
}

std::vector<uint8_t> enciphered(const std::vector<uint8_t>& plain, const unsigned char* key) {
  Extractor* handle = nullptr;
  EXPECT_EQ(KVE_Create(&handle), KVE_OK);
  EXPECT_EQ(KVE_SetEncryptionKey(handle, key), KVE_OK);
  std::vector<uint8_t> out(plain.size() + 32);
  // size carries the buffer's capacity in and the written length out. The 32 spare bytes leave
  // room for the enciphered form to be longer than the plain one.
  int size = static_cast<int>(out.size());
  EXPECT_EQ(
      KVE_EncryptTemplate(handle, plain.data(), static_cast<int>(plain.size()), out.data(), &size),
      KVE_OK);
  KVE_Delete(handle);
  out.resize(static_cast<size_t>(size));
  return out;
}

// The native template plain and enciphered, the ISO record and the 1024-byte template of one
// print all match another impression of the same finger.
TEST(RealPrints, EveryInputFormMatches) {
  const auto probe = realTemplate("fvc2002_db1b/101_2");
  REQUIRE_PRINTS(probe);
  const auto native = realTemplate("fvc2002_db1b/101_1");
  unsigned char key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(7 * i + 1);
  const auto secret = enciphered(native, key);
  const auto iso = realTemplate("fvc2002_db1b/101_1", 384, true);
  const auto large = realTemplate("fvc2002_db1b/101_1", 1024);
  const int limit = kvmtest::threshold(KVM_DEFAULT_THRESHOLD_FMR);

  const kvmtest::Prepared p = kvmtest::prepare(probe), plain = kvmtest::prepare(native);
  const kvmtest::Prepared hidden = kvmtest::prepare(secret, key);
  // The two start values differ, so scores that were never written could not pass as equal.
  int plainScore = -1, hiddenScore = -2;
  ASSERT_EQ(KVM_Compare(p.get(), plain.get(), &plainScore), KVE_OK);
  ASSERT_EQ(KVM_Compare(p.get(), hidden.get(), &hiddenScore), KVE_OK);
  // Enciphering must not change the template, so the scores match exactly. The ISO and 1024-byte
  // forms encode the print differently and only have to reach the threshold.
  EXPECT_EQ(hiddenScore, plainScore);
  EXPECT_GE(plainScore, limit);
  EXPECT_GE(kvmtest::compare(probe, iso), limit);
  EXPECT_GE(kvmtest::compare(probe, large), limit);

  // Without the key the enciphered bytes are no template.
  KVM_Prepared* none = nullptr;
  EXPECT_EQ(KVM_Prepare(secret.data(), static_cast<int>(secret.size()), nullptr, &none),
            KVE_ERR_INVALID_TEMPLATE);
  EXPECT_EQ(none, nullptr);
}

// Threads share one gallery and one set of probes; every search equals the serial one.
TEST(RealPrints, ThreadsShareGalleryAndProbes) {
  // Holds 4 fingers times 4 impressions in order, so index i belongs to finger i / 4 and gets
  // gallery id 100 + i. Print 102_3 is index 6, id 106.
  std::vector<kvmtest::Prepared> prints;
  for (int finger = 101; finger <= 104; ++finger) {
    for (int impression = 1; impression <= 4; ++impression) {
      const auto t =
          realTemplate("fvc2002_db1b/" + std::to_string(finger) + "_" + std::to_string(impression));
      REQUIRE_PRINTS(t);
      prints.push_back(kvmtest::prepare(t));
    }
  }
  KVM_Gallery* gallery = nullptr;
  ASSERT_EQ(KVM_GalleryCreate(&gallery), KVE_OK);
  for (size_t i = 0; i < prints.size(); ++i)
    ASSERT_EQ(KVM_GalleryAdd(gallery, static_cast<int>(100 + i), prints[i].get()), KVE_OK);

  constexpr int kTop = 5;
  struct Result {
    int ids[kTop] = {}, scores[kTop] = {}, found = 0, pairScore = 0;
  };
  // Shared by the serial and threaded passes. It only passes the gallery and probes on to the
  // library and writes to the caller's Result; the modulo pairs the last print with the first.
  const auto run = [&](size_t probe, Result& r) {
    EXPECT_EQ(KVM_GallerySearch(gallery, prints[probe].get(), kTop, r.ids, r.scores, &r.found),
              KVE_OK);
    EXPECT_EQ(
        KVM_Compare(prints[probe].get(), prints[(probe + 1) % prints.size()].get(), &r.pairScore),
        KVE_OK);
  };
  std::vector<Result> serial(prints.size());
  for (size_t i = 0; i < prints.size(); ++i) run(i, serial[i]);

  constexpr int kThreads = 8;
  // Allocated in full before the threads start, so each thread fills its own row without a lock
  // and no vector is resized meanwhile.
  std::vector<std::vector<Result>> parallel(kThreads, std::vector<Result>(prints.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the other captures outlive the
    // threads, which are joined below.
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < prints.size(); ++k) {
        // Staggers the starting probes so that threads search different prints at the same time:
        // thread 5 starts at 15, thread 6 at 18 % 16 = 2. Every thread still covers all 16.
        const size_t i = (k + static_cast<size_t>(t) * 3) % prints.size();
        run(i, parallel[static_cast<size_t>(t)][i]);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < prints.size(); ++i) {
      const Result& a = serial[i];
      const Result& b = parallel[static_cast<size_t>(t)][i];
      // Fatal, because a.found bounds the loop over both results.
      ASSERT_EQ(a.found, b.found);
      for (int k = 0; k < a.found; ++k) {
        EXPECT_EQ(a.ids[k], b.ids[k]);
        EXPECT_EQ(a.scores[k], b.scores[k]);
      }
      EXPECT_EQ(a.pairScore, b.pairScore);
    }
  }
  // Each probe finds itself first and its own finger's impressions next.
  for (size_t i = 0; i < prints.size(); ++i) {
    EXPECT_EQ(serial[i].ids[0], static_cast<int>(100 + i));
    // For probe 6 the finger is 1, whose ids are 104 to 107. Ranks 1 to 3 must hold its other
    // three impressions; the fifth result is not checked, as a finger has only four.
    const int finger = static_cast<int>(i / 4);
    for (int k = 1; k < 4; ++k) EXPECT_EQ((serial[i].ids[k] - 100) / 4, finger) << i << " " << k;
  }
  KVM_GalleryDelete(gallery);
}

}  // namespace
