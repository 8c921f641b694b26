/*
 * Exposes 1:1 comparison and 1:N gallery search to Python, or only a false flag when KVMatch.h is
 * not found at build time. Template bytes become a NativePrepared, which is then compared with
 * another, added to a NativeGallery or used as the probe of a search. Prepared templates are
 * read-only and need no lock, while a gallery guards itself with a shared mutex that it only tries
 * and does not wait for. The long library calls run with the GIL released.
 */
#include "match.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "busy.h"

#if __has_include("KVMatch.h")
#include "KVMatch.h"
#define KVEPY_HAS_MATCHER 1
#else
#define KVEPY_HAS_MATCHER 0
#endif

namespace py = pybind11;

namespace kvepy {

#if KVEPY_HAS_MATCHER
namespace {

// A prepared template: read-only once made, shared freely between threads.
class NativePrepared {
 public:
  // Takes ownership of the handle. Copying is deleted because two owners would release the same
  // handle twice.
  explicit NativePrepared(KVM_Prepared* prepared) : prepared_(prepared) {}
  ~NativePrepared() { KVM_Release(prepared_); }
  NativePrepared(const NativePrepared&) = delete;
  NativePrepared& operator=(const NativePrepared&) = delete;
  const KVM_Prepared* get() const { return prepared_; }

 private:
  KVM_Prepared* prepared_;
};

// Returns (status, prepared or None).
py::tuple prepare(const py::bytes& data, const std::optional<py::bytes>& key) {
  // A copy in C++ memory, so the call below reads no Python object while the GIL is released.
  const std::string bytes = data;
  std::string keyBytes;
  if (key) {
    keyBytes = *key;
    if (keyBytes.size() != 32) throw py::value_error("a key is 32 bytes");
  }
  if (bytes.size() > (1u << 24)) throw py::value_error("a template is at most 16 MiB");
  // Stands in for empty input, so the library gets a non-null pointer with size 0. As a local it
  // lives until the call is over.
  const unsigned char empty = 0;
  const auto* source =
      bytes.empty() ? &empty : reinterpret_cast<const unsigned char*>(bytes.data());
  KVM_Prepared* prepared = nullptr;
  int status = KVE_ERROR;
  {
    const py::gil_scoped_release release;
    status = KVM_Prepare(source, static_cast<int>(bytes.size()),
                         key ? reinterpret_cast<const unsigned char*>(keyBytes.data()) : nullptr,
                         &prepared);
  }
  if (status != KVE_OK) return py::make_tuple(status, py::none());
  return py::make_tuple(status, std::make_shared<NativePrepared>(prepared));
}

// The score means something only when the status is KVE_OK; on failure it stays 0, which is also a
// valid score.
py::tuple compare(const NativePrepared& probe, const NativePrepared& candidate) {
  int score = 0, status = KVE_ERROR;
  {
    const py::gil_scoped_release release;
    status = KVM_Compare(probe.get(), candidate.get(), &score);
  }
  return py::make_tuple(status, score);
}

// On failure the threshold stays 0, which every score would reach, so callers must check the
// status first. A oneIn of 0 fails this way.
py::tuple thresholdForFmr(int oneIn) {
  int threshold = 0;
  const int status = KVM_ThresholdForFmr(oneIn, &threshold);
  return py::make_tuple(status, threshold);
}

// A gallery: any number of searches at once, an addition only alone. A call that would have
// to wait for the other kind raises BusyError.
class NativeGallery {
 public:
  NativeGallery() {
    // A throwing constructor skips the destructor, so no half-made gallery is deleted later.
    if (KVM_GalleryCreate(&gallery_) != KVE_OK) throw std::bad_alloc();
  }
  ~NativeGallery() { KVM_GalleryDelete(gallery_); }
  NativeGallery(const NativeGallery&) = delete;
  NativeGallery& operator=(const NativeGallery&) = delete;

  int add(int id, const NativePrepared& prepared) {
    // Trying instead of waiting avoids a deadlock: this thread holds the GIL, and a running search
    // needs the GIL back before it drops its lock.
    const std::unique_lock<std::shared_mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) throw BusyError("the gallery is being searched or added to");
    // Declared after the lock, so it is destroyed first: the GIL is taken back and only then is
    // the gallery unlocked.
    const py::gil_scoped_release release;
    return KVM_GalleryAdd(gallery_, id, prepared.get());
  }

  int count() {
    const std::shared_lock<std::shared_mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) throw BusyError("the gallery is being added to");
    int value = 0;
    KVM_GalleryCount(gallery_, &value);
    return value;
  }

  // Returns (status, ids, scores), best first.
  py::tuple search(const NativePrepared& probe, int k) {
    if (k < 1) throw py::value_error("k must be at least 1");
    // Held from the count to the end of the search, so no addition can change the gallery after
    // the buffers are sized.
    const std::shared_lock<std::shared_mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) throw BusyError("the gallery is being added to");
    int available = 0;
    KVM_GalleryCount(gallery_, &available);
    // Sizes the buffers by what can be found: k = 1000 with 3 templates gives room for 3. An empty
    // gallery still gets room for 1, because the library rejects a k below 1.
    const size_t room = static_cast<size_t>(std::max(1, std::min(k, available)));
    std::vector<int> ids(room), scores(room);
    int found = 0, status = KVE_ERROR;
    {
      const py::gil_scoped_release release;
      status = KVM_GallerySearch(gallery_, probe.get(), static_cast<int>(room), ids.data(),
                                 scores.data(), &found);
    }
    // A failed search returns empty lists rather than the zeros the buffers started with.
    if (status != KVE_OK) found = 0;
    ids.resize(static_cast<size_t>(found));
    scores.resize(static_cast<size_t>(found));
    return py::make_tuple(status, ids, scores);
  }

 private:
  KVM_Gallery* gallery_ = nullptr;
  // Shared by count and search, exclusive for add; every use of gallery_ between construction and
  // destruction goes through it.
  std::shared_mutex busy_;
};

}  // namespace
#endif

void bindMatcher(py::module_& m) {
#if KVEPY_HAS_MATCHER
  m.attr("HAS_MATCHER") = true;
  // This is a rate (1 in 10,000), not a score; pass it to threshold_for_fmr to get the score
  // threshold.
  m.attr("DEFAULT_THRESHOLD_FMR") = KVM_DEFAULT_THRESHOLD_FMR;
  // The shared_ptr holder must match the make_shared in prepare().
  py::class_<NativePrepared, std::shared_ptr<NativePrepared>>(
      m, "NativePrepared", "A template prepared for comparison (read-only).");
  m.def("prepare", &prepare, py::arg("data"), py::arg("key") = py::none(),
        "Prepares a template for comparison: (status, prepared or None).");
  m.def("compare", &compare, py::arg("probe"), py::arg("candidate"),
        "Compares two prepared templates: (status, score).");
  m.def("threshold_for_fmr", &thresholdForFmr, py::arg("one_in"),
        "The score threshold of a false-match rate of 1 in one_in: (status, threshold).");
  py::class_<NativeGallery>(m, "NativeGallery", "Prepared templates by id, for 1:N search.")
      .def(py::init<>())
      .def("add", &NativeGallery::add, py::arg("id"), py::arg("prepared"),
           "Adds a copy of a prepared template; returns the status.")
      .def("count", &NativeGallery::count, "The number of templates.")
      .def("search", &NativeGallery::search, py::arg("probe"), py::arg("k"),
           "The best k: (status, ids, scores), score descending, ties by id ascending.");
#else
  m.attr("HAS_MATCHER") = false;
#endif
}

}  // namespace kvepy
