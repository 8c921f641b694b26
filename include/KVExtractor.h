/*
 * KVExtractor: fingerprint minutiae extraction. Plain C interface (C99 and C++).
 *
 * A host creates an extractor, optionally selects a mode and sets parameters, hands it 8-bit
 * grey images and receives templates. Every function returns an int status (KVE_OK or one
 * of the negative codes below); results come back through pointers the caller provides, and
 * the library keeps no pointer to a caller's buffer after returning. No exception, log or
 * file leaves the library; all work happens on the caller's thread.
 *
 * Threads: an extractor serves one caller at a time; different extractors may be used from
 * different threads at once. The BMP loaders, the status texts and the string functions
 * touch no extractor.
 *
 * Conventions below: [in] is read, [out] is written on success only (unless said otherwise);
 * a null handle or a missing required pointer gives KVE_ERR_INVALID_PARAMETERS.
 */
#ifndef KVEXTRACTOR_H
#define KVEXTRACTOR_H

#if defined(_WIN32) && defined(KVE_BUILDING_LIBRARY)
#define KVE_API __declspec(dllexport)
#elif defined(_WIN32)
#define KVE_API __declspec(dllimport)
#else
#define KVE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque extractor; made by KVE_Create, released by KVE_Delete. */
typedef struct Extractor Extractor;

/* Status codes. KVE_GetErrorString gives the message of each. */
#define KVE_OK 0                          /* "OK" */
#define KVE_ERROR (-1)                    /* "ERROR": general failure */
#define KVE_ERR_NOT_SUPPORTED (-111)      /* "ERROR: Not supported" (never returned) */
#define KVE_ERR_INVALID_PARAMETERS (-112) /* "ERROR: Invalid parameters" */
#define KVE_ERR_NOT_GOOD_IMAGE (-301)     /* "ERROR: Not good image" (never returned) */
#define KVE_ERR_EXTRACTION_FAILED (-302)  /* "ERROR: Extraction failed" */
#define KVE_ERR_UNDEFINED_MODE (-311)     /* "ERROR: Undefined mode" */
/* Core-position advice of KVE_Extract (parameter KVE_PARAM_DETECT_CORE); each comes with a
   complete template. */
#define KVE_ERR_CORE_NOT_DETECTED (-351)           /* "ERROR: Core not detected" */
#define KVE_ERR_MOVE_FINGER_TO_LEFT (-352)         /* "ERROR: Move finger to left" */
#define KVE_ERR_MOVE_FINGER_TO_LEFT_TOP (-353)     /* "ERROR: Move finger to left-top" */
#define KVE_ERR_MOVE_FINGER_TO_TOP (-354)          /* "ERROR: Move finger to top" */
#define KVE_ERR_MOVE_FINGER_TO_RIGHT_TOP (-355)    /* "ERROR: Move finger to right-top" */
#define KVE_ERR_MOVE_FINGER_TO_RIGHT (-356)        /* "ERROR: Move finger to right" */
#define KVE_ERR_MOVE_FINGER_TO_RIGHT_BOTTOM (-357) /* "ERROR: Move finger to right-bottom" */
#define KVE_ERR_MOVE_FINGER_TO_BOTTOM (-358)       /* "ERROR: Move finger to bottom" */
#define KVE_ERR_MOVE_FINGER_TO_LEFT_BOTTOM (-359)  /* "ERROR: Move finger to left-bottom" */

/* Modes: sets of tuned settings (KVE_SetMode).
   1001: 550 dpi working resolution, profile 1.
   1002: 550 dpi, profile 2; the image is enlarged by a further 108/100.
   1003: 550 dpi, profile 3: background correction and the plain binarisation.
   1004: 500 dpi, the defaults; the mode of every new extractor. */
#define KVE_MODE_PROFILE_1 1001
#define KVE_MODE_PROFILE_2 1002
#define KVE_MODE_PROFILE_3 1003
#define KVE_MODE_DEFAULT 1004

/* Parameters (KVE_SetParameter, KVE_GetParameter).
   301: default 0; non-zero makes KVE_Extract check the core position.
   302: default 384; bound on the template size in bytes, stored clamped to 256..1024 and
        rounded down to a multiple of 32.
   311: default 0 (native template); non-zero selects the ISO/IEC 19794-2 record. The record
        keeps the layout stored templates and existing matchers rely on, which strict
        ISO/IEC 19794-2:2005 readers refuse: version bytes 00 00 01 00 instead of " 20\0",
        byte 22 (finger views) 0 although one view follows, and byte 23 (reserved in the
        standard) holding the ridge density. KVTemplate.h reads it and writes it in the strict
        form (version " 20\0", one view, reserved byte 0, minutiae unchanged) and the other
        template formats; `kvextract convert --to iso2005` does so on the command line. */
