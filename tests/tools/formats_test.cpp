// kvextract's template formats: extract --format, inspect and convert between every pair, and
// the same validation for every command that reads a record.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One spelling serves as the value of --format and --to, as the format that inspect reports, and
// as the file suffix in these tests. A new entry here joins the extraction test and both sides of
// the conversion matrix.
const char* const kFormats[] = {"native",  "iso",          "iso2005",     "ansi378",
                                "iso2011", "card-compact", "card-normal", "xyt"};

class Formats : public testing::Test {
 protected:
  void SetUp() override {
    // Test name and process id keep tests that run at the same time in separate folders. The
    // folder is emptied first, in case an earlier process with the same id left files behind.
    dir_ = fs::temp_directory_path() /
           ("kvextract_formats_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs kvextract with `args`; returns the exit status, stdout and stderr in `output`.
  int run(const std::string& args, std::string* output = nullptr) const {
    // Each call overwrites the same log, so the text must be fetched through `output` before the
    // next run. The arguments go through the shell unquoted, so paths with spaces would be split.
    // The result is -1 if the shell did not exit normally.
    const std::string log = path("run.log");
    const int status =
        std::system((std::string(KVEXTRACT_PATH) + " " + args + " >" + log + " 2>&1").c_str());
    if (output != nullptr) *output = slurp(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string slurp(const std::string& file) {
    // A file that cannot be opened reads as an empty string, so callers check the exit status of
    // the run that should have written it.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  nlohmann::json inspect(const std::string& file, const std::string& options = "") const {
    std::string out;
    // A failed run is recorded but does not stop the helper. With exceptions turned off, parse
    // returns a discarded value for text that is not JSON. The text holds stderr too, so a warning
    // printed there would spoil the parse.
    EXPECT_EQ(run("inspect --json " + options + " " + file, &out), 0) << out;
    return nlohmann::json::parse(out, nullptr, false);
  }
  fs::path dir_;
};

const std::string kSample = std::string(KVE_SOURCE_DIR) + "/samples/001f07_a.bmp";  // 310 x 500

// Options that give a record without its own image size one (the sample's).
std::string frameOptions(const std::string& format) {
  // The leading space lets callers append the result straight to a command. An empty result means
  // that the record brings its own image size.
  if (format == "xyt" || format == "native") return " --image-size 310x500";
  // rfind with position 0 is a prefix test and takes card-compact and card-normal alike. Both have
  // their format named with --from as well as the size.
  if (format.rfind("card", 0) == 0) return " --from " + format + " --image-size 310x500";
  return "";
}

TEST_F(Formats, ExtractWritesEveryFormatAndInspectNamesIt) {
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    const std::string file = path(std::string("t.") + format);
    std::string out;
    ASSERT_EQ(run("extract --format " + std::string(format) + " " + kSample + " -o " + file, &out),
              0)
        << out;
    const nlohmann::json j = inspect(file, frameOptions(format));
    EXPECT_EQ(j["format"], format);
    EXPECT_FALSE(j["detection"].get<std::string>().empty());
    EXPECT_GT(j["count"].get<int>(), 0);
  }
  // --iso2005 is --format iso2005.
  ASSERT_EQ(run("extract --iso2005 " + kSample + " -o " + path("flag.fmr")), 0);
  // The comparison is byte for byte against the file the loop wrote for iso2005, so it also needs
  // two extractions of one image to give identical records.
  EXPECT_EQ(slurp(path("flag.fmr")), slurp(path("t.iso2005")));
}

TEST_F(Formats, StrictRecordsFromAnExtractionUseTheWholeImage) {
  std::string out;
  ASSERT_EQ(run("extract --json " + kSample, &out), 0) << out;
  const nlohmann::json extraction = nlohmann::json::parse(out);
  // The extraction's JSON counts minutiae from the template origin, the ANSI record from the
  // corner of the whole image. The record's coordinates must therefore be the JSON ones plus this
  // origin.
  const int ox = extraction["origin"]["x"], oy = extraction["origin"]["y"];
  ASSERT_GT(ox + oy, 0) << "the sample's template origin is 0, 0: the test shows nothing";
  ASSERT_EQ(run("extract --format ansi378 " + kSample + " -o " + path("t.ansi")), 0);
  const nlohmann::json record = inspect(path("t.ansi"));
  const nlohmann::json& view = record["views"][0];
  EXPECT_EQ(view["imageWidth"], 310);
  EXPECT_EQ(view["imageHeight"], 500);
  // The sizes must agree before the loop indexes both lists with one counter. Minutiae are
  // compared by position, so the record has to keep the order of the extraction.
  ASSERT_EQ(view["minutiae"].size(), extraction["minutiae"].size());
  for (size_t i = 0; i < view["minutiae"].size(); ++i) {
    EXPECT_EQ(view["minutiae"][i]["x"].get<int>(), extraction["minutiae"][i]["x"].get<int>() + ox);
    EXPECT_EQ(view["minutiae"][i]["y"].get<int>(), extraction["minutiae"][i]["y"].get<int>() + oy);
  }
  // The library's layout keeps what KVE_Extract writes: the block-map window.
  ASSERT_EQ(run("extract --iso " + kSample + " -o " + path("t.ist")), 0);
  // The block map is measured in blocks of 16 pixels: a map 15 blocks wide would stand for an
  // image width of 240 here, not for the sample's 310.
  EXPECT_EQ(inspect(path("t.ist"))["views"][0]["imageWidth"],
            extraction["blockMap"]["width"].get<int>() * 16);
}

TEST_F(Formats, ConvertsBetweenEveryPair) {
  ASSERT_EQ(run("extract --format iso2005 " + kSample + " -o " + path("source.iso2005")), 0);
  // This count from the first record is the reference for the whole matrix: no conversion may drop
  // or add a minutia.
  const int count = inspect(path("source.iso2005"))["count"];
  for (const char* from : kFormats) {
    const std::string source = path(std::string("source.") + from);
    // The iso2005 source is already there from the extraction. The other seven are made from it,
    // which needs no frame options because that record holds its image size.
    if (std::string(from) != "iso2005") {
      ASSERT_EQ(run("convert " + path("source.iso2005") + " -o " + source + " --to " + from), 0)
          << from;
    }
    for (const char* to : kFormats) {
      SCOPED_TRACE(std::string(from) + " -> " + to);
      const std::string target = path(std::string(from) + "." + to);
      std::string out;
      // Options follow the file being read: those of `from` here, those of `to` when the result is
      // inspected. Pairs of the same format are run too, 8 x 8 = 64 conversions.
      ASSERT_EQ(
          run("convert " + source + " -o " + target + " --to " + to + frameOptions(from), &out), 0)
          << out;
      EXPECT_NE(out.find("frame kept"), std::string::npos) << out;
      const nlohmann::json j = inspect(target, frameOptions(to));
      EXPECT_EQ(j["format"], to);
      EXPECT_EQ(j["count"], count);
    }
  }
}

TEST_F(Formats, EveryReadingCommandRefusesWhatInspectRefuses) {
  std::string valid;
  ASSERT_EQ(run("extract --format iso2005 " + kSample + " -o " + path("v.fmr")), 0);
  valid = slurp(path("v.fmr"));
  // The edits below write to bytes 28 and 30, so the record must be longer than that.
  ASSERT_GT(valid.size(), 40u);
  struct Case {
    const char* name;
    std::string bytes;
    const char* rule;
  };
  std::vector<Case> cases = {
      {"type bits 11", valid, "type bits 11"},
      {"reserved y bits", valid, "reserved bits"},
      {"zero-filled after the header", valid.substr(0, 8) + std::string(valid.size() - 8, '\0'),
       "length mismatch"},
      {"truncated", valid.substr(0, valid.size() - 3), "truncated"},
      {"library layout with a minutia of type 00", "", "beyond the image"},
      {"empty file", "", "Unknown template format"},
  };
  // Byte 28 starts the first minutia, and its two top bits are the type. Setting both gives 11,
  // whatever type the sample had.
  cases[0].bytes[28] = static_cast<char>(cases[0].bytes[28] | 0xC0);
  // Byte 30 is the high byte of y. Bit 0x40 is one of the two bits above the 14-bit coordinate.
  cases[1].bytes[30] = static_cast<char>(cases[1].bytes[30] | 0x40);
  ASSERT_EQ(run("extract --iso " + kSample + " -o " + path("l.ist")), 0);
  cases[4].bytes = slurp(path("l.ist"));
  // The six high bits of x are all set, so x is at least 0x3F00 = 16128.
  cases[4].bytes[28] = 0x3F;  // type 00 and x far outside the image
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // tool starts.
    std::ofstream(path("bad"), std::ios::binary) << c.bytes;
    std::string inspected, converted;
    EXPECT_EQ(run("inspect " + path("bad"), &inspected), 1);
    EXPECT_NE(inspected.find(c.rule), std::string::npos) << inspected;
    for (const char* to : {"iso2005", "ansi378", "native"}) {
      // Without this, a file from the previous target would be taken for output of this one.
      fs::remove(path("out"));
      EXPECT_EQ(run("convert " + path("bad") + " -o " + path("out") + " --to " + to, &converted),
                1);
      // The whole text has to be equal, not just the rule, so the message may not name the command
      // that was run.
      EXPECT_EQ(converted, inspected) << to;
      EXPECT_FALSE(fs::exists(path("out"))) << to;
    }
  }
}

TEST_F(Formats, RecordsOfOtherExtractorsRead) {
  // Type 00 throughout, two finger views, a core and delta block, the ANSI product id.
  const std::string corpus = std::string(KVE_SOURCE_DIR) + "/fuzz/corpus/";
  const nlohmann::json iso = inspect(corpus + "record_detect_fuzz/iso2005_two_views");
  EXPECT_EQ(iso["format"], "iso2005");
  EXPECT_EQ(iso["fingerViews"], 2);
  EXPECT_EQ(iso["views"][0]["minutiae"][0]["type"], "other");
  EXPECT_EQ(iso["views"][0]["extendedData"][0]["type"], 2);
  const nlohmann::json ansi = inspect(corpus + "record_detect_fuzz/ansi378_one_view");
  EXPECT_EQ(ansi["format"], "ansi378");
  EXPECT_EQ(ansi["productId"]["owner"], 0x33);
  std::string out;
  // A native template takes a single finger view, so the record with two views is readable by
  // inspect and yet refused here with status 1.
  EXPECT_EQ(run("convert " + corpus + "record_detect_fuzz/iso2005_two_views -o " + path("n") +
                    " --to native",
                &out),
            1);
  EXPECT_NE(out.find("one finger view"), std::string::npos) << out;
}

}  // namespace
