/*
 * Converts a template record to a named format by way of KVE_TemplateRecord, the form shared by
 * reader and writer. Format and key are checked before the input is loaded, so a bad option is
 * reported first. The output file is touched only once the whole record has been built in memory.
 */
#include <iostream>
#include <memory>

#include "common.h"
#include "record_io.h"

namespace kvetool {

int commandConvert(const RecordInput& input, const std::string& output, const std::string& to,
                   const std::string& toKeyHex) {
  std::string error;
  const int format = formatFromName(to, error);
  if (format == 0) {
    std::cerr << "kvextract: --to: " << error << "\n";
    return 2;
  }
  std::array<uint8_t, 32> key{};
  if (!toKeyHex.empty()) {
    // A key for any other format is refused rather than ignored, so nobody takes a plain file for
    // an enciphered one.
    if (format != KVE_TEMPLATE_FORMAT_NATIVE) {
      std::cerr << "kvextract: --to-key enciphers native templates only\n";
      return 2;
    }
    if (!parseKey(toKeyHex, "", key, error)) {
      std::cerr << "kvextract: --to-key: " << error << "\n";
      return 2;
    }
  }
  auto record = std::make_unique<KVE_TemplateRecord>();
  KVE_TemplateDiagnostic diagnostic{};
  // A status other than 0 is already the exit code and is passed on unchanged.
  if (const int status = loadRecord(input, *record, diagnostic)) return status;
  std::vector<uint8_t> out;
  // Null stands for "no key given"; the array must not be passed then, since it was never filled
  // from the option.
  const bool written =
      writeRecord(*record, format, toKeyHex.empty() ? nullptr : key.data(), out, error);
  key.fill(0);
  if (!written) {
    std::cerr << "kvextract: " << input.file << ": cannot be written as " << formatTitle(format)
              << ": " << error << "\n";
    return 1;
  }
  if (!writeFile(output, out.data(), out.size(), error)) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  // Sums over all finger views, not just the first.
  int count = 0;
  for (int v = 0; v < record->viewCount; ++v) count += record->views[v].minutiaCount;
  std::cout << "converted " << input.file << " (" << formatTitle(record->format) << ") -> "
            << output << " (" << formatTitle(format) << ", " << count << " minutiae, " << out.size()
            << " bytes); frame kept as given: a record alone has no template origin\n";
  return 0;
}

}  // namespace kvetool
