/*
 * KVTemplate: reading, writing and converting finger minutiae templates. Plain C interface
 * (C99 and C++), part of libKVExtractor, with the conventions of KVExtractor.h: every function
 * returns an int status, results come back through pointers the caller provides, [out] is
 * written on success only unless said otherwise, a missing required pointer gives
 * KVE_ERR_INVALID_PARAMETERS. The functions keep no state and may be called from any thread.
 *
 * Formats (KVE_TEMPLATE_FORMAT_*):
 *   NATIVE        the library's own template; enciphered when a key is given (Rijndael,
 *                 256-bit block and key, as KVE_EncryptTemplate). Angles in degrees 0..359
 *                 (4-byte records: 255 steps), pixels at 500 dpi (197 per cm).
 *   ISO           the ISO/IEC 19794-2 layout KVE_Extract writes (version 00 00 01 00, byte 22
 *                 0, byte 23 the ridge density, one view, no extended data).
 *   ISO2005       strict ISO/IEC 19794-2:2005. Angle unit 360/256 degrees.
 *   ANSI378       ANSI INCITS 378-2004: the 2005 layout with a 2-byte (or 6-byte) length, a
 *                 CBEFF product identifier and angles in units of 2 degrees.
 *   ISO2011       ISO/IEC 19794-2:2011 (version "030"). Angle unit 360/256 degrees.
 *   CARD_COMPACT  ISO/IEC 19794-2 compact card minutiae: 3 bytes each, x and y in units of
 *                 0.1 mm, angle unit 360/64 = 5.625 degrees. No header.
 *   CARD_NORMAL   ISO/IEC 19794-2 normal card minutiae: 5 bytes each, x and y in units of
 *                 0.01 mm, angle unit 360/256 degrees. No header.
 *   XYT           NIST text: one "x y theta quality" line per minutia, theta in whole degrees,
 *                 y counting up from the bottom row (y_xyt = height - 1 - y).
 *
 * The model (KVE_TemplateRecord) keeps every field in the record's own units; the reader adds
 * each angle in hundredths of a degree, counter-clockwise from the x axis with y pointing down
 * (the convention of the ISO records: a native angle of 0 is 180.00 degrees there).
 */
#ifndef KVTEMPLATE_H
#define KVTEMPLATE_H

#include "KVExtractor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the template functions; KVE_GetErrorString gives their messages. */
#define KVE_ERR_TEMPLATE_MALFORMED (-401)      /* "ERROR: Malformed template" */
#define KVE_ERR_TEMPLATE_UNKNOWN_FORMAT (-402) /* "ERROR: Unknown template format" */
#define KVE_ERR_TEMPLATE_CANNOT_HOLD (-403)    /* "ERROR: Format cannot hold record" */
#define KVE_ERR_TEMPLATE_NO_FRAME (-404)       /* "ERROR: Template frame unknown" */

#define KVE_TEMPLATE_FORMAT_UNKNOWN 0 /* as a read option: detect the format */
#define KVE_TEMPLATE_FORMAT_NATIVE 1
#define KVE_TEMPLATE_FORMAT_ISO 2
#define KVE_TEMPLATE_FORMAT_ISO2005 3
#define KVE_TEMPLATE_FORMAT_ANSI378 4
#define KVE_TEMPLATE_FORMAT_ISO2011 5
#define KVE_TEMPLATE_FORMAT_CARD_COMPACT 6
#define KVE_TEMPLATE_FORMAT_CARD_NORMAL 7
#define KVE_TEMPLATE_FORMAT_XYT 8

#define KVE_MINUTIA_OTHER 0 /* type bits 00 */
#define KVE_MINUTIA_ENDING 1
#define KVE_MINUTIA_BIFURCATION 2

#define KVE_TEMPLATE_MAX_VIEWS 16
#define KVE_TEMPLATE_MAX_MINUTIAE 255     /* per view: the one-byte count of the records */
#define KVE_TEMPLATE_MAX_EXTENDED 4096    /* extended-data bytes of all views together */
#define KVE_TEMPLATE_MAX_QUALITY_BLOCKS 8 /* per representation (2011) */
#define KVE_TEMPLATE_MAX_BYTES 131072     /* no written record is longer */
#define KVE_TEMPLATE_TEXT_BYTES 200

