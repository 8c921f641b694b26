#include "support/simd.h"

namespace kvetest {

kve::SimdLevel bestLevel() {
  static const kve::SimdLevel level = kve::detectSimdLevel();
  return level;
}

}  // namespace kvetest
