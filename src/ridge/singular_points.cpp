#include "ridge/singular_points.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "core/int_math.h"
#include "core/line_step.h"
#include "core/simd.h"
#include "ridge/direction_field.h"

namespace kve {
namespace {

struct Offset {
  int dx, dy;
};

// Clockwise on screen from the top-left.
constexpr std::array<Offset, 8> kInnerRing = {
    {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}}};
// clang-format off
constexpr std::array<Offset, 12> kOuterRing = {{{-1, -2}, {0, -2}, {1, -2}, {2, -1}, {2, 0}, {2, 1},
                                                {1, 2}, {0, 2}, {-1, 2}, {-2, 1}, {-2, 0}, {-2, -1}}};
// clang-format on

constexpr uint8_t kBackground = 255;
constexpr int kBlockSize = 16;
constexpr int kFineReach = 16;
constexpr int kRayLength = 40;

// Difference of two direction codes on the 120-step half circle, folded to 0..60 for codes
// 0..120; codes of 127 are taken as numbers.
constexpr int codeDistance(int a, int b) {
  const int d = absInt(a - b);
  return d > 60 ? 120 - d : d;
}

bool inside(ConstGrayView view, int x, int y) {
  return x >= 0 && y >= 0 && x < view.width && y < view.height;
}

}  // namespace

int singularRayScore(ConstGrayView field, int row, int col, int px, int py, int ref) {
  int sum = 0, samples = 0;
  stepLine(px, py, col, row, [&](int x, int y) {
    if (inside(field, x, y)) {
      sum += codeDistance(field.at(x, y) & 127, ref);
      ++samples;
    }
    return true;
  });
  return samples == 0 ? 60 : sum / samples;
}

int windingNumber(int n, const uint8_t* codes) {
  if (n < 1) return 0;
  int prev = codes[n - 1];
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    int c = codes[i];
    const int alt = c + 120;
    int d1 = absInt(prev - c);
    if (d1 > 120) d1 = 240 - d1;
    int d2 = absInt(prev - alt);
    if (d2 > 120) d2 = 240 - d2;
    if (d1 == d2) return 0;
    if (d2 < d1) c = alt;
    int step = c - prev;
    if (step > 120) step -= 240;
    if (step < -120) step += 240;
    sum += step;
    prev = c;
  }
  return sum / 120;
}

void findSingularCandidates(int blocksX, int blocksY, ConstGrayView blockMap,
                            SingularPointList& candidates) {
  candidates.count = 0;
  const int width = std::min(blocksX, blockMap.width), height = std::min(blocksY, blockMap.height);
  std::array<uint8_t, 8> inner{};
  std::array<uint8_t, 12> outer{};
  for (int by = 2; by <= height - 3; ++by)
    for (int bx = 2; bx <= width - 3; ++bx) {
      bool foreground = true;
      for (size_t i = 0; i < inner.size(); ++i) {
        inner[i] = blockMap.at(bx + kInnerRing[i].dx, by + kInnerRing[i].dy);
        foreground = foreground && inner[i] != kBackground;
      }
      for (size_t i = 0; i < outer.size(); ++i) {
        outer[i] = blockMap.at(bx + kOuterRing[i].dx, by + kOuterRing[i].dy);
        foreground = foreground && outer[i] != kBackground;
      }
      if (!foreground) continue;
      const int e = windingNumber(8, inner.data());
      const int f = windingNumber(12, outer.data());
      if (f == 0 || e == 0 || (e > 0) != (f > 0)) continue;
      // The list holds 100; later candidates are not recorded.
      if (candidates.count >= kMaxSingularPoints) continue;
      const auto k = static_cast<size_t>(candidates.count++);
      candidates.x[k] = static_cast<int16_t>(bx);
      candidates.y[k] = static_cast<int16_t>(by);
      candidates.direction[k] = -1;
      candidates.type[k] = static_cast<int8_t>(f);
    }
}

int directionSpread5x5(ConstGrayView directionField, int row, int col) {
  if (!inside(directionField, col, row)) return 0;
  const int c = directionField.at(col, row) & 127;
  if (c == kNoDirection) return 0;
  int spread = 0;
  for (int y = std::max(row - 2, 0); y <= std::min(row + 2, directionField.height - 1); ++y) {
    const uint8_t* line = directionField.row(y);
    for (int x = std::max(col - 2, 0); x <= std::min(col + 2, directionField.width - 1); ++x) {
      const int a = line[x] & 127;
      if (a != kNoDirection) spread += codeDistance(a, c);
    }
  }
  return spread;
}

