// kvextract: try the extractor on fingerprint images, look at what it found, inspect templates.
#include <CLI/CLI.hpp>
#include <iostream>

#include "common.h"
#include "match_commands.h"
#include "record_io.h"

namespace {

void addExtractOptions(CLI::App* app, kvetool::ExtractOptions& options, std::string& mode,
                       std::string& format) {
  app->add_option("--dpi", options.dpi,
                  "Image resolution in dpi (default: the file's own, else 500)")
      ->check(CLI::Range(1, 100000));
  app->add_option("-m,--mode", mode, "Mode: default, profile1, profile2, profile3 or 1001..1004")
      ->default_str("default");
  app->add_flag("--iso", options.iso,
                "Write the ISO/IEC 19794-2 record instead of the native template");
  app->add_flag("--iso2005", options.iso2005,
                "Write a strictly conformant ISO/IEC 19794-2:2005 record (as --format iso2005)");
  app->add_option("--format", format,
                  "Template format: native, iso, iso2005, ansi378, iso2011, card-compact, "
                  "card-normal, xyt");
  app->add_option("--size", options.templateSize, "Maximum template size in bytes (256..1024)")
      ->default_val(384);
  app->add_flag("--core", options.detectCore,
                "Check that the core lies in the middle of the image");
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

// The command line's command; returns the exit status.
int run(int argc, char** argv) {
  CLI::App app{"kvextract: fingerprint minutiae extraction with KVExtractor"};
  app.require_subcommand(1);

  kvetool::ExtractOptions options;
  std::string mode, image, output, keyHex, keyFile, to, source, format, toKey;
  kvetool::RecordInput record;
  bool json = false, raw = false;
  int jobs = 0;

  auto* extract =
      app.add_subcommand("extract", "Extract a template from an image and summarise it");
  extract->add_option("image", image, "BMP, PNG, JPEG or PGM image")->required();
  extract->add_option("-o,--output", output, "Write the template to this file");
  extract->add_flag("--json", json,
                    "Print every minutia, singular point, origin and block map size as JSON");
  addExtractOptions(extract, options, mode, format);

  auto* render = app.add_subcommand("render", "Draw the minutiae over the print into a PNG");
  render->add_option("image", image, "BMP, PNG, JPEG or PGM image")->required();
  render->add_option("-o,--output", output, "PNG file to write")->required();
  addExtractOptions(render, options, mode, format);

  auto* stages =
      app.add_subcommand("stages", "Write a PNG of every pipeline step, and a contact sheet");
  stages->add_option("image", image, "BMP, PNG, JPEG or PGM image")->required();
  stages->add_option("-o,--output", output, "Folder to write into")->required();
  stages->add_flag("--raw", raw,
                   "Also write every raster exactly as held (PGM) and the records (JSON)");
  addExtractOptions(stages, options, mode, format);

  auto* inspect =
      app.add_subcommand("inspect", "Print the format, header fields and minutiae of a template");
  inspect->add_option("template", record.file, "Template file of any supported format")->required();
  inspect->add_flag("--json", json, "Print as JSON");

  std::string cipherIn;
  auto* encrypt =
      app.add_subcommand("encrypt", "Encipher a template (Rijndael, 256-bit block and key)");
  auto* decrypt = app.add_subcommand("decrypt", "Decipher a template");
  for (auto* sub : {encrypt, decrypt}) {
    sub->add_option("input", cipherIn, "Input file")->required();
    sub->add_option("-o,--output", output, "Output file")->required();
    sub->add_option("--key", keyHex, "Key as 64 hex digits (default: the built-in key)");
    sub->add_option("--key-file", keyFile, "File holding the key (32 bytes or 64 hex digits)");
  }

  auto* convert = app.add_subcommand("convert", "Rewrite a template in another format");
  convert->add_option("input", record.file, "Template file of any supported format")->required();
  convert->add_option("-o,--output", output, "Output file")->required();
  convert
      ->add_option(
          "--to", to,
          "Target format: native, iso, iso2005, ansi378, iso2011, card-compact, card-normal, xyt")
      ->required();
  convert->add_option("--to-key", toKey,
                      "Encipher the native output with this key (64 hex digits)");
  for (auto* sub : {inspect, convert}) {
    sub->add_option("--key", record.keyHex,
                    "Decipher a native template first with this key (64 hex digits)");
    sub->add_option("--key-file", record.keyFile,
                    "Decipher a native template first with the key in this file");
    sub->add_option("--from", record.from,
                    "Read as this format instead of detecting it (card formats)");
    sub->add_option("--image-size", record.imageSize, "Image size WxH of an xyt or card record");
    sub->add_option("--dpi", record.dpi,
                    "Resolution of an xyt or card record's image (default 500)")
        ->check(CLI::Range(1, 100000));
  }

  auto* batch = app.add_subcommand("batch", "Extract every image of a folder or list file");
  batch->add_option("source", source, "Folder of images, or a text file with one path per line")
      ->required();
  batch->add_option("-o,--output", output, "Folder for the templates and summary.jsonl")
      ->required();
  batch->add_option("-j,--jobs", jobs, "Worker threads, one extractor each (default: all cores)")
      ->check(CLI::Range(0, 256));
  addExtractOptions(batch, options, mode, format);

  kvetool::MatchCommands matchCommands(
      app, [&](CLI::App* sub) { addExtractOptions(sub, options, mode, format); });

  // Every refusal of the command line exits 2, whichever part of it is wrong; help exits 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kvetool::kExitOk : kvetool::kExitUnusable;
  }
  struct KeyOptions {
    const CLI::App* command;
    const std::string& hex;
    const std::string& file;
  };
  for (const KeyOptions& k :
       {KeyOptions{inspect, record.keyHex, record.keyFile},
        KeyOptions{convert, record.keyHex, record.keyFile}, KeyOptions{encrypt, keyHex, keyFile},
        KeyOptions{decrypt, keyHex, keyFile}}) {
    const std::size_t hexCount = k.command->count("--key"),
                      fileCount = k.command->count("--key-file");
    if (hexCount > 0 && fileCount > 0) {
      std::cerr << "kvextract: give --key or --key-file, not both\n";
      return kvetool::kExitUnusable;
    }
    if ((hexCount > 0 && k.hex.empty()) || (fileCount > 0 && k.file.empty())) {
      std::cerr << "kvextract: an empty key is no key: give 64 hex digits or a key file\n";
      return kvetool::kExitUnusable;
    }
  }
  if (convert->count("--to-key") > 0 && toKey.empty()) {
    std::cerr << "kvextract: an empty key is no key: give 64 hex digits\n";
    return kvetool::kExitUnusable;
  }
  if (!resolveMode(mode, options)) return kvetool::kExitUnusable;
  if (!format.empty()) {
    std::string error;
    if ((options.format = kvetool::formatFromName(format, error)) == 0) {
      std::cerr << "kvextract: --format: " << error << "\n";
      return kvetool::kExitUnusable;
    }
  }

  try {
    if (*extract) return kvetool::commandExtract(image, options, output, json);
    if (*render) return kvetool::commandRender(image, options, output);
    if (*stages) return kvetool::commandStages(image, options, output, raw);
    if (*inspect) return kvetool::commandInspect(record, json);
    if (*encrypt) return kvetool::commandCipher(true, cipherIn, output, keyHex, keyFile);
    if (*decrypt) return kvetool::commandCipher(false, cipherIn, output, keyHex, keyFile);
    if (*convert) return kvetool::commandConvert(record, output, to, toKey);
    if (*batch) return kvetool::commandBatch(source, output, options, jobs);
    if (matchCommands.chosen()) return matchCommands.run(options);
  } catch (const std::exception& e) {
    std::cerr << "kvextract: " << e.what() << "\n";
  }
  return kvetool::kExitUnusable;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(argc, argv);
  // Output that did not reach standard output is a file that could not be written.
  if (!std::cout.flush()) {
    std::cerr << "kvextract: cannot write standard output\n";
    return kvetool::kExitUnusable;
  }
  return status;
}
