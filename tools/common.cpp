#include "common.h"

#include <cctype>
#include <cstring>
#include <iostream>

#include "iso2005.h"

namespace kvetool {

std::string statusText(int status) {
  char text[64] = {};
  KVE_GetErrorString(status, text);
  return text;
}

int parseMode(const std::string& text) {
  std::string t;
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "default" || t == "1004") return KVE_MODE_DEFAULT;
  if (t == "profile1" || t == "1001") return KVE_MODE_PROFILE_1;
  if (t == "profile2" || t == "1002") return KVE_MODE_PROFILE_2;
  if (t == "profile3" || t == "1003") return KVE_MODE_PROFILE_3;
  return -1;
}

std::string modeName(int mode) {
  switch (mode) {
    case KVE_MODE_PROFILE_1:
      return "profile1";
    case KVE_MODE_PROFILE_2:
      return "profile2";
    case KVE_MODE_PROFILE_3:
      return "profile3";
    default:
      return "default";
  }
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool keyFromHex(const std::string& text, std::array<uint8_t, 32>& key) {
  std::string hex;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) hex += c;
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

bool parseKey(const std::string& hex, const std::string& keyFile, std::array<uint8_t, 32>& key,
              std::string& error) {
  if (!hex.empty()) {
    if (!keyFromHex(hex, key)) {
      error = "--key takes 64 hex digits (a 256-bit key)";
      return false;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  if (!readFile(keyFile, bytes, error)) return false;
  if (bytes.size() == 32) {
    std::memcpy(key.data(), bytes.data(), 32);
    return true;
  }
  if (keyFromHex(std::string(bytes.begin(), bytes.end()), key)) return true;
  error = keyFile + ": a key file holds 32 raw bytes or 64 hex digits";
  return false;
}

Extractor* makeExtractor(const ExtractOptions& options, std::string& error) {
  Extractor* handle = nullptr;
  if (KVE_Create(&handle) != KVE_OK) {
    error = "cannot create an extractor";
    return nullptr;
  }
  const int iso = options.iso || options.iso2005 ? 1 : 0;
  const int core = options.detectCore ? 1 : 0;
  int status = KVE_SetMode(handle, options.mode);
  if (status == KVE_OK)
    status = KVE_SetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &options.templateSize);
  if (status == KVE_OK) status = KVE_SetParameter(handle, KVE_PARAM_ISO_FORMAT, &iso);
  if (status == KVE_OK) status = KVE_SetParameter(handle, KVE_PARAM_DETECT_CORE, &core);
  if (status != KVE_OK) {
    error = "cannot configure the extractor: " + statusText(status);
    KVE_Delete(handle);
    return nullptr;
  }
  return handle;
}

int prepareExtraction(const std::string& imagePath, const ExtractOptions& options, GreyImage& image,
                      Extractor** handle) {
  std::string error;
  std::vector<std::string> notes;
  if (!loadGreyImage(imagePath, image, error, notes)) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  for (const auto& note : notes) std::cerr << "kvextract: " << imagePath << ": " << note << "\n";
  if (handle == nullptr) return 0;
  *handle = makeExtractor(options, error);
  if (*handle == nullptr) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  return 0;
}

int effectiveDpi(const ExtractOptions& options, const GreyImage& image) {
  return options.dpi > 0 ? options.dpi : image.dpi > 0 ? image.dpi : 500;
}

ExtractOutcome runExtract(Extractor* handle, const GreyImage& image,
                          const ExtractOptions& options) {
  ExtractOutcome outcome;
  outcome.dpi = effectiveDpi(options, image);
  std::vector<uint8_t> buffer(1024, 0);
  int size = 0;
  outcome.status = KVE_Extract(handle, image.pixels.data(), image.width, image.height, outcome.dpi,
                               buffer.data(), &size, &outcome.quality);
  const bool produced =
      outcome.status == KVE_OK || (outcome.status <= KVE_ERR_CORE_NOT_DETECTED &&
                                   outcome.status >= KVE_ERR_MOVE_FINGER_TO_LEFT_BOTTOM);
  if (produced && size > 0 && size <= 1024) {
    buffer.resize(static_cast<size_t>(size));
    if (options.iso2005) {
      std::vector<uint8_t> strict;
      std::string error;
      if (toIso2005(buffer, strict, error)) buffer = std::move(strict);
    }
    outcome.templateBytes = std::move(buffer);
  }
  return outcome;
}

}  // namespace kvetool
