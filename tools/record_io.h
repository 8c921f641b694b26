#pragma once
// Template records for the commands: every reader and writer goes through the library's
// template toolkit (KVTemplate.h), so that every command validates a record the same way.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KVTemplate.h"
#include "common.h"

namespace kvetool {

struct RecordReadOptions {
  int format = KVE_TEMPLATE_FORMAT_UNKNOWN;  // detect
  bool hasKey = false;
  std::array<uint8_t, 32> key{};
  int imageWidth = 0, imageHeight = 0;  // xyt and cards
  int dpi = 0;                          // xyt and cards: resolution of those pixels
};

// "native" ... "xyt" to the format number; 0 for an unknown name (and a message listing them).
int formatFromName(const std::string& name, std::string& error);
std::string formatName(int format);
// Long name: "ISO/IEC 19794-2:2005", ...
std::string formatTitle(int format);
// File extension of the tool's outputs: .kvt, .ist, .fmr, .ansi, .cc, .nc, .xyt.
const char* formatExtension(int format);
// "WxH" into width and height.
bool parseImageSize(const std::string& text, int& width, int& height, std::string& error);

// Reads and validates a record; on failure `error` names the offset and the rule broken.
bool readRecord(const std::vector<uint8_t>& bytes, const RecordReadOptions& options,
                KVE_TemplateRecord& record, KVE_TemplateDiagnostic& diagnostic, std::string& error);
// Reads input.file and validates it by readRecord, with the options of `input`. On failure
// prints the reason and returns the exit status (1: refused record, 2: usage or file error).
// `fileBytes`, when given, receives the length of the file as read.
int loadRecord(const RecordInput& input, KVE_TemplateRecord& record,
               KVE_TemplateDiagnostic& diagnostic, size_t* fileBytes = nullptr);

// Writes the record in `format` (enciphered with `key` when given, native only).
bool writeRecord(const KVE_TemplateRecord& record, int format, const uint8_t* key,
                 std::vector<uint8_t>& out, std::string& error);

// The template format an extraction writes: --format, else --iso2005, --iso, native.
int extractionFormat(const ExtractOptions& options);
// Replaces outcome.templateBytes by the record in the extraction format when that is not one
// KVE_Extract writes itself: the minutiae in the frame of the whole image (template origin
// added, image size that of `image` at 500 dpi). False, with a reason, when it cannot be written.
bool writeExtractionRecord(Extractor* handle, const GreyImage& image, const ExtractOptions& options,
                           ExtractOutcome& outcome, std::string& error);

}  // namespace kvetool
