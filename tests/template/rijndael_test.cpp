/*
 * Checks the cipher with 256-bit blocks and keys, first by known answers and then by the state its
 * context is left in. The tests get their context from contextWithKey or set one up themselves,
 * and in both cases initialisation comes before any key is set. Single blocks are transformed in
 * place, so encrypting and then decrypting one buffer must restore the plain text. The remaining
 * tests compare whole key schedules, look for leftovers in the working state, and check that keys
 * are wiped and that a partial last block is handled.
 */
#include "template/rijndael.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "api/extractor.h"
#include "template_fixtures.h"

namespace {

using kvetest::hexBytes;
using kvetest::hexOf;

// One known answer as hexadecimal text of 64 digits, or 32 bytes, per field. hexBytes takes both
// cases, so rows may be written in either.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Rijndael, 256-bit block and key: variable-key and variable-text known answers, and the
// 256/256 entry of the block/key-length table.
constexpr Vector kKnownAnswers[] = {
    {"8000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "E62ABCE069837B65309BE4EDA2C0E149FE56C07B7082D3287F592C4A4927A277"},
    {"4000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "1F00B4DD622C0B2951F25970B0ED47A65F513112DACA242B5292CA314917BF94"},
    {"2000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "2AA9F4BE159F9F8777561281C1CC4FCD7435E6E855E222426C309838ABD5FFEE"},
    {"1000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "B4ADF28C3A85C337AA3150E3032B941AA49F12F911221DD91A62919CAD447CFB"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "8000000000000000000000000000000000000000000000000000000000000000",
     "159A08E46E616E6E9978502010DAFF922EB362E77DCAAF02EAEB7354EB8B8DBA"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "4000000000000000000000000000000000000000000000000000000000000000",
     "2756DDECD7558B198962F092D7BA3EEF45D9E287380AAB8E852658092AA9DFA1"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "2000000000000000000000000000000000000000000000000000000000000000",
     "87B829FB7B0C16C408151D323FCB8B56EBC0573747D46C2B47BFD533ED3273C9"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "1000000000000000000000000000000000000000000000000000000000000000",
     "DB462EEC713D4CC89607DCA35C4FE6E8D618C8BDACD3DD1C0A1B14E6CA8C23C6"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a"},
};

// Initialisation has to come first: it builds the tables and also installs the default key, which
// setRijndaelKey then replaces.
std::unique_ptr<kve::RijndaelContext> contextWithKey(const char* keyHex) {
  auto context = std::make_unique<kve::RijndaelContext>();
  kve::initRijndaelContext(*context);
  const auto key = hexBytes(keyHex);
  kve::setRijndaelKey(*context, key.data());
  return context;
}

TEST(Rijndael, KnownAnswers) {
  for (const auto& v : kKnownAnswers) {
    SCOPED_TRACE(v.key);
    auto context = contextWithKey(v.key);
    auto block = hexBytes(v.plain);
    // The block is enciphered in place, so the decryption below starts from the cipher text just
    // checked and must lead back to the plain text.
    kve::encryptBlock(*context, block.data());
    EXPECT_EQ(hexOf(block), hexOf(hexBytes(v.cipher)));
    kve::decryptBlock(*context, block.data());
    EXPECT_EQ(hexOf(block), hexOf(hexBytes(v.plain)));
  }
}

TEST(Rijndael, ThousandIterations) {
  auto context = contextWithKey(kKnownAnswers[0].key);
  std::vector<uint8_t> block(32, 0);
  // Each output is the next input, so a single wrong bit in any round spreads into the final
  // value. The second loop unwinds the same chain back to the zero block.
  for (int i = 0; i < 1000; ++i) kve::encryptBlock(*context, block.data());
  EXPECT_EQ(hexOf(block),
            hexOf(hexBytes("16990D2F01F21A61678538BD10F1F231A1DCB8D4E73CDDF6A33B5B5FA2368E14")));
  for (int i = 0; i < 1000; ++i) kve::decryptBlock(*context, block.data());
  EXPECT_EQ(block, std::vector<uint8_t>(32, 0));
}

TEST(Rijndael, TablesAndRounds) {
  kve::RijndaelContext context;
  kve::initRijndaelContext(context);
  EXPECT_EQ(context.nb, 8);
  EXPECT_EQ(context.nk, 8);
  EXPECT_EQ(context.nr, 14);
  EXPECT_EQ(context.sbox[0x00], 0x63);
  EXPECT_EQ(context.sbox[0x53], 0xED);
  // Passing for all 256 inputs also proves that sbox is a permutation, since two equal outputs
  // could not map back to two different inputs.
  for (int x = 0; x < 256; ++x)
    ASSERT_EQ(context.inverseSbox[context.sbox[static_cast<size_t>(x)]], x);
  // ShiftRows for an 8-column state: rows 1, 2, 3 move by 1, 3 and 4 columns.
  EXPECT_EQ(context.shiftIndex[1][0], 1);
  // The entry is the source column, wrapped at 8: row 2 starts at column 3, and row 3 at column 6
  // gives (6 + 4) mod 8 = 2.
  EXPECT_EQ(context.shiftIndex[2][0], 3);
  EXPECT_EQ(context.shiftIndex[3][6], 2);
}

TEST(Rijndael, BlockStateClearedAfterEachBlock) {
  auto context = contextWithKey(kKnownAnswers[8].key);
  auto block = hexBytes(kKnownAnswers[8].plain);
  kve::encryptBlock(*context, block.data());
  // After a block, state and scratch would still hold intermediate values tied to the key and
  // text, so both must be zero once the call returns.
  EXPECT_TRUE(
      std::all_of(context->state.begin(), context->state.end(), [](uint32_t w) { return w == 0; }));
  EXPECT_TRUE(std::all_of(context->scratch.begin(), context->scratch.end(),
                          [](uint32_t w) { return w == 0; }));
  kve::decryptBlock(*context, block.data());
  EXPECT_TRUE(
      std::all_of(context->state.begin(), context->state.end(), [](uint32_t w) { return w == 0; }));
}

TEST(Rijndael, NewKeyLeavesNothingOfTheOld) {
  auto replaced = contextWithKey(kKnownAnswers[8].key);
  const auto key = hexBytes(kKnownAnswers[0].key);
  kve::setRijndaelKey(*replaced, key.data());
  auto fresh = contextWithKey(kKnownAnswers[0].key);
  // Comparing with a context that never had the old key shows that every round key word was
  // overwritten, in both directions.
  EXPECT_EQ(replaced->roundKeys, fresh->roundKeys);
  EXPECT_EQ(replaced->inverseRoundKeys, fresh->inverseRoundKeys);
}

TEST(Rijndael, WipeClearsKeyMaterial) {
  auto context = contextWithKey(kKnownAnswers[8].key);
  // Checked before the wipe as well, otherwise a helper that reported cleared for everything would
  // pass unnoticed.
  EXPECT_FALSE(kve::rijndaelKeyCleared(*context));
  kve::wipeRijndaelContext(*context);
  EXPECT_TRUE(kve::rijndaelKeyCleared(*context));
}

TEST(Rijndael, ReleasingTheExtractorWipesItsKey) {
  Extractor extractor;
  kve::initialiseExtractor(extractor);
  // Initialising the extractor already leaves a key in its cipher, so the release below has
  // something to wipe.
  EXPECT_FALSE(kve::rijndaelKeyCleared(extractor.cipher));
  kve::releaseExtractor(extractor);
  EXPECT_TRUE(kve::rijndaelKeyCleared(extractor.cipher));
}

TEST(Rijndael, DefaultKeyIsTheBuildSetting) {
  kve::RijndaelContext builtIn;
  kve::initRijndaelContext(builtIn);
  // KVE_DEFAULT_KEY is hexadecimal text. Setting it explicitly must give the same round keys as
  // initialisation alone.
  auto configured = contextWithKey(KVE_DEFAULT_KEY);
  EXPECT_EQ(builtIn.roundKeys, configured->roundKeys);
}

TEST(Rijndael, DecryptReadsOnlyTheGivenBytes) {
  // 40 bytes: the second block's missing 24 bytes are taken as zeros.
  auto context = contextWithKey(kKnownAnswers[8].key);
  // Allocated at exactly 40 bytes, so a read past the input leaves the allocation and a memory
  // checker can report it.
  auto input = std::make_unique<uint8_t[]>(40);
  for (int i = 0; i < 40; ++i) input[static_cast<size_t>(i)] = static_cast<uint8_t>(3 * i + 1);
  // 40 bytes round up to two 32-byte blocks, so the output needs 64 bytes. The 0xAA fill makes
  // bytes left unwritten show up.
  std::vector<uint8_t> out(64, 0xAA);
  kve::decryptBuffer(*context, input.get(), 40, out.data());
  std::vector<uint8_t> padded(input.get(), input.get() + 40);
  padded.resize(64, 0);
  // The expected result comes from two separate block calls, which also shows that decryptBuffer
  // does not chain one block into the next.
  kve::decryptBlock(*context, padded.data());
  kve::decryptBlock(*context, padded.data() + 32);
  EXPECT_EQ(out, padded);
}

}  // namespace
