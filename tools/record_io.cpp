/*
 * Moves template records between files, byte buffers and the library's record type, and translates
 * format numbers to names, titles and extensions. On the way in, loadRecord checks the command
 * options, reads the file and calls readRecord, which joins status and diagnostic into one
 * message. On the way out, writeRecord serialises into a buffer of maximum size and trims it; an
 * extraction that needs another format builds a record first and takes the same route. Option
 * errors end a load before the file is opened.
 */
#include "record_io.h"

#include <cstring>
#include <iostream>

#include "api/extractor.h"
#include "template/template_formats.h"

namespace kvetool {

int formatFromName(const std::string& name, std::string& error) {
  // 0 doubles as the failure result, which loadRecord tests for.
  int format = 0;
  if (KVE_TemplateFormatFromName(name.c_str(), &format) == KVE_OK) return format;
  error = "unknown format '" + name +
          "' (native, iso, iso2005, ansi378, iso2011, card-compact, card-normal, xyt)";
  return 0;
}

std::string formatName(int format) {
  char text[16] = {};
  return KVE_TemplateFormatName(format, text) == KVE_OK ? text : "unknown";
}

std::string formatTitle(int format) {
  switch (format) {
    case KVE_TEMPLATE_FORMAT_NATIVE:
      return "native";
    case KVE_TEMPLATE_FORMAT_ISO:
      return "ISO (library layout)";
    case KVE_TEMPLATE_FORMAT_ISO2005:
      return "ISO/IEC 19794-2:2005";
    case KVE_TEMPLATE_FORMAT_ANSI378:
      return "ANSI INCITS 378-2004";
    case KVE_TEMPLATE_FORMAT_ISO2011:
      return "ISO/IEC 19794-2:2011";
    case KVE_TEMPLATE_FORMAT_CARD_COMPACT:
      return "ISO/IEC 19794-2 compact card";
    case KVE_TEMPLATE_FORMAT_CARD_NORMAL:
      return "ISO/IEC 19794-2 normal card";
    case KVE_TEMPLATE_FORMAT_XYT:
      return "NIST xyt";
    default:
      return "unknown";
  }
}

// The extension does not identify the format: both ISO 2005 and ISO 2011 give .fmr, and the
// library's ISO layout shares .ist with unknown numbers.
const char* formatExtension(int format) {
  switch (format) {
    case KVE_TEMPLATE_FORMAT_NATIVE:
      return ".kvt";
    case KVE_TEMPLATE_FORMAT_ANSI378:
      return ".ansi";
    case KVE_TEMPLATE_FORMAT_ISO2005:
      return ".fmr";
    case KVE_TEMPLATE_FORMAT_ISO2011:
      return ".fmr";
    case KVE_TEMPLATE_FORMAT_CARD_COMPACT:
      return ".cc";
    case KVE_TEMPLATE_FORMAT_CARD_NORMAL:
      return ".nc";
    case KVE_TEMPLATE_FORMAT_XYT:
      return ".xyt";
    default:
      return ".ist";
  }
}

bool parseImageSize(const std::string& text, int& width, int& height, std::string& error) {
  const size_t x = text.find('x');
  // stoi throws when there are no digits or the number does not fit an int; the handler swallows
  // that, so every bad text ends in the same message. `width` and `height` may already be changed
  // when the result is false.
  try {
    if (x != std::string::npos) {
      size_t used = 0;
      width = std::stoi(text.substr(0, x), &used);
      // stoi stops at the first character it cannot use, so the count must cover the whole part:
      // "388 x374" and "388x374px" are both refused.
      if (used == x) {
        const std::string rest = text.substr(x + 1);
        height = std::stoi(rest, &used);
        if (used == rest.size() && width > 0 && height > 0 && width <= 65535 && height <= 65535)
          return true;
      }
    }
  } catch (const std::exception&) {
  }
  error = "--image-size takes WIDTHxHEIGHT in pixels, e.g. 388x374";
  return false;
}

bool readRecord(const std::vector<uint8_t>& bytes, const RecordReadOptions& options,
                KVE_TemplateRecord& record, KVE_TemplateDiagnostic& diagnostic,
                std::string& error) {
  KVE_TemplateReadOptions o{};
  o.format = options.format;
  o.key = options.hasKey ? options.key.data() : nullptr;
  o.imageWidth = options.imageWidth;
  o.imageHeight = options.imageHeight;
  // Converts dots per inch to dots per centimetre, rounded to nearest: 500 gives 50127 / 254 =
  // 197. A dpi of 0 or less is passed on as 0.
  o.resolution = options.dpi > 0 ? (options.dpi * 100 + 127) / 254 : 0;
  // data() of an empty vector may be null, so an empty file is passed as a real address with
  // length 0 and the library decides on it.
  static const uint8_t kEmpty = 0;
  const int status = KVE_ReadTemplate(bytes.empty() ? &kEmpty : bytes.data(),
                                      static_cast<int>(bytes.size()), &o, &record, &diagnostic);
  if (status == KVE_OK) return true;
  error = statusText(status);
  if (diagnostic.message[0] != '\0') {
    error += ": ";
    // A negative offset means that the diagnostic has no position to report.
    if (diagnostic.offset >= 0) error += "at byte " + std::to_string(diagnostic.offset) + ", ";
    error += diagnostic.message;
  }
  return false;
}

int loadRecord(const RecordInput& input, KVE_TemplateRecord& record,
               KVE_TemplateDiagnostic& diagnostic, size_t* fileBytes) {
  std::string error;
  RecordReadOptions options;
  // Without a format name the field keeps its default, which leaves detection to the library.
  if (!input.from.empty() && (options.format = formatFromName(input.from, error)) == 0) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  if (!input.imageSize.empty() &&
      !parseImageSize(input.imageSize, options.imageWidth, options.imageHeight, error)) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  options.dpi = input.dpi;
  if (!input.keyHex.empty() || !input.keyFile.empty()) {
    if (!parseKey(input.keyHex, input.keyFile, options.key, error)) {
      std::cerr << "kvextract: " << error << "\n";
      return 2;
    }
    options.hasKey = true;
  }
  std::vector<uint8_t> bytes;
  if (!readFileLimited(input.file, kMaxTemplateFileBytes, bytes, error)) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  // Set before validation, so the caller learns the length even of a refused record.
  if (fileBytes != nullptr) *fileBytes = bytes.size();
  const bool read = readRecord(bytes, options, record, diagnostic, error);
  options.key.fill(0);
  if (!read) {
    std::cerr << "kvextract: " << input.file << ": not a valid template: " << error << "\n";
    // The detection text is printed only when it differs from the message already shown in the
    // line above.
    if (diagnostic.detection[0] != '\0' &&
        std::strcmp(diagnostic.detection, diagnostic.message) != 0)
      std::cerr << "kvextract: format: " << diagnostic.detection << "\n";
    return 1;
  }
  return 0;
}

bool writeRecord(const KVE_TemplateRecord& record, int format, const uint8_t* key,
                 std::vector<uint8_t>& out, std::string& error) {
  std::vector<uint8_t> buffer(KVE_TEMPLATE_MAX_BYTES);
  // `size` goes in as the capacity of the buffer and comes back as the number of bytes written.
  int size = static_cast<int>(buffer.size());
  KVE_TemplateDiagnostic diagnostic{};
  const int status = KVE_WriteTemplate(&record, format, key, buffer.data(), &size, &diagnostic);
  if (status != KVE_OK) {
    error = statusText(status) + ": " + diagnostic.message;
    return false;
  }
  buffer.resize(static_cast<size_t>(size));
  // `out` is assigned only after success, so a failed write leaves its old content in place.
  out = std::move(buffer);
  return true;
}

int extractionFormat(const ExtractOptions& options) {
  if (options.format != KVE_TEMPLATE_FORMAT_UNKNOWN) return options.format;
  if (options.iso2005) return KVE_TEMPLATE_FORMAT_ISO2005;
  return options.iso ? KVE_TEMPLATE_FORMAT_ISO : KVE_TEMPLATE_FORMAT_NATIVE;
}

bool writeExtractionRecord(Extractor* handle, const GreyImage& image, const ExtractOptions& options,
                           ExtractOutcome& outcome, std::string& error) {
  const int format = extractionFormat(options);
  // For these two formats the extraction has already filled templateBytes, which stay as they are.
  if (format == KVE_TEMPLATE_FORMAT_NATIVE || format == KVE_TEMPLATE_FORMAT_ISO) return true;
  // The size is scaled by the dpi of the extraction, so the record carries output pixels and not
  // those of the input image.
  const int width = kve::outputPixels(image.width, outcome.dpi);
  const int height = kve::outputPixels(image.height, outcome.dpi);
  auto record = std::make_unique<KVE_TemplateRecord>();
  // Minutiae, ridge density and origin come from the handle, quality and dpi from the outcome.
  // Both must therefore belong to the same extraction: call this before the handle is used for
  // another image.
  kve::recordFromExtraction(*handle->minutiae, handle->singularPoints->ridgeDensity,
                            outcome.quality, handle->frame.originX, handle->frame.originY, width,
                            height, *record);
  // No key is passed, so these formats are written in the clear. On failure templateBytes still
  // hold what the extraction produced, and the caller must go by the result.
  return writeRecord(*record, format, nullptr, outcome.templateBytes, error);
}

}  // namespace kvetool
