// Template cipher through the exported functions.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "KVExtractor.h"

namespace {

// Owns one extractor for the length of a test. Creation is checked with EXPECT_EQ because the
// ASSERT macros return from the function and cannot be used in a constructor.
struct Handle {
  Extractor* extractor = nullptr;
  Handle() { EXPECT_EQ(KVE_Create(&extractor), KVE_OK); }
  ~Handle() { KVE_Delete(extractor); }
};

// Byte i is start + 7 * i modulo 256: from start 1, index 36 gives 253 and index 37 wraps to 4. As
// 7 is odd, the values repeat only after 256 bytes, so the 32-byte blocks within that span differ.
std::vector<unsigned char> sequence(int size, int start = 1) {
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(start + 7 * i);
  return bytes;
}

// The size argument works both ways: it carries the capacity in and the number of bytes written
// out, to which the result is cut. The ASSERT macros need a void function, hence EXPECT_EQ.
std::vector<unsigned char> encrypt(Extractor* h, const std::vector<unsigned char>& plain,
                                   int capacity) {
  std::vector<unsigned char> out(static_cast<size_t>(capacity));
  int size = capacity;
  EXPECT_EQ(KVE_EncryptTemplate(h, plain.data(), static_cast<int>(plain.size()), out.data(), &size),
            KVE_OK);
  out.resize(static_cast<size_t>(size));
  return out;
}

std::vector<unsigned char> decrypt(Extractor* h, const std::vector<unsigned char>& cipher,
                                   int capacity) {
  std::vector<unsigned char> out(static_cast<size_t>(capacity));
  int size = capacity;
  EXPECT_EQ(
      KVE_DecryptTemplate(h, cipher.data(), static_cast<int>(cipher.size()), out.data(), &size),
      KVE_OK);
  out.resize(static_cast<size_t>(size));
  return out;
}

TEST(TemplateCipher, PadsToWholeBlocksAndRestores) {
  Handle h;
  const auto plain = sequence(35);
  const auto cipher = encrypt(h.extractor, plain, 100);
  // 35 bytes need two blocks of 32, hence 64.
  ASSERT_EQ(cipher.size(), 64u);
  // The cipher does not carry the template's length: the padding comes back as 29 zero bytes, and
  // the caller has to know where the template ends.
  auto expected = plain;
  expected.resize(64, 0);
  EXPECT_EQ(decrypt(h.extractor, cipher, 64), expected);

  // A size that is already a multiple of 32 gains no extra block.
  EXPECT_EQ(encrypt(h.extractor, sequence(384), 384).size(), 384u);
  EXPECT_EQ(encrypt(h.extractor, sequence(32), 32).size(), 32u);
  // Empty input succeeds and reports size 0 without writing to the output.
  int size = 10;
  unsigned char out[1] = {0xAA};
  EXPECT_EQ(KVE_EncryptTemplate(h.extractor, plain.data(), 0, out, &size), KVE_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(out[0], 0xAA);
}

TEST(TemplateCipher, SmallCapacityLeavesOutputUntouched) {
  Handle h;
  const auto plain = sequence(35);
  // One byte short of the 64 that 35 bytes are padded to.
  std::vector<unsigned char> out(63, 0xAA);
  int size = 63;
  EXPECT_EQ(KVE_EncryptTemplate(h.extractor, plain.data(), 35, out.data(), &size), KVE_ERROR);
  EXPECT_EQ(size, 63);
  EXPECT_EQ(out, std::vector<unsigned char>(63, 0xAA));
  // Any bytes will do as cipher text here, since the call is refused for capacity.
  const auto cipher = sequence(64);
  EXPECT_EQ(KVE_DecryptTemplate(h.extractor, cipher.data(), 64, out.data(), &size), KVE_ERROR);
  EXPECT_EQ(size, 63);
  EXPECT_EQ(out, std::vector<unsigned char>(63, 0xAA));
  // A negative capacity counts as too small, not as an invalid parameter.
  size = -5;
  EXPECT_EQ(KVE_EncryptTemplate(h.extractor, plain.data(), 35, out.data(), &size), KVE_ERROR);
}

TEST(TemplateCipher, BlocksAreEncipheredIndependently) {
  Handle h;
  auto plain = sequence(32);
  plain.insert(plain.end(), plain.begin(), plain.end());
  const auto cipher = encrypt(h.extractor, plain, 64);
  // The block's position and its predecessor have no influence, so equal plain blocks give equal
  // cipher blocks. The second check rules out a plain copy.
  EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + 32, cipher.begin() + 32));
  EXPECT_NE(std::vector<unsigned char>(cipher.begin(), cipher.begin() + 32),
            std::vector<unsigned char>(plain.begin(), plain.begin() + 32));
}

