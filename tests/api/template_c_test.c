/* KVTemplate.h compiled as C99 (-pedantic -Werror) and used from C against the shared library:
   a native template read, written as ISO/IEC 19794-2:2005 and read back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KVTemplate.h"

int main(void) {
  static const unsigned char native[22] = {0x45, 0x02, 0x82, 0x02, 0x6E, 0x00, 0x4B, 0x56,
                                           0x01, 0x41, 0x40, 0x16, 0xD0, 0x07, 0x80, 0x91,
                                           0x87, 0xFF, 0x1E, 0xFF, 0x7F, 0x3C};
  KVE_TemplateRecord *record = malloc(sizeof *record);
  unsigned char *out = malloc(KVE_TEMPLATE_MAX_BYTES);
  KVE_TemplateDiagnostic diagnostic;
  int size = KVE_TEMPLATE_MAX_BYTES, format = 0, failures = 0;
  char name[16];
  if (record == NULL || out == NULL) return 1;
  if (KVE_ReadTemplate(native, 22, NULL, record, &diagnostic) != KVE_OK) ++failures;
  if (record->format != KVE_TEMPLATE_FORMAT_NATIVE || record->views[0].minutiaCount != 2)
    ++failures;
  if (KVE_WriteTemplate(record, KVE_TEMPLATE_FORMAT_ISO2005, NULL, out, &size, &diagnostic) !=
      KVE_OK)
    ++failures;
  if (size != 24 + 4 + 12 + 2 || memcmp(out + 4, " 20", 4) != 0) ++failures;
  if (KVE_DetectTemplateFormat(out, size, &format, &diagnostic) != KVE_OK ||
      format != KVE_TEMPLATE_FORMAT_ISO2005)
    ++failures;
  if (KVE_TemplateFormatName(KVE_TEMPLATE_FORMAT_ANSI378, name) != KVE_OK ||
      strcmp(name, "ansi378") != 0)
    ++failures;
  if (KVE_ReadTemplate(out, size - 1, NULL, record, &diagnostic) != KVE_ERR_TEMPLATE_MALFORMED ||
      diagnostic.offset != size - 1)
    ++failures;
  free(out);
  free(record);
  if (failures != 0) {
    printf("%d checks failed\n", failures);
    return 1;
  }
  printf("OK\n");
  return 0;
}
