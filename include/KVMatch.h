/*
 * KVMatch: fingerprint template comparison. Plain C interface (C99 and C++), part of
 * libKVExtractor; same conventions as KVExtractor.h.
 *
 * A host prepares each template once (KVM_Prepare), compares two prepared templates
 * (KVM_Compare, 1:1) or adds prepared templates to a gallery and searches it for the best k
 * (KVM_GallerySearch, 1:N). Every function returns an int status (KVE_OK or a negative code
 * of KVExtractor.h or below); results come back through caller pointers and nothing is
 * written to them on failure. The library keeps no pointer to a caller's buffer.
 *
 * Scores: integers, higher = more alike, 0 = nothing in common. A template with fewer than
 * KVM_MIN_MINUTIAE minutiae prepares, and every comparison that involves it scores 0. Scores
 * are the same on every platform and build (integer arithmetic only). Thresholds map to
 * false-match rates through KVM_ThresholdForFmr.
 *
 * Threads: a prepared template and a gallery are read-only during KVM_Compare,
 * KVM_GallerySearch, KVM_GalleryCount and KVM_PreparedBytes and may be shared by any number
 * of threads calling these at once. KVM_GalleryAdd and KVM_GalleryDelete need exclusive
 * access to their gallery, KVM_Release to its prepared template. No global state is written.
 *
 * Conventions: [in] is read, [out] is written on success only; a null handle or a missing
 * required pointer gives KVE_ERR_INVALID_PARAMETERS.
 */
#ifndef KVMATCH_H
#define KVMATCH_H

#include "KVExtractor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A template prepared for comparison; read-only once made. */
typedef struct KVM_Prepared KVM_Prepared;
/* Prepared templates by id, for 1:N search. */
typedef struct KVM_Gallery KVM_Gallery;

/* Status codes of the matcher, with their messages (KVE_GetErrorString). */
#define KVE_ERR_INVALID_TEMPLATE (-401) /* "ERROR: Invalid template" */
#define KVE_ERR_DUPLICATE_ID (-402)     /* "ERROR: Duplicate id" */

/* Fewest minutiae a template needs for a score above 0. */
#define KVM_MIN_MINUTIAE 3

/* The default decision threshold is KVM_ThresholdForFmr(KVM_DEFAULT_THRESHOLD_FMR): a
   false-match rate of at most 1 in 10,000. */
#define KVM_DEFAULT_THRESHOLD_FMR 10000

/* Prepares a template for comparison. The format is detected by content: the native template
   (plain, or enciphered when key is not NULL) and the library's ISO/IEC 19794-2 record.
   Coordinates are brought to 500 dpi through the record's resolution fields.
   [in] data, size: the template; size may exceed the template's own length (padding).
   [in] key: 32 bytes of the cipher key, or NULL for plain templates only. With a key, a buffer
        whose size is a multiple of 32 is first deciphered; when that gives no valid native
        template the bytes are read as a plain template.
   [out] prepared: receives a new prepared template, released with KVM_Release.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null data or prepared pointer or a
   negative size; KVE_ERR_INVALID_TEMPLATE for bytes that hold no valid template (truncated,
   malformed, unknown format, or a resolution outside 250..1000 dpi); KVE_ERROR when memory
   runs out. */
KVE_API int KVM_Prepare(const unsigned char *data, int size, const unsigned char *key,
                        KVM_Prepared **prepared);

/* Releases a prepared template. NULL is a no-op. Returns KVE_OK. */
KVE_API int KVM_Release(KVM_Prepared *prepared);

/* [out] bytes: the memory the prepared template holds, its own structure included.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null pointer. */
KVE_API int KVM_PreparedBytes(const KVM_Prepared *prepared, int *bytes);

/* [out] count: the number of minutiae the prepared template compares with.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null pointer. */
KVE_API int KVM_PreparedMinutiae(const KVM_Prepared *prepared, int *count);

/* Compares two prepared templates. The score is symmetric: exchanging probe and candidate
   gives the same value.
   [out] score: 0 or more.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null pointer; KVE_ERROR when memory runs
   out. */
KVE_API int KVM_Compare(const KVM_Prepared *probe, const KVM_Prepared *candidate, int *score);

/* Creates an empty gallery.
   [out] gallery: receives the handle, released with KVM_GalleryDelete.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null pointer; KVE_ERROR when memory runs
   out. */
KVE_API int KVM_GalleryCreate(KVM_Gallery **gallery);

/* Adds a copy of a prepared template under an id (any int); the caller may release its own
   prepared template afterwards.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null pointer; KVE_ERR_DUPLICATE_ID when
   the id is already in the gallery (nothing changes); KVE_ERROR when memory runs out. */
KVE_API int KVM_GalleryAdd(KVM_Gallery *gallery, int id, const KVM_Prepared *prepared);

/* [out] count: the number of templates in the gallery.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null pointer. */
KVE_API int KVM_GalleryCount(const KVM_Gallery *gallery, int *count);

/* Compares a probe with every template of the gallery and returns the best k.
   [in] k: 1 or more.
   [out] ids, scores: room for k values each; the first *found entries are written, score
         descending, ties by id ascending.
   [out] found: min(k, gallery count).
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null pointer or k below 1; KVE_ERROR when
   memory runs out. */
KVE_API int KVM_GallerySearch(const KVM_Gallery *gallery, const KVM_Prepared *probe, int k,
                              int *ids, int *scores, int *found);

/* Releases a gallery and its templates. NULL is a no-op. Returns KVE_OK. */
KVE_API int KVM_GalleryDelete(KVM_Gallery *gallery);

/* A score threshold (a score at or above it is a match) whose measured false-match rate is at
   most 1 in oneIn, from the matcher's calibration table, which holds the lowest such
   threshold for 1 in 1, 10, 100, 1,000, 10,000 and 100,000 (docs/matching.md). For another
   oneIn the row of the next stricter rate is used.
   [in] oneIn: 1 or more; beyond 100,000 the threshold of 1 in 100,000.
   [out] threshold: the score threshold.
   Returns KVE_OK; KVE_ERR_INVALID_PARAMETERS for a null pointer or oneIn below 1. */
KVE_API int KVM_ThresholdForFmr(int oneIn, int *threshold);

#ifdef __cplusplus
}
#endif

#endif /* KVMATCH_H */