void directionSpreadRow(ConstGrayView directionField, int row, int first, int last, int* out) {
  int x = first;
  for (; x <= last && x < 2; ++x) out[x - first] = directionSpread5x5(directionField, row, x);
#if defined(__SSE2__)
  // Eight whole windows at a time, in 16-bit lanes: a window's sum lies in -175 .. 1500 (codes
  // 121 .. 126 fold below 0).
  if (row >= 2 && row <= directionField.height - 3) {
    const int end = std::min(last, directionField.width - 3);
    const __m128i low7 = _mm_set1_epi16(127), half = _mm_set1_epi16(120);
    auto codes = [&](int y, int at) {
      const __m128i bytes =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(directionField.row(y) + at));
      return _mm_and_si128(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), low7);
    };
    for (; x + 7 <= end; x += 8) {
      const __m128i centre = codes(row, x);
      __m128i spread = _mm_setzero_si128();
      for (int y = row - 2; y <= row + 2; ++y)
        for (int at = x - 2; at <= x + 2; ++at) {
          const __m128i a = codes(y, at);
          const __m128i d = _mm_max_epi16(_mm_sub_epi16(a, centre), _mm_sub_epi16(centre, a));
          const __m128i folded = _mm_min_epi16(d, _mm_sub_epi16(half, d));
          spread = _mm_add_epi16(spread, _mm_andnot_si128(_mm_cmpeq_epi16(a, low7), folded));
        }
      spread = _mm_andnot_si128(_mm_cmpeq_epi16(centre, low7), spread);
      alignas(16) int16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), spread);
      for (int i = 0; i < 8; ++i) out[x + i - first] = lanes[i];
    }
  }
#endif
  for (; x <= last; ++x) out[x - first] = directionSpread5x5(directionField, row, x);
}

int singularDirection(ConstGrayView directionField, int row, int col) {
  int best = 120, result = 0;
  for (int py = row - kRayLength; py <= row + kRayLength; ++py)
    for (int px = col - kRayLength; px <= col + kRayLength; ++px) {
      const int distance2 = (px - col) * (px - col) + (py - row) * (py - row);
      if (absInt(distance2 - kRayLength * kRayLength) >= kRayLength) continue;
      const int angle = directionToward(col, row, px, py);
      int k = angle * 120 / 180;
      if (k >= 120) k -= 120;
      const int score = singularRayScore(directionField, row, col, px, py, 120 - k);
      if (score < best) {
        best = score;
        result = angle;
      }
    }
  return result;
}

void locateSingularPoints(ConstGrayView directionField, SingularPointList& candidates,
                          SingularPointList& result) {
  result.count = 0;
  const int count = std::clamp(int{candidates.count}, 0, kMaxSingularPoints);
  SingularPointList group;
  for (;;) {
    // Group: passes over the list until one adds nothing.
    group.count = 0;
    for (bool added = true; added;) {
      added = false;
      for (int i = 0; i < count; ++i) {
        const auto ci = static_cast<size_t>(i);
        if (candidates.type[ci] == 0) continue;
        bool touches = group.count == 0;
        for (int j = 0; j < group.count && !touches; ++j) {
          const int dx = candidates.x[ci] - group.x[static_cast<size_t>(j)];
          const int dy = candidates.y[ci] - group.y[static_cast<size_t>(j)];
          touches = dx * dx + dy * dy < 4;
        }
        if (!touches) continue;
        const auto g = static_cast<size_t>(group.count++);
        group.x[g] = candidates.x[ci];
        group.y[g] = candidates.y[ci];
        group.type[g] = candidates.type[ci];
        candidates.type[ci] = 0;
        added = true;
      }
    }
    // Every candidate left is consumed (also those already 0 on entry, which never join).
    if (group.count == 0) return;

    const int8_t type = group.type[0];
    bool uniform = true;
    for (int j = 1; j < group.count; ++j)
      uniform = uniform && group.type[static_cast<size_t>(j)] == type;
    if (!uniform) continue;

    // Coarse position over the members' blocks, then the fine search around it.
    // The pixel of largest spread in a window, strictly larger replacing the one found first.
    int best = -1, bestRow = 0, bestCol = 0;
    auto search = [&](int top, int left, int bottom, int right) {
      top = std::max(top, 0);
      bottom = std::min(bottom, directionField.height - 1);
      left = std::max(left, 0);
      right = std::min(right, directionField.width - 1);
      std::array<int, 64> spreads;
      for (int y = top; y <= bottom; ++y)
        for (int from = left; from <= right; from += static_cast<int>(spreads.size())) {
          const int to = std::min(right, from + static_cast<int>(spreads.size()) - 1);
          directionSpreadRow(directionField, y, from, to, spreads.data());
          for (int x = from; x <= to; ++x) {
            const int spread = spreads[static_cast<size_t>(x - from)];
            if (spread > best) {
              best = spread;
              bestRow = y;
              bestCol = x;
            }
          }
        }
    };
    for (int j = 0; j < group.count; ++j) {
      const int top = group.y[static_cast<size_t>(j)] * kBlockSize;
      const int left = group.x[static_cast<size_t>(j)] * kBlockSize;
      search(top, left, top + kBlockSize - 1, left + kBlockSize - 1);
    }
    // A group with no block on the field has no position and is not reported.
    if (best < 0) continue;
    const int r0 = bestRow, c0 = bestCol;
    search(r0 - kFineReach, c0 - kFineReach, r0 + kFineReach, c0 + kFineReach);

    assert(result.count < kMaxSingularPoints);
    const auto k = static_cast<size_t>(result.count++);
    result.x[k] = static_cast<int16_t>(bestCol);
    result.y[k] = static_cast<int16_t>(bestRow);
    result.direction[k] = static_cast<int16_t>(singularDirection(directionField, bestRow, bestCol));
    result.type[k] = type;
  }
}

}  // namespace kve
