/* The public header compiled as C99 (-pedantic -Werror) and used from C: in the tree against
   the shared library, and against the installed package (find_package and pkg-config). */
#include <stdio.h>
#include <string.h>

#include "KVExtractor.h"
#include "KVMatch.h"

#define CHECK_CONSTANT(name, cond) typedef char name[(cond) ? 1 : -1]
CHECK_CONSTANT(ok_is_zero, KVE_OK == 0);
CHECK_CONSTANT(error_is_minus_one, KVE_ERROR == -1);
CHECK_CONSTANT(status_codes, KVE_ERR_NOT_SUPPORTED == -111 && KVE_ERR_INVALID_PARAMETERS == -112 &&
                                 KVE_ERR_NOT_GOOD_IMAGE == -301 &&
                                 KVE_ERR_EXTRACTION_FAILED == -302 &&
                                 KVE_ERR_UNDEFINED_MODE == -311);
CHECK_CONSTANT(advice_codes,
               KVE_ERR_CORE_NOT_DETECTED == -351 && KVE_ERR_MOVE_FINGER_TO_LEFT == -352 &&
                   KVE_ERR_MOVE_FINGER_TO_LEFT_TOP == -353 && KVE_ERR_MOVE_FINGER_TO_TOP == -354 &&
                   KVE_ERR_MOVE_FINGER_TO_RIGHT_TOP == -355 &&
                   KVE_ERR_MOVE_FINGER_TO_RIGHT == -356 &&
                   KVE_ERR_MOVE_FINGER_TO_RIGHT_BOTTOM == -357 &&
                   KVE_ERR_MOVE_FINGER_TO_BOTTOM == -358 &&
                   KVE_ERR_MOVE_FINGER_TO_LEFT_BOTTOM == -359);
CHECK_CONSTANT(modes, KVE_MODE_PROFILE_1 == 1001 && KVE_MODE_PROFILE_2 == 1002 &&
                          KVE_MODE_PROFILE_3 == 1003 && KVE_MODE_DEFAULT == 1004);
CHECK_CONSTANT(parameters, KVE_PARAM_DETECT_CORE == 301 && KVE_PARAM_TEMPLATE_SIZE == 302 &&
                               KVE_PARAM_ISO_FORMAT == 311);
CHECK_CONSTANT(match_codes, KVE_ERR_INVALID_TEMPLATE == -401 && KVE_ERR_DUPLICATE_ID == -402 &&
                                KVM_DEFAULT_THRESHOLD_FMR == 10000);
CHECK_CONSTANT(wide_unit_is_16_bits, sizeof(KVE_WCHAR) == 2);

static int failures = 0;
#define EXPECT(cond)                                             \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

int main(void) {
  Extractor *handle = NULL;
  int value = 0;
  const int size = 300;
  char text[35];
  KVE_BSTR wide = NULL;
  /* 1 x 1, 24 bits: headers, then one pixel (blue 10, green 20, red 31) and one pad byte. */
  unsigned char bmp[58] = {'B', 'M'};
  unsigned char image[4] = {0};
  int width = 0, height = 0;
  const KVE_WCHAR hello[] = {'h', 'i', 0};

  EXPECT(KVE_Create(&handle) == KVE_OK && handle != NULL);
  EXPECT(KVE_GetMode(handle, &value) == KVE_OK && value == KVE_MODE_DEFAULT);
  EXPECT(KVE_SetMode(handle, 999) == KVE_ERR_UNDEFINED_MODE);
  EXPECT(KVE_SetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &size) == KVE_OK);
  EXPECT(KVE_GetParameter(handle, KVE_PARAM_TEMPLATE_SIZE, &value) == KVE_OK && value == 288);
  EXPECT(KVE_Delete(handle) == KVE_OK);
  EXPECT(KVE_Delete(NULL) == KVE_ERR_INVALID_PARAMETERS);

  EXPECT(KVE_GetErrorString(KVE_ERR_MOVE_FINGER_TO_RIGHT_BOTTOM, text) == KVE_OK);
  EXPECT(strcmp(text, "ERROR: Move finger to right-bottom") == 0);
  EXPECT(KVE_GetErrorString_B(KVE_ERR_EXTRACTION_FAILED, &wide) == KVE_OK);
  EXPECT(wide != NULL && KVE_StringLength(wide) == 24 && wide[0] == 'E' && wide[24] == 0);
  KVE_FreeString(wide);
  wide = KVE_AllocString(hello);
  EXPECT(KVE_StringLength(wide) == 2);
  KVE_FreeString(wide);

  bmp[14] = 40; /* information header size */
  bmp[18] = 1;  /* width */
  bmp[22] = 1;  /* height */
  bmp[28] = 24; /* bits per pixel */
  bmp[54] = 10;
  bmp[55] = 20;
  bmp[56] = 31;
  EXPECT(KVE_LoadImageFromBMPBuffer(bmp, (int)sizeof bmp, image, &width, &height) == KVE_OK);
  EXPECT(width == 1 && height == 1 && image[0] == 20);
  EXPECT(KVE_LoadImageFromBMPBuffer(bmp, 57, image, &width, &height) == KVE_ERROR);

  {
    /* The matcher: an empty template prepares, scores 0 against itself, joins a gallery. */
    const unsigned char empty[4] = {0, 0, 0, 0};
    KVM_Prepared *prepared = NULL;
    KVM_Gallery *gallery = NULL;
    int score = -1, threshold = -1, ids[1] = {0}, scores[1] = {0}, found = -1;
    EXPECT(KVM_Prepare(empty, 4, NULL, &prepared) == KVE_OK && prepared != NULL);
    EXPECT(KVM_Compare(prepared, prepared, &score) == KVE_OK && score == 0);
    EXPECT(KVM_ThresholdForFmr(KVM_DEFAULT_THRESHOLD_FMR, &threshold) == KVE_OK && threshold > 0);
    EXPECT(KVM_GalleryCreate(&gallery) == KVE_OK);
    EXPECT(KVM_GalleryAdd(gallery, 1, prepared) == KVE_OK);
    EXPECT(KVM_GalleryAdd(gallery, 1, prepared) == KVE_ERR_DUPLICATE_ID);
    EXPECT(KVM_GallerySearch(gallery, prepared, 1, ids, scores, &found) == KVE_OK && found == 1);
    EXPECT(KVE_GetErrorString(KVE_ERR_INVALID_TEMPLATE, text) == KVE_OK &&
           strcmp(text, "ERROR: Invalid template") == 0);
    EXPECT(KVM_GalleryDelete(gallery) == KVE_OK && KVM_Release(prepared) == KVE_OK);
  }

  if (failures == 0) printf("C interface ok\n");
  return failures == 0 ? 0 : 1;
}
