#include "minutiae/thinning.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "core/cpu_features.h"
#include "core/vector_intrinsics.h"

namespace kve {
namespace {

constexpr uint8_t kRidge = 0;
constexpr uint8_t kValley = 255;

// The deletion rule the table encodes, kept beside it so the two cannot drift apart.
constexpr bool deletesByRule(int index) {
  auto ridge = [index](int bit) { return (index >> bit & 1) != 0; };
  enum { N, NE, E, SE, S, SW, W, NW };
  int neighbours = 0, transitions = 0;
  for (int i = 0; i < 8; ++i) {
    neighbours += ridge(i) ? 1 : 0;
    if (!ridge(i) && ridge((i + 1) % 8)) ++transitions;
  }
  if (transitions == 1 && neighbours >= 3 && neighbours <= 7 &&
      !(ridge(N) && ridge(E) && ridge(W)) && !(ridge(N) && ridge(S) && ridge(W)))
    return true;
  if (!ridge(W) || ridge(E) || neighbours < 3) return false;
  return (ridge(N) && !ridge(NW) && !ridge(S) && !ridge(SE)) ||
         (ridge(S) && !ridge(SW) && !ridge(N) && !ridge(NE));
}

constexpr bool tableMatchesRule() {
  int ones = 0;
  for (int i = 0; i < 256; ++i) {
    if ((thinningTable[static_cast<size_t>(i)] == 1) != deletesByRule(i)) return false;
    ones += thinningTable[static_cast<size_t>(i)];
  }
  return ones == 34;
}
static_assert(tableMatchesRule());

// Neighbour code (the thinningTable index) of pixel c from the rows above, at and below it.
inline int neighbourCode(const uint8_t* n, const uint8_t* m, const uint8_t* s, int c) {
  return (n[c] == kRidge ? 1 : 0) | (n[c + 1] == kRidge ? 2 : 0) | (m[c + 1] == kRidge ? 4 : 0) |
         (s[c + 1] == kRidge ? 8 : 0) | (s[c] == kRidge ? 16 : 0) | (s[c - 1] == kRidge ? 32 : 0) |
         (m[c - 1] == kRidge ? 64 : 0) | (n[c - 1] == kRidge ? 128 : 0);
}

// One pass over the interior of a row: n, m, s the start-of-pass rows r - 1, r, r + 1, out
// row r of the image. Returns the number of pixels deleted.
int thinRowScalar(const uint8_t* n, const uint8_t* m, const uint8_t* s, uint8_t* out, int w,
                  uint8_t* codes) {
  // Neighbour codes of the whole row first (a loop without branches that vectorises), then
  // the deletions.
  for (int c = 1; c <= w - 2; ++c) codes[c] = static_cast<uint8_t>(neighbourCode(n, m, s, c));
  int rowDeleted = 0;
  for (int c = 1; c <= w - 2; ++c) {
    // Both tests evaluated, combined without a branch (the table holds 0 or 1).
    const int remove = (m[c] == kRidge ? 1 : 0) & thinningTable[codes[c]];
    out[c] = static_cast<uint8_t>(out[c] | (0 - remove));  // 255 when removed
    rowDeleted += remove;
  }
  return rowDeleted;
}

#if defined(__SSE2__)
// 0xFF where thinningTable[code] is 1, for 16 codes: the deletion rule on bit masks.
inline __m128i deletions(__m128i code) {
  enum : int { N = 1, NE = 2, E = 4, SE = 8, S = 16, SW = 32, W = 64, NW = 128 };
  const __m128i zero = _mm_setzero_si128();
  const auto bytes = [](int v) { return _mm_set1_epi8(static_cast<char>(v)); };
  const auto holds = [&](int mask, int value) {  // (code & mask) == value
    return _mm_cmpeq_epi8(_mm_and_si128(code, bytes(mask)), bytes(value));
  };
  // Bit i of `next` is neighbour i + 1; a transition is a valley neighbour before a ridge one.
  const __m128i next = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(code, 1), bytes(0x7F)),
                                    _mm_and_si128(_mm_slli_epi16(code, 7), bytes(0x80)));
  const __m128i rises = _mm_andnot_si128(code, next);
  const __m128i oneTransition =
      _mm_andnot_si128(_mm_cmpeq_epi8(rises, zero),
                       _mm_cmpeq_epi8(_mm_and_si128(rises, _mm_sub_epi8(rises, bytes(1))), zero));
  // Ridge neighbours, counted per byte.
  __m128i count = _mm_sub_epi8(code, _mm_and_si128(_mm_srli_epi16(code, 1), bytes(0x55)));
  count = _mm_add_epi8(_mm_and_si128(count, bytes(0x33)),
                       _mm_and_si128(_mm_srli_epi16(count, 2), bytes(0x33)));
  count = _mm_and_si128(_mm_add_epi8(count, _mm_srli_epi16(count, 4)), bytes(0x0F));
  const __m128i atLeastThree = _mm_cmpgt_epi8(count, bytes(2));
  // One transition excludes 0 and 8 neighbours, so 3..7 is "at least three".
  const __m128i byTransitions =
      _mm_andnot_si128(_mm_or_si128(holds(N | E | W, N | E | W), holds(N | S | W, N | S | W)),
                       _mm_and_si128(oneTransition, atLeastThree));
  const __m128i byStaircase =
      _mm_and_si128(_mm_and_si128(holds(W | E, W), atLeastThree),
                    _mm_or_si128(holds(N | NW | S | SE, N), holds(S | SW | N | NE, S)));
  return _mm_or_si128(byTransitions, byStaircase);
}

