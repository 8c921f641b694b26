// Key material does not outlive its use: after a key is replaced, after enciphering, and when
// the extractor is released (what KVE_Delete does before freeing it), no trace of the key, its
// schedules or a plaintext block is left anywhere in the extractor's bytes. The extractor is
// built here in the test's own storage, so its bytes can be read afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KVExtractor.h"
#include "api/extractor.h"
#include "template/rijndael.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + n);
}

// What a key leaves in a context: the key itself, its forward and inverse schedules (in the
// context's own word layout).
std::vector<Bytes> traces(const uint8_t key[32]) {
  kve::RijndaelContext context;
  kve::initRijndaelContext(context);
  kve::setRijndaelKey(context, key);
  return {Bytes(key, key + 32), bytesOf(context.roundKeys.data(), sizeof context.roundKeys),
          bytesOf(context.inverseRoundKeys.data(), sizeof context.inverseRoundKeys)};
}

// True when any 12-byte run of a trace occurs in `haystack`. Runs of one repeated byte are
// skipped, as zero-filled memory would match them.
bool holdsTraceOf(const Bytes& haystack, const std::vector<Bytes>& material) {
  constexpr size_t kRun = 12;
  for (const Bytes& m : material) {
    for (size_t at = 0; at + kRun <= m.size(); at += 4) {
      const auto first = m.begin() + static_cast<long>(at);
      if (std::all_of(first, first + kRun, [&](uint8_t b) { return b == *first; })) continue;
      if (std::search(haystack.begin(), haystack.end(), first, first + kRun) != haystack.end())
        return true;
    }
  }
  return false;
}

Bytes extractorBytes(const Extractor& extractor) { return bytesOf(&extractor, sizeof extractor); }

Bytes keyFrom(uint8_t seed) {
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed * 7 + i * 29 + 1);
  return key;
}

TEST(KeyMaterial, ReplacedKeyLeavesNoTrace) {
  Extractor extractor{};  // value-initialised: the byte scans below read its padding too
  kve::initialiseExtractor(extractor);
  const Bytes first = keyFrom(3), second = keyFrom(90);
  ASSERT_EQ(KVE_SetEncryptionKey(&extractor, first.data()), KVE_OK);
  ASSERT_TRUE(holdsTraceOf(extractorBytes(extractor), traces(first.data())))
      << "the search does not see a key in use";
  ASSERT_EQ(KVE_SetEncryptionKey(&extractor, second.data()), KVE_OK);
  EXPECT_FALSE(holdsTraceOf(extractorBytes(extractor), traces(first.data())));
  EXPECT_TRUE(holdsTraceOf(extractorBytes(extractor), traces(second.data())));
  kve::releaseExtractor(extractor);
}

TEST(KeyMaterial, BuiltInKeyIsReplacedToo) {
  Extractor extractor{};  // value-initialised: the byte scans below read its padding too
  kve::initialiseExtractor(extractor);
  kve::RijndaelContext builtIn;
  kve::initRijndaelContext(builtIn);
  const std::vector<Bytes> builtInTraces = {
      bytesOf(builtIn.roundKeys.data(), sizeof builtIn.roundKeys),
      bytesOf(builtIn.inverseRoundKeys.data(), sizeof builtIn.inverseRoundKeys)};
  ASSERT_TRUE(holdsTraceOf(extractorBytes(extractor), builtInTraces));
  const Bytes key = keyFrom(17);
  ASSERT_EQ(KVE_SetEncryptionKey(&extractor, key.data()), KVE_OK);
  EXPECT_FALSE(holdsTraceOf(extractorBytes(extractor), builtInTraces));
  kve::releaseExtractor(extractor);
}

TEST(KeyMaterial, ReleaseWipesKeyAndWorkingBlock) {
  Extractor extractor{};  // value-initialised: the byte scans below read its padding too
  kve::initialiseExtractor(extractor);
  const Bytes key = keyFrom(44);
  ASSERT_EQ(KVE_SetEncryptionKey(&extractor, key.data()), KVE_OK);
  // Encipher and decipher a template: neither a plaintext block nor a working state stays.
  Bytes plain(70);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13 + 5);
  Bytes cipher(96), back(96);
  int cipherSize = 96, plainSize = 96;
  ASSERT_EQ(KVE_EncryptTemplate(&extractor, plain.data(), 70, cipher.data(), &cipherSize), KVE_OK);
  ASSERT_EQ(KVE_DecryptTemplate(&extractor, cipher.data(), 96, back.data(), &plainSize), KVE_OK);
  ASSERT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
  EXPECT_FALSE(holdsTraceOf(extractorBytes(extractor), {plain}));
  EXPECT_TRUE(std::all_of(extractor.cipher.state.begin(), extractor.cipher.state.end(),
                          [](uint32_t w) { return w == 0; }));
  EXPECT_TRUE(std::all_of(extractor.cipher.scratch.begin(), extractor.cipher.scratch.end(),
                          [](uint32_t w) { return w == 0; }));

  kve::releaseExtractor(extractor);
  EXPECT_TRUE(kve::rijndaelKeyCleared(extractor.cipher));
  EXPECT_FALSE(holdsTraceOf(extractorBytes(extractor), traces(key.data())));
}

}  // namespace
