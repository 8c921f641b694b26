// Extractors used from several threads at once: each thread has its own extractor and works
// through the same list of jobs (the same image at the same time in a pair of threads,
// different images in different pairs). Every result must equal, byte for byte, the serial result.
// Run under ThreadSanitizer by the test script (test names hold "Thread").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "KVExtractor.h"
#include "support/loop_print.h"
#include "support/synthetic.h"

namespace {

struct Image {
  std::string name;
  int width = 0, height = 0, resolution = 500;
  std::vector<uint8_t> pixels;
};

struct Job {
  const Image* image;
  int mode, iso, detectCore, templateSize;
};

struct Result {
  int status = 0, size = -1, quality = -1;
  std::vector<uint8_t> bytes;
  bool operator==(const Result& o) const {
    return status == o.status && size == o.size && quality == o.quality && bytes == o.bytes;
  }
};

// One job on a given extractor: configures it, then extracts.
Result run(Extractor* handle, const Job& job) {
  Result r;
  if (KVE_SetMode(handle, job.mode) != KVE_OK ||
      KVE_SetParameter(handle, KVE_PARAM_ISO_FORMAT, &job.iso) != KVE_OK ||
      KVE_SetParameter(handle, KVE_PARAM_DETECT_CORE, &job.detectCore) != KVE_OK ||
      KVE_SetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &job.templateSize) != KVE_OK) {
    r.status = 1;  // not a library status: fails the comparison
    return r;
  }
  r.bytes.assign(static_cast<size_t>(job.templateSize), 0xEE);
  r.status = KVE_Extract(handle, job.image->pixels.data(), job.image->width, job.image->height,
                         job.image->resolution, r.bytes.data(), &r.size, &r.quality);
  return r;
}

// A few real prints from the shared folder, when it is there.
std::vector<Image> realPrints(size_t count) {
  std::vector<Image> prints;
  const std::string root = std::string(KVE_SHARED_DIR) + "/fingerprints";
  std::ifstream manifest(root + "/manifest.csv");
  std::string line;
  std::getline(manifest, line);  // header: file,set,finger,impression,width,height,dpi,...
  std::string lastSet;
  while (prints.size() < count && std::getline(manifest, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string f; std::getline(split, f, ',');) fields.push_back(f);
    if (fields.size() < 7 || fields[1] == lastSet) continue;
    const int dpi = std::atoi(fields[6].c_str());
    if (dpi <= 0) continue;
    Image print;
    print.name = fields[0];
    print.resolution = dpi;
    print.pixels.assign(1024 * 768, 0);
    if (KVE_LoadImageFromBMPFile((root + "/" + fields[0]).c_str(), print.pixels.data(),
                                 &print.width, &print.height) != KVE_OK)
      continue;
    print.pixels.resize(static_cast<size_t>(print.width) * static_cast<size_t>(print.height));
    lastSet = fields[1];
    prints.push_back(std::move(print));
  }
  return prints;
}

std::vector<Image> drawnPrints() {
  std::vector<Image> images;
  for (const auto& [w, h, seed] : {std::tuple{320, 360, 1u}, {280, 300, 2u}, {360, 340, 3u}}) {
    Image image;
    image.name = "drawn " + std::to_string(seed);
    image.width = w;
    image.height = h;
    image.pixels = kvetest::minutiaePrint(w, h, seed);
    images.push_back(std::move(image));
  }
  Image whorl;  // the synthetic whorl, at 569 dpi so that it is resampled
  whorl.name = "whorl";
  const auto synthetic = kvetest::makeSyntheticPrint(300, 320, 5);
  whorl.width = synthetic.width;
  whorl.height = synthetic.height;
  whorl.resolution = 569;
  whorl.pixels = synthetic.pixels;
  images.push_back(std::move(whorl));
  return images;
}

std::vector<Job> jobsFor(const std::vector<Image>& images) {
  std::vector<Job> jobs;
  const int modes[] = {KVE_MODE_DEFAULT, KVE_MODE_PROFILE_1, KVE_MODE_PROFILE_2,
                       KVE_MODE_PROFILE_3};
  for (size_t i = 0; i < images.size(); ++i) {
    jobs.push_back({&images[i], modes[i % 4], 0, 0, 384});
    jobs.push_back({&images[i], modes[(i + 1) % 4], 1, 1, 256});
  }
  return jobs;
}

