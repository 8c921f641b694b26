// Exported functions under failing allocations: each failure point gives KVE_ERROR, hands out
// nothing and leaks nothing (the sanitizer build checks leaks). Also that later extractions
// allocate nothing once the extractor's workspace is in place.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "KVExtractor.h"
#include "KVMatch.h"
#include "core/settings.h"
#include "extract/resample.h"
#include "support/loop_print.h"
#include "support/manifest.h"

namespace {
// Allocation counter of this test program only: the n-th operator new from now fails.
long allocationsUntilFailure = -1;
long allocationCount = 0;
std::size_t allocatedBytes = 0, largestAllocation = 0;

void* allocate(std::size_t size) {
  if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0) throw std::bad_alloc();
  ++allocationCount;
  allocatedBytes += size;
  if (size > largestAllocation) largestAllocation = size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

int failures = 0;

void expect(bool condition, const char* what) {
  if (!condition) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

// KVE_Create: the extractor and both work buffers; no partly built extractor is handed out.
void checkCreate() {
  int failurePoints = 0;
  for (long n = 1; n <= 64; ++n) {
    int marker = 0;
    Extractor* handle = reinterpret_cast<Extractor*>(&marker);  // must be overwritten
    allocationsUntilFailure = n;
    const int status = KVE_Create(&handle);
    const bool failed = allocationsUntilFailure == 0;
    allocationsUntilFailure = -1;
    if (!failed) {
      expect(status == KVE_OK && handle != nullptr, "creation without a failure succeeds");
      KVE_Delete(handle);
      break;
    }
    ++failurePoints;
    std::printf("KVE_Create, allocation %ld failing: status %d\n", n, status);
    expect(status == KVE_ERROR, "KVE_Create reports KVE_ERROR");
    expect(handle == nullptr, "KVE_Create stores a null handle");
  }
  expect(failurePoints >= 3, "KVE_Create allocates the extractor and two work buffers");
}

// KVE_GetErrorString_B: no string, the caller's pointer unchanged.
void checkErrorStringB() {
  KVE_WCHAR unit = 0;
  KVE_BSTR text = &unit;
  allocationsUntilFailure = 1;
  const int status = KVE_GetErrorString_B(KVE_OK, &text);
  expect(allocationsUntilFailure == 0, "KVE_GetErrorString_B allocates");
  allocationsUntilFailure = -1;
  expect(status == KVE_ERROR, "KVE_GetErrorString_B reports KVE_ERROR");
  expect(text == &unit, "KVE_GetErrorString_B leaves the pointer unchanged");
}

// KVE_LoadImageFromBMPFile: the row buffer; outputs untouched.
void checkBmpFile(const char* path) {
  // 2 x 1 at 24 bits.
  std::vector<unsigned char> bmp(54 + 8, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  bmp[18] = 2;
  bmp[22] = 1;
  bmp[28] = 24;
  bmp[54] = 9;
  std::FILE* file = std::fopen(path, "wb");
  expect(file != nullptr, "temporary file opens");
  if (file == nullptr) return;
  std::fwrite(bmp.data(), 1, bmp.size(), file);
  std::fclose(file);

  unsigned char image[2] = {77, 77};
  int width = -7, height = -7;
  allocationsUntilFailure = 1;
  const int status = KVE_LoadImageFromBMPFile(path, image, &width, &height);
  allocationsUntilFailure = -1;
  expect(status == KVE_ERROR, "KVE_LoadImageFromBMPFile reports KVE_ERROR");
  expect(width == -7 && height == -7 && image[0] == 77 && image[1] == 77,
         "KVE_LoadImageFromBMPFile leaves its outputs untouched");
  expect(KVE_LoadImageFromBMPFile(path, image, &width, &height) == KVE_OK && image[0] == 3,
         "the same file loads when memory is there");
  std::remove(path);
}

// A native template of 12 minutiae with a packed 3 x 3 direction map.
std::vector<unsigned char> matchTemplate() {
  std::vector<unsigned char> t{0x45, 12, 3, 3, 100, 0, 'K', 'V'};
  for (int i = 0; i < 12; ++i) {
    const int x = 20 + (i * 37) % 120, y = 15 + (i * 53) % 130, angle = (i * 47) % 360;
    t.insert(t.end(),
             {static_cast<unsigned char>(x >> 2), static_cast<unsigned char>((x & 3) << 6 | y >> 4),
              static_cast<unsigned char>((y & 15) << 4 | (i % 2)),
              static_cast<unsigned char>(angle >> 1),
              static_cast<unsigned char>((angle & 1) << 7 | 20)});
  }
  t.insert(t.end(), {0x44, 0x44, 0x44, 0x44, 0x40});
  return t;
}

// Runs `call` with the n-th allocation failing for n = 1, 2, ... until it needs no more;
// `failedAsExpected` checks each failing run. Returns the number of failure points.
template <class Call, class Check>
int eachFailurePoint(Call call, Check failedAsExpected) {
  int points = 0;
  for (long n = 1; n <= 4096; ++n) {
    allocationsUntilFailure = n;
    const int status = call();
    const bool failed = allocationsUntilFailure == 0;
    allocationsUntilFailure = -1;
    if (!failed) {
      expect(status == KVE_OK, "the call succeeds once no allocation fails");
      break;
    }
    ++points;
    failedAsExpected(status);
  }
  return points;
}

// The matcher: preparation, comparison, gallery addition and search. Each failure gives
// KVE_ERROR and leaves outputs and the gallery as they were.
void checkMatcher() {
  const std::vector<unsigned char> t = matchTemplate();
  KVM_Prepared* a = nullptr;
  int marker = 0;
  KVM_Prepared* out = reinterpret_cast<KVM_Prepared*>(&marker);
  const int preparePoints = eachFailurePoint(
      [&] {
        KVM_Prepared* p = out;
        const int status = KVM_Prepare(t.data(), static_cast<int>(t.size()), nullptr, &p);
        if (status == KVE_OK) a = p;
        expect(status == KVE_OK || p == out, "KVM_Prepare hands out nothing on failure");
        return status;
      },
      [&](int status) { expect(status == KVE_ERROR, "KVM_Prepare reports KVE_ERROR"); });
  std::printf("KVM_Prepare: %d failure points\n", preparePoints);
  expect(preparePoints >= 2 && a != nullptr, "KVM_Prepare allocates");
  if (a == nullptr) return;

  int score = -7;
  const int comparePoints = eachFailurePoint(
      [&] { return KVM_Compare(a, a, &score); },
      [&](int status) { expect(status == KVE_ERROR && score == -7, "KVM_Compare fails cleanly"); });
  std::printf("KVM_Compare: %d failure points\n", comparePoints);
  expect(comparePoints >= 2 && score > 0, "KVM_Compare allocates and scores the template");

  KVM_Gallery* gallery = nullptr;
  expect(KVM_GalleryCreate(&gallery) == KVE_OK, "KVM_GalleryCreate");
  int count = -1;
  eachFailurePoint([&] { return KVM_GalleryAdd(gallery, 5, a); },
                   [&](int status) {
                     expect(status == KVE_ERROR, "KVM_GalleryAdd reports KVE_ERROR");
                     KVM_GalleryCount(gallery, &count);
                     expect(count == 0, "a failed KVM_GalleryAdd adds nothing");
                   });
  KVM_GalleryCount(gallery, &count);
  expect(count == 1, "KVM_GalleryAdd adds once no allocation fails");
  int ids[2] = {-1, -1}, scores[2] = {-1, -1}, found = -1;
  eachFailurePoint([&] { return KVM_GallerySearch(gallery, a, 2, ids, scores, &found); },
                   [&](int status) {
                     expect(status == KVE_ERROR && found == -1 && ids[0] == -1,
                            "KVM_GallerySearch fails cleanly");
                   });
  expect(found == 1 && ids[0] == 5 && scores[0] == score, "KVM_GallerySearch finds the entry");
  KVM_GalleryDelete(gallery);
  KVM_Release(a);
}

// A print as KVE_Extract takes it.
struct Print {
  std::vector<unsigned char> pixels;
  int width = 0, height = 0, dpi = 500;
};

// Prints of two real sizes: four each of fvc2002_db1b and fvc2004_db2b from ../shared, or
// drawn ones of those sizes when it is absent.
std::vector<Print> steadyPrints() {
  std::vector<Print> prints;
  std::map<std::string, int> taken;
  for (const kvetest::PrintFile& file :
       kvetest::manifestPrints(std::string(KVE_SHARED_DIR) + "/fingerprints")) {
    if ((file.set != "fvc2002_db1b" && file.set != "fvc2004_db2b") || taken[file.set] >= 4)
      continue;
    Print p;
    if (!kvetest::loadPrint(file.path, p.pixels, p.width, p.height)) continue;
    p.dpi = file.dpi;
    ++taken[file.set];
    prints.push_back(std::move(p));
  }
  std::printf("steady extractions: %zu real prints\n", prints.size());
  if (!prints.empty()) return prints;
  for (unsigned seed = 1; seed <= 4; ++seed)
    for (const auto& [width, height] : {std::pair{388, 374}, std::pair{328, 364}}) {
      Print p;
      p.width = width;
      p.height = height;
      p.pixels = kvetest::minutiaePrint(width, height, seed, 30);
      prints.push_back(std::move(p));
    }
  return prints;
}

// Allocations made by one extraction (any status but KVE_ERROR).
long allocationsOf(Extractor* handle, const Print& p, int* status = nullptr) {
  std::vector<unsigned char> buffer(1024);
  int size = 0, quality = 0;
  const long before = allocationCount;
  const int result = KVE_Extract(handle, p.pixels.data(), p.width, p.height, p.dpi, buffer.data(),
                                 &size, &quality);
  const long count = allocationCount - before;
  expect(result != KVE_ERROR, "the print is extracted");
  if (status != nullptr) *status = result;
  return count;
}

// A drawn print that the mode resamples to a 640 x 640 working image from a few more source
// rows, so that every kept buffer grows to what the real-sized prints need.
Print largestFor(int mode) {
  kve::ExtractorSettings settings;
  kve::settingsForMode(settings, mode);
  for (int side = 641; side <= 647; ++side)
    for (int dpi = 400; dpi <= 800; ++dpi) {
      const kve::WorkingSize size = kve::workingSizeFor(mode, settings.workingDpi, side, side, dpi);
      if (size.width != 640 || size.height != 640 || size.stepA == size.stepB) continue;
      Print p;
      p.width = p.height = side;
      p.dpi = dpi;
      p.pixels = kvetest::minutiaePrint(side, side, 11, 60);
      return p;
    }
  expect(false, "a source size and resolution give a 640 x 640 working image");
  return {};
}

// The extractor keeps its rasters and scratch: in every mode, from the second extraction of a
// print on nothing is allocated, and once the extractor has taken a print whose working image
// is 640 x 640, neither is anything for any smaller print, in either template format.
void checkSteadyExtraction() {
  const std::vector<Print> prints = steadyPrints();
  for (int mode : {KVE_MODE_PROFILE_1, KVE_MODE_PROFILE_2, KVE_MODE_PROFILE_3, KVE_MODE_DEFAULT}) {
    Extractor* handle = nullptr;
    expect(KVE_Create(&handle) == KVE_OK && KVE_SetMode(handle, mode) == KVE_OK, "KVE_Create");
    const long first = allocationsOf(handle, prints[0]);
    expect(first > 0, "the first extraction allocates the workspace");
    long repeated = 0;
    for (int i = 0; i < 3; ++i) repeated += allocationsOf(handle, prints[0]);
    expect(repeated == 0, "extracting the same print again allocates nothing");
    KVE_Delete(handle);

    handle = nullptr;
    expect(KVE_Create(&handle) == KVE_OK && KVE_SetMode(handle, mode) == KVE_OK, "KVE_Create");
    int status = 0;
    const long growth = allocationsOf(handle, largestFor(mode), &status);
    expect(status == KVE_OK, "the 640 x 640 print is accepted");
    long later = 0;
    for (int iso : {0, 1}) {
      expect(KVE_SetParameter(handle, KVE_PARAM_ISO_FORMAT, &iso) == KVE_OK &&
                 KVE_SetParameter(handle, KVE_PARAM_DETECT_CORE, &iso) == KVE_OK,
             "KVE_SetParameter");
      for (const Print& p : prints) later += allocationsOf(handle, p);
    }
    std::printf(
        "mode %d: first extraction %ld allocations, the same print again %ld; a 640 x 640 one "
        "first %ld, %zu prints after it %ld\n",
        mode, first, repeated, growth, 2 * prints.size(), later);
    expect(later == 0, "prints up to 640 x 640 allocate nothing once the workspace has grown");
    KVE_Delete(handle);
  }
}

}  // namespace

int main(int argc, char** argv) {
  checkCreate();
  checkErrorStringB();
  checkBmpFile(argc > 1 ? argv[1] : "kve_alloc_failure.bmp");
  checkMatcher();
  checkSteadyExtraction();
  std::printf(failures == 0 ? "all allocation failures handled\n" : "%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
