#pragma once
// The processor decision for tests: the level an extractor created on this machine takes.
#include "core/cpu_features.h"

namespace kvetest {

// detectSimdLevel(), asked once per test program.
kve::SimdLevel bestLevel();

}  // namespace kvetest