// Runs the jobs serially once, then in `threads` threads at once (each thread all jobs, each
// pair of threads starting at a different one), and compares.
void expectConcurrentMatchesSerial(const std::vector<Job>& jobs, int threads) {
  std::vector<Result> serial;
  {
    Extractor* handle = nullptr;
    ASSERT_EQ(KVE_Create(&handle), KVE_OK);
    for (const Job& job : jobs) serial.push_back(run(handle, job));
    KVE_Delete(handle);
  }
  for (size_t j = 0; j < jobs.size(); ++j) {
    SCOPED_TRACE(jobs[j].image->name);
    EXPECT_TRUE(serial[j].status == KVE_OK || serial[j].status <= KVE_ERR_CORE_NOT_DETECTED ||
                serial[j].status == KVE_ERR_EXTRACTION_FAILED)
        << serial[j].status;
  }

  std::vector<std::vector<Result>> results(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      Extractor* handle = nullptr;
      if (KVE_Create(&handle) != KVE_OK) return;
      auto& mine = results[static_cast<size_t>(t)];
      mine.resize(jobs.size());
      for (size_t k = 0; k < jobs.size(); ++k) {
        // Threads pair up: both of a pair take the same job at the same time, the pairs
        // different ones.
        const size_t j = (k + static_cast<size_t>(t / 2) * 3) % jobs.size();
        mine[j] = run(handle, jobs[j]);
      }
      KVE_Delete(handle);
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < threads; ++t) {
    const auto& mine = results[static_cast<size_t>(t)];
    ASSERT_EQ(mine.size(), jobs.size()) << "thread " << t << " could not create its extractor";
    for (size_t j = 0; j < jobs.size(); ++j)
      EXPECT_TRUE(mine[j] == serial[j])
          << "thread " << t << ", job " << j << " (" << jobs[j].image->name << "): status "
          << mine[j].status << " vs " << serial[j].status;
  }
}

TEST(ThreadedExtraction, DrawnPrintsInFourThreadsMatchSerial) {
  const std::vector<Image> images = drawnPrints();
  expectConcurrentMatchesSerial(jobsFor(images), 4);
}

TEST(ThreadedExtraction, RealPrintsInThreeThreadsMatchSerial) {
  const std::vector<Image> images = realPrints(3);
  if (images.empty()) GTEST_SKIP() << "no prints in " KVE_SHARED_DIR "/fingerprints";
  expectConcurrentMatchesSerial(jobsFor(images), 3);
}

// The calls that touch no extractor, from many threads at once: BMP loading, status texts and
// the cipher of separate extractors with separate keys.
TEST(ThreadedExtraction, LoadersTextsAndCiphersInEightThreads) {
  // An 8-bit 16 x 8 bitmap with a grey palette.
  std::vector<uint8_t> bmp(54 + 1024 + 16 * 8, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  bmp[18] = 16;
  bmp[22] = 8;
  bmp[26] = 1;
  bmp[28] = 8;
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) bmp[static_cast<size_t>(54 + 4 * i + c)] = static_cast<uint8_t>(i);
  for (int i = 0; i < 16 * 8; ++i)
    bmp[static_cast<size_t>(54 + 1024 + i)] = static_cast<uint8_t>(i * 2);

  std::vector<int> failures(8, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      int& failed = failures[static_cast<size_t>(t)];
      Extractor* handle = nullptr;
      if (KVE_Create(&handle) != KVE_OK) {
        ++failed;
        return;
      }
      uint8_t key[32];
      for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(t * 32 + i);
      failed += KVE_SetEncryptionKey(handle, key) != KVE_OK;
      for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> image(16 * 8);
        int w = 0, h = 0;
        failed += KVE_LoadImageFromBMPBuffer(bmp.data(), static_cast<int>(bmp.size()), image.data(),
                                             &w, &h) != KVE_OK;
        failed += w != 16 || h != 8 || image[0] != 7 * 16 * 2 % 256;
        char text[64];
        failed += KVE_GetErrorString(-302 - (round % 2) * 50, text) != KVE_OK;
        std::vector<uint8_t> plain(70, static_cast<uint8_t>(round)), cipher(96), back(96);
        int cs = 96, ps = 96;
        failed += KVE_EncryptTemplate(handle, plain.data(), 70, cipher.data(), &cs) != KVE_OK;
        failed += KVE_DecryptTemplate(handle, cipher.data(), cs, back.data(), &ps) != KVE_OK;
        failed += !std::equal(plain.begin(), plain.end(), back.begin());
      }
      KVE_Delete(handle);
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << "thread " << t;
}

}  // namespace
