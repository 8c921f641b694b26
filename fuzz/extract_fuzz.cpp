// KVE_Extract driven by the input: mode, the three parameters, width, height and resolution
// (extreme and negative values included), and the image content (the input's bytes tiled, or
// a ridge pattern they perturb, so that runs reach the minutiae stages). Invariants: the status
// is one KVE_Extract may return; nothing is written past the maximum template size (guard
// bytes); a refusal or rejection leaves the template and its size untouched; a written template
// reads back well-formed with the reported size, within the maximum size; a repeated call on
// the same extractor gives the same outcome. Each run takes one of the processor levels this
// machine has (chosen by the input's length, so the input's bytes keep their meaning), so that
// every vector form is fuzzed.
#include <vector>

#include "KVExtractor.h"
#include "api/extractor.h"
#include "core/cpu_features.h"
#include "extract/resample.h"
#include "fuzz_check.h"
#include "template/iso_template.h"
#include "template/native_template.h"
#include "template/template_reader.h"

namespace kvefuzz_extract {

constexpr int kGuard = 64;
constexpr uint8_t kUntouched = 0xC3;
constexpr int kMaxImageBytes = 300 * 300;  // keeps each run short
constexpr int kMaxResampled = 1024;        // the same for the working image of cropping modes
constexpr int kRepeatImageBytes = 160 * 160;

bool isExtractStatus(int s) {
  return s == KVE_OK || s == KVE_ERROR || s == KVE_ERR_INVALID_PARAMETERS ||
         s == KVE_ERR_EXTRACTION_FAILED || (s <= -351 && s >= -359);
}

int pickMode(kvefuzz::FuzzReader& in) {
  const uint8_t b = in.byte();
  return b < 200 ? KVE_MODE_PROFILE_1 + b % 4 : in.edgyInt(KVE_MODE_DEFAULT);
}

int pickResolution(kvefuzz::FuzzReader& in) {
  constexpr int kSpecial[] = {0, -1, 1, 10000, 500, 1000, 250, 569};
  const uint8_t b = in.byte();
  return b < 128 ? kSpecial[b % 8] : in.edgyInt(500);
}

int pickSide(kvefuzz::FuzzReader& in) {
  const uint8_t b = in.byte();
  const uint16_t v = in.u16();
  if (b < 200) return 1 + v % 320;
  constexpr int kEdges[] = {0, -1, 32767, 32768, INT32_MIN, INT32_MAX, 2, 31};
  return kEdges[v % 8];
}

void fillImage(std::vector<uint8_t>& image, int width, kvefuzz::FuzzReader& in) {
  const uint8_t style = in.byte();
  const int period = 5 + in.byte() % 12;
  const int cx = in.byte() % 7 - 3, cy = in.byte() % 7 - 3;
  const uint8_t* bytes = in.rest();
  const size_t count = in.remaining();
  for (size_t i = 0; i < image.size(); ++i) {
    const uint8_t b = count != 0 ? bytes[i % count] : 0;
    if (style % 2 == 0) {
      image[i] = b;
    } else {
      const int x = static_cast<int>(i % static_cast<size_t>(width));
      const int y = static_cast<int>(i / static_cast<size_t>(width));
      const int phase =
          ((x * cx + y * (cy == 0 && cx == 0 ? 1 : cy)) % (2 * period) + 2 * period) % (2 * period);
      const int base = phase < period ? 50 : 210;
      image[i] = static_cast<uint8_t>(base + (b % 32) - 16);
    }
  }
}

int run(const uint8_t* data, size_t size) {
  kvefuzz::FuzzReader in(data, size);
  const int mode = pickMode(in);
  const int detectCore = in.edgyInt(0);
  const int templateSize = in.edgyInt(384);
  const int iso = in.edgyInt(0);
  const bool sizeOutGiven = (in.byte() & 1) == 0;
  const int width = pickSide(in), height = pickSide(in);
  const int resolution = pickResolution(in);

  Extractor* handle = nullptr;
  FUZZ_CHECK(KVE_Create(&handle) == KVE_OK);
  static const std::vector<kve::SimdLevel> kLevels = kve::availableSimdLevels();
  handle->simd = kLevels[size % kLevels.size()];
  const int modeStatus = KVE_SetMode(handle, mode);
  FUZZ_CHECK(modeStatus == KVE_OK || modeStatus == KVE_ERR_UNDEFINED_MODE);
  FUZZ_CHECK(KVE_SetParameter(handle, KVE_PARAM_DETECT_CORE, &detectCore) == KVE_OK);
  FUZZ_CHECK(KVE_SetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &templateSize) == KVE_OK);
  FUZZ_CHECK(KVE_SetParameter(handle, KVE_PARAM_ISO_FORMAT, &iso) == KVE_OK);
  int m = 0;
  FUZZ_CHECK(KVE_GetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &m) == KVE_OK);
  FUZZ_CHECK(m >= 256 && m <= 1024 && m % 32 == 0);

  const bool validSize = width >= 1 && height >= 1 && width <= 32767 && height <= 32767;
  std::vector<uint8_t> image(1, 0);
  if (validSize) {
    if (int64_t{width} * height > kMaxImageBytes) return KVE_Delete(handle), 0;
    if (resolution > 0 && handle->settings.cropLevel != 0) {
      const kve::WorkingSize working =
          kve::workingSizeFor(handle->mode, handle->settings.workingDpi, width, height, resolution);
      if (working.width > kMaxResampled || working.height > kMaxResampled) {
        if (working.width <= 4096 && working.height <= 4096) return KVE_Delete(handle), 0;
      }
    }
    image.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    fillImage(image, width, in);
  }

  std::vector<uint8_t> buffer(static_cast<size_t>(m + kGuard), kUntouched);
  int templateSizeOut = -12345, quality = -777;
  const int status = KVE_Extract(handle, image.data(), width, height, resolution, buffer.data(),
                                 sizeOutGiven ? &templateSizeOut : nullptr, &quality);
  FUZZ_CHECK(isExtractStatus(status));
  for (int i = m; i < m + kGuard; ++i) FUZZ_CHECK(buffer[static_cast<size_t>(i)] == kUntouched);
  if (!validSize || resolution < 1) FUZZ_CHECK(status == KVE_ERROR);

  // Nothing of one extraction leaks into the next: the same call again on the same extractor
  // gives the same outcome, byte for byte (small images only, to keep runs short).
  if (validSize && int64_t{width} * height <= kRepeatImageBytes) {
    std::vector<uint8_t> again(buffer.size(), kUntouched);
    int sizeAgain = -12345, qualityAgain = -777;
    const int statusAgain =
        KVE_Extract(handle, image.data(), width, height, resolution, again.data(),
                    sizeOutGiven ? &sizeAgain : nullptr, &qualityAgain);
    FUZZ_CHECK(statusAgain == status && sizeAgain == templateSizeOut && qualityAgain == quality);
    FUZZ_CHECK(again == buffer);
  }

  if (status == KVE_ERROR || status == KVE_ERR_INVALID_PARAMETERS ||
      status == KVE_ERR_EXTRACTION_FAILED) {
    for (int i = 0; i < m; ++i) FUZZ_CHECK(buffer[static_cast<size_t>(i)] == kUntouched);
    FUZZ_CHECK(templateSizeOut == -12345);
    if (status == KVE_ERR_EXTRACTION_FAILED) FUZZ_CHECK(quality >= 0 && quality <= 100);
    if (status != KVE_ERR_EXTRACTION_FAILED) FUZZ_CHECK(quality == -777);
    FUZZ_CHECK(KVE_Delete(handle) == KVE_OK);
    return 0;
  }
  FUZZ_CHECK(quality >= 0 && quality <= 100);
  if (detectCore == 0) FUZZ_CHECK(status == KVE_OK);
  kve::MinutiaSet minutiae;
  if (iso != 0) {
    kve::IsoTemplateHeader header;
    FUZZ_CHECK(kve::readIsoTemplate(buffer.data(), m, header, minutiae) ==
               kve::TemplateReadStatus::kOk);
    FUZZ_CHECK(header.length == kve::kIsoFixedBytes + kve::kIsoMinutiaBytes * header.count);
    FUZZ_CHECK(header.length <= m);
    if (sizeOutGiven) FUZZ_CHECK(templateSizeOut == header.length);
    for (int i = header.length; i < m; ++i)
      FUZZ_CHECK(buffer[static_cast<size_t>(i)] == kUntouched);
  } else {
    kve::NativeTemplateHeader header;
    FUZZ_CHECK(kve::readNativeTemplate(buffer.data(), m, header, minutiae) ==
               kve::TemplateReadStatus::kOk);
    const int length = kve::nativeTemplateLength(buffer.data());
    FUZZ_CHECK(length <= m);
    if (sizeOutGiven) FUZZ_CHECK(templateSizeOut == length);
    for (int i = length; i < m; ++i) FUZZ_CHECK(buffer[static_cast<size_t>(i)] == 0);
  }
  FUZZ_CHECK(KVE_Delete(handle) == KVE_OK);
  return 0;
}

}  // namespace kvefuzz_extract

KVE_FUZZ_ENTRY(kvefuzz_extract::run)
