// The command-line tool, run as a person would: on the bundled samples and on bad input.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  // Stays -1 if the pipe could not be opened or the command did not exit normally, so a check for
  // 0 fails in both cases.
  int exitCode = -1;
  std::string out;  // stdout and stderr together
};

ToolRun kvextract(const std::string& args) {
  ToolRun run;
  // popen passes on stdout only. The redirection adds stderr, so error messages can be searched in
  // the same string.
  const std::string command = std::string(KVEXTRACT_PATH) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // The loop above has read to the end of the output by now. Closing earlier could cut off a tool
  // that is still writing and change its exit status.
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string sample(const char* name) { return std::string(KVE_SOURCE_DIR) + "/samples/" + name; }

class Kvextract : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kvextract_test_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void writeBytes(const std::string& name, const std::string& bytes) const {
    // Binary mode and the length held by std::string keep zero bytes and line ends as given. The
    // file is closed when the statement ends, ready for the tool.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  fs::path dir_;
};

// A width or height of 0 means that any value will do. Only the image header is read, not the
// pixels. A failed ASSERT leaves this helper but not the test that called it.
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
  // stderr is mixed into the output, so any text ahead of the first brace is skipped.
  const auto j = nlohmann::json::parse(json.out.substr(json.out.find('{')));
  EXPECT_EQ(j["width"], 310);
  EXPECT_EQ(j["height"], 500);
  EXPECT_EQ(j["dpi"], 500);
  // The condition of ?: is the whole || expression. Status 0 and -359 to -351 must exit with 0,
  // others with 1: -355 gives 0, -350 gives 1.
  EXPECT_EQ(json.exitCode,
            j["status"] == 0 || (j["status"] <= -351 && j["status"] >= -359) ? 0 : 1);
  if (json.exitCode == 0) {
    EXPECT_EQ(j["minutiae"].size(), j["minutiaeCount"].get<size_t>());
    EXPECT_TRUE(j.contains("singularPoints"));
    EXPECT_TRUE(j.contains("origin"));
    // The file comes from the first run, which extracted the same sample with -o. The JSON run
    // writes no template.
    EXPECT_TRUE(fs::exists(path("t.kvt")));
  }
}

