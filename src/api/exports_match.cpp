// Matcher exports (KVMatch.h).
#include <algorithm>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KVMatch.h"
#include "api/guard.h"
#include "match/calibration.h"
#include "match/compare.h"
#include "match/prepared.h"
#include "match/template_source.h"

struct KVM_Prepared {
  kve::PreparedTemplate prepared;
};

struct KVM_Gallery {
  struct Entry {
    int id;
    kve::PreparedTemplate prepared;
  };
  std::vector<Entry> entries;
  std::unordered_set<int> ids;
};

extern "C" KVE_API int KVM_Prepare(const unsigned char* data, int size, const unsigned char* key,
                                   KVM_Prepared** prepared) {
  if (data == nullptr || prepared == nullptr || size < 0) return KVE_ERR_INVALID_PARAMETERS;
  return kve::guarded([&] {
    auto features = std::make_unique<kve::TemplateFeatures>();
    if (!kve::readTemplateFeatures(data, size, key, *features)) return KVE_ERR_INVALID_TEMPLATE;
    auto made = std::make_unique<KVM_Prepared>();
    kve::prepareTemplate(*features, made->prepared);
    *prepared = made.release();
    return KVE_OK;
  });
}

extern "C" KVE_API int KVM_Release(KVM_Prepared* prepared) {
  delete prepared;
  return KVE_OK;
}

extern "C" KVE_API int KVM_PreparedBytes(const KVM_Prepared* prepared, int* bytes) {
  if (prepared == nullptr || bytes == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  *bytes = static_cast<int>(prepared->prepared.bytes() + int64_t{sizeof(KVM_Prepared)} -
                            int64_t{sizeof(kve::PreparedTemplate)});
  return KVE_OK;
}

extern "C" KVE_API int KVM_PreparedMinutiae(const KVM_Prepared* prepared, int* count) {
  if (prepared == nullptr || count == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  *count = prepared->prepared.count();
  return KVE_OK;
}

extern "C" KVE_API int KVM_Compare(const KVM_Prepared* probe, const KVM_Prepared* candidate,
                                   int* score) {
  if (probe == nullptr || candidate == nullptr || score == nullptr)
    return KVE_ERR_INVALID_PARAMETERS;
  return kve::guarded([&] {
    *score = kve::compareTemplates(probe->prepared, candidate->prepared);
    return KVE_OK;
  });
}

extern "C" KVE_API int KVM_GalleryCreate(KVM_Gallery** gallery) {
  if (gallery == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  return kve::guarded([&] {
    *gallery = new KVM_Gallery();
    return KVE_OK;
  });
}

extern "C" KVE_API int KVM_GalleryAdd(KVM_Gallery* gallery, int id, const KVM_Prepared* prepared) {
  if (gallery == nullptr || prepared == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  return kve::guarded([&] {
    if (gallery->ids.count(id) != 0) return KVE_ERR_DUPLICATE_ID;
    // Everything that can fail comes first, so that a failure leaves the gallery unchanged.
    KVM_Gallery::Entry entry{id, prepared->prepared};
    gallery->entries.reserve(gallery->entries.size() + 1);
    gallery->ids.insert(id);
    gallery->entries.push_back(std::move(entry));
    return KVE_OK;
  });
}

extern "C" KVE_API int KVM_GalleryCount(const KVM_Gallery* gallery, int* count) {
  if (gallery == nullptr || count == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  *count = static_cast<int>(gallery->entries.size());
  return KVE_OK;
}

extern "C" KVE_API int KVM_GallerySearch(const KVM_Gallery* gallery, const KVM_Prepared* probe,
                                         int k, int* ids, int* scores, int* found) {
  if (gallery == nullptr || probe == nullptr || ids == nullptr || scores == nullptr ||
      found == nullptr || k < 1)
    return KVE_ERR_INVALID_PARAMETERS;
  return kve::guarded([&] {
    struct Hit {
      int score, id;
    };
    std::vector<Hit> hits;
    hits.reserve(gallery->entries.size());
    for (const auto& entry : gallery->entries)
      hits.push_back({kve::compareTemplates(probe->prepared, entry.prepared), entry.id});
    const size_t kept = std::min(hits.size(), static_cast<size_t>(k));
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(kept), hits.end(),
                      [](const Hit& l, const Hit& r) {
                        return l.score != r.score ? l.score > r.score : l.id < r.id;
                      });
    for (size_t i = 0; i < kept; ++i) {
      ids[i] = hits[i].id;
      scores[i] = hits[i].score;
    }
    *found = static_cast<int>(kept);
    return KVE_OK;
  });
}

extern "C" KVE_API int KVM_GalleryDelete(KVM_Gallery* gallery) {
  delete gallery;
  return KVE_OK;
}

extern "C" KVE_API int KVM_ThresholdForFmr(int oneIn, int* threshold) {
  if (threshold == nullptr || oneIn < 1) return KVE_ERR_INVALID_PARAMETERS;
  *threshold = kve::thresholdForFmr(oneIn);
  return KVE_OK;
}
