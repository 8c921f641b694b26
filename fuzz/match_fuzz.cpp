// Preparation and comparison on arbitrary bytes. Input: a flags byte (bit 0: prepare the first
// template with the key, bit 1: the second), two bytes giving the length of the first template
// (big-endian, clamped to what is there), then the two templates. Invariants: a refused
// template hands out nothing; a prepared one holds bounded memory and at most 255 minutiae;
// scores are non-negative, symmetric and the same on a second run; a gallery of both returns
// them best first.
#include <vector>

#include "KVMatch.h"
#include "fuzz_check.h"

namespace kvefuzz_match {

constexpr unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

KVM_Prepared* prepare(const std::vector<uint8_t>& bytes, bool keyed) {
  KVM_Prepared* prepared = nullptr;
  // An exact-size copy, so that any read past the template is caught.
  const int status = KVM_Prepare(bytes.empty() ? kKey : bytes.data(),
                                 static_cast<int>(bytes.size()), keyed ? kKey : nullptr, &prepared);
  if (status != KVE_OK) {
    FUZZ_CHECK(status == KVE_ERR_INVALID_TEMPLATE && prepared == nullptr);
    return nullptr;
  }
  FUZZ_CHECK(prepared != nullptr);
  int bytesHeld = 0, minutiae = -1;
  FUZZ_CHECK(KVM_PreparedBytes(prepared, &bytesHeld) == KVE_OK);
  FUZZ_CHECK(bytesHeld > 0 && bytesHeld < (1 << 20));
  FUZZ_CHECK(KVM_PreparedMinutiae(prepared, &minutiae) == KVE_OK);
  FUZZ_CHECK(minutiae >= 0 && minutiae <= 255);
  return prepared;
}

int compare(const KVM_Prepared* a, const KVM_Prepared* b) {
  int score = -1;
  FUZZ_CHECK(KVM_Compare(a, b, &score) == KVE_OK && score >= 0);
  return score;
}

int run(const uint8_t* data, size_t size) {
  if (size < 3 || size > 8192) return 0;
  const int flags = data[0];
  size_t first = static_cast<size_t>(data[1] << 8 | data[2]);
  if (first > size - 3) first = size - 3;
  const std::vector<uint8_t> a(data + 3, data + 3 + first), b(data + 3 + first, data + size);
  KVM_Prepared* pa = prepare(a, (flags & 1) != 0);
  KVM_Prepared* pb = prepare(b, (flags & 2) != 0);
  if (pa != nullptr && pb != nullptr) {
    const int ab = compare(pa, pb);
    FUZZ_CHECK(compare(pb, pa) == ab && compare(pa, pb) == ab);
    compare(pa, pa);
    KVM_Gallery* gallery = nullptr;
    FUZZ_CHECK(KVM_GalleryCreate(&gallery) == KVE_OK);
    FUZZ_CHECK(KVM_GalleryAdd(gallery, 2, pb) == KVE_OK);
    FUZZ_CHECK(KVM_GalleryAdd(gallery, 1, pa) == KVE_OK);
    FUZZ_CHECK(KVM_GalleryAdd(gallery, 2, pa) == KVE_ERR_DUPLICATE_ID);
    int ids[3] = {0, 0, 0}, scores[3] = {0, 0, 0}, found = 0;
    FUZZ_CHECK(KVM_GallerySearch(gallery, pa, 3, ids, scores, &found) == KVE_OK && found == 2);
    FUZZ_CHECK(scores[0] >= scores[1] && (scores[0] > scores[1] || ids[0] < ids[1]));
    FUZZ_CHECK(ids[0] != ids[1] && (ids[0] == 2 ? scores[0] : scores[1]) == ab);
    KVM_GalleryDelete(gallery);
  }
  KVM_Release(pa);
  KVM_Release(pb);
  return 0;
}

}  // namespace kvefuzz_match

KVE_FUZZ_ENTRY(kvefuzz_match::run)
