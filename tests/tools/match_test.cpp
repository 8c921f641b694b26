// The matcher commands of the tool, run as a person would: match, identify, evaluate.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int exitCode = -1;
  // Kept apart because stdout carries the result rows that the tests count, while complaints about
  // single files go to stderr.
  std::string out, err;
};

std::string readText(const fs::path& file) {
  // A missing file reads as an empty string, the same as an empty one.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the tool with stdout and stderr in files of `dir`, so that stdout can be read line by line.
ToolRun kvextract(const std::string& args, const fs::path& dir) {
  // Both files are overwritten by each run, so `dir` must exist beforehand and two runs may not
  // share it at the same time. The texts are copied into the result, so earlier results stay
  // valid.
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command =
      std::string(KVEXTRACT_PATH) + " " + args + " >" + out.string() + " 2>" + err.string();
  const int status = std::system(command.c_str());
  ToolRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readText(out);
  run.err = readText(err);
  return run;
}

// Splits lines into fields at tabs. Empty text gives no rows, so the row count equals the number
// of result lines. An empty field in the middle is kept, but one after a final tab is lost:
// "a<TAB>" gives one field.
std::vector<std::vector<std::string>> tsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream fieldsIn(line);
    for (std::string field; std::getline(fieldsIn, field, '\t');) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// A folder of its own: other builds of these tests may run at the same time on the machine.
fs::path scratchDir(const std::string& name) {
  return fs::temp_directory_path() /
         ("kvextract_match_" + name + "_" + std::to_string(static_cast<long>(getpid())));
}

std::string sample(const char* name) { return std::string(KVE_SOURCE_DIR) + "/samples/" + name; }

// Templates of the three bundled samples, which are three different fingers.
class MatchCommands : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratchDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // One batch run makes the templates for the whole test. Its exit status is 0 even if single
    // images fail, so the files themselves are looked for below.
    const ToolRun batch = run("batch " + std::string(KVE_SOURCE_DIR) + "/samples -o " + path("t"));
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    for (const char* name : {"001f04_b", "001f06_b", "001f07_a"})
      if (!fs::exists(path("t/" + std::string(name) + ".kvt")))
        GTEST_SKIP() << "no template from sample " << name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The native template that the batch in SetUp wrote for a bundled sample.
  std::string templ(const char* name) const { return path("t/" + std::string(name) + ".kvt"); }
  void writeBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  ToolRun run(const std::string& args) const { return kvextract(args, dir_); }
  fs::path dir_;
};

