#pragma once
// The error the module raises instead of waiting for an object another thread is using.
#include <stdexcept>

namespace kvepy {

struct BusyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kvepy
