#pragma once
#include <array>
#include <cstdint>

#include "core/cpu_features.h"

// Direction codes and the rule that turns four directional variation measures into one: shared
// by block segmentation, the orientation field and the minutia stages.
namespace kve {

constexpr uint8_t kNoDirection = 127;
constexpr uint8_t kOutsideFlag = 0x80;

struct DirectionEstimate {
  int code;   // 0..119, or 127 when no direction dominates
  int ratio;  // 0..255, 0 = perfectly oriented
};

// Four directional variation measures (along the row, down-right, along the column,
// down-left; the diagonal two already scaled by 71/100) to a direction code and ratio.
// The one rule shared by block segmentation, the orientation field and the re-estimations.
// Any non-negative measures are accepted; the arithmetic is 64-bit.
DirectionEstimate resolveDirection(int64_t h, int64_t d1, int64_t v, int64_t d2);
// resolveDirection(h, d1, v, d2).code, without the ratio's work.
int resolveDirectionCode(int64_t h, int64_t d1, int64_t v, int64_t d2);

// Window sums of one row before the diagonal scaling (s45 and s135 as measured).
struct RowSums {
  const int32_t* h = nullptr;
  const int32_t* s45 = nullptr;
  const int32_t* v = nullptr;
  const int32_t* s135 = nullptr;
};

// The largest sum resolveDirectionRow takes: every intermediate of its vector rule fits in
// 32 bits up to it.
constexpr int32_t kRowRuleLimit = int32_t{1} << 22;

// The rule at pixels 0 .. n - 1 of a row of sums, each 0 .. kRowRuleLimit: codes[i] =
// resolveDirection(h, s45 x 71 / 100, v, s135 x 71 / 100).code and, unless ratios is null,
// ratios[i] its ratio, or 255 where the strongest scaled measure is at most contrastFloor.
// Avx512 resolves 16 pixels at a time, Avx2 eight, Sse2 four, Scalar one; all give the same
// bytes.
void resolveDirectionRow(const RowSums& sums, int n, int64_t contrastFloor, uint8_t* codes,
                         uint8_t* ratios, SimdLevel level);

// 50 x 50 table: [e][f] = atan(e / f) in whole degrees, [e][0] = 90.
const std::array<std::array<uint8_t, 50>, 50>& arctanTable();

// Direction in whole degrees 0..359 of the vector from (x2, y2) toward (x1, y1),
// counter-clockwise on screen (90 points to smaller rows).
int directionToward(int x1, int y1, int x2, int y2);

}  // namespace kve
