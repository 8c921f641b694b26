#include <iostream>

#include "common.h"
#include "iso2005.h"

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

int commandConvert(const std::string& input, const std::string& output, const std::string& to) {
  if (to != "iso2005") {
    std::cerr << "kvextract: --to takes iso2005\n";
    return 2;
  }
  std::string error;
  std::vector<uint8_t> in, out;
  if (!readFileLimited(input, kMaxTemplateFileBytes, in, error)) {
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
  std::cout << "converted " << input << " -> " << output << " (ISO/IEC 19794-2:2005, "
            << int{out[27]} << " minutiae)\n";
  return 0;
}

}  // namespace kvetool
