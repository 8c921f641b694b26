#pragma once
#include <cstdint>

namespace kve {

// Integer helpers shared by every stage. `/` truncates toward zero; these spell out the
// other roundings the stages ask for.
constexpr int divRoundHalfUp(int value, int divisor) { return (value + divisor / 2) / divisor; }
constexpr uint8_t toByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
constexpr int absInt(int v) { return v < 0 ? -v : v; }
constexpr int minInt(int a, int b) { return a < b ? a : b; }
constexpr int maxInt(int a, int b) { return a > b ? a : b; }

static_assert(divRoundHalfUp(549 * 500, 550) == 499 && divRoundHalfUp(40 * 500, 550) == 36);

}  // namespace kve