// thinRowScalar sixteen pixels at a time, the same deletions; returns nonzero when it deleted
// a pixel (the count only for rows narrower than 18).
int thinRowSse2(const uint8_t* n, const uint8_t* m, const uint8_t* s, uint8_t* out, int w,
                uint8_t* codes) {
  const __m128i zero = _mm_setzero_si128();
  const auto ridge = [&](const uint8_t* p) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
  };
  const auto bit = [&](const uint8_t* p, int value) {
    return _mm_and_si128(ridge(p), _mm_set1_epi8(static_cast<char>(value)));
  };
  // Columns c .. c + 15, reading columns c - 1 .. c + 16; the pixels deleted.
  const auto step = [&](int c) {
    const __m128i centre = ridge(m + c);
    if (_mm_movemask_epi8(centre) == 0) return zero;  // no ridge pixel to delete
    const __m128i code =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(bit(n + c, 1), bit(n + c + 1, 2)),
                                  _mm_or_si128(bit(m + c + 1, 4), bit(s + c + 1, 8))),
                     _mm_or_si128(_mm_or_si128(bit(s + c, 16), bit(s + c - 1, 32)),
                                  _mm_or_si128(bit(m + c - 1, 64), bit(n + c - 1, 128))));
    const __m128i remove = _mm_and_si128(deletions(code), centre);
    auto* target = reinterpret_cast<__m128i*>(out + c);
    _mm_storeu_si128(target, _mm_or_si128(_mm_loadu_si128(target), remove));
    return remove;
  };
  __m128i removed = zero;
  int c = 1;
  for (; c + 16 <= w - 1; c += 16) removed = _mm_or_si128(removed, step(c));
  if (c <= w - 2 && c > 1) {
    // The last columns: a step that ends at column w - 2 and overlaps the one before
    // (examining a pixel again deletes it again, or not).
    removed = _mm_or_si128(removed, step(w - 1 - 16));
    c = w - 1;
  }
  const int rowDeleted = _mm_movemask_epi8(removed) != 0 ? 1 : 0;
  if (c > w - 2) return rowDeleted;
  // Rows narrower than one step: the scalar pass.
  return thinRowScalar(n, m, s, out, w, codes);
}
#endif

#if KVE_HAS_AVX2_TARGET
// The same with AVX2, 32 pixels at a time (level Avx2).
#define KVE_AVX2 KVE_TARGET_AVX2
KVE_AVX2 inline __m256i bytes32(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
KVE_AVX2 inline __m256i holds32(__m256i code, int mask, int value) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(code, bytes32(mask)), bytes32(value));
}
KVE_AVX2 inline __m256i ridge32(const uint8_t* p) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                           _mm256_setzero_si256());
}
KVE_AVX2 inline __m256i bit32(const uint8_t* p, int value) {
  return _mm256_and_si256(ridge32(p), bytes32(value));
}

