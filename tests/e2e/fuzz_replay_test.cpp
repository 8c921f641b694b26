// Replays the fuzz targets' seed corpus and every kept reproducer (fuzz/corpus/<target>/,
// fuzz/regressions/<target>/) through the targets' own code, so that the plain and sanitizer
// builds check them without libFuzzer. An invariant failure aborts the program with its message
// after the name of the input was printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define KVE_FUZZ_NO_ENTRY
#include "../../fuzz/bmp_buffer_fuzz.cpp"
#include "../../fuzz/cipher_fuzz.cpp"
#include "../../fuzz/extract_fuzz.cpp"
#include "../../fuzz/match_fuzz.cpp"
#include "../../fuzz/template_reader_fuzz.cpp"
#include "../../tools/iso2005.cpp"

namespace {

using Target = int (*)(const uint8_t*, size_t);

int replayAll(const std::string& target, Target run) {
  int count = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    const std::filesystem::path folder =
        std::filesystem::path(KVE_SOURCE_DIR) / "fuzz" / kind / target;
    if (!std::filesystem::is_directory(folder)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name[0] != '.' && name.rfind("README", 0) != 0)
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      std::fprintf(stderr, "replay %s\n", file.string().c_str());
      static const uint8_t kNothing = 0;
      run(bytes.empty() ? &kNothing : bytes.data(), bytes.size());
      ++count;
    }
  }
  return count;
}

TEST(FuzzReplay, BmpBuffer) { EXPECT_GT(replayAll("bmp_buffer_fuzz", kvefuzz_bmp::run), 0); }
TEST(FuzzReplay, Cipher) { EXPECT_GT(replayAll("cipher_fuzz", kvefuzz_cipher::run), 0); }
TEST(FuzzReplay, Extract) { EXPECT_GT(replayAll("extract_fuzz", kvefuzz_extract::run), 0); }
TEST(FuzzReplay, Match) { EXPECT_GT(replayAll("match_fuzz", kvefuzz_match::run), 0); }
TEST(FuzzReplay, TemplateReaders) {
  EXPECT_GT(replayAll("template_reader_fuzz", kvefuzz_reader::run), 0);
}

}  // namespace
