#pragma once
// FIPS 180-4 SHA-256 for pinning outputs in tests.
#include <cstdint>
#include <string>
#include <vector>

namespace kvetest {

// The digest of `data` as 64 lower-case hex digits.
std::string sha256Hex(const std::vector<uint8_t>& data);

}  // namespace kvetest
