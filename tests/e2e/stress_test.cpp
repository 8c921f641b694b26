// KVE_Extract under random hostile input: thousands of images of random sizes (1 x 1 up to the
// caller-size limit and beyond it), random resolutions (0, negative, 1, 10000 dpi and
// everything between), every mode (and an undefined one) and random parameters. Every call must
// return a status KVE_Extract can return, write nothing past the maximum template size, leave
// the template untouched when it writes none, and, when it writes one, write one that reads back
// well-formed. Leaks show under LeakSanitizer in the sanitizer build.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "KVExtractor.h"
#include "support/loop_print.h"
#include "support/synthetic.h"
#include "template/iso_template.h"
#include "template/native_template.h"
#include "template/template_reader.h"

namespace {

constexpr int kGuardBytes = 64;
constexpr uint8_t kUntouched = 0xC5;
constexpr int kQualityUnset = -777, kSizeUnset = -4242;

bool isExtractStatus(int s) {
  return s == KVE_OK || s == KVE_ERROR || s == KVE_ERR_INVALID_PARAMETERS ||
         s == KVE_ERR_EXTRACTION_FAILED ||
         (s <= KVE_ERR_CORE_NOT_DETECTED && s >= KVE_ERR_MOVE_FINGER_TO_LEFT_BOTTOM);
}

// A caller image of width x height bytes that ends right before an inaccessible page, so a read
// past its end faults even where the sanitizers do not look. Large images are zero pages that
// cost no memory until written; small ones get their content copied in.
class GuardedImage {
 public:
  GuardedImage(int width, int height) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    bytes_ = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t dataPages = (bytes_ + page - 1) / page;
    mapped_ = (dataPages + 1) * page;
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(base);
    mprotect(base_ + dataPages * page, page, PROT_NONE);
    data_ = base_ + dataPages * page - bytes_;
  }
  ~GuardedImage() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;
  bool ok() const { return data_ != nullptr; }
  uint8_t* data() const { return data_; }
  size_t size() const { return bytes_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t mapped_ = 0, bytes_ = 0;
};

struct Call {
  int mode = KVE_MODE_DEFAULT;
  int detectCore = 0, templateSize = 384, iso = 0;
  bool sizeOut = true;
  int width = 1, height = 1, resolution = 500;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << "mode " << c.mode << " core " << c.detectCore << " M " << c.templateSize << " iso "
             << c.iso << (c.sizeOut ? "" : " no-size") << " image " << c.width << " x " << c.height
             << " at " << c.resolution << " dpi";
}

struct Outcome {
  int status = 0;
  bool templateWritten = false;
  int size = 0, quality = 0;
  std::vector<uint8_t> bytes;  // the template buffer with its guard region, after the call
};

// One call with the guard region and every check on what it wrote. `image` holds the caller's
// width x height bytes (or any readable byte for a size the call must refuse).
Outcome extractChecked(Extractor* handle, const Call& call, const uint8_t* image) {
  const int modeStatus = KVE_SetMode(handle, call.mode);
  EXPECT_TRUE(modeStatus == KVE_OK || modeStatus == KVE_ERR_UNDEFINED_MODE);
  EXPECT_EQ(KVE_SetParameter(handle, KVE_PARAM_DETECT_CORE, &call.detectCore), KVE_OK);
  EXPECT_EQ(KVE_SetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &call.templateSize), KVE_OK);
  EXPECT_EQ(KVE_SetParameter(handle, KVE_PARAM_ISO_FORMAT, &call.iso), KVE_OK);
  int m = 0;
  EXPECT_EQ(KVE_GetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &m), KVE_OK);
  EXPECT_TRUE(m >= 256 && m <= 1024 && m % 32 == 0) << m;

  std::vector<uint8_t> buffer(static_cast<size_t>(m + kGuardBytes), kUntouched);
  int size = kSizeUnset, quality = kQualityUnset;
  Outcome outcome;
  outcome.status = KVE_Extract(handle, image, call.width, call.height, call.resolution,
                               buffer.data(), call.sizeOut ? &size : nullptr, &quality);
  const int s = outcome.status;
  outcome.size = size;
  outcome.quality = quality;
  outcome.bytes = buffer;
  EXPECT_TRUE(isExtractStatus(s)) << s;
  for (int i = m; i < m + kGuardBytes; ++i)
    if (buffer[static_cast<size_t>(i)] != kUntouched) {
      ADD_FAILURE() << "byte " << i << " written past the maximum template size " << m;
      break;
    }
  const bool validArguments = call.width >= 1 && call.height >= 1 && call.width <= 32767 &&
                              call.height <= 32767 && call.resolution >= 1;
  if (!validArguments) {
    EXPECT_EQ(s, KVE_ERROR);
  }
  if (s == KVE_ERROR || s == KVE_ERR_INVALID_PARAMETERS || s == KVE_ERR_EXTRACTION_FAILED) {
    for (int i = 0; i < m; ++i)
      if (buffer[static_cast<size_t>(i)] != kUntouched) {
        ADD_FAILURE() << "template byte " << i << " written by a call that failed with " << s;
        break;
      }
    EXPECT_EQ(size, kSizeUnset);
    if (s == KVE_ERR_EXTRACTION_FAILED) {
      EXPECT_TRUE(quality >= 0 && quality <= 100) << quality;
    } else {
      EXPECT_EQ(quality, kQualityUnset);
    }
    return outcome;
  }
  outcome.templateWritten = true;
  EXPECT_TRUE(quality >= 0 && quality <= 100) << quality;
  if (call.detectCore == 0) {
    EXPECT_EQ(s, KVE_OK);
  }
  kve::MinutiaSet minutiae;
  if (call.iso != 0) {
    kve::IsoTemplateHeader header;
    EXPECT_EQ(kve::readIsoTemplate(buffer.data(), m, header, minutiae),
              kve::TemplateReadStatus::kOk);
    EXPECT_LE(header.length, m);
    if (call.sizeOut) {
      EXPECT_EQ(size, header.length);
    }
    for (int i = header.length; i < m; ++i)
      if (buffer[static_cast<size_t>(i)] != kUntouched) {
        ADD_FAILURE() << "byte " << i << " written behind the ISO record";
        break;
      }
  } else {
    kve::NativeTemplateHeader header;
    EXPECT_EQ(kve::readNativeTemplate(buffer.data(), m, header, minutiae),
              kve::TemplateReadStatus::kOk);
    const int length = kve::nativeTemplateLength(buffer.data());
    EXPECT_LE(length, m);
    if (call.sizeOut) {
      EXPECT_EQ(size, length);
    }
  }
  return outcome;
}

