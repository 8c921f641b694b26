#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common.h"
#include "template/native_template.h"
#include "template/template_reader.h"

namespace kvetool {
namespace {

bool isIso(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "FMR\0", 4) == 0;
}

nlohmann::json minutiaeJson(const kve::MinutiaSet& m, bool angleIsCode, int codeSteps) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < m.count && i < kve::kMaxMinutiae; ++i) {
    nlohmann::json j{{"x", m.x[i]},
                     {"y", m.y[i]},
                     {"type", m.type[i] == 0 ? "ending" : "bifurcation"},
                     {"quality", m.quality[i]}};
    if (angleIsCode) {
      j["angleCode"] = m.angle[i];
      j["angle"] = static_cast<int>(m.angle[i] * 360.0 / codeSteps + 0.5) % 360;
    } else {
      j["angle"] = m.angle[i];
    }
    list.push_back(j);
  }
  return list;
}

// Two tag bytes as text; bytes outside printable ASCII as \xNN so any file prints safely.
std::string printableTag(const uint8_t tag[2]) {
  std::string text;
  for (int i = 0; i < 2; ++i) {
    if (tag[i] >= 0x20 && tag[i] < 0x7F) {
      text += static_cast<char>(tag[i]);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", tag[i]);
      text += buf;
    }
  }
  return text;
}

}  // namespace

int commandInspect(const std::string& file, const std::string& keyHex, const std::string& keyFile,
                   bool json) {
  std::string error;
  std::vector<uint8_t> bytes;
  if (!readFile(file, bytes, error)) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  if (bytes.size() > (1u << 20)) {
    std::cerr << "kvextract: " << file << ": too large for a template\n";
    return 1;
  }
  if (!keyHex.empty() || !keyFile.empty()) {
    std::array<uint8_t, 32> key{};
    if (!parseKey(keyHex, keyFile, key, error)) {
      std::cerr << "kvextract: " << error << "\n";
      return 2;
    }
    Extractor* handle = nullptr;
    if (KVE_Create(&handle) != KVE_OK) return 2;
    KVE_SetEncryptionKey(handle, key.data());
    key.fill(0);
    std::vector<uint8_t> plain(bytes.size() + 32);
    int size = static_cast<int>(plain.size());
    const int status = KVE_DecryptTemplate(handle, bytes.data(), static_cast<int>(bytes.size()),
                                           plain.data(), &size);
    KVE_Delete(handle);
    if (status != KVE_OK) {
      std::cerr << "kvextract: cannot decipher: " << statusText(status) << "\n";
      return 1;
    }
    plain.resize(static_cast<size_t>(size));
    bytes = std::move(plain);
  }
  auto minutiae = std::make_unique<kve::MinutiaSet>();
  nlohmann::json j{{"file", file}};
  const int size = static_cast<int>(bytes.size());
  if (isIso(bytes)) {
    // The reader knows the library's layout; a strict 2005 record differs only in its version
    // bytes, view count and reserved byte, so read it through that layout.
    const bool strict = bytes.size() >= 24 && std::memcmp(bytes.data() + 4, " 20\0", 4) == 0;
    std::vector<uint8_t> readable = bytes;
    if (strict) {
      const uint8_t libraryVersion[4] = {0, 0, 1, 0};
      std::memcpy(readable.data() + 4, libraryVersion, 4);
      readable[22] = 0;
    }
    kve::IsoTemplateHeader h;
    const auto status = kve::readIsoTemplate(readable.data(), size, h, *minutiae);
    if (status != kve::TemplateReadStatus::kOk) {
      std::cerr << "kvextract: " << file << ": not a valid ISO finger minutiae record ("
                << kve::templateReadStatusText(status) << ")\n";
      return 1;
    }
    if (strict) h.fingerViews = bytes[22];
    j.update({{"format", strict ? "ISO/IEC 19794-2:2005" : "ISO (library layout)"},
              {"length", h.length},
              {"imageWidth", h.imageWidth},
              {"imageHeight", h.imageHeight},
              {"resolution", {h.xResolution, h.yResolution}},
              {"fingerViews", h.fingerViews},
              {"ridgeDensity", h.ridgeDensity},
              {"fingerPosition", h.fingerPosition},
              {"fingerQuality", h.fingerQuality},
              {"count", h.count},
              {"minutiae", minutiaeJson(*minutiae, true, 256)}});
  } else {
    kve::NativeTemplateHeader h;
    const auto status = kve::readNativeTemplate(bytes.data(), size, h, *minutiae);
    if (status != kve::TemplateReadStatus::kOk) {
      std::cerr << "kvextract: " << file << ": not a valid template ("
                << kve::templateReadStatusText(status) << ")\n";
      return 1;
    }
    j.update({{"format", "native"},
              {"length", h.length},
              {"recordBytes", h.recordBytes},
              {"count", h.count},
              // clang-format off
              {"blockMap", {{"width", h.blockWidth}, {"height", h.blockHeight},
                            {"coding", h.fullBlockMap ? "full" : "packed"}}},
              {"ridgeDensity", h.ridgeDensity},
              {"profile", h.profileByte},
              {"installationTag", printableTag(h.installationTag)},
              {"minutiae", minutiaeJson(*minutiae, h.recordBytes == 4, 255)}});
  }
  // clang-format on
  if (json) {
    std::cout << j.dump(2) << "\n";
    return 0;
  }
  std::cout << file << ": " << j["format"].get<std::string>() << ", " << j["length"] << " bytes, "
            << j["count"] << " minutiae\n";
  for (const auto& [key, value] : j.items())
    if (key != "file" && key != "format" && key != "minutiae" && key != "length" && key != "count")
      std::cout << "  " << key << ": " << value.dump() << "\n";
  std::cout << "  minutiae (x, y, angle, type, quality):\n";
  for (const auto& m : j["minutiae"])
    std::cout << "    " << m["x"] << ", " << m["y"] << ", " << m["angle"] << ", "
              << m["type"].get<std::string>() << ", " << m["quality"] << "\n";
  return 0;
}

}  // namespace kvetool
