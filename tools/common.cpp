#include "common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "record_io.h"

namespace kvetool {

bool readFileLimited(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                     std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    error = "cannot read " + path + (S_ISDIR(info.st_mode) ? ": a folder" : "");
    ::close(fd);
    return false;
  }
  const std::string tooLarge =
      path + ": larger than " + std::to_string(maxBytes) + " bytes, the most this command reads";
  if (S_ISREG(info.st_mode) && static_cast<uintmax_t>(info.st_size) > maxBytes) {
    error = tooLarge;
    ::close(fd);
    return false;
  }
  // One byte beyond the limit tells a file that is too large from one that just fits. Room for
  // all of it up front: pages never written are never touched.
  const size_t budget = maxBytes + 1;
  std::vector<uint8_t> data;
  data.reserve(S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : budget);
  uint8_t chunk[65536];
  int readError = 0;
  while (data.size() < budget) {
    const size_t want = std::min(sizeof chunk, budget - data.size());
    const ssize_t got = ::read(fd, chunk, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readError = errno;
    if (got <= 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  ::close(fd);
  if (readError != 0) {
    error = "cannot read " + path + ": " + std::strerror(readError);
    return false;
  }
  if (data.size() > maxBytes) {
    error = tooLarge;
    return false;
  }
  bytes = std::move(data);
  return true;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(data, 1, size, out) == size;
  int writeError = ok ? 0 : errno;
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    writeError = errno;
  }
  if (!ok) {
    error = "cannot write " + path + ": " + std::strerror(writeError);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(path.c_str());
  }
  return ok;
}

std::string validUtf8(const std::string& bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Continuation bytes needed and the range of the first one (Unicode's well-formed table).
    int need = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    size_t j = i + 1;
    int have = 0;
    while (have < need && j < n) {
      const auto d = static_cast<uint8_t>(bytes[j]);
      if (d < (have == 0 ? low : 0x80) || d > (have == 0 ? high : 0xBF)) break;
      ++j;
      ++have;
    }
    if (need > 0 && have == need) {
      out.append(bytes, i, j - i);
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

namespace {

nlohmann::json repairedStrings(const nlohmann::json& j) {
  if (j.is_string()) return validUtf8(j.get_ref<const std::string&>());
  if (j.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : j) out.push_back(repairedStrings(element));
    return out;
  }
  if (j.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : j.items()) out[validUtf8(key)] = repairedStrings(value);
    return out;
  }
  return j;
}

}  // namespace

std::string jsonText(const nlohmann::json& j, int indent) {
  return repairedStrings(j).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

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
  if (!readFileLimited(keyFile, kMaxKeyFileBytes, bytes, error)) return false;
  if (bytes.size() == 32) {
    std::memcpy(key.data(), bytes.data(), 32);
    return true;
  }
  if (keyFromHex(std::string(bytes.begin(), bytes.end()), key)) return true;
  error = keyFile + ": a key file holds 32 raw bytes or 64 hex digits";
  return false;
}

ExtractorPtr makeCipherExtractor(const std::string& hex, const std::string& keyFile,
                                 std::string& error) {
  std::array<uint8_t, 32> key{};
  const bool keyed = !hex.empty() || !keyFile.empty();
  if (keyed && !parseKey(hex, keyFile, key, error)) return nullptr;
  Extractor* raw = nullptr;
  if (KVE_Create(&raw) != KVE_OK) {
    error = "cannot create an extractor";
    return nullptr;
  }
  ExtractorPtr handle(raw);
  if (keyed) KVE_SetEncryptionKey(handle.get(), key.data());
  key.fill(0);
  return handle;
}

ExtractorPtr makeExtractor(const ExtractOptions& options, std::string& error) {
  Extractor* raw = nullptr;
  if (KVE_Create(&raw) != KVE_OK) {
    error = "cannot create an extractor";
    return nullptr;
  }
  ExtractorPtr owner(raw);
  Extractor* handle = owner.get();
  const int iso = extractionFormat(options) == KVE_TEMPLATE_FORMAT_ISO ? 1 : 0;
  const int core = options.detectCore ? 1 : 0;
  int status = KVE_SetMode(handle, options.mode);
  if (status == KVE_OK)
    status = KVE_SetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &options.templateSize);
  if (status == KVE_OK) status = KVE_SetParameter(handle, KVE_PARAM_ISO_FORMAT, &iso);
  if (status == KVE_OK) status = KVE_SetParameter(handle, KVE_PARAM_DETECT_CORE, &core);
  if (status != KVE_OK) {
    error = "cannot configure the extractor: " + statusText(status);
    return nullptr;
  }
  return owner;
}

int prepareExtraction(const std::string& imagePath, const ExtractOptions& options, GreyImage& image,
                      ExtractorPtr* handle) {
  std::string error;
  std::vector<std::string> notes;
  const ImageLoad load = loadGreyImage(imagePath, image, error, notes);
  if (load != ImageLoad::kOk) {
    std::cerr << "kvextract: " << error << "\n";
    return load == ImageLoad::kRefused ? kExitRefused : kExitUnusable;
  }
  for (const auto& note : notes) std::cerr << "kvextract: " << imagePath << ": " << note << "\n";
  if (handle == nullptr) return 0;
  *handle = makeExtractor(options, error);
  if (*handle == nullptr) {
    std::cerr << "kvextract: " << error << "\n";
    return kExitUnusable;
  }
  return kExitOk;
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
    outcome.templateBytes = std::move(buffer);
    if (!writeExtractionRecord(handle, image, options, outcome, outcome.recordError))
      outcome.templateBytes.clear();
  }
  return outcome;
}

}  // namespace kvetool