// Random arguments: parameters (the interface's edges and beyond) and resolutions.
class Stress {
 public:
  explicit Stress(unsigned seed) : random_(seed) {}

  int pick(std::initializer_list<int> values) {
    std::uniform_int_distribution<size_t> index(0, values.size() - 1);
    return *(values.begin() + index(random_));
  }
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

  Call randomParameters() {
    Call c;
    c.mode = uniform(0, 19) == 0 ? pick({0, 999, 1000, 1005, -1004, INT_MIN})
                                 : KVE_MODE_PROFILE_1 + uniform(0, 3);
    c.detectCore = pick({0, 0, 1, -5, INT_MIN, INT_MAX});
    c.templateSize = pick({INT_MIN, -5, 0, 255, 256, 300, 384, 384, 1000, 1023, 1024, 5000, INT_MAX,
                           uniform(-2000, 3000)});
    c.iso = pick({0, 0, 1, -1, INT_MAX});
    c.sizeOut = uniform(0, 3) != 0;
    return c;
  }
  int randomResolution() {
    return pick({0, -1, INT_MIN, 1, 2, 10000, 500, 500, 1000, 250, INT_MAX, uniform(1, 3000),
                 uniform(100, 1200), uniform(450, 600), uniform(450, 600)});
  }

  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
};

// Working size by its rule, to keep the count of pipeline runs modest.
int64_t workingSide(int mode, int side, int resolution) {
  if (resolution <= 0) return 0;
  if (mode == KVE_MODE_PROFILE_2) return int64_t{550} * side * 108 / (int64_t{resolution} * 100);
  const int dpi = mode >= KVE_MODE_PROFILE_1 && mode <= KVE_MODE_PROFILE_3 ? 550 : 500;
  return int64_t{dpi} * side / resolution;
}

// Drawn prints are slow to make at large sizes: a few are made once and tiled.
struct PrintTile {
  int width, height;
  std::vector<uint8_t> pixels;
};
const std::vector<PrintTile>& printTiles() {
  static const std::vector<PrintTile> tiles = [] {
    std::vector<PrintTile> t;
    for (const auto& [w, h, seed] : {std::tuple{360, 400, 1u}, {256, 256, 2u}, {120, 160, 3u}})
      t.push_back({w, h, kvetest::minutiaePrint(w, h, seed)});
    return t;
  }();
  return tiles;
}

