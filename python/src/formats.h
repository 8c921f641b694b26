#pragma once
// Bindings of the template toolkit (KVTemplate.h) for the _native module, where the library
// has one.
#include <pybind11/pybind11.h>

namespace kvepy {

// Adds read_template, convert_template and detect_template_format to `m`, and sets
// HAS_TEMPLATE_TOOLKIT.
void bindFormats(pybind11::module_& m);

}  // namespace kvepy
