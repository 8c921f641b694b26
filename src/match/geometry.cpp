/*
 * Works out angles, sines and square roots in integers, with two constant tables in place of
 * floating point. angleOf and sinQ14 fold their input into the range a table covers and unfold the
 * result by symmetry, while isqrt settles its result bit by bit. No state is kept between calls.
 */
#include "match/geometry.h"

#include <cstddef>

namespace kve {
namespace {

// atan(i / 128) in angle steps, rounded, for i = 0..128.
// clang-format off
constexpr std::array<uint8_t, 129> kArctan{{
    0,  0,  1,  1,  1,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  5,  5,  5,  6,  6,  6,  7,  7,  7,
    8,  8,  8,  8,  9,  9,  9,  10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14,
    15, 15, 15, 15, 16, 16, 16, 17, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 21,
    21, 21, 21, 22, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 25, 25, 26, 26, 26,
    26, 26, 27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 29, 29, 29, 29, 29, 29, 30, 30, 30, 30, 30, 31,
    31, 31, 31, 31, 31, 32, 32, 32, 32}};

// sin of 0..64 angle steps, scaled by 2^14 and rounded.
constexpr std::array<int16_t, 65> kSine{{
    0,     402,   804,   1205,  1606,  2006,  2404,  2801,  3196,  3590,  3981,  4370,  4756,
    5139,  5520,  5897,  6270,  6639,  7005,  7366,  7723,  8076,  8423,  8765,  9102,  9434,
    9760,  10080, 10394, 10702, 11003, 11297, 11585, 11866, 12140, 12406, 12665, 12916, 13160,
    13395, 13623, 13842, 14053, 14256, 14449, 14635, 14811, 14978, 15137, 15286, 15426, 15557,
    15679, 15791, 15893, 15986, 16069, 16143, 16207, 16261, 16305, 16340, 16364, 16379, 16384}};
// clang-format on

}  // namespace

int angleOf(int dx, int dy) {
  if (dx == 0 && dy == 0) return 0;
  const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  // Angle in the first octant pair: 0..64 from the +x axis toward +y.
  int a;
  // Dividing the smaller side by the larger keeps the table index within 0..128. (3, 4) gives (3 *
  // 128 + 2) / 4 = 96, so a = 64 - 26 = 38.
  if (ay <= ax) {
    a = kArctan[static_cast<std::size_t>((int64_t{ay} * 128 + ax / 2) / ax)];
  } else {
    a = 64 - kArctan[static_cast<std::size_t>((int64_t{ax} * 128 + ay / 2) / ay)];
  }
  if (dx < 0) a = 128 - a;
  if (dy < 0) a = 256 - a;
  // A slightly negative dy can round to a = 0 and then become 256, which has to wrap to 0.
  return a & 255;
}

int sinQ14(int angle) {
  const int a = angle & 255;
  if (a <= 64) return kSine[static_cast<std::size_t>(a)];
  if (a <= 128) return kSine[static_cast<std::size_t>(128 - a)];
  if (a <= 192) return -kSine[static_cast<std::size_t>(a - 128)];
  return -kSine[static_cast<std::size_t>(256 - a)];
}

int isqrt(int64_t v) {
  if (v <= 0) return 0;
  // Starts at the highest power of four not above v; the count of leading zeros is undefined for
  // 0, hence the early return. For v = 10, bit runs 4, 1 and r runs 4, 3.
  int64_t r = 0, bit = int64_t{1} << ((63 - __builtin_clzll(static_cast<uint64_t>(v))) & ~1);
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<int>(r);
}

}  // namespace kve