TEST_F(MatchCommands, MatchPrintsScorePathAndVerdictPerCandidate) {
  // An image against its native template and ISO record, and against other fingers.
  const std::string a = templ("001f07_a");
  ASSERT_EQ(run("extract --iso " + sample("001f07_a.bmp") + " -o " + path("a.ist")).exitCode, 0);
  // The first print is compared with the four after it. Rows come in the order of the arguments,
  // each with score, path and verdict, so rows 0 and 1 are the same finger and rows 2 and 3 are
  // others.
  const ToolRun r = run("match " + sample("001f07_a.bmp") + " " + a + " " + path("a.ist") + " " +
                        templ("001f04_b") + " " + sample("001f06_b.bmp"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto rows = tsv(r.out);
  ASSERT_EQ(rows.size(), 4u) << r.out;
  // Stops here if a row is short, since the checks below index the fields directly.
  for (const auto& row : rows) ASSERT_EQ(row.size(), 3u) << r.out;
  EXPECT_EQ(rows[0][1], a);
  EXPECT_EQ(rows[0][2], "match");
  EXPECT_EQ(rows[1][2], "match");
  EXPECT_EQ(rows[2][2], "no-match");
  EXPECT_EQ(rows[3][2], "no-match");
  // Only the order of the scores and the lower bound 0 are fixed, so the test does not depend on
  // exact score values.
  EXPECT_GT(std::stoi(rows[0][0]), std::stoi(rows[2][0]));
  EXPECT_GE(std::stoi(rows[2][0]), 0);
  // The same comparison the other way round gives the same verdict.
  const ToolRun back = run("match " + a + " " + sample("001f07_a.bmp"));
  // at() throws on empty output, which fails the test, where [] would read past the end.
  EXPECT_EQ(tsv(back.out).at(0).at(2), "match") << back.out;
}

TEST_F(MatchCommands, MatchReadsEncipheredTemplatesWithTheKey) {
  const std::string key(64, 'c');
  ASSERT_EQ(run("encrypt " + templ("001f07_a") + " -o " + path("a.enc") + " --key " + key).exitCode,
            0);
  // The line end after the key is deliberate: a key file as an editor saves it must be accepted.
  writeBytes("key.hex", key + "\n");
  for (const std::string& keyOption : {"--key " + key, "--key-file " + path("key.hex")}) {
    // The key applies to template files, not to the template extracted from an image.
    const ToolRun r =
        run("match " + sample("001f07_a.bmp") + " " + path("a.enc") + " " + keyOption);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(tsv(r.out).at(0).at(2), "match") << r.out;
  }
  // Without the key the enciphered bytes are no template.
  const ToolRun refused = run("match " + templ("001f07_a") + " " + path("a.enc"));
  EXPECT_EQ(refused.exitCode, 1) << refused.out;
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
}

TEST_F(MatchCommands, BadInputIsReportedAndTheOthersStillCompared) {
  // Two kinds of unusable template: one of some length with wrong contents, and one of two bytes,
  // which is too short to hold a template.
  writeBytes("garbage.kvt", std::string(384, '\x5a'));
  writeBytes("short.kvt", std::string("\x45\x09", 2));
  // Status 2 stands for a path that cannot be opened or a malformed key, 1 for a file whose
  // contents are refused. A bad candidate costs only its own line, so one of two remains. A bad
  // first print leaves nothing to compare, so there are no lines.
  struct Case {
    std::string args;
    int exitCode;
    size_t lines;  // on stdout
    std::string message;
  };
  const Case cases[] = {
      {"match " + templ("001f07_a") + " " + path("missing.kvt") + " " + templ("001f04_b"), 2, 1,
       "cannot open"},
      {"match " + templ("001f07_a") + " " + path("garbage.kvt") + " " + templ("001f04_b"), 1, 1,
       "refused"},
      {"match " + path("short.kvt") + " " + templ("001f04_b"), 1, 0, "refused"},
      {"match " + templ("001f07_a") + " " + templ("001f04_b") + " --key 12", 2, 0, "64 hex"},
      {"match " + templ("001f07_a"), 0, 0, ""},  // usage error: B is missing
      {"identify " + templ("001f07_a") + " " + path("nowhere"), 2, 0, "cannot open"},
      {"evaluate " + path("nowhere"), 2, 0, "cannot open"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run(c.args);
    // An empty message marks the usage error. For it any status but 0 will do, and the numbers in
    // its table row are not looked at.
    if (c.message.empty()) {
      EXPECT_NE(r.exitCode, 0) << c.args;
      continue;
    }
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
    EXPECT_EQ(tsv(r.out).size(), c.lines) << c.args << "\n" << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST_F(MatchCommands, IdentifyListsTheBestCandidatesFirst) {
  // The batch folder also holds summary.jsonl, which is not a print.
  const ToolRun r = run("identify " + sample("001f06_b.bmp") + " " + path("t") + " -k 2");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Empty stderr shows that summary.jsonl was passed over without a complaint, not tried and
  // refused.
  EXPECT_EQ(r.err, "");
  const auto rows = tsv(r.out);
  // The folder holds three templates, and -k 2 cuts the list to the best two.
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows[0][1], templ("001f06_b"));
  EXPECT_EQ(rows[0][2], "match");
  EXPECT_EQ(rows[1][2], "no-match");
  // Equal scores would be allowed here. The verdicts above are what separate the two rows.
  EXPECT_GE(std::stoi(rows[0][0]), std::stoi(rows[1][0]));
  // A list file names the gallery; labels after a tab are allowed and ignored.
  writeBytes("gallery.txt", templ("001f04_b") + "\tx\n" + templ("001f07_a") + "\n");
  // The right finger stands second in the list file and must come out first, so the order is by
  // score and not by position. Without -k both entries are printed.
  const ToolRun list = run("identify " + sample("001f07_a.bmp") + " " + path("gallery.txt"));
  ASSERT_EQ(list.exitCode, 0) << list.err;
  ASSERT_EQ(tsv(list.out).size(), 2u) << list.out;
  EXPECT_EQ(tsv(list.out)[0][1], templ("001f07_a"));
}

// A set in the folder naming finger_impression: finger a twice (a template and its image), b, c.
class EvaluateCommand : public MatchCommands {
 protected:
  void SetUp() override {
    MatchCommands::SetUp();
    // A skip or a failed ASSERT in the base SetUp returns only from that function. Without this
    // check the copies below would go on and throw on a template that is missing.
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(path("set"));
    // The part before the underscore names the finger, so a_1 and a_2 make the only genuine pair.
    fs::copy_file(templ("001f07_a"), path("set/a_1.kvt"));
    fs::copy_file(sample("001f07_a.bmp"), path("set/a_2.bmp"));
    fs::copy_file(templ("001f04_b"), path("set/b_1.kvt"));
    fs::copy_file(templ("001f06_b"), path("set/c_1.kvt"));
    // Has an underscore-free name and is no print, so it shows that other files in the folder are
    // left out of the count.
    writeBytes("set/notes.txt", "not a print");
  }
};

TEST_F(EvaluateCommand, CountsEveryPairOnceAndWritesJsonPlotAndScores) {
  const ToolRun r = run("evaluate " + path("set") + " --json --plot " + path("det.png") +
                        " --scores " + path("pairs.tsv") + " --jobs 2");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  // Four prints give 4 x 3 / 2 = 6 pairs: a_1 with a_2 is genuine, the other 5 are impostor pairs.
  // Counting both directions would give 12.
  EXPECT_EQ(j["prints"], 4);
  EXPECT_EQ(j["genuine"], 1);
  EXPECT_EQ(j["impostor"], 5);
  EXPECT_TRUE(j["failed"].empty());
  EXPECT_EQ(j["eer"], 0.0);  // the genuine pair is the same print
  EXPECT_EQ(j["fnmrAtFmr"]["0"]["fnmr"], 0.0);
  EXPECT_EQ(j["scoreCounts"]["genuine"].size(), 1u);
  size_t impostorCount = 0;
  // An entry is a score followed by how many pairs had it. Impostor pairs may share a score, so
  // the counts are added up instead of counting entries.
  for (const auto& entry : j["scoreCounts"]["impostor"]) impostorCount += entry[1].get<size_t>();
  EXPECT_EQ(impostorCount, 5u);
  EXPECT_EQ(j["defaultThreshold"]["falseNonMatches"], 0);
  EXPECT_EQ(j["calibrated"].size(), 3u);  // FMR 1:100, 1:1000, 1:10000 (the default)

  const auto pairs = tsv(readText(path("pairs.tsv")));
  ASSERT_EQ(pairs.size(), 6u);
  // The score is taken from the row itself, so only the two paths, their order and the final 1 of
  // a genuine pair are fixed. This pair must come first.
  EXPECT_EQ(pairs[0],
            (std::vector<std::string>{path("set/a_1.kvt"), path("set/a_2.bmp"), pairs[0][2], "1"}));
  int w = 0, h = 0, channels = 0;
  ASSERT_EQ(stbi_info(path("det.png").c_str(), &w, &h, &channels), 1);
  // Only lower bounds are set, which leaves the plot's layout free to change.
  EXPECT_GT(w, 1000);
  EXPECT_GT(h, 500);
}

TEST_F(EvaluateCommand, ListFileAndTextSummary) {
  // Labels in a list file decide who belongs together, not file names: a_1 and b_1 count as
  // genuine here because both are labelled x. The line starting with # is skipped.
  writeBytes("set.txt", "# path<TAB>label\n" + path("set/a_1.kvt") + "\tx\n" + path("set/b_1.kvt") +
                            "\tx\n" + path("set/c_1.kvt") + "\ty\n" + path("missing.kvt") +
                            "\ty\n");
  const ToolRun r = run("evaluate " + path("set.txt"));
  // One unreadable print does not fail the evaluation. It is reported on stderr and in the summary
  // instead.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // x: a, b; y: c, missing. A print that cannot be read takes part with the score 0.
  EXPECT_NE(r.out.find("4 prints (1 failed), 2 genuine and 4 impostor pairs"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("EER"), std::string::npos);
  EXPECT_NE(r.out.find("FNMR at FMR 0.1 %"), std::string::npos);
  EXPECT_NE(r.err.find("missing.kvt"), std::string::npos) << r.err;

  // The line has no tab, so there is no label. The message must give the file and the line number,
  // and the status is 2.
  writeBytes("bad.txt", path("set/a_1.kvt") + "\n");
  const ToolRun bad = run("evaluate " + path("bad.txt"));
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("bad.txt:1: expected path<TAB>label"), std::string::npos) << bad.err;
  fs::create_directories(path("unnamed"));
  // The name has no underscore, so no finger can be read from it. The whole set is refused rather
  // than evaluated without this print.
  fs::copy_file(templ("001f07_a"), path("unnamed/print.kvt"));
  const ToolRun unnamed = run("evaluate " + path("unnamed"));
  EXPECT_EQ(unnamed.exitCode, 2);
  EXPECT_NE(unnamed.err.find("finger_impression"), std::string::npos) << unnamed.err;
}

TEST_F(EvaluateCommand, SetWithoutGenuinePairsHasNoRatesButAPlot) {
  // Two prints with different labels give one impostor pair and no genuine one. FNMR then has
  // nothing to divide by, yet the run succeeds and still writes its plot.
  writeBytes("set.txt", path("set/a_1.kvt") + "\ta\n" + path("set/b_1.kvt") + "\tb\n");
  const ToolRun r = run("evaluate " + path("set.txt") + " --plot " + path("det.png"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("0 genuine and 1 impostor pairs"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no error rates"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(path("det.png")));
}

// Threads share the prepared templates; every pair must score as on one thread.
TEST(EvaluateThreads, ScoresEqualSerialRun) {
  const fs::path set = fs::path(KVE_SHARED_DIR) / "fingerprints" / "fvc2002_db1b";
  // The fingerprint set is not bundled with the samples, so its absence skips the test.
  if (!fs::is_directory(set)) GTEST_SKIP() << set << " not present";
  const fs::path dir = scratchDir("threads");
  fs::remove_all(dir);
  fs::create_directories(dir / "set");
  // Three fingers with four impressions each give 12 prints. The links put just these in a folder
  // of their own without copying the images.
  for (int finger = 101; finger <= 103; ++finger)
    for (int impression = 1; impression <= 4; ++impression) {
      const std::string name = std::to_string(finger) + "_" + std::to_string(impression) + ".bmp";
      fs::create_symlink(set / name, dir / "set" / name);
    }
  std::string scores[2];
  for (int jobs : {1, 6}) {
    // Each run has its own score file, named after its number of jobs, so the second cannot
    // overwrite the first.
    const fs::path out = dir / ("pairs" + std::to_string(jobs) + ".tsv");
    const ToolRun r = kvextract("evaluate " + (dir / "set").string() + " --jobs " +
                                    std::to_string(jobs) + " --scores " + out.string(),
                                dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    scores[jobs == 1 ? 0 : 1] = readText(out);
  }
  // 12 x 11 / 2 = 66 pairs. Without this check two empty files would count as equal.
  EXPECT_EQ(tsv(scores[0]).size(), 66u);
  // The files are compared as whole texts, so the order of the rows must also not depend on which
  // thread finishes first.
  EXPECT_EQ(scores[0], scores[1]);
  // This test has no fixture to clean up after it, so it removes its folder itself. After a failed
  // ASSERT the folder stays.
  fs::remove_all(dir);
}

}  // namespace
