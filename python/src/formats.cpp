/*
 * Exposes template reading, conversion and format detection to Python, or only a false flag when
 * KVTemplate.h is not found at build time. The calls that take template bytes copy them into an
 * Input, which checks the sizes, then run the library on that copy and return a tuple that starts
 * with the status. Reading and converting share readInto, which fills a heap-allocated record; one
 * then unpacks it into dicts, the other hands it to the writer. Library failures come back as
 * status values, while oversized data or a key of the wrong length raises ValueError.
 */
#include "formats.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#if __has_include("KVTemplate.h")
#include "KVTemplate.h"
#define KVEPY_HAS_TOOLKIT 1
#else
#define KVEPY_HAS_TOOLKIT 0
#endif

namespace py = pybind11;

namespace kvepy {

#if KVEPY_HAS_TOOLKIT
namespace {

// 2^24 = 16,777,216 bytes, well inside the range of int, so the cast in Input::size() cannot
// overflow.
constexpr size_t kMaxInput = size_t{1} << 24;

// Owns copies of the template and key, so the pointers it hands out need no Python object and stay
// valid while the GIL is released. They live only as long as the Input itself.
struct Input {
  std::string bytes;
  std::string key;
  const unsigned char* data() const {
    // Static, so its address outlives the call: an empty template reaches the library as a
    // non-null pointer with size 0.
    static const unsigned char empty = 0;
    return bytes.empty() ? &empty : reinterpret_cast<const unsigned char*>(bytes.data());
  }
  int size() const { return static_cast<int>(bytes.size()); }
  const unsigned char* keyData() const {
    // Null tells the library to treat the template as plain. An empty key here means none was
    // given, since input() rejects a given key that is not 32 bytes.
    return key.empty() ? nullptr : reinterpret_cast<const unsigned char*>(key.data());
  }
};

Input input(const py::bytes& data, const std::optional<py::bytes>& key) {
  Input in{data, key ? std::string(*key) : std::string()};
  if (in.bytes.size() > kMaxInput) throw py::value_error("a template is at most 16 MiB");
  if (key && in.key.size() != 32) throw py::value_error("a key is 32 bytes");
  return in;
}

// Has the same four fields as a successful read or conversion, with None in place of the result,
// so Python can unpack both alike.
py::tuple failure(int status, const KVE_TemplateDiagnostic& diagnostic) {
  return py::make_tuple(status, py::none(), std::string(diagnostic.message), diagnostic.offset);
}

py::bytes bytesOf(const unsigned char* data, size_t size) {
  return py::bytes(reinterpret_cast<const char*>(data), size);
}

py::dict viewDict(const KVE_TemplateView& v, const KVE_TemplateRecord& r) {
  py::list minutiae;
  // The loops here stop at the array capacity as well as at the stored count, so a count beyond
  // the array cannot cause a read past its end.
  for (int i = 0; i < v.minutiaCount && i < KVE_TEMPLATE_MAX_MINUTIAE; ++i) {
    const KVE_TemplateMinutia& m = v.minutiae[i];
    minutiae.append(py::make_tuple(m.type, m.x, m.y, m.angle, m.angleCentidegrees, m.quality));
  }
  py::list quality, certification;
  for (int i = 0; i < v.qualityBlockCount && i < KVE_TEMPLATE_MAX_QUALITY_BLOCKS; ++i)
    quality.append(
        py::make_tuple(v.qualityBlocks[i][0], v.qualityBlocks[i][1], v.qualityBlocks[i][2]));
  for (int i = 0; i < v.certificationBlockCount && i < KVE_TEMPLATE_MAX_QUALITY_BLOCKS; ++i)
    certification.append(py::make_tuple(v.certificationBlocks[i][0], v.certificationBlocks[i][1]));
  // The view's extended data is a slice of one buffer shared by the whole record. Offset 10 with
  // length 20 needs an extendedDataSize of at least 30; a range that does not fit, or an empty
  // one, becomes empty bytes.
  const bool extended = v.extendedOffset >= 0 && v.extendedLength > 0 &&
                        v.extendedOffset + v.extendedLength <= r.extendedDataSize;
  py::dict d;
  d["finger_position"] = v.fingerPosition;
  d["view_number"] = v.viewNumber;
  d["impression_type"] = v.impressionType;
  d["finger_quality"] = v.fingerQuality;
  d["image_width"] = v.imageWidth;
  d["image_height"] = v.imageHeight;
  d["x_resolution"] = v.xResolution;
  d["y_resolution"] = v.yResolution;
  d["y_axis_up"] = v.yAxisUp != 0;
  d["capture_date_time"] = bytesOf(v.captureDateTime, sizeof v.captureDateTime);
  d["device_technology"] = v.deviceTechnology;
  d["device_vendor"] = v.deviceVendor;
  d["device_type"] = v.deviceType;
  d["quality_blocks"] = quality;
  d["certification_blocks"] = certification;
  d["minutia_bytes"] = v.minutiaBytes;
  d["ridge_ending_type"] = v.ridgeEndingType;
  d["minutiae"] = minutiae;
  d["extended_data"] =
      extended ? bytesOf(r.extendedData + v.extendedOffset, static_cast<size_t>(v.extendedLength))
               : py::bytes();
  return d;
}

// Needs the GIL held on entry. A format of 0 asks the library to detect it, and 0 for a size or
// the resolution means unknown or the default.
int readInto(const Input& in, int format, int width, int height, int resolution,
             KVE_TemplateRecord& record, KVE_TemplateDiagnostic& diagnostic) {
  KVE_TemplateReadOptions options{};
  options.format = format;
  options.key = in.keyData();
  options.imageWidth = width;
  options.imageHeight = height;
  options.resolution = resolution;
  // Lets other Python threads run during the read. Nothing below may touch a Python object; the
  // GIL is taken back when this goes out of scope, on return.
  const py::gil_scoped_release release;
  return KVE_ReadTemplate(in.data(), in.size(), &options, &record, &diagnostic);
}

// Returns (status, model dict or None, diagnostic message, diagnostic offset).
py::tuple readTemplate(const py::bytes& data, const std::optional<py::bytes>& key, int format,
                       int width, int height, int resolution) {
  const Input in = input(data, key);
  // The record is about 100 KB, too large to put on a small thread stack.
  auto record = std::make_unique<KVE_TemplateRecord>();
  KVE_TemplateDiagnostic diagnostic{};
  const int status = readInto(in, format, width, height, resolution, *record, diagnostic);
  if (status != KVE_OK) return failure(status, diagnostic);
  const KVE_TemplateRecord& r = *record;
  char name[32] = {};
  KVE_TemplateFormatName(r.format, name);
  py::dict d;
  d["format"] = std::string(name);
  d["capture_equipment"] = r.captureEquipment;
  d["product_owner"] = r.productOwner;
  d["product_type"] = r.productType;
  d["certification_flag"] = r.certificationFlag;
  d["ridge_density"] = r.ridgeDensity;
  d["native_record_bytes"] = r.nativeRecordBytes;
  d["native_profile"] = r.nativeProfile;
  d["native_tag"] = bytesOf(r.nativeTag, sizeof r.nativeTag);
  d["block_width"] = r.blockWidth;
  d["block_height"] = r.blockHeight;
  d["full_block_map"] = r.fullBlockMap != 0;
  // All 1,600 bytes go out whatever the block width, because rows start 40 bytes apart: row 2
  // starts at byte 80.
  d["block_map"] = bytesOf(r.blockMap, sizeof r.blockMap);
  py::list views;
  for (int i = 0; i < r.viewCount && i < KVE_TEMPLATE_MAX_VIEWS; ++i)
    views.append(viewDict(r.views[i], r));
  d["views"] = views;
  d["detection"] = std::string(diagnostic.detection);
  return py::make_tuple(status, d, std::string(diagnostic.message), diagnostic.offset);
}

// Returns (status, bytes or None, diagnostic message, diagnostic offset).
py::tuple convertTemplate(const py::bytes& data, const std::string& to,
                          const std::optional<py::bytes>& key,
                          const std::optional<py::bytes>& outKey, int format, int width, int height,
                          int resolution) {
  const Input in = input(data, key);
  // Runs the output key through the same 32-byte check as the input key; the empty template beside
  // it is not used.
  const Input sealing = input(py::bytes(), outKey);
  int target = 0;
  KVE_TemplateDiagnostic diagnostic{};
  // The target name is resolved before the read, so an unknown name returns its status without any
  // parsing.
  int status = KVE_TemplateFormatFromName(to.c_str(), &target);
  if (status != KVE_OK) return failure(status, diagnostic);
  auto record = std::make_unique<KVE_TemplateRecord>();
  status = readInto(in, format, width, height, resolution, *record, diagnostic);
  if (status != KVE_OK) return failure(status, diagnostic);
  std::vector<unsigned char> out(KVE_TEMPLATE_MAX_BYTES);
  // Capacity on entry, record length on success. KVE_TEMPLATE_MAX_BYTES is enough for any format,
  // so there is no retry with a larger buffer, and only the first size bytes are returned.
  int size = static_cast<int>(out.size());
  {
    const py::gil_scoped_release release;
    status =
        KVE_WriteTemplate(record.get(), target, sealing.keyData(), out.data(), &size, &diagnostic);
  }
  if (status != KVE_OK) return failure(status, diagnostic);
  return py::make_tuple(status, bytesOf(out.data(), static_cast<size_t>(size)),
                        std::string(diagnostic.message), diagnostic.offset);
}

// Returns (status, format name or None, how it was decided).
py::tuple detectFormat(const py::bytes& data) {
  const Input in = input(data, std::nullopt);
  int format = 0;
  KVE_TemplateDiagnostic diagnostic{};
  const int status = KVE_DetectTemplateFormat(in.data(), in.size(), &format, &diagnostic);
  char name[32] = {};
  // The detection text is returned on this path too, so a caller can see why no format was settled
  // on.
  if (status != KVE_OK || KVE_TemplateFormatName(format, name) != KVE_OK)
    return py::make_tuple(status, py::none(), std::string(diagnostic.detection));
  return py::make_tuple(status, std::string(name), std::string(diagnostic.detection));
}

// Returns -1 rather than 0 for an unknown name, because 0 is KVE_TEMPLATE_FORMAT_UNKNOWN, which a
// read takes as a request to detect the format.
int formatNumber(const std::string& name) {
  int format = 0;
  if (KVE_TemplateFormatFromName(name.c_str(), &format) != KVE_OK) return -1;
  return format;
}

}  // namespace
#endif

void bindFormats(py::module_& m) {
#if KVEPY_HAS_TOOLKIT
  // Python code should test this flag first, since the functions below exist only when it is true.
  // None of their arguments has a default, so a caller without a key must pass None explicitly.
  m.attr("HAS_TEMPLATE_TOOLKIT") = true;
  m.def("read_template", &readTemplate, py::arg("data"), py::arg("key"), py::arg("format"),
        py::arg("width"), py::arg("height"), py::arg("resolution"),
        "Reads a template of any format: (status, model, message, offset).");
  m.def("convert_template", &convertTemplate, py::arg("data"), py::arg("to"), py::arg("key"),
        py::arg("out_key"), py::arg("format"), py::arg("width"), py::arg("height"),
        py::arg("resolution"), "Reads a template and writes it in format `to`.");
  m.def("detect_template_format", &detectFormat, py::arg("data"),
        "The format of a record: (status, name or None, how it was decided).");
  m.def("template_format_number", &formatNumber, py::arg("name"),
        "The number of a format name, -1 when unknown.");
#else
  m.attr("HAS_TEMPLATE_TOOLKIT") = false;
#endif
}

}  // namespace kvepy
