#include "minutiae/skeleton.h"

namespace kve {
namespace {

inline int pixelOrValley(ConstGrayView s, int r, int c) {
  if (r < 0 || c < 0 || r >= s.height || c >= s.width) return 255;
  return s.row(r)[c];
}

}  // namespace

int detail::crossingNumberAtBorder(ConstGrayView skeleton, int r, int c) {
  static constexpr int kDr[9] = {-1, -1, 0, 1, 1, 1, 0, -1, -1};
  static constexpr int kDc[9] = {0, 1, 1, 1, 0, -1, -1, -1, 0};
  int count = 0;
  for (int i = 0; i < 8; ++i) {
    if (pixelOrValley(skeleton, r + kDr[i], c + kDc[i]) == 255 &&
        pixelOrValley(skeleton, r + kDr[i + 1], c + kDc[i + 1]) == 0)
      ++count;
  }
  return count;
}

RidgeStep nextRidgePixel(ConstGrayView skeleton, int r, int c) {
  static constexpr int kDr[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
  static constexpr int kDc[8] = {0, 1, 0, -1, 1, 1, -1, -1};
  for (int i = 0; i < 8; ++i)
    if (pixelOrValley(skeleton, r + kDr[i], c + kDc[i]) == 0) return {r + kDr[i], c + kDc[i]};
  return {r, c};
}

}  // namespace kve
