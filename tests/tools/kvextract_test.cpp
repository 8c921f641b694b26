// The command-line tool, run as a person would: on the bundled samples and on bad input.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The deflate compressor inside libstb, which its header declares only with the implementation.
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int dataLength, int* outLength,
                                             int quality);

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int exitCode = -1;
  std::string out;  // stdout and stderr together
};

ToolRun kvextract(const std::string& args) {
  ToolRun run;
  const std::string command = std::string(KVEXTRACT_PATH) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string sample(const char* name) { return std::string(KVE_SOURCE_DIR) + "/samples/" + name; }

std::string readBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The path in single quotes for the shell, whatever bytes it holds.
std::string quoted(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Kvextract : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs of the same test in other build trees out of this folder.
    dir_ = fs::temp_directory_path() /
           ("kvextract_test_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void writeBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  fs::path dir_;
};

void expectPng(const std::string& file, int width, int height) {
  int w = 0, h = 0, channels = 0;
  ASSERT_EQ(stbi_info(file.c_str(), &w, &h, &channels), 1) << file;
  if (width > 0) {
    EXPECT_EQ(w, width) << file;
  }
  if (height > 0) {
    EXPECT_EQ(h, height) << file;
  }
}

TEST_F(Kvextract, ExtractPrintsSummaryAndJson) {
  const ToolRun text = kvextract("extract " + sample("001f07_a.bmp") + " -o " + path("t.kvt"));
  EXPECT_NE(text.out.find("quality"), std::string::npos) << text.out;
  const ToolRun json = kvextract("extract --json " + sample("001f07_a.bmp"));
  const auto j = nlohmann::json::parse(json.out.substr(json.out.find('{')));
  EXPECT_EQ(j["width"], 310);
  EXPECT_EQ(j["height"], 500);
  EXPECT_EQ(j["dpi"], 500);
  EXPECT_EQ(json.exitCode,
            j["status"] == 0 || (j["status"] <= -351 && j["status"] >= -359) ? 0 : 1);
  if (json.exitCode == 0) {
    EXPECT_EQ(j["minutiae"].size(), j["minutiaeCount"].get<size_t>());
    EXPECT_TRUE(j.contains("singularPoints"));
    EXPECT_TRUE(j.contains("origin"));
    EXPECT_TRUE(fs::exists(path("t.kvt")));
  }
}

// The bundled samples are accepted in the default mode (the golden pins say so), so a refusal
// here is a fault, not a reason to skip.
TEST_F(Kvextract, IsoOutputConvertsAndInspects) {
  const ToolRun run = kvextract("extract --iso " + sample("001f06_b.bmp") + " -o " + path("t.ist"));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(
      kvextract("convert " + path("t.ist") + " -o " + path("s.ist") + " --to iso2005").exitCode, 0);
  std::ifstream in(path("s.ist"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 30u);
  EXPECT_EQ(bytes.substr(4, 4), std::string(" 20\0", 4));
  EXPECT_EQ(bytes[22], 1);
  EXPECT_EQ(bytes[23], 0);
  const ToolRun inspect = kvextract("inspect --json " + path("s.ist"));
  ASSERT_EQ(inspect.exitCode, 0) << inspect.out;
  const auto j = nlohmann::json::parse(inspect.out);
  EXPECT_EQ(j["length"].get<size_t>(), bytes.size());
  EXPECT_EQ(j["minutiae"].size(), j["count"].get<size_t>());
}

TEST_F(Kvextract, NativeTemplateInspectsAfterCipherRoundTrip) {
  const ToolRun run = kvextract("extract " + sample("001f06_b.bmp") + " -o " + path("t.kvt"));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::string key(64, 'a');
  ASSERT_EQ(
      kvextract("encrypt " + path("t.kvt") + " -o " + path("t.enc") + " --key " + key).exitCode, 0);
  const ToolRun inspect = kvextract("inspect --json " + path("t.enc") + " --key " + key);
  ASSERT_EQ(inspect.exitCode, 0) << inspect.out;
  EXPECT_EQ(nlohmann::json::parse(inspect.out)["format"], "native");
  EXPECT_EQ(
      kvextract("decrypt " + path("t.enc") + " -o " + path("t.dec") + " --key " + key).exitCode, 0);
  // The deciphered file is the template and the zero fill of its last 32-byte block.
  const std::string original = readBytes(path("t.kvt")), deciphered = readBytes(path("t.dec"));
  ASSERT_EQ(deciphered.size(), (original.size() + 31) / 32 * 32);
  EXPECT_EQ(deciphered.substr(0, original.size()), original);
  EXPECT_EQ(deciphered.substr(original.size()),
            std::string(deciphered.size() - original.size(), '\0'));
  // The wrong key gives bytes that are not a template, or not this one.
  const ToolRun wrong =
      kvextract("inspect --json " + path("t.enc") + " --key " + std::string(64, 'b'));
  if (wrong.exitCode == 0) {
    EXPECT_NE(wrong.out, inspect.out);
  }
}

TEST_F(Kvextract, RenderAndStagesWritePngs) {
  ASSERT_EQ(kvextract("render " + sample("001f07_a.bmp") + " -o " + path("r.png")).exitCode, 0);
  expectPng(path("r.png"), 310, 500);
  const ToolRun stages = kvextract("stages --raw " + sample("001f07_a.bmp") + " -o " + path("st"));
  ASSERT_EQ(stages.exitCode, 0) << stages.out;
  expectPng(path("st/contact_sheet.png"), 0, 0);
  expectPng(path("st/00_working_p.png"), 310, 500);
  EXPECT_TRUE(fs::exists(path("st/00_working.pgm")));
  EXPECT_TRUE(fs::exists(path("st/01_cropped.pgm")));
  EXPECT_TRUE(fs::exists(path("st/04_blockmap.pgm")));
  EXPECT_TRUE(fs::exists(path("st/07_direction.pgm")));
  const auto singular = nlohmann::json::parse(std::ifstream(path("st/08_singular.json")));
  EXPECT_TRUE(singular.is_array());
}

std::vector<nlohmann::json> summaryLines(const std::string& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream summary(file);
  for (std::string line; std::getline(summary, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST_F(Kvextract, BatchWritesSummaryAndGoesOnAfterFailures) {
  fs::create_directories(path("a"));
  fs::create_directories(path("b"));
  fs::copy_file(sample("001f07_a.bmp"), path("a/print.bmp"));
  fs::copy_file(sample("001f04_b.bmp"), path("b/print.bmp"));
  fs::copy_file(sample("001f06_b.bmp"), path("print_2.bmp"));
  writeBytes("list.txt", path("a/print.bmp") + "\n" + path("missing.bmp") + "\r\n# comment\n\n" +
                             path("b/print.bmp") + "\n" + sample("001f04_b.bmp") + "\n" +
                             path("print_2.bmp"));
  const ToolRun run = kvextract("batch " + path("list.txt") + " -o " + path("out") + " --jobs 2");
  // One image could not be read: the batch goes on and says so in its exit status.
  ASSERT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("5 images, 4 templates, 1 failed"), std::string::npos) << run.out;
  const auto lines = summaryLines(path("out/summary.jsonl"));
  ASSERT_EQ(lines.size(), 5u);
  // Names follow input order; a later input whose own name was taken gets the next free one.
  const char* names[] = {"print.kvt", "", "print_2.kvt", "001f04_b.kvt", "print_2_2.kvt"};
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& j = lines[i];
    EXPECT_TRUE(j.contains("status") && j.contains("quality") && j.contains("ms")) << j;
    if (*names[i] == '\0') {
      EXPECT_FALSE(j.contains("template")) << j;
      EXPECT_NE(j["error"].get<std::string>().find("cannot open"), std::string::npos) << j;
      continue;
    }
    EXPECT_EQ(j["template"], names[i]) << j;
    EXPECT_TRUE(fs::exists(path("out/") + names[i])) << names[i];
  }
  // Same file name in two folders: two templates, each from its own print.
  ASSERT_EQ(kvextract("extract " + path("b/print.bmp") + " -o " + path("b.kvt")).exitCode, 0);
  EXPECT_EQ(readBytes(path("out/print_2.kvt")), readBytes(path("b.kvt")));
  EXPECT_NE(readBytes(path("out/print.kvt")), readBytes(path("b.kvt")));
  EXPECT_EQ(kvextract("batch " + path("a") + " -o " + path("out2")).exitCode, 0);
}

// Every input that once broke the image loader, through the tool itself: a clear refusal or an
// extraction, never a crash or a sanitizer report.
TEST_F(Kvextract, ImageLoaderFindingsStayMended) {
  const fs::path folder = fs::path(KVE_SOURCE_DIR) / "fuzz" / "regressions" / "image_loader_fuzz";
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const ToolRun run = kvextract("extract " + quoted(entry.path().string()));
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << entry.path() << "\n" << run.out;
    EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << entry.path() << "\n" << run.out;
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

TEST_F(Kvextract, InspectPrintsAnyTagBytes) {
  const ToolRun run = kvextract("inspect --json " + std::string(KVE_SOURCE_DIR) +
                                "/fuzz/regressions/template_reader_fuzz/inspect_tag_not_utf8");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(nlohmann::json::parse(run.out)["installationTag"], "\\xFF\\xFE");
}

// One rule for every command: 0 done, 1 the input was read and refused, 2 a bad command line
// or a file that cannot be read or written.
TEST_F(Kvextract, ExitStatusFollowsOneRuleInEveryCommand) {
  writeBytes("text.bmp", "not an image at all");
  writeBytes("short.bmp", readBytes(sample("001f04_b.bmp")).substr(0, 2000));
  writeBytes("bad.kvt", std::string("\x45\x09\x82\x02", 4));
  writeBytes("bad.ist", std::string("FMR\0\0\0\1\0\0\0\0\x99", 12));
  writeBytes("empty", "");
  writeBytes("list.txt", path("text.bmp") + "\n");
  const std::string good = sample("001f07_a.bmp"), out = " -o " + path("x");
  struct Case {
    std::string args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"", 2, "subcommand is required"},
      {"foo", 2, "subcommand is required"},
      {"--help", 0, "Usage"},
      {"extract", 2, "image is required"},
      {"extract " + good + " --bogus", 2, "--bogus"},
      {"extract " + good + " --mode 77", 2, "unknown mode"},
      {"extract " + good + " --dpi 0", 2, "--dpi"},
      {"extract " + path("missing.bmp"), 2, "cannot open"},
      {"extract " + good + " -o " + path("nofolder/x.kvt"), 2, "cannot write"},
      {"extract " + good + " -o /dev/full", 2, "cannot write"},
      {"extract " + path("text.bmp"), 1, "not an image"},
      {"extract " + path("short.bmp"), 1, "not a BMP"},
      {"render " + good, 2, "--output is required"},
      {"render " + path("text.bmp") + " -o " + path("r.png"), 1, "not an image"},
      {"render " + good + " -o " + path("nofolder/r.png"), 2, "cannot write"},
      {"stages " + path("short.bmp") + " -o " + path("st"), 1, "not a BMP"},
      {"stages " + good + " -o " + path("text.bmp"), 2, "cannot create"},
      {"extract --json " + good + " >/dev/full", 2, ""},  // stderr goes there as well
      {"inspect " + path("bad.kvt"), 1, "not a valid template"},
      {"inspect " + path("bad.ist"), 1, "not a valid template"},
      {"inspect " + path("missing.kvt"), 2, "cannot open"},
      {"inspect " + path("bad.kvt") + " --key ''", 2, "empty key"},
      {"inspect " + path("bad.kvt") + " --key-file ''", 2, "empty key"},
      {"inspect " + path("bad.kvt") + " --key-file " + path("missing"), 2, "cannot open"},
      {"inspect " + path("bad.kvt") + " --key " + std::string(64, 'a') + " --key-file " +
           path("bad.kvt"),
       2, "not both"},
      {"encrypt " + path("bad.kvt") + out + " --key 123", 2, "64 hex digits"},
      {"encrypt " + path("bad.kvt") + out + " --key ''", 2, "empty key"},
      {"encrypt " + path("bad.kvt") + out + " --key-file " + path("bad.kvt"), 2, "32 raw bytes"},
      {"decrypt " + path("empty") + out, 1, "Invalid parameters"},
      {"decrypt " + path("missing") + out, 2, "cannot open"},
      {"convert " + path("bad.kvt") + out + " --to iso2005", 1, "not a valid template"},
      {"convert " + path("bad.kvt") + out + " --to iso2005 --to-key ''", 2, "empty key"},
      {"convert " + path("bad.ist") + out + " --to nonsense", 2, "--to"},
      {"batch " + path("list.txt") + " -o " + path("b"), 1, "not an image"},
      {"batch " + path("missing.txt") + " -o " + path("b"), 2, "cannot open"},
      {"batch " + path("empty") + " -o " + path("b"), 2, "no images"},
      {"batch " + path("list.txt") + " -o " + path("b") + " --jobs 300", 2, "--jobs"},
  };
  for (const Case& c : cases) {
    const ToolRun run = kvextract(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.args << "\n" << run.out;
  }
}

// Limits apply before reading: a device without end and a sparse file far beyond the limit
// are refused without being read whole.
TEST_F(Kvextract, InputsBeyondTheirLimitAreNotRead) {
  for (const char* name : {"huge.bmp", "huge.kvt"}) {
    writeBytes(name, "");
    fs::resize_file(path(name), std::uintmax_t{3} << 30);  // sparse: no disk space taken
  }
  const std::string out = " -o " + path("x");
  const std::string cases[] = {
      "inspect /dev/zero",
      "inspect " + path("huge.kvt"),
      "extract /dev/zero",
      "extract " + path("huge.bmp"),
      "encrypt /dev/zero" + out,
      "convert /dev/zero" + out + " --to iso2005",
      "inspect " + sample("001f07_a.bmp") + " --key-file /dev/zero",
      "batch /dev/zero -o " + path("b"),
  };
  for (const std::string& args : cases) {
    const ToolRun run = kvextract(args);
    EXPECT_EQ(run.exitCode, 2) << args << "\n" << run.out;
    EXPECT_NE(run.out.find("larger than"), std::string::npos) << args << "\n" << run.out;
  }
}

// File names are bytes; JSON text is UTF-8. Each ill-formed sequence becomes one U+FFFD.
TEST_F(Kvextract, JsonOutputRepairsFileNamesThatAreNotUtf8) {
  ASSERT_EQ(kvextract("extract " + sample("001f07_a.bmp") + " -o " + path("t.kvt")).exitCode, 0);
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82x", r + "x"},               // truncated sequence: one replacement
      {"\xED\xA0\x80", r + r + r},          // surrogate: each byte
      {"\xC0\xAF", r + r},                  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xF0\x9F\x98", r},                  // truncated four-byte sequence
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // well-formed: unchanged
  };
  for (const Case& c : cases) {
    const std::string file = path(c.name + ".kvt");
    fs::copy_file(path("t.kvt"), file);
    const ToolRun run = kvextract("inspect --json " + quoted(file));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(nlohmann::json::parse(run.out)["file"], path(c.shown + ".kvt"));
  }
  fs::copy_file(sample("001f07_a.bmp"), path("p\xFF.bmp"));
  const ToolRun run = kvextract("extract --json " + quoted(path("p\xFF.bmp")));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(nlohmann::json::parse(run.out)["file"], path("p" + r + ".bmp"));
}

TEST_F(Kvextract, BatchGoesOnPastNamesThatAreNotUtf8) {
  fs::create_directories(path("in"));
  fs::copy_file(sample("001f04_b.bmp"), path("in/a\xFF.bmp"));
  fs::copy_file(sample("001f07_a.bmp"), path("in/b.bmp"));
  const ToolRun run = kvextract("batch " + path("in") + " -o " + path("out"));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("2 images, 2 templates, 0 failed"), std::string::npos) << run.out;
  const auto lines = summaryLines(path("out/summary.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["file"], path("in/a\xEF\xBF\xBD.bmp"));
  EXPECT_EQ(lines[0]["template"], "a\xEF\xBF\xBD.kvt");
  EXPECT_TRUE(fs::exists(path("out/a\xFF.kvt")));  // on disk the name keeps its bytes
  EXPECT_EQ(lines[1]["template"], "b.kvt");
}

// Images whose headers claim a vast picture, whose data is far too short for the picture, or
// whose data inflates far beyond it, are refused before the decoder allocates for them, and
// JPEGs with tables the decoder would misread before it reads them; ordinary PNG, PGM and JPEG
// files still read.
TEST_F(Kvextract, ImagesAreCheckedBeforeDecoding) {
  auto chunk = [](const std::string& type, const std::string& body) {
    std::string c;
    for (int shift = 24; shift >= 0; shift -= 8)
      c += static_cast<char>(body.size() >> shift & 0xFF);
    return c + type + body + std::string(4, '\0');  // the decoder does not check the CRC
  };
  auto header = [](uint32_t width, uint32_t height, int depth, int colour) {
    std::string h;
    for (uint32_t v : {width, height})
      for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>(v >> shift & 0xFF);
    return h + static_cast<char>(depth) + static_cast<char>(colour) + std::string(3, '\0');
  };
  const std::string signature = "\x89PNG\r\n\x1A\n";
  std::vector<unsigned char> zeros(size_t{16} << 20);
  int packedSize = 0;
  unsigned char* packed =
      stbi_zlib_compress(zeros.data(), static_cast<int>(zeros.size()), &packedSize, 9);
  ASSERT_NE(packed, nullptr);
  const std::string bomb(reinterpret_cast<const char*>(packed), static_cast<size_t>(packedSize));
  std::free(packed);
  writeBytes("bomb.png", signature + chunk("IHDR", header(64, 64, 8, 0)) + chunk("IDAT", bomb) +
                             chunk("IEND", ""));
  writeBytes("vast.png", signature + chunk("IHDR", header(20000, 20000, 8, 0)) +
                             chunk("IDAT", bomb) + chunk("IEND", ""));
  writeBytes("short.png", signature + chunk("IHDR", header(16000, 16000, 8, 0)) +
                              chunk("IDAT", bomb.substr(0, 64)) + chunk("IEND", ""));
  // Start of image, then a frame header for a 16000 x 16000 grey picture, and nothing more.
  writeBytes("short.jpg",
             std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x3E\x80\x3E\x80\x01\x01\x11\x00", 15) +
                 std::string(1000, '\0'));
  // A last chunk header stating 1.6 GB with nothing behind it.
  writeBytes("cut.png", signature + chunk("IHDR", header(64, 64, 8, 0)) + chunk("IDAT", bomb) +
                            std::string("\x63\x63\x63\x63IDAT", 8));
  writeBytes("short.pgm", "P5\n16000 16000\n255\n" + std::string(1000, '\0'));
  const std::pair<const char*, const char*> cases[] = {
      {"bomb.png", "inflating beyond"}, {"vast.png", "out of range"}, {"short.png", "too short"},
      {"short.jpg", "too short"},       {"short.pgm", "too short"},   {"cut.png", "beyond the end"},
  };
  for (const auto& [name, message] : cases) {
    const ToolRun run = kvextract("extract " + path(name));
    EXPECT_EQ(run.exitCode, 1) << name << "\n" << run.out;
    EXPECT_NE(run.out.find(message), std::string::npos) << name << "\n" << run.out;
  }

  int width = 0, height = 0, channels = 0;
  unsigned char* grey = stbi_load(sample("001f07_a.bmp").c_str(), &width, &height, &channels, 1);
  ASSERT_NE(grey, nullptr);
  ASSERT_NE(stbi_write_png(path("p.png").c_str(), width, height, 1, grey, width), 0);
  ASSERT_NE(stbi_write_jpg(path("p.jpg").c_str(), width, height, 1, grey, 95), 0);
  writeBytes("p.pgm", "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
                          std::string(reinterpret_cast<const char*>(grey),
                                      static_cast<size_t>(width) * static_cast<size_t>(height)));
  // 16 bits and three equal channels: the same grey again.
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i)
    ppm += std::string(6, static_cast<char>(grey[i]));
  writeBytes("p16.ppm", ppm);
  stbi_image_free(grey);
  const auto bmp = nlohmann::json::parse(kvextract("extract --json " + sample("001f07_a.bmp")).out);
  for (const char* name : {"p.png", "p.pgm", "p16.ppm", "p.jpg"}) {
    const ToolRun run = kvextract("extract --json " + path(name));
    ASSERT_EQ(run.exitCode, 0) << name << "\n" << run.out;
    // Notes on stderr come first (conversions to grey and to 8 bits).
    const auto j = nlohmann::json::parse(run.out.substr(run.out.find('{')));
    EXPECT_EQ(j["width"], bmp["width"]) << name;
    if (std::string(name) != "p.jpg") {  // lossless: the same pixels give the same minutiae
      EXPECT_EQ(j["minutiae"], bmp["minutiae"]) << name;
    }
  }
  // A scan that names Huffman tables no segment defined, and a table whose code lengths
  // overflow: the decoder would read tables uninitialised and beyond their arrays.
  const std::string jpeg = readBytes(path("p.jpg"));
  const size_t scan = jpeg.find("\xFF\xDA"), table = jpeg.find("\xFF\xC4");
  ASSERT_NE(scan, std::string::npos);
  ASSERT_NE(table, std::string::npos);
  std::string undefined = jpeg, overflowing = jpeg;
  undefined[scan + 6] = '\x33';     // first component of the scan: DC and AC table 3
  overflowing[table + 5] = '\x03';  // three codes of one bit
  writeBytes("undefined.jpg", undefined);
  writeBytes("overflowing.jpg", overflowing);
  for (const auto& [name, message] :
       {std::pair{"undefined.jpg", "undefined Huffman table"}, {"overflowing.jpg", "overflow"}}) {
    const ToolRun run = kvextract("extract " + path(name));
    EXPECT_EQ(run.exitCode, 1) << name << "\n" << run.out;
    EXPECT_NE(run.out.find(message), std::string::npos) << name << "\n" << run.out;
  }
}

}  // namespace
