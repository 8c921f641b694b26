/*
 * Enciphers or deciphers a template file, and converts one to ISO 2005. Both commands read the
 * whole input into memory, transform it into a second buffer and write that only on success, so a
 * failed transformation leaves no output behind. They return 2 when arguments or files fail and 1
 * when the template itself cannot be processed.
 */
#include <iostream>

#include "common.h"
#include "iso2005.h"

namespace kvetool {

int commandCipher(bool encrypt, const std::string& input, const std::string& output,
                  const std::string& keyHex, const std::string& keyFile) {
  std::string error;
  std::vector<uint8_t> in;
  if (!readFile(input, in, error)) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  // The limit of 16 MiB also keeps this size, and the output size 32 bytes above it, well within
  // int for the casts below.
  if (in.size() > (1u << 24)) {
    std::cerr << "kvextract: " << input << ": too large for a template\n";
    return 2;
  }
  Extractor* handle = nullptr;
  if (KVE_Create(&handle) != KVE_OK) {
    std::cerr << "kvextract: cannot create an extractor\n";
    return 2;
  }
  // With neither a key text nor a key file, the extractor keeps the key it was created with.
  if (!keyHex.empty() || !keyFile.empty()) {
    std::array<uint8_t, 32> key{};
    if (!parseKey(keyHex, keyFile, key, error)) {
      std::cerr << "kvextract: " << error << "\n";
      KVE_Delete(handle);
      return 2;
    }
    KVE_SetEncryptionKey(handle, key.data());
    key.fill(0);
  }
  std::vector<uint8_t> out(in.size() + 32);
  // Goes in as the capacity of out and comes back as the number of bytes produced; only that many
  // are written.
  int size = static_cast<int>(out.size());
  const int status =
      encrypt
          ? KVE_EncryptTemplate(handle, in.data(), static_cast<int>(in.size()), out.data(), &size)
          : KVE_DecryptTemplate(handle, in.data(), static_cast<int>(in.size()), out.data(), &size);
  KVE_Delete(handle);
  if (status != KVE_OK) {
    std::cerr << "kvextract: " << statusText(status) << "\n";
    return 1;
  }
  if (!writeFile(output, out.data(), static_cast<size_t>(size), error)) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  std::cout << (encrypt ? "enciphered " : "deciphered ") << in.size() << " -> " << size
            << " bytes: " << output << "\n";
  return 0;
}

int commandConvert(const std::string& input, const std::string& output, const std::string& to) {
  if (to != "iso2005") {
    std::cerr << "kvextract: --to takes iso2005\n";
    return 2;
  }
  std::string error;
  std::vector<uint8_t> in, out;
  if (!readFile(input, in, error)) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  if (!toIso2005(in, out, error)) {
    std::cerr << "kvextract: " << input << ": " << error << "\n";
    return 1;
  }
  if (!writeFile(output, out.data(), out.size(), error)) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  // A 2005 record has a 24-byte header, then a 4-byte view header that ends with the minutia
  // count: 24 + 3 = 27. The int conversion prints a number rather than a character.
  std::cout << "converted " << input << " -> " << output << " (ISO/IEC 19794-2:2005, "
            << int{out[27]} << " minutiae)\n";
  return 0;
}

}  // namespace kvetool