void fillContent(std::mt19937& random, int width, int height, uint8_t* pixels) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  switch (random() % 5) {
    case 0:  // uniform
      std::memset(pixels, static_cast<int>(random() % 256), n);
      break;
    case 1:  // noise
      for (size_t i = 0; i < n; ++i) pixels[i] = static_cast<uint8_t>(random() >> 11);
      break;
    case 2:
    case 3: {  // a print, tiled when the image is larger
      const PrintTile& tile = printTiles()[random() % printTiles().size()];
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
              tile.pixels[static_cast<size_t>(y % tile.height * tile.width + x % tile.width)];
      break;
    }
    default: {  // stripes
      const int period = 3 + static_cast<int>(random() % 12);
      for (size_t i = 0; i < n; ++i) {
        const int x = static_cast<int>(i % static_cast<size_t>(width));
        const int y = static_cast<int>(i / static_cast<size_t>(width));
        pixels[i] = ((x + 2 * y) / period) % 2 == 0 ? 40 : 220;
      }
    }
  }
}

// Arguments the call must refuse before it reads the image: a one-byte image is enough.
TEST(StressExtract, RefusesSizesAndResolutionsOutsideTheInterface) {
  Stress stress(11);
  Extractor* handle = nullptr;
  ASSERT_EQ(KVE_Create(&handle), KVE_OK);
  const uint8_t pixel = 128;
  for (int i = 0; i < 2000; ++i) {
    Call c = stress.randomParameters();
    c.width = stress.pick({0, -1, INT_MIN, 32768, INT_MAX, 1, 300, 32767});
    c.height = stress.pick({0, -7, INT_MIN, 32768, 100000, INT_MAX, 1, 400});
    c.resolution = stress.pick({0, -1, -500, INT_MIN, 500, 10000});
    const bool valid =
        c.width >= 1 && c.width <= 32767 && c.height >= 1 && c.height <= 32767 && c.resolution >= 1;
    if (valid) c.resolution = -c.resolution;  // keep every call outside the interface
    SCOPED_TRACE(testing::Message() << "call " << i << ": " << c);
    EXPECT_EQ(extractChecked(handle, c, &pixel).status, KVE_ERROR);
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(KVE_Delete(handle), KVE_OK);
}

// Small and medium images of every content, at any resolution: most are refused for their
// working size or rejected; those whose working image fits run the whole pipeline, up to a
// budget of working pixels.
TEST(StressExtract, RandomImagesUpToTheLoaderSize) {
  Stress stress(23);
  std::vector<Extractor*> handles(3, nullptr);
  for (auto& h : handles) ASSERT_EQ(KVE_Create(&h), KVE_OK);
  int64_t pipelinePixels = 0;
  constexpr int64_t kPipelineBudget = 10'000'000;  // about 25 full 640 x 640 extractions
  int written = 0, rejected = 0, refused = 0;
  for (int i = 0; i < 4000; ++i) {
    Call c = stress.randomParameters();
    const int kind = stress.uniform(0, 99);
    const PrintTile* whole = nullptr;  // a whole print near its own resolution
    if (kind < 8) {
      whole = &printTiles()[static_cast<size_t>(kind) % printTiles().size()];
      c.width = whole->width;
      c.height = whole->height;
      c.resolution = stress.uniform(470, 530);
    } else {
      const bool tiny = kind < 60;
      c.width = tiny ? stress.uniform(1, 48) : stress.uniform(1, 1024);
      c.height = tiny ? stress.uniform(1, 48) : stress.uniform(1, 768);
      c.resolution = stress.randomResolution();
    }
    const int64_t w = workingSide(c.mode, c.width, c.resolution);
    const int64_t h = workingSide(c.mode, c.height, c.resolution);
    const bool cropping = c.mode >= KVE_MODE_PROFILE_1 && c.mode <= KVE_MODE_PROFILE_3;
    if (w >= 32 && h >= 32 && w <= (cropping ? 4096 : 640) && h <= (cropping ? 4096 : 640)) {
      if (w * h > 800'000 || pipelinePixels + w * h > kPipelineBudget) continue;
      pipelinePixels += w * h;
    }
    GuardedImage image(c.width, c.height);
    ASSERT_TRUE(image.ok());
    if (whole != nullptr) {
      std::memcpy(image.data(), whole->pixels.data(), image.size());
    } else {
      fillContent(stress.random(), c.width, c.height, image.data());
    }
    SCOPED_TRACE(testing::Message() << "call " << i << ": " << c);
    const Outcome o =
        extractChecked(handles[static_cast<size_t>(i) % handles.size()], c, image.data());
    // Every other whole print again on a new extractor: nothing of the calls before (other
    // modes, parameters and images on the same extractor) may change the outcome.
    const bool definedMode = c.mode >= KVE_MODE_PROFILE_1 && c.mode <= KVE_MODE_DEFAULT;
    if (whole != nullptr && definedMode && i % 2 == 0) {
      Extractor* fresh = nullptr;
      ASSERT_EQ(KVE_Create(&fresh), KVE_OK);
      const Outcome f = extractChecked(fresh, c, image.data());
      EXPECT_TRUE(f.status == o.status && f.size == o.size && f.quality == o.quality &&
                  f.bytes == o.bytes)
          << "a new extractor gives status " << f.status << " where the used one gave " << o.status;
      EXPECT_EQ(KVE_Delete(fresh), KVE_OK);
    }
    written += o.templateWritten;
    rejected += o.status == KVE_ERR_EXTRACTION_FAILED;
    refused += o.status == KVE_ERROR;
    if (testing::Test::HasFailure()) break;
  }
  std::printf("templates %d, rejected %d, refused %d, pipeline pixels %lld\n", written, rejected,
              refused, static_cast<long long>(pipelinePixels));
  EXPECT_GT(written, 0);
  for (auto* h : handles) EXPECT_EQ(KVE_Delete(h), KVE_OK);
}

// Images up to the caller-size limit (32767 x 32767, blank): the resolution decides whether the
// working size is refused at once or the image is resampled, cropped and then refused.
TEST(StressExtract, LargeImagesUpToTheCallerLimit) {
  Stress stress(37);
  Extractor* handle = nullptr;
  ASSERT_EQ(KVE_Create(&handle), KVE_OK);
  int resampled = 0;
  for (int i = 0; i < 300; ++i) {
    Call c = stress.randomParameters();
    c.width = stress.pick({32767, 32766, 20000, stress.uniform(1025, 32767), 1});
    c.height = stress.pick({32767, 1, 16384, stress.uniform(769, 32767), 3});
    c.resolution = stress.pick({1, 500, 10000, 10000, INT_MAX, stress.uniform(1, 20000)});
    const int64_t w = workingSide(c.mode, c.width, c.resolution);
    const int64_t h = workingSide(c.mode, c.height, c.resolution);
    const bool cropping = c.mode >= KVE_MODE_PROFILE_1 && c.mode <= KVE_MODE_PROFILE_3;
    if (w >= 1 && h >= 1 && w <= (cropping ? 4096 : 640) && h <= (cropping ? 4096 : 640)) {
      if (resampled == 6 || w * h > 2048 * 2048) continue;  // a few reach the resampling
      ++resampled;
    }
    GuardedImage image(c.width, c.height);
    ASSERT_TRUE(image.ok());
    SCOPED_TRACE(testing::Message() << "call " << i << ": " << c);
    const Outcome o = extractChecked(handle, c, image.data());
    EXPECT_NE(o.status, KVE_OK);  // a blank image never gives a template
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(KVE_Delete(handle), KVE_OK);
}

// A few whole extractions of drawn prints in every mode and format, with the same checks; also
// the program that extra-checks runs under valgrind.
TEST(StressExtract, FullExtractionsEveryModeAndFormat) {
  const int width = 320, height = 360;
  const auto print = kvetest::minutiaePrint(width, height, 4);
  Extractor* handle = nullptr;
  ASSERT_EQ(KVE_Create(&handle), KVE_OK);
  int templates = 0;
  for (int mode = KVE_MODE_PROFILE_1; mode <= KVE_MODE_DEFAULT; ++mode) {
    for (const int iso : {0, 1}) {
      Call c;
      c.mode = mode;
      c.iso = iso;
      c.detectCore = 1;
      c.width = width;
      c.height = height;
      c.resolution = 500;
      SCOPED_TRACE(testing::Message() << c);
      templates += extractChecked(handle, c, print.data()).templateWritten;
    }
  }
  EXPECT_GT(templates, 0);
  EXPECT_EQ(KVE_Delete(handle), KVE_OK);
}

}  // namespace
