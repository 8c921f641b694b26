#pragma once
// Bindings of the matcher (KVMatch.h) for the _native module, where the library has one.
#include <pybind11/pybind11.h>

namespace kvepy {

// Adds prepare, compare, threshold_for_fmr and NativeGallery to `m`, and sets HAS_MATCHER.
void bindMatcher(pybind11::module_& m);

}  // namespace kvepy
