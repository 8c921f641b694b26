// One template-toolkit reader on arbitrary bytes; built once per format (record_<format>_fuzz,
// KVE_FUZZ_RECORD_FORMAT the format's name, "detect" for detection). Invariants: nothing is read
// past the given bytes (exact-size copy); a refusal names a reason and leaves the model as it
// was; an accepted record stays within the model's bounds, writes back in its own format, and
// the written record reads back to the same model; every other format that takes the model
// writes a record its own reader accepts.
#include <cstring>
#include <memory>
#include <vector>

#include "KVTemplate.h"
#include "fuzz_check.h"

namespace kvefuzz_record {

bool sameView(const KVE_TemplateView& a, const KVE_TemplateView& b) {
  if (a.minutiaCount != b.minutiaCount || a.fingerPosition != b.fingerPosition ||
      a.viewNumber != b.viewNumber || a.impressionType != b.impressionType ||
      a.imageWidth != b.imageWidth || a.imageHeight != b.imageHeight ||
      a.extendedLength != b.extendedLength)
    return false;
  for (int i = 0; i < a.minutiaCount; ++i) {
    const KVE_TemplateMinutia &m = a.minutiae[i], &n = b.minutiae[i];
    if (m.type != n.type || m.x != n.x || m.y != n.y || m.angle != n.angle ||
        m.angleCentidegrees != n.angleCentidegrees)
      return false;
  }
  return true;
}

int runFormat(int format, const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::vector<uint8_t> exact(data, data + size);
  static const uint8_t kNothing = 0;
  const uint8_t* bytes = exact.empty() ? &kNothing : exact.data();
  const int n = static_cast<int>(size);
  auto record = std::make_unique<KVE_TemplateRecord>();
  std::memset(record.get(), 0xA5, sizeof *record);
  KVE_TemplateReadOptions options{};
  options.format = format;
  KVE_TemplateDiagnostic diagnostic{};
  const int status = KVE_ReadTemplate(bytes, n, &options, record.get(), &diagnostic);
  if (status != KVE_OK) {
    FUZZ_CHECK(status == KVE_ERR_TEMPLATE_MALFORMED || status == KVE_ERR_TEMPLATE_UNKNOWN_FORMAT ||
               status == KVE_ERR_TEMPLATE_CANNOT_HOLD);
    FUZZ_CHECK(diagnostic.message[0] != '\0' && diagnostic.offset <= n);
    FUZZ_CHECK(record->format == static_cast<int>(0xA5A5A5A5));
    return 0;
  }
  FUZZ_CHECK(format == KVE_TEMPLATE_FORMAT_UNKNOWN || record->format == format);
  FUZZ_CHECK(record->viewCount >= 0 && record->viewCount <= KVE_TEMPLATE_MAX_VIEWS);
  FUZZ_CHECK(record->extendedDataSize >= 0 &&
             record->extendedDataSize <= KVE_TEMPLATE_MAX_EXTENDED);
  for (int v = 0; v < record->viewCount; ++v) {
    const KVE_TemplateView& view = record->views[v];
    FUZZ_CHECK(view.minutiaCount >= 0 && view.minutiaCount <= KVE_TEMPLATE_MAX_MINUTIAE);
    FUZZ_CHECK(view.extendedOffset + view.extendedLength <= record->extendedDataSize);
    for (int i = 0; i < view.minutiaCount; ++i) {
      const KVE_TemplateMinutia& m = view.minutiae[i];
      FUZZ_CHECK(m.type >= 0 && m.type <= 2 && m.x >= 0 && m.y >= 0);
      FUZZ_CHECK(m.angleCentidegrees >= 0 && m.angleCentidegrees < 36000);
      FUZZ_CHECK(view.imageWidth == 0 || m.x < view.imageWidth);
    }
  }
  std::vector<uint8_t> out(KVE_TEMPLATE_MAX_BYTES);
  int outSize = static_cast<int>(out.size());
  FUZZ_CHECK(KVE_WriteTemplate(record.get(), record->format, nullptr, out.data(), &outSize,
                               &diagnostic) == KVE_OK);
  out.resize(static_cast<size_t>(outSize));
  auto again = std::make_unique<KVE_TemplateRecord>();
  options.format = record->format;
  FUZZ_CHECK(KVE_ReadTemplate(out.empty() ? &kNothing : out.data(), outSize, &options, again.get(),
                              &diagnostic) == KVE_OK);
  FUZZ_CHECK(again->viewCount == record->viewCount);
  for (int v = 0; v < record->viewCount; ++v)
    FUZZ_CHECK(sameView(record->views[v], again->views[v]));
  // Whatever another format accepts to write, its reader reads back, with the same count.
  for (int to = KVE_TEMPLATE_FORMAT_NATIVE; to <= KVE_TEMPLATE_FORMAT_XYT; ++to) {
    outSize = KVE_TEMPLATE_MAX_BYTES;
    out.resize(static_cast<size_t>(outSize));
    if (KVE_WriteTemplate(record.get(), to, nullptr, out.data(), &outSize, &diagnostic) != KVE_OK)
      continue;
    KVE_TemplateReadOptions targetOptions{};
    targetOptions.format = to;
    FUZZ_CHECK(KVE_ReadTemplate(outSize == 0 ? &kNothing : out.data(), outSize, &targetOptions,
                                again.get(), &diagnostic) == KVE_OK);
    if (record->viewCount == 1)
      FUZZ_CHECK(again->views[0].minutiaCount == record->views[0].minutiaCount);
  }
  return 0;
}

#ifdef KVE_FUZZ_RECORD_FORMAT
int run(const uint8_t* data, size_t size) {
  int format = KVE_TEMPLATE_FORMAT_UNKNOWN;
  if (std::strcmp(KVE_FUZZ_RECORD_FORMAT, "detect") != 0)
    FUZZ_CHECK(KVE_TemplateFormatFromName(KVE_FUZZ_RECORD_FORMAT, &format) == KVE_OK);
  return runFormat(format, data, size);
}
#endif

}  // namespace kvefuzz_record

#ifdef KVE_FUZZ_RECORD_FORMAT
KVE_FUZZ_ENTRY(kvefuzz_record::run)
#endif
