// Template toolkit exports: pointer and size checks, then the toolkit under the export guard.
#include <cstring>
#include <memory>
#include <vector>

#include "KVTemplate.h"
#include "api/extractor.h"
#include "api/guard.h"
#include "extract/extract.h"
#include "template/template_formats.h"

namespace {

KVE_TemplateDiagnostic& diagnosticOrScratch(KVE_TemplateDiagnostic* given,
                                            KVE_TemplateDiagnostic& scratch) {
  KVE_TemplateDiagnostic& d = given != nullptr ? *given : scratch;
  d.offset = -1;
  d.message[0] = '\0';
  d.detection[0] = '\0';
  return d;
}

}  // namespace

extern "C" {

KVE_API int KVE_DetectTemplateFormat(const unsigned char* data, int size, int* format,
                                     KVE_TemplateDiagnostic* diagnostic) {
  if (data == nullptr || format == nullptr || size < 0) return KVE_ERR_INVALID_PARAMETERS;
  KVE_TemplateDiagnostic scratch;
  KVE_TemplateDiagnostic& d = diagnosticOrScratch(diagnostic, scratch);
  return kve::guarded([&] {
    const int found = kve::detectTemplateFormat(data, size, d);
    *format = found;
    return found == KVE_TEMPLATE_FORMAT_UNKNOWN ? KVE_ERR_TEMPLATE_UNKNOWN_FORMAT : KVE_OK;
  });
}

KVE_API int KVE_ReadTemplate(const unsigned char* data, int size,
                             const KVE_TemplateReadOptions* options, KVE_TemplateRecord* record,
                             KVE_TemplateDiagnostic* diagnostic) {
  if (data == nullptr || record == nullptr || size < 0) return KVE_ERR_INVALID_PARAMETERS;
  KVE_TemplateDiagnostic scratch;
  KVE_TemplateDiagnostic& d = diagnosticOrScratch(diagnostic, scratch);
  KVE_TemplateReadOptions plain{};
  const KVE_TemplateReadOptions& o = options != nullptr ? *options : plain;
  if (o.imageWidth < 0 || o.imageHeight < 0 || o.resolution < 0) return KVE_ERR_INVALID_PARAMETERS;
  return kve::guarded([&] {
    // Read into a scratch model so that a refused record leaves *record as it was.
    auto model = std::make_unique<KVE_TemplateRecord>();
    const int status = kve::readTemplateRecord(data, size, o, *model, d);
    if (status == KVE_OK) std::memcpy(record, model.get(), sizeof *record);
    return status;
  });
}

KVE_API int KVE_WriteTemplate(const KVE_TemplateRecord* record, int format,
                              const unsigned char* key, unsigned char* out, int* size,
                              KVE_TemplateDiagnostic* diagnostic) {
  if (record == nullptr || out == nullptr || size == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  KVE_TemplateDiagnostic scratch;
  KVE_TemplateDiagnostic& d = diagnosticOrScratch(diagnostic, scratch);
  const int capacity = *size;
  return kve::guarded(
      [&] { return kve::writeTemplateRecord(*record, format, key, out, capacity, size, d); });
}

KVE_API int KVE_TemplateFormatName(int format, char* text) {
  if (text == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  const char* name = kve::templateFormatName(format);
  if (name == nullptr) return KVE_ERR_TEMPLATE_UNKNOWN_FORMAT;
  std::memcpy(text, name, std::strlen(name) + 1);
  return KVE_OK;
}

KVE_API int KVE_TemplateFormatFromName(const char* name, int* format) {
  if (name == nullptr || format == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  const int found = kve::templateFormatFromName(name);
  if (found == KVE_TEMPLATE_FORMAT_UNKNOWN) return KVE_ERR_TEMPLATE_UNKNOWN_FORMAT;
  *format = found;
  return KVE_OK;
}

KVE_API int KVE_ExtractTemplateRecord(Extractor* handle, const unsigned char* image, int width,
                                      int height, int resolution, KVE_TemplateRecord* record,
                                      int* qualityOut) {
  if (handle == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  if (image == nullptr) return KVE_ERROR;
  if (record == nullptr || qualityOut == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  // The native path, whatever KVE_PARAM_ISO_FORMAT says: restored however the call ends.
  struct NativeOutput {
    Extractor& extractor;
    int saved;
    ~NativeOutput() { extractor.isoOutput = saved; }
  } native{*handle, handle->isoOutput};
  handle->isoOutput = 0;
  return kve::guarded([&] {
    std::vector<uint8_t> buffer(static_cast<size_t>(kve::kMaxTemplateSize));
    int size = 0;
    const int status = kve::extractWithTrace(*handle, image, width, height, resolution,
                                             buffer.data(), &size, qualityOut);
    const bool produced = status == KVE_OK || (status <= KVE_ERR_CORE_NOT_DETECTED &&
                                               status >= KVE_ERR_MOVE_FINGER_TO_LEFT_BOTTOM);
    if (!produced) return status;
    auto model = std::make_unique<KVE_TemplateRecord>();
    kve::recordFromExtraction(*handle->minutiae, handle->singularPoints->ridgeDensity, *qualityOut,
                              handle->frame.originX, handle->frame.originY,
                              kve::outputPixels(width, resolution),
                              kve::outputPixels(height, resolution), *model);
    std::memcpy(record, model.get(), sizeof *record);
    return status;
  });
}

}  // extern "C"