#define KVE_PARAM_DETECT_CORE 301
#define KVE_PARAM_TEMPLATE_SIZE 302
#define KVE_PARAM_ISO_FORMAT 311

/* Wide strings, for the _B variants: length-prefixed UTF-16. A KVE_BSTR points at the first
   UTF-16 unit; the 4 bytes before it hold the length in bytes (native byte order), and a 0
   unit follows the last one. Make them with KVE_AllocString or KVE_AllocStringLen and release
   them with KVE_FreeString; 8-bit text on this side of the interface is UTF-8. */
typedef unsigned short KVE_WCHAR;
typedef KVE_WCHAR *KVE_BSTR;

/* ---- Extractor lifecycle and configuration ---- */

/* Creates an extractor in mode KVE_MODE_DEFAULT with parameters 0, 384, 0, empty work buffers
   and the built-in cipher key, and stores its handle in *handleOut. An extractor takes about
   21 KB when created; its first extraction adds the working rasters and row buffers it keeps
   for the next ones (about 4 bytes per working pixel: some 0.57 MB for a 388 x 374 print at
   500 dpi, 1.45 to 1.62 MB for a 640 x 640 working image, never more than 2.3 MB), so that
   a stream of extractions allocates nothing once these have grown to its largest print (up
   to 640 x 640 working pixels). A failed allocation releases them; KVE_Delete releases
   everything.
   [out] handleOut: receives the handle; set to NULL first, and left NULL on failure.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null handleOut; KVE_ERROR when memory
   runs out (no extractor is handed out). */
KVE_API int KVE_Create(Extractor **handleOut);

/* Releases the extractor with its work buffers and kept rasters, and clears its key material.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null handle. */
KVE_API int KVE_Delete(Extractor *handle);

/* [out] mode: the current mode, 1001..1004.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null handle or mode pointer. */
KVE_API int KVE_GetMode(Extractor *handle, int *mode);

/* Selects a mode. The settings are first reset to those of KVE_MODE_DEFAULT, then the mode is
   examined: for a value outside 1001..1004 the call returns KVE_ERR_UNDEFINED_MODE, the
   current mode number is kept, and the settings stay at the defaults.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null handle; KVE_ERR_UNDEFINED_MODE. */
KVE_API int KVE_SetMode(Extractor *handle, int mode);

/* [in] id: KVE_PARAM_DETECT_CORE, KVE_PARAM_TEMPLATE_SIZE or KVE_PARAM_ISO_FORMAT.
   [out] value: the parameter's value.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null handle or value pointer; KVE_ERROR
   for any other id (nothing written). */
KVE_API int KVE_GetParameter(Extractor *handle, int id, int *value);

/* [in] id: as for KVE_GetParameter. [in] value: the new value, read through the pointer.
   KVE_PARAM_TEMPLATE_SIZE is clamped to 256..1024 and rounded down to a multiple of 32; the
   other two are stored unchanged. Parameters survive KVE_SetMode.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null handle or value pointer; KVE_ERROR
   for any other id (the value is not read, nothing changes). */
KVE_API int KVE_SetParameter(Extractor *handle, int id, const int *value);

/* ---- Extraction ---- */

/* Extracts the minutiae of one fingerprint image.
   [in] image: width x height bytes of 8-bit grey, top row first, no gap between rows.
   [in] width, height: image size in pixels. [in] resolution: image resolution in dpi.
   [out] templateOut: at least KVE_PARAM_TEMPLATE_SIZE bytes; receives the native template or,
         with KVE_PARAM_ISO_FORMAT set, the ISO/IEC 19794-2 record (never more bytes than
         KVE_PARAM_TEMPLATE_SIZE).
   [out] templateSizeOut: the template length in bytes; may be NULL (no length stored).
   [out] qualityOut: the image quality 0..100, stored also when the image is rejected.
   Returns KVE_OK; with KVE_PARAM_DETECT_CORE set, one of -351..-359 as advice together with a
   complete template; KVE_ERR_EXTRACTION_FAILED when the image is rejected, also for a working
   image beyond the pipeline's size limit (no template written); KVE_ERR_INVALID_PARAMETERS for
   a null handle, template buffer or quality pointer; KVE_ERROR for a null image, a width,
   height or resolution below 1, or a width or height above 32767. */
KVE_API int KVE_Extract(Extractor *handle, const unsigned char *image, int width, int height,
                        int resolution, unsigned char *templateOut, int *templateSizeOut,
                        int *qualityOut);

/* ---- Status texts ---- */