KVE_AVX2 inline __m256i deletions32(__m256i code) {
  enum : int { N = 1, NE = 2, E = 4, SE = 8, S = 16, SW = 32, W = 64, NW = 128 };
  const __m256i zero = _mm256_setzero_si256();
  const __m256i next = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(code, 1), bytes32(0x7F)),
                                       _mm256_and_si256(_mm256_slli_epi16(code, 7), bytes32(0x80)));
  const __m256i rises = _mm256_andnot_si256(code, next);
  const __m256i oneTransition = _mm256_andnot_si256(
      _mm256_cmpeq_epi8(rises, zero),
      _mm256_cmpeq_epi8(_mm256_and_si256(rises, _mm256_sub_epi8(rises, bytes32(1))), zero));
  __m256i count =
      _mm256_sub_epi8(code, _mm256_and_si256(_mm256_srli_epi16(code, 1), bytes32(0x55)));
  count = _mm256_add_epi8(_mm256_and_si256(count, bytes32(0x33)),
                          _mm256_and_si256(_mm256_srli_epi16(count, 2), bytes32(0x33)));
  count = _mm256_and_si256(_mm256_add_epi8(count, _mm256_srli_epi16(count, 4)), bytes32(0x0F));
  const __m256i atLeastThree = _mm256_cmpgt_epi8(count, bytes32(2));
  const __m256i byTransitions = _mm256_andnot_si256(
      _mm256_or_si256(holds32(code, N | E | W, N | E | W), holds32(code, N | S | W, N | S | W)),
      _mm256_and_si256(oneTransition, atLeastThree));
  const __m256i byStaircase = _mm256_and_si256(
      _mm256_and_si256(holds32(code, W | E, W), atLeastThree),
      _mm256_or_si256(holds32(code, N | NW | S | SE, N), holds32(code, S | SW | N | NE, S)));
  return _mm256_or_si256(byTransitions, byStaircase);
}

// Columns c .. c + 31, reading columns c - 1 .. c + 32: true when a pixel was deleted.
KVE_AVX2 inline bool thinStepAvx2(const uint8_t* n, const uint8_t* m, const uint8_t* s,
                                  uint8_t* out, int c) {
  const __m256i centre = ridge32(m + c);
  if (_mm256_movemask_epi8(centre) == 0) return false;  // no ridge pixel to delete
  const __m256i code = _mm256_or_si256(
      _mm256_or_si256(_mm256_or_si256(bit32(n + c, 1), bit32(n + c + 1, 2)),
                      _mm256_or_si256(bit32(m + c + 1, 4), bit32(s + c + 1, 8))),
      _mm256_or_si256(_mm256_or_si256(bit32(s + c, 16), bit32(s + c - 1, 32)),
                      _mm256_or_si256(bit32(m + c - 1, 64), bit32(n + c - 1, 128))));
  const __m256i remove = _mm256_and_si256(deletions32(code), centre);
  auto* target = reinterpret_cast<__m256i*>(out + c);
  _mm256_storeu_si256(target, _mm256_or_si256(_mm256_loadu_si256(target), remove));
  return _mm256_movemask_epi8(remove) != 0;
}

KVE_AVX2 int thinRowAvx2(const uint8_t* n, const uint8_t* m, const uint8_t* s, uint8_t* out, int w,
                         uint8_t* codes) {
  if (w - 2 < 32) return thinRowSse2(n, m, s, out, w, codes);
  bool removed = false;
  int c = 1;
  for (; c + 32 <= w - 1; c += 32) removed = thinStepAvx2(n, m, s, out, c) || removed;
  // The last columns: a step that ends at column w - 2, overlapping the one before.
  if (c <= w - 2) removed = thinStepAvx2(n, m, s, out, w - 1 - 32) || removed;
  return removed ? 1 : 0;
}
#undef KVE_AVX2

#endif

}  // namespace

void majorityFilter3x3(GrayView image) {
  const int w = image.width, h = image.height;
  if (w >= 3 && h >= 3) {
    // Rows r-1, r, r+1 as they were before the filter wrote row r-1.
    std::vector<uint8_t> above(image.row(0), image.row(0) + w);
    std::vector<uint8_t> at(image.row(1), image.row(1) + w);
    std::vector<uint8_t> below(static_cast<size_t>(w));
    // Column sums of three bytes and window sums of three columns fit 16 bits (at most 2295),
    // so both loops vectorise.
    std::vector<uint16_t> columnSum(static_cast<size_t>(w));
    for (int r = 1; r <= h - 2; ++r) {
      std::memcpy(below.data(), image.row(r + 1), static_cast<size_t>(w));
      uint16_t* sums = columnSum.data();
      const uint8_t* a = above.data();
      const uint8_t* m = at.data();
      const uint8_t* b = below.data();
      for (int c = 0; c < w; ++c) sums[c] = static_cast<uint16_t>(a[c] + m[c] + b[c]);
      uint8_t* out = image.row(r);
      for (int c = 1; c <= w - 2; ++c) {
        const auto sum = static_cast<uint16_t>(sums[c - 1] + sums[c] + sums[c + 1]);
        out[c] = sum >= 1152 ? kValley : kRidge;
      }
      above.swap(at);
      at.swap(below);
    }
  }
  for (int r = 0; r < h; ++r) {
    uint8_t* row = image.row(r);
    if (r == 0 || r == h - 1) {
      std::memset(row, kValley, static_cast<size_t>(w));
    } else {
      row[0] = kValley;
      row[w - 1] = kValley;
    }
  }
}

