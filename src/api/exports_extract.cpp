#include "KVExtractor.h"
#include "api/extractor.h"
#include "api/guard.h"

extern "C" KVE_API int KVE_Extract(Extractor* handle, const unsigned char* image, int width,
                                   int height, int resolution, unsigned char* templateOut,
                                   int* templateSizeOut, int* qualityOut) {
  if (handle == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  if (image == nullptr) return KVE_ERROR;
  if (qualityOut == nullptr || templateOut == nullptr) return KVE_ERR_INVALID_PARAMETERS;
  return kve::guarded([&] {
    return kve::extractWithTrace(*handle, image, width, height, resolution, templateOut,
                                 templateSizeOut, qualityOut);
  });
}
