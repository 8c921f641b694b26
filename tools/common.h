#pragma once
// Shared pieces of the kvextract commands.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "KVExtractor.h"
#include "image_io.h"

namespace kvetool {

std::string statusText(int status);
// "default", "profile1".."profile3", or 1001..1004. -1 when unknown.
int parseMode(const std::string& text);
std::string modeName(int mode);
// 64 hex digits, or a file of 32 raw bytes or 64 hex digits.
bool parseKey(const std::string& hex, const std::string& keyFile, std::array<uint8_t, 32>& key,
              std::string& error);

// One extractor with the tool's settings applied.
struct ExtractOptions {
  int dpi = 0;  // 0: the file's own, else 500
  int mode = KVE_MODE_DEFAULT;
  bool iso = false;
  bool iso2005 = false;
  int templateSize = 384;
  bool detectCore = false;
};

struct ExtractOutcome {
  int status = KVE_ERROR;
  int quality = 0;
  int dpi = 500;
  std::vector<uint8_t> templateBytes;  // empty unless the call produced a template
};

// Runs KVE_Extract on `handle` (already configured) for `image`.
ExtractOutcome runExtract(Extractor* handle, const GreyImage& image, const ExtractOptions& options);
// Creates and configures an extractor; null and a message on failure.
Extractor* makeExtractor(const ExtractOptions& options, std::string& error);

// Loads the image (telling conversions on stderr) and, when `handle` is given, creates the
// extractor. Returns 0, or the exit status after printing the reason.
int prepareExtraction(const std::string& imagePath, const ExtractOptions& options, GreyImage& image,
                      Extractor** handle);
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
int commandInspect(const std::string& file, const std::string& keyHex, const std::string& keyFile,
                   bool json);
int commandCipher(bool encrypt, const std::string& input, const std::string& output,
                  const std::string& keyHex, const std::string& keyFile);
int commandConvert(const std::string& input, const std::string& output, const std::string& to);
int commandBatch(const std::string& source, const std::string& outputDir,
                 const ExtractOptions& options, int jobs);

}  // namespace kvetool