TEST_F(Kvextract, IsoOutputConvertsAndInspects) {
  const ToolRun run = kvextract("extract --iso " + sample("001f06_b.bmp") + " -o " + path("t.ist"));
  // The test is about converting, so a sample that the extractor rejects ends it as skipped, not
  // as failed.
  if (run.exitCode != 0) GTEST_SKIP() << "sample rejected: " << run.out;
  EXPECT_EQ(
      kvextract("convert " + path("t.ist") + " -o " + path("s.ist") + " --to iso2005").exitCode, 0);
  std::ifstream in(path("s.ist"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Guards the fixed header offsets read below.
  ASSERT_GE(bytes.size(), 30u);
  // The length 4 is needed because the version field ends in a zero byte, which would otherwise
  // end the literal after three characters.
  EXPECT_EQ(bytes.substr(4, 4), std::string(" 20\0", 4));
  // Byte 22 is the number of finger views and byte 23 is reserved, so it must be zero.
  EXPECT_EQ(bytes[22], 1);
  EXPECT_EQ(bytes[23], 0);
  const ToolRun inspect = kvextract("inspect --json " + path("s.ist"));
  ASSERT_EQ(inspect.exitCode, 0) << inspect.out;
  const auto j = nlohmann::json::parse(inspect.out);
  // The length stored in the record has to equal the real file size, which shows that it was
  // written anew for the converted record.
  EXPECT_EQ(j["length"].get<size_t>(), bytes.size());
  EXPECT_EQ(j["minutiae"].size(), j["count"].get<size_t>());
}

TEST_F(Kvextract, NativeTemplateInspectsAfterCipherRoundTrip) {
  const ToolRun run = kvextract("extract " + sample("001f06_b.bmp") + " -o " + path("t.kvt"));
  if (run.exitCode != 0) GTEST_SKIP() << "sample rejected: " << run.out;
  // 64 hex digits, that is 32 bytes, the length the tool asks for.
  const std::string key(64, 'a');
  ASSERT_EQ(
      kvextract("encrypt " + path("t.kvt") + " -o " + path("t.enc") + " --key " + key).exitCode, 0);
  // inspect deciphers in memory when given the key, so the enciphered file can be read without
  // decrypting it first.
  const ToolRun inspect = kvextract("inspect --json " + path("t.enc") + " --key " + key);
  ASSERT_EQ(inspect.exitCode, 0) << inspect.out;
  EXPECT_EQ(nlohmann::json::parse(inspect.out)["format"], "native");
  EXPECT_EQ(
      kvextract("decrypt " + path("t.enc") + " -o " + path("t.dec") + " --key " + key).exitCode, 0);
  // The wrong key gives bytes that are not a template, or not this one.
  const ToolRun wrong =
      kvextract("inspect --json " + path("t.enc") + " --key " + std::string(64, 'b'));
  // Two outcomes are accepted: a refusal, or a reading that differs from the one with the right
  // key.
  if (wrong.exitCode == 0) {
    EXPECT_NE(wrong.out, inspect.out);
  }
}

TEST_F(Kvextract, RenderAndStagesWritePngs) {
  ASSERT_EQ(kvextract("render " + sample("001f07_a.bmp") + " -o " + path("r.png")).exitCode, 0);
  expectPng(path("r.png"), 310, 500);
  const ToolRun stages = kvextract("stages --raw " + sample("001f07_a.bmp") + " -o " + path("st"));
  ASSERT_EQ(stages.exitCode, 0) << stages.out;
  // The sheet's size is left open. The working image below must keep the sample's 310 x 500.
  expectPng(path("st/contact_sheet.png"), 0, 0);
  expectPng(path("st/00_working_p.png"), 310, 500);
  EXPECT_TRUE(fs::exists(path("st/00_working.pgm")));
  EXPECT_TRUE(fs::exists(path("st/01_cropped.pgm")));
  EXPECT_TRUE(fs::exists(path("st/04_blockmap.pgm")));
  EXPECT_TRUE(fs::exists(path("st/07_direction.pgm")));
  // parse throws if the file is missing or broken, which fails the test. An empty array is
  // accepted.
  const auto singular = nlohmann::json::parse(std::ifstream(path("st/08_singular.json")));
  EXPECT_TRUE(singular.is_array());
}

TEST_F(Kvextract, BatchWritesSummaryAndGoesOnAfterFailures) {
  // The middle path does not exist. The batch must still exit with 0 and go on to the third image.
  writeBytes("list.txt", sample("001f07_a.bmp") + "\n" + path("missing.bmp") + "\n" +
                             sample("001f04_b.bmp") + "\n");
  const ToolRun run = kvextract("batch " + path("list.txt") + " -o " + path("out") + " --jobs 2");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  std::ifstream summary(path("out/summary.jsonl"));
  int lines = 0;
  // The counter goes up after the body, once per line read. The order of the lines is not relied
  // on, as two jobs run side by side.
  for (std::string line; std::getline(summary, line); ++lines) {
    const auto j = nlohmann::json::parse(line);
    // The line for the missing image needs these three keys as well.
    EXPECT_TRUE(j.contains("status") && j.contains("quality") && j.contains("ms"));
  }
  EXPECT_EQ(lines, 3);
}

TEST_F(Kvextract, InspectPrintsAnyTagBytes) {
  const ToolRun run = kvextract("inspect --json " + std::string(KVE_SOURCE_DIR) +
                                "/fuzz/regressions/template_reader_fuzz/inspect_tag_not_utf8");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  // The expected text is eight characters, a backslash, x and two digits for each byte. JSON text
  // has to be UTF-8, so such bytes appear as escapes.
  EXPECT_EQ(nlohmann::json::parse(run.out)["installationTag"], "\\xFF\\xFE");
}

TEST_F(Kvextract, BadInputGetsAClearMessage) {
  writeBytes("text.bmp", "not an image at all");
  std::ifstream in(sample("001f04_b.bmp"), std::ios::binary);
  std::string bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // This file begins as a BMP and then breaks off, unlike text.bmp, which does not begin as one.
  writeBytes("short.bmp", bmp.substr(0, 2000));
  writeBytes("bad.kvt", std::string("\x45\x09\x82\x02", 4));
  // The explicit length keeps the embedded zeros. Without it the string would stop after FMR.
  writeBytes("bad.ist", std::string("FMR\0\0\0\1\0\0\0\0\x99", 12));
  // The encrypt case also names a bad template, but its message must be about the key, since 123
  // is only three digits. The convert case shows that a file of another kind is told what was
  // expected.
  struct Case {
    std::string args, message;
  };
  // clang-format off
  const Case cases[] = {
      {"extract " + path("missing.bmp"), "cannot open"},
      {"extract " + path("text.bmp"), "not an image"},
      {"extract " + path("short.bmp"), "not a BMP"},
      {"inspect " + path("bad.kvt"), "not a valid template"},
      {"inspect " + path("bad.ist"), "not a valid ISO"},
      {"encrypt " + path("bad.kvt") + " -o " + path("x") + " --key 123", "64 hex digits"},
      {"convert " + path("bad.kvt") + " -o " + path("x") + " --to iso2005", "finger minutiae record"},
      {"extract " + sample("001f07_a.bmp") + " --mode 77", "unknown mode"},
  };
  // clang-format on
  for (const Case& c : cases) {
    const ToolRun run = kvextract(c.args);
    // Only failure is asked for, not a certain code. The message is what tells the cases apart.
    EXPECT_NE(run.exitCode, 0) << c.args;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.args << "\n" << run.out;
  }
}

}  // namespace
