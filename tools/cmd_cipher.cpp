#include <iostream>

#include "common.h"

namespace kvetool {

int commandCipher(bool encrypt, const std::string& input, const std::string& output,
                  const std::string& keyHex, const std::string& keyFile) {
  std::string error;
  std::vector<uint8_t> in;
  if (!readFileLimited(input, kMaxTemplateFileBytes, in, error)) {
    std::cerr << "kvextract: " << error << "\n";
    return kExitUnusable;
  }
  const ExtractorPtr handle = makeCipherExtractor(keyHex, keyFile, error);
  if (handle == nullptr) {
    std::cerr << "kvextract: " << error << "\n";
    return kExitUnusable;
  }
  std::vector<uint8_t> out(in.size() + 32);
  int size = static_cast<int>(out.size());
  const int inSize = static_cast<int>(in.size());
  const int status = encrypt
                         ? KVE_EncryptTemplate(handle.get(), in.data(), inSize, out.data(), &size)
                         : KVE_DecryptTemplate(handle.get(), in.data(), inSize, out.data(), &size);
  if (status != KVE_OK) {
    std::cerr << "kvextract: " << statusText(status) << "\n";
    return kExitRefused;
  }
  if (!writeFile(output, out.data(), static_cast<size_t>(size), error)) {
    std::cerr << "kvextract: " << error << "\n";
    return kExitUnusable;
  }
  std::cout << (encrypt ? "enciphered " : "deciphered ") << in.size() << " -> " << size
            << " bytes: " << output << "\n";
  return kExitOk;
}

}  // namespace kvetool
