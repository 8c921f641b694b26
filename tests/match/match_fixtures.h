#pragma once
// Templates for the matcher tests: native templates written from minutia lists, extractions of
// drawn and real prints, prepared handles that release themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "KVExtractor.h"
#include "KVMatch.h"

namespace kvmtest {

// x, y in 500 dpi pixels; angle in degrees counted counterclockwise on screen; type 0 ending,
// 1 bifurcation.
struct Minutia {
  int x, y, angle, type;
};

// A native template with 5-byte records and a packed w x h block map of `cells` (4-bit codes,
// 15 = no direction; empty for a 0 x 0 map).
inline std::vector<uint8_t> nativeTemplate(const std::vector<Minutia>& minutiae, int w = 0,
                                           int h = 0, const std::vector<int>& cells = {}) {
  std::vector<uint8_t> t(8 + 5 * minutiae.size() + static_cast<size_t>(w * h + 1) / 2, 0);
  t[0] = 0x45;
  t[1] = static_cast<uint8_t>(minutiae.size());
  t[2] = static_cast<uint8_t>(w);
  t[3] = static_cast<uint8_t>(h);
  t[4] = 100;
  t[6] = 'K';
  t[7] = 'V';
  size_t at = 8;
  for (const Minutia& m : minutiae) {
    const int angle = (m.angle % 360 + 360) % 360;
    t[at++] = static_cast<uint8_t>(m.x >> 2);
    t[at++] = static_cast<uint8_t>((m.x & 3) << 6 | m.y >> 4);
    t[at++] = static_cast<uint8_t>((m.y & 15) << 4 | m.type);
    t[at++] = static_cast<uint8_t>(angle >> 1);
    t[at++] = static_cast<uint8_t>((angle & 1) << 7 | 20);
  }
  for (size_t c = 0; c < cells.size(); ++c)
    t[at + c / 2] = static_cast<uint8_t>(t[at + c / 2] | (c % 2 == 0 ? cells[c] << 4 : cells[c]));
  return t;
}

// The library's ISO record layout (version bytes 00 00 01 00) at `ppcm` pixels per centimetre
// in both directions; x, y as given (pixels at that resolution).
inline std::vector<uint8_t> isoRecord(const std::vector<Minutia>& minutiae, int ppcm = 197) {
  std::vector<uint8_t> t{'F', 'M', 'R', 0, 0, 0, 1, 0};
  const size_t length = 30 + 6 * minutiae.size();
  for (int shift : {24, 16, 8, 0}) t.push_back(static_cast<uint8_t>(length >> shift));
  const int fields[] = {0, 400, 500, ppcm, ppcm};
  for (int v : fields) {
    t.push_back(static_cast<uint8_t>(v >> 8));
    t.push_back(static_cast<uint8_t>(v));
  }
  t.insert(t.end(), {0, 100, 0, 0, 100, static_cast<uint8_t>(minutiae.size())});
  for (const Minutia& m : minutiae) {
    const int turned = ((m.angle % 360 + 360) % 360 + 180) % 360;
    t.push_back(static_cast<uint8_t>((m.type == 0 ? 0x40 : 0x80) | m.x >> 8));
    t.push_back(static_cast<uint8_t>(m.x));
    t.push_back(static_cast<uint8_t>(m.y >> 8));
    t.push_back(static_cast<uint8_t>(m.y));
    t.push_back(static_cast<uint8_t>((turned * 256 + 128) / 360 % 256));
    t.push_back(0);
  }
  t.push_back(0);
  t.push_back(0);
  return t;
}

struct PreparedDeleter {
  void operator()(KVM_Prepared* p) const { KVM_Release(p); }
};
using Prepared = std::unique_ptr<KVM_Prepared, PreparedDeleter>;

inline Prepared prepare(const std::vector<uint8_t>& bytes, const unsigned char* key = nullptr) {
  KVM_Prepared* p = nullptr;
  EXPECT_EQ(KVM_Prepare(bytes.data(), static_cast<int>(bytes.size()), key, &p), KVE_OK);
  return Prepared(p);
}

inline int compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const Prepared pa = prepare(a), pb = prepare(b);
  int score = -1;
  if (pa && pb) {
    EXPECT_EQ(KVM_Compare(pa.get(), pb.get(), &score), KVE_OK);
  }
  return score;
}

inline int threshold(int oneIn) {
  int t = -1;
  EXPECT_EQ(KVM_ThresholdForFmr(oneIn, &t), KVE_OK);
  return t;
}

// One extraction in mode 1004 at 500 dpi; empty when the image is rejected.
inline std::vector<uint8_t> extract(const std::vector<uint8_t>& pixels, int width, int height,
                                    int size = 384, bool iso = false) {
  Extractor* handle = nullptr;
  if (KVE_Create(&handle) != KVE_OK) return {};
  const int isoFlag = iso ? 1 : 0;
  KVE_SetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &size);
  KVE_SetParameter(handle, KVE_PARAM_ISO_FORMAT, &isoFlag);
  std::vector<uint8_t> t(static_cast<size_t>(size));
  int length = 0, quality = 0;
  const int status =
      KVE_Extract(handle, pixels.data(), width, height, 500, t.data(), &length, &quality);
  KVE_Delete(handle);
  if (status != KVE_OK) return {};
  t.resize(static_cast<size_t>(length));
  return t;
}

}  // namespace kvmtest
