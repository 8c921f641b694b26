// Two builds of the library in one process, taking turns per image on the same core: each image
// is extracted `rounds` times by each build in alternation, and each build's median for the
// image is kept. Prints, per build, the median over images of those medians and the minor page
// faults per extraction, and the median over images of the per-image ratio new / old.
//
//   kve_side_by_side OLD.so NEW.so MODE DPI ROUNDS image.bmp...
//
// Pin it (taskset -c N) so that both builds see the same core and the same noise.
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KVExtractor.h"

namespace {

struct Build {
  void* library = nullptr;
  int (*create)(Extractor**) = nullptr;
  int (*remove)(Extractor*) = nullptr;
  int (*setMode)(Extractor*, int) = nullptr;
  int (*extract)(Extractor*, const unsigned char*, int, int, int, unsigned char*, int*,
                 int*) = nullptr;
  int (*loadBmp)(const char*, unsigned char*, int*, int*) = nullptr;
  Extractor* handle = nullptr;
  long faults = 0, calls = 0;
};

template <class F>
void bind(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  if (f == nullptr) {
    std::fprintf(stderr, "%s: %s\n", name, dlerror());
    std::exit(2);
  }
}

Build open(const char* path, int mode) {
  Build b;
  b.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (b.library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(2);
  }
  bind(b.library, "KVE_Create", b.create);
  bind(b.library, "KVE_Delete", b.remove);
  bind(b.library, "KVE_SetMode", b.setMode);
  bind(b.library, "KVE_Extract", b.extract);
  bind(b.library, "KVE_LoadImageFromBMPFile", b.loadBmp);
  if (b.create(&b.handle) != KVE_OK || b.setMode(b.handle, mode) != KVE_OK) std::exit(2);
  return b;
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double timeOne(Build& b, const std::vector<unsigned char>& image, int width, int height, int dpi) {
  unsigned char out[1024];
  int size = 0, quality = 0;
  const long faults = minorFaults();
  const auto start = std::chrono::steady_clock::now();
  b.extract(b.handle, image.data(), width, height, dpi, out, &size, &quality);
  const auto stop = std::chrono::steady_clock::now();
  b.faults += minorFaults() - faults;
  ++b.calls;
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s OLD.so NEW.so MODE DPI ROUNDS image.bmp...\n", argv[0]);
    return 2;
  }
  const int mode = std::atoi(argv[3]), dpi = std::atoi(argv[4]), rounds = std::atoi(argv[5]);
  Build builds[2] = {open(argv[1], mode), open(argv[2], mode)};
  std::vector<double> perImage[2], ratios;
  std::vector<unsigned char> image(1024 * 768);
  for (int i = 6; i < argc; ++i) {
    int width = 0, height = 0;
    if (builds[1].loadBmp(argv[i], image.data(), &width, &height) != KVE_OK) continue;
    std::vector<double> times[2];
    for (int r = 0; r < rounds; ++r)
      for (int k = 0; k < 2; ++k) times[k].push_back(timeOne(builds[k], image, width, height, dpi));
    const double old = median(times[0]), now = median(times[1]);
    perImage[0].push_back(old);
    perImage[1].push_back(now);
    ratios.push_back(now / old);
  }
  if (ratios.empty()) return 1;
  for (int k = 0; k < 2; ++k)
    std::printf("%s: median %.2f ms, %.2f minor faults per extraction\n", k == 0 ? "old" : "new",
                median(perImage[k]),
                static_cast<double>(builds[k].faults) / static_cast<double>(builds[k].calls));
  std::printf("images %zu, median ratio new / old %.3f (speed-up %.2f x)\n", ratios.size(),
              median(ratios), 1 / median(ratios));
  for (Build& b : builds) b.remove(b.handle);
  return 0;
}
