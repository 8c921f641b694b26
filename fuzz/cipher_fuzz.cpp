// KVE_EncryptTemplate / KVE_DecryptTemplate with arbitrary keys, sizes and capacities.
// Invariants: the status follows from the size and the capacity alone; a refusal writes
// nothing; a success writes exactly P bytes (the size rounded up to 32) and reports P;
// deciphering restores the template followed by zero padding, and enciphering the deciphered
// blocks gives the ciphertext back; every 32-byte block enciphers on its own (no chaining);
// in-place and separate buffers agree; a replaced key leaves nothing of the old one behind.
#include <vector>

#include "KVExtractor.h"
#include "fuzz_check.h"

namespace kvefuzz_cipher {

constexpr size_t kGuard = 48;
constexpr uint8_t kUntouched = 0x5C;

int64_t padded(int64_t size) { return (size + 31) / 32 * 32; }

// One call of either direction into a fresh guarded buffer; checks the status rule and the
// guard, and returns the status. `out` receives the written bytes on success.
int cipherCall(bool encrypt, Extractor* handle, const std::vector<uint8_t>& in, int capacity,
               std::vector<uint8_t>& out) {
  const int64_t p = padded(static_cast<int64_t>(in.size()));
  std::vector<uint8_t> buffer(static_cast<size_t>(p) + kGuard, kUntouched);
  int size = capacity;
  const int inSize = static_cast<int>(in.size());
  const uint8_t* source = in.empty() ? buffer.data() : in.data();  // never null
  const int status = encrypt ? KVE_EncryptTemplate(handle, source, inSize, buffer.data(), &size)
                             : KVE_DecryptTemplate(handle, source, inSize, buffer.data(), &size);
  if (capacity < p) {
    FUZZ_CHECK(status == KVE_ERROR);
    FUZZ_CHECK(size == capacity);
    for (const uint8_t v : buffer) FUZZ_CHECK(v == kUntouched);
    return status;
  }
  FUZZ_CHECK(status == KVE_OK);
  FUZZ_CHECK(size == p);
  for (size_t i = static_cast<size_t>(p); i < buffer.size(); ++i)
    FUZZ_CHECK(buffer[i] == kUntouched);
  out.assign(buffer.begin(), buffer.begin() + p);
  return status;
}

int run(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  kvefuzz::FuzzReader input(data, size);
  const uint8_t flags = input.byte();
  uint8_t key[32];
  for (uint8_t& k : key) k = input.byte();
  const int capacity = input.edgyInt(static_cast<int>(input.remaining()) + 31);
  const std::vector<uint8_t> plain(input.rest(), input.rest() + input.remaining());
  const int64_t p = padded(static_cast<int64_t>(plain.size()));

  Extractor* handle = nullptr;
  FUZZ_CHECK(KVE_Create(&handle) == KVE_OK);
  if (flags & 1) FUZZ_CHECK(KVE_SetEncryptionKey(handle, key) == KVE_OK);

  // Capacity rule and guard, both directions, on the arbitrary capacity.
  std::vector<uint8_t> cipher, decoded;
  cipherCall(true, handle, plain, capacity, cipher);
  cipherCall(false, handle, plain, capacity, decoded);

  // Round trips with an exact capacity.
  FUZZ_CHECK(cipherCall(true, handle, plain, static_cast<int>(p), cipher) == KVE_OK);
  std::vector<uint8_t> restored;
  FUZZ_CHECK(cipherCall(false, handle, cipher, static_cast<int>(p), restored) == KVE_OK);
  std::vector<uint8_t> expected = plain;
  expected.resize(static_cast<size_t>(p), 0);
  FUZZ_CHECK(restored == expected);
  // Deciphering arbitrary bytes (any length) and enciphering the result gives them back,
  // zero-filled to a whole block.
  std::vector<uint8_t> reenciphered;
  FUZZ_CHECK(cipherCall(false, handle, plain, static_cast<int>(p), decoded) == KVE_OK);
  FUZZ_CHECK(cipherCall(true, handle, decoded, static_cast<int>(p), reenciphered) == KVE_OK);
  FUZZ_CHECK(reenciphered == expected);

  // No chaining: each block alone enciphers as it does inside the template.
  for (size_t at = 0; at + 32 <= cipher.size(); at += 32) {
    std::vector<uint8_t> block(expected.begin() + static_cast<long>(at),
                               expected.begin() + static_cast<long>(at) + 32);
    std::vector<uint8_t> alone;
    FUZZ_CHECK(cipherCall(true, handle, block, 32, alone) == KVE_OK);
    FUZZ_CHECK(std::memcmp(alone.data(), cipher.data() + at, 32) == 0);
  }

  // In place.
  std::vector<uint8_t> inPlace = expected;
  int inPlaceSize = static_cast<int>(p);
  FUZZ_CHECK(KVE_EncryptTemplate(handle, inPlace.empty() ? key : inPlace.data(),
                                 static_cast<int>(plain.size()),
                                 inPlace.empty() ? key : inPlace.data(), &inPlaceSize) == KVE_OK);
  FUZZ_CHECK(inPlace == cipher);

  // A second key and back: the result depends on the key in force only.
  if (flags & 2) {
    uint8_t other[32];
    for (int i = 0; i < 32; ++i) other[i] = static_cast<uint8_t>(key[i] ^ (flags | 1));
    FUZZ_CHECK(KVE_SetEncryptionKey(handle, other) == KVE_OK);
    std::vector<uint8_t> underOther;
    cipherCall(true, handle, plain, static_cast<int>(p), underOther);
    FUZZ_CHECK(KVE_SetEncryptionKey(handle, key) == KVE_OK);
    std::vector<uint8_t> again;
    cipherCall(true, handle, plain, static_cast<int>(p), again);
    if (flags & 1) FUZZ_CHECK(again == cipher);
  }

  // Null pointers and negative sizes are refused.
  int anySize = 64;
  uint8_t scratch[64] = {};
  FUZZ_CHECK(KVE_EncryptTemplate(handle, scratch, -1 - (flags & 7), scratch, &anySize) ==
             KVE_ERR_INVALID_PARAMETERS);
  FUZZ_CHECK(KVE_DecryptTemplate(handle, nullptr, 1, scratch, &anySize) ==
             KVE_ERR_INVALID_PARAMETERS);
  FUZZ_CHECK(anySize == 64);
  FUZZ_CHECK(KVE_Delete(handle) == KVE_OK);
  return 0;
}

}  // namespace kvefuzz_cipher

KVE_FUZZ_ENTRY(kvefuzz_cipher::run)