/* Writes the message of a status code with its terminating zero.
   [out] text: at least 35 bytes (the longest message has 34 characters).
   Returns KVE_OK for a code of the table; KVE_ERROR for any other code, for which
   "Undefined status" is written; KVE_ERR_INVALID_PARAMETERS for a null text. */
KVE_API int KVE_GetErrorString(int status, char *text);

/* The same message as a new wide string.
   [out] text: receives the string; the caller releases it with KVE_FreeString.
   Returns what KVE_GetErrorString returns for the code (KVE_OK, or KVE_ERROR together with
   the string "Undefined status"); KVE_ERR_INVALID_PARAMETERS for a null text; KVE_ERROR when
   memory runs out (*text is then left unchanged and no string is handed out). */
KVE_API int KVE_GetErrorString_B(int status, KVE_BSTR *text);

/* ---- BMP loading ---- */

/* The three loaders accept uncompressed Windows bitmaps with the 40-byte information header,
   1, 4, 8, 24 or 32 bits per pixel, width 1..1024, height 1..768 (stored bottom-up or
   top-down). Pixel rows are read from directly behind the palette. The grey value is
   (blue + green + red) / 3, truncated, of the palette entry or the pixel; a palette index with
   no palette entry gives 0.
   [out] image: the grey image, width x height bytes, top row first, no gap between rows; a
         buffer of 1024 x 768 bytes holds any accepted bitmap.
   [out] width, height: the image size (height as a positive number).
   Return KVE_OK; KVE_ERR_INVALID_PARAMETERS when a pointer is null; KVE_ERROR for any other
   failure (unreadable, short, malformed or unsupported data), in which case image, width and
   height are left untouched. */

/* [in] path: the file's path, 8-bit (UTF-8) text. */
KVE_API int KVE_LoadImageFromBMPFile(const char *path, unsigned char *image, int *width,
                                     int *height);

/* [in] bmp, bmpSize: the bitmap in memory and its size in bytes. */
KVE_API int KVE_LoadImageFromBMPBuffer(const unsigned char *bmp, int bmpSize, unsigned char *image,
                                       int *width, int *height);

/* [in] path: the file's path as a wide string (KVE_AllocString). It is converted to UTF-8 and
   must then fit 255 bytes; a path longer than that, holding a 0 unit or a lone surrogate
   gives KVE_ERROR. */
KVE_API int KVE_LoadImageFromBMPFile_B(KVE_BSTR path, unsigned char *image, int *width,
                                       int *height);

/* ---- Template cipher (Rijndael, 256-bit block and key, blocks enciphered independently) ---- */

/* Installs a new key in the extractor, replacing the previous one (initially the built-in key).
   [in] key: 32 bytes.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null handle or key. */
KVE_API int KVE_SetEncryptionKey(Extractor *handle, const unsigned char *key);

/* Enciphers a template. P = plainSize rounded up to a multiple of 32; the template is padded
   with zero bytes to P before enciphering.
   [in] plain, plainSize: the template.
   [out] cipher: receives P bytes.
   [in,out] cipherSize: on entry the capacity of cipher; on success P.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null handle or pointer or a negative size;
   KVE_ERROR when the capacity is smaller than P (nothing written). */
KVE_API int KVE_EncryptTemplate(Extractor *handle, const unsigned char *plain, int plainSize,
                                unsigned char *cipher, int *cipherSize);

/* Deciphers a template: the same checks with the roles exchanged, P computed from cipherSize.
   On success plain holds P bytes: the template followed by its zero padding; the template's
   own length is in its header. */
KVE_API int KVE_DecryptTemplate(Extractor *handle, const unsigned char *cipher, int cipherSize,
                                unsigned char *plain, int *plainSize);

/* ---- Wide strings ---- */

/* A new wide string holding text up to (not including) its first 0 unit.
   Returns NULL for a null text or when memory runs out. */
KVE_API KVE_BSTR KVE_AllocString(const KVE_WCHAR *text);

/* A new wide string of `length` units copied from text (0 units inside are kept), or of
   `length` zero units when text is NULL. Returns NULL when memory runs out or when the length
   in bytes does not fit 32 bits. */
KVE_API KVE_BSTR KVE_AllocStringLen(const KVE_WCHAR *text, unsigned int length);

/* Releases a wide string made by this library; NULL is ignored. */
KVE_API void KVE_FreeString(KVE_BSTR text);

/* The number of UTF-16 units in the string (from its length prefix); 0 for NULL. */
KVE_API unsigned int KVE_StringLength(KVE_BSTR text);

#ifdef __cplusplus
}
#endif

#endif /* KVEXTRACTOR_H */
