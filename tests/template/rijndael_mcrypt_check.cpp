// Random keys and blocks enciphered here and by libmcrypt's "rijndael-256" in ECB mode.
#include <gtest/gtest.h>
#include <mcrypt.h>

#include <memory>
#include <random>
#include <vector>

#include "template/rijndael.h"

namespace {

// Owns one libmcrypt module handle: the constructor opens it, the destructor closes it, and ok()
// must be checked before run(), which hands the handle to the library unchecked.
class Mcrypt {
 public:
  Mcrypt() {
    // mcrypt_module_open takes non-const char pointers, so the names sit in local arrays instead
    // of being passed as string literals.
    char algorithm[] = "rijndael-256";
    char mode[] = "ecb";
    module_ = mcrypt_module_open(algorithm, nullptr, mode, nullptr);
  }
  ~Mcrypt() {
    if (module_ != MCRYPT_FAILED) mcrypt_module_close(module_);
  }
  bool ok() const { return module_ != MCRYPT_FAILED; }
  // Enciphers (or deciphers) `data` in place under `key`.
  void run(std::vector<uint8_t> key, std::vector<uint8_t>& data, bool encipher) {
    // The key comes in by value because this call also wants a mutable pointer. A failed ASSERT
    // returns from run() alone, not from the calling test.
    ASSERT_EQ(mcrypt_generic_init(module_, key.data(), static_cast<int>(key.size()), nullptr), 0);
    const int status = encipher
                           ? mcrypt_generic(module_, data.data(), static_cast<int>(data.size()))
                           : mdecrypt_generic(module_, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(status, 0);
    // Ends this key's session so that the next run() can initialise the same module with another
    // key.
    mcrypt_generic_deinit(module_);
  }

 private:
  MCRYPT module_ = MCRYPT_FAILED;
};

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST(RijndaelCrossCheck, MatchesMcryptOnRandomKeysAndBlocks) {
  Mcrypt reference;
  ASSERT_TRUE(reference.ok()) << "rijndael-256 / ecb not available in libmcrypt";
  auto context = std::make_unique<kve::RijndaelContext>();
  kve::initRijndaelContext(*context);
  std::mt19937 rng(2026);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const auto key = randomBytes(rng, 32);
    kve::setRijndaelKey(*context, key.data());
    // Lengths cycle through 32, 64, 96 and 128 bytes, whole blocks that need no padding.
    const auto plain = randomBytes(rng, 32 * (1 + round % 4));

    auto ours = plain;
    kve::encryptBuffer(*context, ours.data(), static_cast<int>(ours.size()), ours.data());
    auto theirs = plain;
    reference.run(key, theirs, true);
    ASSERT_EQ(ours, theirs);

    reference.run(key, theirs, false);
    kve::decryptBuffer(*context, ours.data(), static_cast<int>(ours.size()), ours.data());
    ASSERT_EQ(theirs, plain);
    ASSERT_EQ(ours, plain);
  }
}

}  // namespace
