#include "minutiae/thinning.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "core/cpu_features.h"
#include "core/simd.h"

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
// The pass in vectors: 16 pixels at a time with SSE2, 32 with AVX2, 64 with AVX-512; rows
// narrower than a vector take the next narrower form.
#define KVE_LANES_BODY "minutiae/thinning_lanes.inc"
#include "core/simd_widths.inc"

using ThinRow = int (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, uint8_t*);

template <int (*kLanes)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int),
          ThinRow kNarrower>
int thinRowVectors(const uint8_t* n, const uint8_t* m, const uint8_t* s, uint8_t* out, int w,
                   uint8_t* codes) {
  const int removed = kLanes(n, m, s, out, w);
  return removed >= 0 ? removed : kNarrower(n, m, s, out, w, codes);
}

constexpr ThinRow thinRowSse2 = thinRowVectors<sse2::thinRowLanes, thinRowScalar>;
#if KVE_HAS_AVX2_TARGET
constexpr ThinRow thinRowAvx2 = thinRowVectors<avx2::thinRowLanes, thinRowSse2>;
#endif
#if KVE_HAS_AVX512_TARGET
constexpr ThinRow thinRowAvx512 = thinRowVectors<avx512::thinRowLanes, thinRowAvx2>;
#endif
#endif

namespace base {
#define KVE_ROWS_TARGET
#include "minutiae/vote_rows.inc"
}  // namespace base
#if KVE_HAS_AVX2_TARGET
namespace avx2 {
#define KVE_ROWS_TARGET KVE_TARGET_AVX2
#include "minutiae/vote_rows.inc"
}  // namespace avx2
#endif
#if KVE_HAS_AVX512_TARGET
namespace avx512 {
#define KVE_ROWS_TARGET KVE_TARGET_AVX512
#include "minutiae/vote_rows.inc"
}  // namespace avx512
#endif

// The row loops of the widest form at or below level.
struct VoteRows {
  decltype(&base::majorityRow) majority = base::majorityRow;
  decltype(&base::densityRow) density = base::densityRow;
  explicit VoteRows(SimdLevel level) {
#if KVE_HAS_AVX2_TARGET
    if (atLeast(level, SimdLevel::Avx2)) majority = avx2::majorityRow, density = avx2::densityRow;
#endif
#if KVE_HAS_AVX512_TARGET
    if (atLeast(level, SimdLevel::Avx512))
      majority = avx512::majorityRow, density = avx512::densityRow;
#endif
    (void)level;
  }
};

}  // namespace

void majorityFilter3x3(GrayView image, SimdLevel level, ScratchArena* scratch) {
  const int w = image.width, h = image.height;
  if (w >= 3 && h >= 3) {
    // Rows r-1, r, r+1 as they were before the filter wrote row r-1.
    const ScratchAllocator<uint8_t> bytes(scratch);
    ScratchVector<uint8_t> above(image.row(0), image.row(0) + w, bytes);
    ScratchVector<uint8_t> at(image.row(1), image.row(1) + w, bytes);
    auto below = scratchVector<uint8_t>(scratch, static_cast<size_t>(w));
    auto columnSum = scratchVector<uint16_t>(scratch, static_cast<size_t>(w));
    const VoteRows rows(level);
    for (int r = 1; r <= h - 2; ++r) {
      std::memcpy(below.data(), image.row(r + 1), static_cast<size_t>(w));
      rows.majority(above.data(), at.data(), below.data(), columnSum.data(), image.row(r), w);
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

int measureRidgeDensity(ConstGrayView image, ConstGrayView directionField, SimdLevel level,
                        ScratchArena* scratch) {
  assert(directionField.width >= image.width && directionField.height >= image.height);
  const int w = image.width, h = image.height;
  int64_t inside = 0, mixed = 0;
  auto columnSum = scratchVector<uint16_t>(scratch, static_cast<size_t>(w));
  const VoteRows rows(level);
  for (int r = 1; r <= h - 2; ++r) {
    int rowInside = 0, rowMixed = 0;
    rows.density(image.row(r - 1), image.row(r), image.row(r + 1), directionField.row(r),
                 columnSum.data(), w, rowInside, rowMixed);
    inside += rowInside;
    mixed += rowMixed;
  }
  return inside == 0 ? 0 : static_cast<int>(mixed * 255 / inside);
}

void thinRidges(const ExtractorSettings& settings, GrayView image, SimdLevel level,
                ScratchArena* scratch) {
  const int w = image.width, h = image.height;
  if (h < 3 || w < 3) return;  // no interior pixel: nothing can change
  const auto width = static_cast<size_t>(w);
  auto rowDone = scratchVector<uint8_t>(scratch, static_cast<size_t>(h));
  // Start-of-pass copies of the rows a pass examines (two, taken in turn: the current row and
  // the one above it); every other row is read where it is, unchanged.
  auto copies = scratchVector<uint8_t>(scratch, 2 * width);
  auto index = scratchVector<uint8_t>(scratch, width);
  auto thinRow = thinRowScalar;
#if defined(__SSE2__)
  if (level != SimdLevel::Scalar) thinRow = thinRowSse2;
#endif
#if KVE_HAS_AVX2_TARGET
  if (atLeast(level, SimdLevel::Avx2)) thinRow = thinRowAvx2;
#endif
#if KVE_HAS_AVX512_TARGET
  if (atLeast(level, SimdLevel::Avx512)) thinRow = thinRowAvx512;
#endif
  (void)level;
  for (int passesLeft = settings.thinningPassLimit; passesLeft > 0; --passesLeft) {
    int deleted = 0;
    const uint8_t* above = image.row(0);  // row r - 1 as the pass found it
    for (int r = 1; r <= h - 2; ++r) {
      if (rowDone[static_cast<size_t>(r)] != 0) {
        above = image.row(r);
        continue;
      }
      uint8_t* at = copies.data() + (r % 2 == 0 ? 0 : width);
      std::memcpy(at, image.row(r), width);
      const int rowDeleted = thinRow(above, at, image.row(r + 1), image.row(r), w, index.data());
      // A row in which nothing was deleted is settled for the rest of the call.
      rowDone[static_cast<size_t>(r)] = rowDeleted == 0 ? 1 : 0;
      deleted += rowDeleted;
      above = at;
    }
    if (deleted == 0) break;
  }
}

}  // namespace kve
