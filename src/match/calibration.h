#pragma once

namespace kve {

// The lowest score threshold whose measured false-match rate is at most 1 in `oneIn`
// (oneIn >= 1); beyond the deepest measured rate, that rate's threshold.
int thresholdForFmr(int oneIn);

}  // namespace kve