TEST(TemplateCipher, KeysArePerExtractorAndAWrongKeyFails) {
  Handle a, b;
  const auto plain = sequence(70);
  const auto cipher = encrypt(a.extractor, plain, 96);
  EXPECT_EQ(encrypt(b.extractor, plain, 96), cipher);  // both start with the built-in key

  std::vector<unsigned char> key = sequence(32, 9);
  ASSERT_EQ(KVE_SetEncryptionKey(b.extractor, key.data()), KVE_OK);
  // The helper expects KVE_OK even under the wrong key: the call does not report the mismatch, and
  // only the bytes show it.
  auto restored = decrypt(b.extractor, cipher, 96);
  // Cuts off the 26 padding bytes (96 - 70) so that only template bytes are compared.
  restored.resize(70);
  EXPECT_NE(restored, plain);
  const auto underNewKey = encrypt(b.extractor, plain, 96);
  EXPECT_NE(underNewKey, cipher);
  restored = decrypt(b.extractor, underNewKey, 96);
  restored.resize(70);
  EXPECT_EQ(restored, plain);
  // Extractor a still holds the built-in key.
  restored = decrypt(a.extractor, cipher, 96);
  restored.resize(70);
  EXPECT_EQ(restored, plain);
}

TEST(TemplateCipher, WorksInPlace) {
  Handle h;
  const auto plain = sequence(50);
  std::vector<unsigned char> buffer = plain;
  buffer.resize(64, 0xEE);  // bytes past the template are overwritten by the padding
  int size = 64;
  // Input and output are the same buffer, which must have room for the padded 64 bytes and not
  // just the 50 of the template.
  ASSERT_EQ(KVE_EncryptTemplate(h.extractor, buffer.data(), 50, buffer.data(), &size), KVE_OK);
  EXPECT_EQ(buffer, encrypt(h.extractor, plain, 64));
  // The size is still 64 from the call above and serves as the capacity here.
  ASSERT_EQ(KVE_DecryptTemplate(h.extractor, buffer.data(), 64, buffer.data(), &size), KVE_OK);
  auto expected = plain;
  expected.resize(64, 0);
  EXPECT_EQ(buffer, expected);
}

TEST(TemplateCipher, FailedCallKeepsTheKey) {
  Handle h;
  const auto plain = sequence(40);
  const auto before = encrypt(h.extractor, plain, 64);
  int size = 1;
  unsigned char out[1];
  EXPECT_EQ(KVE_EncryptTemplate(h.extractor, plain.data(), 40, out, &size), KVE_ERROR);
  EXPECT_EQ(KVE_SetEncryptionKey(h.extractor, nullptr), KVE_ERR_INVALID_PARAMETERS);
  // Neither the refused capacity nor the null key has changed the key in use.
  EXPECT_EQ(encrypt(h.extractor, plain, 64), before);
}

TEST(TemplateCipher, RefusesMissingPointersAndNegativeSizes) {
  Handle h;
  unsigned char data[32] = {};
  unsigned char out[32] = {};
  int size = 32;
  const unsigned char key[32] = {};
  EXPECT_EQ(KVE_SetEncryptionKey(nullptr, key), KVE_ERR_INVALID_PARAMETERS);
  // Both functions have the same signature, so one loop checks the same refusals for each.
  for (auto* fn : {&KVE_EncryptTemplate, &KVE_DecryptTemplate}) {
    EXPECT_EQ(fn(nullptr, data, 32, out, &size), KVE_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(fn(h.extractor, nullptr, 32, out, &size), KVE_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(fn(h.extractor, data, 32, nullptr, &size), KVE_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(fn(h.extractor, data, 32, out, nullptr), KVE_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(fn(h.extractor, data, -1, out, &size), KVE_ERR_INVALID_PARAMETERS);
    // The refused calls leave the size as it was.
    EXPECT_EQ(size, 32);
  }
  // The largest int rounds up past int: refused for capacity, nothing read.
  size = 2147483647;
  EXPECT_EQ(KVE_EncryptTemplate(h.extractor, data, 2147483647, out, &size), KVE_ERROR);
}

TEST(TemplateCipher, DecipheringAnOddSizeReadsOnlyTheInput) {
  Handle h;
  const auto plain = sequence(64);
  const auto cipher = encrypt(h.extractor, plain, 64);
  // Only 45 enciphered bytes, held in a buffer of exactly that size.
  auto input = std::make_unique<unsigned char[]>(45);
  // With no spare bytes behind the input, reading a whole second block would leave the allocation,
  // where a memory checker can see it.
  std::copy(cipher.begin(), cipher.begin() + 45, input.get());
  std::vector<unsigned char> out(64);
  int size = 64;
  ASSERT_EQ(KVE_DecryptTemplate(h.extractor, input.get(), 45, out.data(), &size), KVE_OK);
  // The output is still whole blocks: 45 rounds up to 64.
  EXPECT_EQ(size, 64);
  // The second block has only 13 of its 32 cipher bytes, so its contents are not compared.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 32, plain.begin()));  // first block intact
}

}  // namespace
