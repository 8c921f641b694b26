#include "e2e_support.h"

#include <fstream>
#include <sstream>

namespace kvee2e {

int Extraction::minutiae() const {
  if (size <= 0 || buffer.size() < 28) return -1;
  if (buffer[0] == 'F' && buffer[1] == 'M' && buffer[2] == 'R') return buffer[27];
  return buffer[1];
}

Extraction extractWith(Extractor* handle, const uint8_t* image, int width, int height,
                       int resolution, int maxTemplateSize) {
  Extraction e;
  e.buffer.assign(static_cast<size_t>(maxTemplateSize) + 64, 0xCD);
  e.status =
      KVE_Extract(handle, image, width, height, resolution, e.buffer.data(), &e.size, &e.quality);
  return e;
}

Extraction extractOnce(const uint8_t* image, int width, int height, int resolution, int mode,
                       bool iso, int maxTemplateSize, int detectCore) {
  Extractor* handle = nullptr;
  EXPECT_EQ(KVE_Create(&handle), KVE_OK);
  EXPECT_EQ(KVE_SetMode(handle, mode), KVE_OK);
  const int isoValue = iso ? 1 : 0;
  EXPECT_EQ(KVE_SetParameter(handle, KVE_PARAM_ISO_FORMAT, &isoValue), KVE_OK);
  EXPECT_EQ(KVE_SetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &maxTemplateSize), KVE_OK);
  EXPECT_EQ(KVE_SetParameter(handle, KVE_PARAM_DETECT_CORE, &detectCore), KVE_OK);
  Extraction e = extractWith(handle, image, width, height, resolution, maxTemplateSize);
  KVE_Delete(handle);
  return e;
}

bool isAdvice(int status) {
  return status == KVE_OK ||
         (status <= KVE_ERR_CORE_NOT_DETECTED && status >= KVE_ERR_MOVE_FINGER_TO_LEFT_BOTTOM);
}

void expectWellFormedNative(const Extraction& e, int maxTemplateSize) {
  ASSERT_GE(e.size, 8);
  ASSERT_LE(e.size, maxTemplateSize);
  const uint8_t* h = e.buffer.data();
  EXPECT_TRUE(h[0] == 0x45 || h[0] == 0x44) << int{h[0]};
  // Length by the header: n B + 8 + block map (full or packed).
  const int full = (h[2] & 128) != 0;
  const int cells = (h[2] & 127) * h[3];
  const int length = h[1] * (h[0] & 7) + (h[0] >> 3) + (full ? cells : (cells + 1) / 2);
  EXPECT_EQ(length, e.size);
  for (int i = e.size; i < maxTemplateSize; ++i)
    ASSERT_EQ(e.buffer[static_cast<size_t>(i)], 0) << "byte " << i;
  for (size_t i = static_cast<size_t>(maxTemplateSize); i < e.buffer.size(); ++i)
    ASSERT_EQ(e.buffer[i], 0xCD) << "written past M at " << i;
}

void expectWellFormedIso(const Extraction& e, int maxTemplateSize) {
  ASSERT_GE(e.size, 30);
  ASSERT_LE(e.size, maxTemplateSize);
  const uint8_t* b = e.buffer.data();
  auto be16 = [&](int at) { return b[at] << 8 | b[at + 1]; };
  EXPECT_EQ(b[0], 'F');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(b[2], 'R');
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(b[4] | b[5] | b[7], 0);
  EXPECT_EQ(b[6], 1);
  const int n = b[27];
  const int length = b[8] << 24 | b[9] << 16 | b[10] << 8 | b[11];
  EXPECT_EQ(length, 30 + 6 * n);
  EXPECT_EQ(length, e.size);
  EXPECT_EQ(be16(12), 0);
  const int imageW = be16(14), imageH = be16(16);
  EXPECT_EQ(imageW % 16, 0);
  EXPECT_EQ(imageH % 16, 0);
  EXPECT_EQ(be16(18), 197);
  EXPECT_EQ(be16(20), 197);
  EXPECT_EQ(b[22], 0);
  EXPECT_EQ(b[24], 0);
  EXPECT_EQ(b[25], 0);
  EXPECT_EQ(b[26], 100);
  for (int i = 0; i < n; ++i) {
    const int at = 28 + 6 * i;
    const int type = b[at] >> 6, x = be16(at) & 0x3FFF, y = be16(at + 2) & 0x3FFF;
    EXPECT_TRUE(type == 1 || type == 2) << "minutia " << i;
    EXPECT_EQ(b[at + 2] >> 6, 0) << "minutia " << i;
    EXPECT_LT(x, imageW) << "minutia " << i;
    EXPECT_LT(y, imageH) << "minutia " << i;
    EXPECT_EQ(b[at + 5], 0) << "minutia " << i;
  }
  EXPECT_EQ(be16(28 + 6 * n), 0);
  for (size_t i = static_cast<size_t>(e.size); i < e.buffer.size(); ++i)
    ASSERT_EQ(e.buffer[i], 0xCD) << "written past the record at " << i;
}

}  // namespace kvee2e
