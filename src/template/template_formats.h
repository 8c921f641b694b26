#pragma once
// The template toolkit: every supported record format read into the KVE_TemplateRecord model
// and written from it. Each function reads only the bytes given and returns a KVE status.
#include <cstdint>

#include "KVTemplate.h"
#include "core/records.h"

namespace kve {

// Format of `data` (KVE_TEMPLATE_FORMAT_UNKNOWN when none fits); diagnostic.detection says why.
int detectTemplateFormat(const uint8_t* data, int size, KVE_TemplateDiagnostic& diagnostic);

// Reads a record; options as KVE_TemplateReadOptions (format 0: detect).
int readTemplateRecord(const uint8_t* data, int size, const KVE_TemplateReadOptions& options,
                       KVE_TemplateRecord& record, KVE_TemplateDiagnostic& diagnostic);

// Writes `record` in `format` into out[0 .. capacity); *size receives the length. Nothing is
// written unless the status is KVE_OK.
int writeTemplateRecord(const KVE_TemplateRecord& record, int format, const uint8_t* key,
                        uint8_t* out, int capacity, int* size, KVE_TemplateDiagnostic& diagnostic);

// "native", "iso", ... ; nullptr for an unknown number. 0 for an unknown name.
const char* templateFormatName(int format);
int templateFormatFromName(const char* name);

// A size in the caller's pixels at `dpi` as pixels at the output resolution of 500 dpi,
// rounded to nearest (dpi <= 0: 500).
int outputPixels(int pixels, int dpi);

// The model of one extraction in the frame of the whole image: each minutia of the set moved
// by the template origin and held inside imageWidth x imageHeight (output pixels, 197 per cm).
void recordFromExtraction(const MinutiaSet& set, int ridgeDensity, int fingerQuality, int originX,
                          int originY, int imageWidth, int imageHeight, KVE_TemplateRecord& record);

}  // namespace kve