typedef struct KVE_TemplateMinutia {
  int type;              /* KVE_MINUTIA_OTHER, _ENDING or _BIFURCATION */
  int x, y;              /* record units: pixels (cards: 0.1 or 0.01 mm) */
  int angle;             /* record units (see the formats above) */
  int angleCentidegrees; /* 0..35999, counter-clockwise from the x axis, y down (reader) */
  int quality;           /* as stored; 0..100 in the ISO family, 0..127 native */
} KVE_TemplateMinutia;

typedef struct KVE_TemplateView {
  int fingerPosition;           /* 0 unknown, 1..10 */
  int viewNumber;               /* 0..15 */
  int impressionType;           /* 0..15 */
  int fingerQuality;            /* 0..100 (2011: the first quality block's score) */
  int imageWidth, imageHeight;  /* record units; 0 when the record has no image size */
  int xResolution, yResolution; /* record units per centimetre (197 = 500 dpi) */
  int yAxisUp; /* 1 for XYT read without an image height: y counts up from an unknown edge */
  /* ISO/IEC 19794-2:2011 representation fields (others: 0xFF date, zeros). */
  unsigned char captureDateTime[9];
  int deviceTechnology, deviceVendor, deviceType;
  int qualityBlockCount;
  int qualityBlocks[KVE_TEMPLATE_MAX_QUALITY_BLOCKS][3]; /* score, vendor, algorithm */
  int certificationBlockCount;                           /* 2011 with the certification flag set */
  int certificationBlocks[KVE_TEMPLATE_MAX_QUALITY_BLOCKS][2]; /* authority, scheme */
  int minutiaBytes;    /* 2011: 6 with a quality byte, 5 without */
  int ridgeEndingType; /* 2011: 0 valley skeleton bifurcation, 1 ridge skeleton end */
  int minutiaCount;
  KVE_TemplateMinutia minutiae[KVE_TEMPLATE_MAX_MINUTIAE];
  /* Extended data of the view, kept whole: record->extendedData[extendedOffset ..
     extendedOffset + extendedLength) holds its blocks (type 2 bytes, length 2 bytes counting
     these 4, data), big-endian, exactly as stored. */
  int extendedOffset, extendedLength;
} KVE_TemplateView;

typedef struct KVE_TemplateRecord {
  int format;           /* KVE_TEMPLATE_FORMAT_* the record was read from */
  int captureEquipment; /* 2005, ANSI: the 16-bit field (compliance 4 bits, device 12 bits) */
  int productOwner, productType; /* ANSI: CBEFF product identifier */
  int certificationFlag;         /* 2011 */
  int ridgeDensity;              /* native byte 4, ISO layout byte 23 */
  /* Native only. */
  int nativeRecordBytes; /* 5 or 4; 0 for the empty template (written as 5 with minutiae) */
  int nativeProfile;     /* header byte 5 */
  unsigned char nativeTag[2];
  int blockWidth, blockHeight, fullBlockMap;
  unsigned char blockMap[40 * 40]; /* row stride 40: cells, or 4-bit codes when packed */
  int viewCount;
  KVE_TemplateView views[KVE_TEMPLATE_MAX_VIEWS];
  int extendedDataSize;
  unsigned char extendedData[KVE_TEMPLATE_MAX_EXTENDED];
} KVE_TemplateRecord; /* about 100 KB: allocate it, do not put it on a small stack */

typedef struct KVE_TemplateReadOptions {
  int format;               /* KVE_TEMPLATE_FORMAT_UNKNOWN: detect (cards are never guessed) */
  const unsigned char *key; /* 32 bytes: decipher a native template first; NULL: plain */
  /* Image size in pixels for a record that holds none (XYT, cards, a native template without
     block map); 0: unknown. XYT needs the height to turn its y axis down. Every minutia must
     lie inside it. */
  int imageWidth, imageHeight;
  int resolution; /* pixels per centimetre of that image and of XYT coordinates (0: 197) */
} KVE_TemplateReadOptions;

/* Written by every call that takes one (also on failure): what the reader or writer found. */
typedef struct KVE_TemplateDiagnostic {
  int offset;                              /* byte offset of the fault; -1 when none */
  char message[KVE_TEMPLATE_TEXT_BYTES];   /* the rule broken, or "" */
  char detection[KVE_TEMPLATE_TEXT_BYTES]; /* how the format was decided */
} KVE_TemplateDiagnostic;

