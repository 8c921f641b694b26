/*
 * Shows what a template record contains, as JSON or as text. The record is loaded once, each
 * finger view becomes a JSON object, and keys that belong to one format are added to the common
 * ones. The text output is read back from the same JSON, so both forms show the same values and a
 * renamed key has to be changed in both places.
 */
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "common.h"
#include "record_io.h"

namespace kvetool {
namespace {

// Values other than the two named types give "other", so an unusual record still prints.
const char* typeName(int type) {
  return type == KVE_MINUTIA_ENDING        ? "ending"
         : type == KVE_MINUTIA_BIFURCATION ? "bifurcation"
                                           : "other";
}

// The angle unit of the record, as text.
const char* angleUnit(const KVE_TemplateRecord& r) {
  // Describes the raw "angle" values, which are shown as stored. Native records have two units,
  // told apart by nativeRecordBytes. Formats without a case of their own, such as ISO2005 and
  // ISO2011, fall to the default.
  switch (r.format) {
    case KVE_TEMPLATE_FORMAT_NATIVE:
      return r.nativeRecordBytes == 4 ? "360/255 degrees, turned by 180" : "degrees, turned by 180";
    case KVE_TEMPLATE_FORMAT_ANSI378:
      return "2 degrees";
    case KVE_TEMPLATE_FORMAT_CARD_COMPACT:
      return "360/64 degrees";
    case KVE_TEMPLATE_FORMAT_XYT:
      return "degrees";
    default:
      return "360/256 degrees";
  }
}

// Two tag bytes as text; bytes outside printable ASCII as \xNN so any file prints safely.
std::string printableTag(const unsigned char tag[2]) {
  std::string text;
  for (int i = 0; i < 2; ++i) {
    // Printable means 0x20 to 0x7E. The bytes 0x41 0x00 come out as "A\x00", the second as four
    // visible characters.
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

// Two upper-case digits a byte without separators: 0x0A 0xFF gives "0AFF". A size of zero gives an
// empty string. The buffer holds two digits and the terminating null.
std::string hex(const unsigned char* bytes, int size) {
  std::string text;
  char buf[4];
  for (int i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    text += buf;
  }
  return text;
}

// Builds the object for one view. It needs the record as well, because the format decides which
// keys apply and the extended data is kept in the record, not in the view.
nlohmann::json viewJson(const KVE_TemplateRecord& r, const KVE_TemplateView& v) {
  nlohmann::json minutiae = nlohmann::json::array();
  for (int i = 0; i < v.minutiaCount; ++i) {
    const KVE_TemplateMinutia& m = v.minutiae[i];
    // "angle" is the number in the record's own unit, while "degrees" is comparable between
    // formats: 9050 centidegrees become 90.5.
    minutiae.push_back({{"x", m.x},
                        {"y", m.y},
                        {"type", typeName(m.type)},
                        {"angle", m.angle},
                        {"degrees", m.angleCentidegrees / 100.0},
                        {"quality", m.quality}});
  }
  nlohmann::json j{{"fingerPosition", v.fingerPosition},
                   {"viewNumber", v.viewNumber},
                   {"impressionType", v.impressionType},
                   {"fingerQuality", v.fingerQuality},
                   {"imageWidth", v.imageWidth},
                   {"imageHeight", v.imageHeight},
                   {"resolution", {v.xResolution, v.yResolution}},
                   {"count", v.minutiaCount},
                   {"minutiae", minutiae}};
  // Present only when the axis points up; the text output tests for the key itself, not for its
  // value.
  if (v.yAxisUp != 0) j["yAxis"] = "up, from an unknown bottom edge";
  // These fields are reported for ISO2011 alone. For other formats the keys are left out, so a
  // reader cannot mistake an unset field for a stored value.
  if (r.format == KVE_TEMPLATE_FORMAT_ISO2011) {
    // Each quality block is a triple: score, vendor and algorithm, in that order.
    nlohmann::json quality = nlohmann::json::array();
    for (int q = 0; q < v.qualityBlockCount; ++q)
      quality.push_back({{"score", v.qualityBlocks[q][0]},
                         {"vendor", v.qualityBlocks[q][1]},
                         {"algorithm", v.qualityBlocks[q][2]}});
    j.update({{"captureDateTime", hex(v.captureDateTime, 9)},
              {"deviceTechnology", v.deviceTechnology},
              {"deviceVendor", v.deviceVendor},
              {"deviceType", v.deviceType},
              {"qualityBlocks", quality},
              {"certificationBlocks", v.certificationBlockCount},
              {"minutiaBytes", v.minutiaBytes},
              {"ridgeEndingType", v.ridgeEndingType}});
  }
  nlohmann::json blocks = nlohmann::json::array();
  // All views share one buffer in the record; the offset marks where this view's part begins.
  const unsigned char* data = r.extendedData + v.extendedOffset;
  for (int p = 0; p + 4 <= v.extendedLength;) {
    const int type = data[p] << 8 | data[p + 1], length = data[p + 2] << 8 | data[p + 3];
    blocks.push_back({{"type", type}, {"length", length}, {"data", hex(data + p + 4, length - 4)}});
    p += length;
  }
  // A view without blocks has no "extendedData" key at all.
  if (!blocks.empty()) j["extendedData"] = blocks;
  return j;
}

}  // namespace

// Returns the status of loadRecord if that fails, otherwise 0. The JSON object is built in either
// mode, since the text output takes its values from it.
int commandInspect(const RecordInput& input, bool json) {
  auto record = std::make_unique<KVE_TemplateRecord>();
  KVE_TemplateDiagnostic diagnostic{};
  size_t fileBytes = 0;
  // Also fills in how the format was detected and the size of the file, both of which are reported
  // below.
  if (const int status = loadRecord(input, *record, diagnostic, &fileBytes)) return status;
  const KVE_TemplateRecord& r = *record;
  int total = 0;
  nlohmann::json views = nlohmann::json::array();
  // Adds up the minutiae over all views; the result appears as the top-level "count", while each
  // view carries its own.
  for (int v = 0; v < r.viewCount; ++v) {
    total += r.views[v].minutiaCount;
    views.push_back(viewJson(r, r.views[v]));
  }
  // The top-level "minutiae" repeats those of the first view, so a reader of single-view records
  // need not go through "views". With no views it is an empty array, and views[0] is not touched.
  nlohmann::json j{{"file", input.file},
                   {"format", formatName(r.format)},
                   {"formatName", formatTitle(r.format)},
                   {"detection", diagnostic.detection},
                   {"length", fileBytes},
                   {"angleUnit", angleUnit(r)},
                   {"angleConvention", "degrees counter-clockwise from the x axis, y down"},
                   {"fingerViews", r.viewCount},
                   {"count", total},
                   {"views", views},
                   {"minutiae", r.viewCount > 0 ? views[0]["minutiae"] : nlohmann::json::array()}};
  // From here on keys are added by format. A key added here shows up in the text output only if it
  // is also named in the loop over j.items() below.
  if (r.format == KVE_TEMPLATE_FORMAT_NATIVE) {
    j.update({{"recordBytes", r.nativeRecordBytes},
              {"blockMap",
               {{"width", r.blockWidth},
                {"height", r.blockHeight},
                {"coding", r.fullBlockMap != 0 ? "full" : "packed"}}},
              {"ridgeDensity", r.ridgeDensity},
              {"profile", r.nativeProfile},
              {"installationTag", printableTag(r.nativeTag)}});
  } else if (r.format == KVE_TEMPLATE_FORMAT_ISO) {
    j["ridgeDensity"] = r.ridgeDensity;
  }
  if (r.format == KVE_TEMPLATE_FORMAT_ISO2005 || r.format == KVE_TEMPLATE_FORMAT_ANSI378)
    j["captureEquipment"] = r.captureEquipment;
  if (r.format == KVE_TEMPLATE_FORMAT_ANSI378)
    j["productId"] = {{"owner", r.productOwner}, {"type", r.productType}};
  if (r.format == KVE_TEMPLATE_FORMAT_ISO2011) j["certificationFlag"] = r.certificationFlag;
  if (json) {
    std::cout << jsonText(j, 2) << "\n";
    return 0;
  }
  // get<std::string>() takes the bare text; streaming the JSON value directly would print it in
  // quotes.
  std::cout << input.file << ": " << j["formatName"].get<std::string>() << ", " << j["length"]
            << " bytes, " << r.viewCount << " finger view(s), " << total << " minutiae\n"
            << "  detected: " << diagnostic.detection << "\n"
            << "  angles: " << angleUnit(r)
            << "; degrees counter-clockwise from the x axis, y down\n";
  // Picks out the format's own keys. Those the format lacks are not in j and so print nothing.
  // nlohmann::json keeps its keys sorted, so blockMap comes before recordBytes whatever the order
  // in which they were added.
  for (const auto& [key, value] : j.items())
    if (key == "recordBytes" || key == "blockMap" || key == "ridgeDensity" || key == "profile" ||
        key == "installationTag" || key == "captureEquipment" || key == "productId" ||
        key == "certificationFlag")
      std::cout << "  " << key << ": " << jsonText(value) << "\n";
  // The number after "view" is the position in the record, counted from 0; the stored viewNumber
  // follows separately and may differ.
  for (size_t v = 0; v < views.size(); ++v) {
    const auto& view = views[v];
    std::cout << "  view " << v << ": finger " << view["fingerPosition"] << ", view "
              << view["viewNumber"] << ", impression " << view["impressionType"] << ", quality "
              << view["fingerQuality"] << ", image " << view["imageWidth"] << " x "
              << view["imageHeight"] << " at " << view["resolution"].dump() << " per cm"
              << (view.contains("yAxis") ? "; y counts up from the bottom edge" : "") << "\n"
              << "    minutiae (x, y, angle, degrees, type, quality):\n";
    // One line for each minutia, in the column order announced by the heading above. The type is
    // taken as a string to drop the quotes.
    for (const auto& m : view["minutiae"])
      std::cout << "      " << m["x"] << ", " << m["y"] << ", " << m["angle"] << ", "
                << m["degrees"] << ", " << m["type"].get<std::string>() << ", " << m["quality"]
                << "\n";
  }
  return 0;
}

}  // namespace kvetool
