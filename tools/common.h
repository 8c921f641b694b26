#pragma once
// Shared pieces of the kvextract commands.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "KVExtractor.h"
#include "image_io.h"

namespace kvetool {

// Exit statuses, the same for every command.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;   // the input was read and refused (image, template, deciphering)
constexpr int kExitUnusable = 2;  // bad command line, or a file that cannot be read or written

// The most bytes a command reads from one file, by what the file holds.
constexpr size_t kMaxTemplateFileBytes = size_t{1} << 20;
constexpr size_t kMaxImageFileBytes = size_t{64} << 20;
constexpr size_t kMaxKeyFileBytes = 4096;
constexpr size_t kMaxListFileBytes = size_t{64} << 20;

// Reads the whole of `path` when it holds at most `maxBytes` bytes. A regular file is measured
// before anything is read; any other file (device, pipe) is read up to `maxBytes` + 1 bytes.
// False with a message in `error` when the file cannot be opened or read, or is larger.
bool readFileLimited(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                     std::string& error);
// Writes `size` bytes to `path`; on failure removes what it wrote and returns false.
bool writeFile(const std::string& path, const uint8_t* data, size_t size, std::string& error);

// `bytes` as UTF-8: every maximal ill-formed subsequence becomes one U+FFFD, the rule of
// Python's bytes.decode("utf-8", "replace").
std::string validUtf8(const std::string& bytes);
// `j` as JSON text (`indent` < 0: one line); strings that are not UTF-8 are repaired the same
// way. Never throws for encoding reasons.
std::string jsonText(const nlohmann::json& j, int indent = -1);

// Owns an extractor: released on every path out of a command, exceptions included.
struct ExtractorRelease {
  void operator()(Extractor* handle) const { KVE_Delete(handle); }
};
using ExtractorPtr = std::unique_ptr<Extractor, ExtractorRelease>;

std::string statusText(int status);
// "default", "profile1".."profile3", or 1001..1004. -1 when unknown.
int parseMode(const std::string& text);
std::string modeName(int mode);
// 64 hex digits, or a file of 32 raw bytes or 64 hex digits.
bool parseKey(const std::string& hex, const std::string& keyFile, std::array<uint8_t, 32>& key,
              std::string& error);
// An extractor for enciphering: the key from `hex` or `keyFile` when either is given, else the
// built-in key. Null and a message when the key is malformed or no extractor can be made.
ExtractorPtr makeCipherExtractor(const std::string& hex, const std::string& keyFile,
                                 std::string& error);

// One extractor with the tool's settings applied.
struct ExtractOptions {
  int dpi = 0;  // 0: the file's own, else 500
  int mode = KVE_MODE_DEFAULT;
  bool iso = false;
  bool iso2005 = false;
  int format = 0;  // KVE_TEMPLATE_FORMAT_* of --format; 0: from --iso / --iso2005
  int templateSize = 384;
  bool detectCore = false;
};

struct ExtractOutcome {
  int status = KVE_ERROR;
  int quality = 0;
  int dpi = 500;
  std::vector<uint8_t> templateBytes;  // empty unless the call produced a template
  std::string recordError;             // why the --format record could not be written
};

// Runs KVE_Extract on `handle` (already configured) for `image`.
ExtractOutcome runExtract(Extractor* handle, const GreyImage& image, const ExtractOptions& options);
// Creates and configures an extractor; null and a message on failure.
ExtractorPtr makeExtractor(const ExtractOptions& options, std::string& error);

// Loads the image (telling conversions on stderr) and, when `handle` is given, creates the
// extractor. Returns 0, or the exit status after printing the reason.
int prepareExtraction(const std::string& imagePath, const ExtractOptions& options, GreyImage& image,
                      ExtractorPtr* handle);
// The resolution an extraction uses: the option, else the file's own, else 500 dpi.
int effectiveDpi(const ExtractOptions& options, const GreyImage& image);

// Command entry points; each returns the process exit status.
struct Args;
int commandExtract(const std::string& image, const ExtractOptions& options,
                   const std::string& output, bool json);
int commandRender(const std::string& image, const ExtractOptions& options,
                  const std::string& output);
int commandStages(const std::string& image, const ExtractOptions& options,
                  const std::string& outputDir, bool raw);
// A template file to read and how: --key / --key-file (enciphered native), --from FORMAT,
// --image-size WxH and --dpi (xyt and card records, which carry no image size).
struct RecordInput {
  std::string file, keyHex, keyFile, from, imageSize;
  int dpi = 0;
};
int commandInspect(const RecordInput& input, bool json);
int commandCipher(bool encrypt, const std::string& input, const std::string& output,
                  const std::string& keyHex, const std::string& keyFile);
int commandConvert(const RecordInput& input, const std::string& output, const std::string& to,
                   const std::string& toKeyHex);
int commandBatch(const std::string& source, const std::string& outputDir,
                 const ExtractOptions& options, int jobs);

}  // namespace kvetool