/* Tells the format of a record from its bytes: "FMR\0" records by their version field, ISO
   2005 from ANSI 378 by which length field matches the data and lets the finger views end
   exactly at the record's end; native templates by their header and length; XYT text by its
   lines. Card minutiae have no header and are not guessed.
   [out] format: the KVE_TEMPLATE_FORMAT_* found, or KVE_TEMPLATE_FORMAT_UNKNOWN.
   [out] diagnostic (may be NULL): detection says how it decided.
   Returns KVE_OK, KVE_ERR_TEMPLATE_UNKNOWN_FORMAT (format set to UNKNOWN), or
   KVE_ERR_INVALID_PARAMETERS for a null pointer or negative size. */
KVE_API int KVE_DetectTemplateFormat(const unsigned char *data, int size, int *format,
                                     KVE_TemplateDiagnostic *diagnostic);

/* Reads a record of any format into the model without reading past data[size).
   [in] options: may be NULL (detect, no key, no image size).
   [out] record: the model.
   Returns KVE_OK; KVE_ERR_TEMPLATE_MALFORMED (the diagnostic names the offset and the rule:
   truncation, length mismatch, reserved bits, type 11, count beyond the data, coordinates
   beyond the image, unknown version, ...); KVE_ERR_TEMPLATE_UNKNOWN_FORMAT;
   KVE_ERR_TEMPLATE_CANNOT_HOLD when the record exceeds the model's capacities;
   KVE_ERR_INVALID_PARAMETERS; KVE_ERROR when memory runs out. */
KVE_API int KVE_ReadTemplate(const unsigned char *data, int size,
                             const KVE_TemplateReadOptions *options, KVE_TemplateRecord *record,
                             KVE_TemplateDiagnostic *diagnostic);

/* Writes the model in `format`. Angles are converted from the units of record->format with
   rounding to the nearest step (halves up); coordinates are kept in pixels between pixel
   formats and scaled, rounding to nearest, into the fixed units of the native template (197
   per cm) and the card formats. Types: KVE_MINUTIA_OTHER is kept where the format has type
   bits 00 and written as an ending in the native template; XYT has no type. Qualities above
   100 are written as 100 in the ISO family.
   [in] key: 32 bytes, native only: the template is enciphered (zero-padded to a multiple of
        32 bytes); NULL: plain.
   [out] out: receives the record. [in,out] size: on entry the capacity of out; on success
        the record's length.
   Returns KVE_OK; KVE_ERR_TEMPLATE_CANNOT_HOLD (more minutiae, views or extended data than
   the format holds, coordinates beyond its fields); KVE_ERR_TEMPLATE_NO_FRAME (a y-up XYT
   model without image height); KVE_ERR_TEMPLATE_MALFORMED (a model field out of range);
   KVE_ERROR when the capacity is too small (KVE_TEMPLATE_MAX_BYTES always suffices);
   KVE_ERR_INVALID_PARAMETERS. Nothing is written to out or size unless KVE_OK. */
KVE_API int KVE_WriteTemplate(const KVE_TemplateRecord *record, int format,
                              const unsigned char *key, unsigned char *out, int *size,
                              KVE_TemplateDiagnostic *diagnostic);

/* Extracts the minutiae of one image as KVE_Extract does (same settings, same minutiae as its
   native template) and hands them out as a model in the frame of the whole image: every
   position plus the template origin, the image size that of `image` at the output resolution
   of 500 dpi (197 pixels per cm, rounded to nearest), angles in degrees as in the native
   template (record->format KVE_TEMPLATE_FORMAT_NATIVE, no block map), finger quality the image
   quality. KVE_WriteTemplate then writes it in any format; KVE_PARAM_ISO_FORMAT is not used.
   [in] image, width, height, resolution: as for KVE_Extract.
   [out] record: the model. [out] qualityOut: as for KVE_Extract.
   Returns what KVE_Extract returns (KVE_OK or -351..-359 with a record; otherwise nothing is
   written to record). */
KVE_API int KVE_ExtractTemplateRecord(Extractor *handle, const unsigned char *image, int width,
                                      int height, int resolution, KVE_TemplateRecord *record,
                                      int *qualityOut);

/* The name of a format ("native", "iso", "iso2005", "ansi378", "iso2011", "card-compact",
   "card-normal", "xyt") into text (at least 16 bytes), or its number from a name.
   Return KVE_OK; KVE_ERR_TEMPLATE_UNKNOWN_FORMAT; KVE_ERR_INVALID_PARAMETERS. */
KVE_API int KVE_TemplateFormatName(int format, char *text);
KVE_API int KVE_TemplateFormatFromName(const char *name, int *format);

#ifdef __cplusplus
}
#endif

#endif /* KVTEMPLATE_H */