void maskOutside(GrayView image, ConstGrayView directionField) {
  assert(directionField.width >= image.width && directionField.height >= image.height);
  for (int r = 0; r < image.height; ++r) {
    uint8_t* row = image.row(r);
    const uint8_t* flags = directionField.row(r);
    for (int c = 0; c < image.width; ++c)  // without a branch, so that it vectorises
      row[c] = static_cast<uint8_t>(row[c] | (0 - (flags[c] >> 7)));
  }
}

int measureRidgeDensity(ConstGrayView image, ConstGrayView directionField) {
  assert(directionField.width >= image.width && directionField.height >= image.height);
  const int w = image.width, h = image.height;
  int64_t inside = 0, mixed = 0;
  // 3 x 3 sums from column sums, 16 bits each (at most 2295); counts per row without
  // branches, so that both loops vectorise.
  std::vector<uint16_t> columnSum(static_cast<size_t>(w));
  for (int r = 1; r <= h - 2; ++r) {
    const uint8_t* above = image.row(r - 1);
    const uint8_t* at = image.row(r);
    const uint8_t* below = image.row(r + 1);
    const uint8_t* flags = directionField.row(r);
    uint16_t* sums = columnSum.data();
    for (int c = 0; c < w; ++c) sums[c] = static_cast<uint16_t>(above[c] + at[c] + below[c]);
    int rowInside = 0, rowMixed = 0;
    for (int c = 1; c <= w - 2; ++c) {
      const auto sum = static_cast<uint16_t>(sums[c - 1] + sums[c] + sums[c + 1]);
      const auto in = static_cast<uint16_t>(1 - (flags[c] >> 7));
      rowInside += in;
      rowMixed += in & (sum >= 9 && sum <= 2286 ? 1 : 0);
    }
    inside += rowInside;
    mixed += rowMixed;
  }
  return inside == 0 ? 0 : static_cast<int>(mixed * 255 / inside);
}

void thinRidges(const ExtractorSettings& settings, GrayView image, SimdLevel level) {
  const int w = image.width, h = image.height;
  if (h < 3 || w < 3) return;  // no interior pixel: nothing can change
  const auto width = static_cast<size_t>(w);
  std::vector<uint8_t> rowDone(static_cast<size_t>(h));
  // Start-of-pass copies of the rows above, at and below the current row.
  std::vector<uint8_t> above(width), at(width), below(width), index(width);
  auto thinRow = thinRowScalar;
#if defined(__SSE2__)
  if (level != SimdLevel::Scalar) thinRow = thinRowSse2;
#endif
#if KVE_HAS_AVX2_TARGET
  if (level == SimdLevel::Avx2) thinRow = thinRowAvx2;
#endif
  (void)level;
  for (int passesLeft = settings.thinningPassLimit; passesLeft > 0; --passesLeft) {
    int deleted = 0;
    std::memcpy(above.data(), image.row(0), width);
    std::memcpy(at.data(), image.row(1), width);
    for (int r = 1; r <= h - 2; ++r) {
      std::memcpy(below.data(), image.row(r + 1), width);
      if (rowDone[static_cast<size_t>(r)] == 0) {
        const int rowDeleted =
            thinRow(above.data(), at.data(), below.data(), image.row(r), w, index.data());
        // A row in which nothing was deleted is settled for the rest of the call.
        rowDone[static_cast<size_t>(r)] = rowDeleted == 0 ? 1 : 0;
        deleted += rowDeleted;
      }
      above.swap(at);
      at.swap(below);
    }
    if (deleted == 0) break;
  }
}

}  // namespace kve
