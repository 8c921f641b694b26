// kvextract: try the extractor on fingerprint images, look at what it found, inspect templates.
#include <CLI/CLI.hpp>
#include <iostream>

#include "common.h"
#include "match_commands.h"

namespace {

void addExtractOptions(CLI::App* app, kvetool::ExtractOptions& options, std::string& mode) {
  app->add_option("--dpi", options.dpi, "Image resolution in dpi (default: the file's own, else 500)")
      ->check(CLI::Range(1, 100000));
  app->add_option("-m,--mode", mode, "Mode: default, profile1, profile2, profile3 or 1001..1004")
      ->default_str("default");
  app->add_flag("--iso", options.iso, "Write the ISO/IEC 19794-2 record instead of the native template");
  app->add_flag("--iso2005", options.iso2005,
                "Write a strictly conformant ISO/IEC 19794-2:2005 record (implies --iso)");
  app->add_option("--size", options.templateSize, "Maximum template size in bytes (256..1024)")
      ->default_val(384);
  app->add_flag("--core", options.detectCore, "Check that the core lies in the middle of the image");
}

bool resolveMode(const std::string& text, kvetool::ExtractOptions& options) {
  if (text.empty()) return true;
  const int mode = kvetool::parseMode(text);
  if (mode < 0) {
    std::cerr << "kvextract: unknown mode '" << text
              << "' (default, profile1, profile2, profile3 or 1001..1004)\n";
    return false;
  }
  options.mode = mode;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kvextract: fingerprint minutiae extraction with KVExtractor"};
  app.require_subcommand(1);

  kvetool::ExtractOptions options;
  std::string mode, image, output, keyHex, keyFile, to, source;
  bool json = false, raw = false;
  int jobs = 0;

  auto* extract = app.add_subcommand("extract", "Extract a template from an image and summarise it");
  extract->add_option("image", image, "BMP, PNG, JPEG or PGM image")->required();
  extract->add_option("-o,--output", output, "Write the template to this file");
  extract->add_flag("--json", json, "Print every minutia, singular point, origin and block map size as JSON");
  addExtractOptions(extract, options, mode);

  auto* render = app.add_subcommand("render", "Draw the minutiae over the print into a PNG");
  render->add_option("image", image, "BMP, PNG, JPEG or PGM image")->required();
  render->add_option("-o,--output", output, "PNG file to write")->required();
  addExtractOptions(render, options, mode);

  auto* stages = app.add_subcommand("stages", "Write a PNG of every pipeline step, and a contact sheet");
  stages->add_option("image", image, "BMP, PNG, JPEG or PGM image")->required();
  stages->add_option("-o,--output", output, "Folder to write into")->required();
  stages->add_flag("--raw", raw, "Also write every raster exactly as held (PGM) and the records (JSON)");
  addExtractOptions(stages, options, mode);

  auto* inspect = app.add_subcommand("inspect", "Print the header fields and minutiae of a template");
  inspect->add_option("template", image, "Native or ISO template file")->required();
  inspect->add_option("--key", keyHex, "Decipher first with this key (64 hex digits)");
  inspect->add_option("--key-file", keyFile, "Decipher first with the key in this file");
  inspect->add_flag("--json", json, "Print as JSON");

  std::string cipherIn;
  auto* encrypt = app.add_subcommand("encrypt", "Encipher a template (Rijndael, 256-bit block and key)");
  auto* decrypt = app.add_subcommand("decrypt", "Decipher a template");
  for (auto* sub : {encrypt, decrypt}) {
    sub->add_option("input", cipherIn, "Input file")->required();
    sub->add_option("-o,--output", output, "Output file")->required();
    sub->add_option("--key", keyHex, "Key as 64 hex digits (default: the built-in key)");
    sub->add_option("--key-file", keyFile, "File holding the key (32 bytes or 64 hex digits)");
  }

  auto* convert = app.add_subcommand("convert", "Rewrite an ISO record as strict ISO/IEC 19794-2:2005");
  convert->add_option("input", cipherIn, "ISO record written by the library")->required();
  convert->add_option("-o,--output", output, "Output file")->required();
  convert->add_option("--to", to, "Target form: iso2005")->required();

  auto* batch = app.add_subcommand("batch", "Extract every image of a folder or list file");
  batch->add_option("source", source, "Folder of images, or a text file with one path per line")->required();
  batch->add_option("-o,--output", output, "Folder for the templates and summary.jsonl")->required();
  batch->add_option("-j,--jobs", jobs, "Worker threads, one extractor each (default: all cores)");
  addExtractOptions(batch, options, mode);

  kvetool::MatchCommands matchCommands(
      app, [&](CLI::App* sub) { addExtractOptions(sub, options, mode); });

  CLI11_PARSE(app, argc, argv);
  if (!keyHex.empty() && !keyFile.empty()) {
    std::cerr << "kvextract: give --key or --key-file, not both\n";
    return 2;
  }
  if (!resolveMode(mode, options)) return 2;

  try {
    if (*extract) return kvetool::commandExtract(image, options, output, json);
    if (*render) return kvetool::commandRender(image, options, output);
    if (*stages) return kvetool::commandStages(image, options, output, raw);
    if (*inspect) return kvetool::commandInspect(image, keyHex, keyFile, json);
    if (*encrypt) return kvetool::commandCipher(true, cipherIn, output, keyHex, keyFile);
    if (*decrypt) return kvetool::commandCipher(false, cipherIn, output, keyHex, keyFile);
    if (*convert) return kvetool::commandConvert(cipherIn, output, to);
    if (*batch) return kvetool::commandBatch(source, output, options, jobs);
    if (matchCommands.chosen()) return matchCommands.run(options);
  } catch (const std::exception& e) {
    std::cerr << "kvextract: " << e.what() << "\n";
  }
  return 2;
}
