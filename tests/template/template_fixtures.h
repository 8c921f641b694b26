/*
 * Turns short literals into the structures the template tests feed to the library, and turns
 * results back into values that compare and print easily. makeSet spreads a list of minutiae over
 * the set's parallel arrays and lays block rows into its fixed-stride map; minutiaeOf and blocksOf
 * read the same layout back. hexBytes and hexOf do the same for raw bytes.
 */
#pragma once
// Builders for minutia sets and template bytes used by the template tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"

namespace kvetest {

// Fields are plain ints so that tests can write ordinary literals; makeSet narrows them to the
// widths of the set's arrays.
struct Minutia {
  int x, y, angle, type, quality;
  bool operator==(const Minutia& o) const {
    return x == o.x && y == o.y && angle == o.angle && type == o.type && quality == o.quality;
  }
};

using BlockRows = std::vector<std::vector<int>>;

// A set holding `minutiae` and the block map `rows` (top-left; every other cell 255).
inline std::unique_ptr<kve::MinutiaSet> makeSet(const std::vector<Minutia>& minutiae,
                                                const BlockRows& rows) {
  // Callers keep the minutiae within the set's array capacity and the rows within kBlockMapStride,
  // because nothing here checks either limit.
  auto set = std::make_unique<kve::MinutiaSet>();
  set->blockMap.fill(255);
  set->blockHeight = static_cast<uint8_t>(rows.size());
  // The width comes from the first row, so rows are expected to have equal lengths.
  set->blockWidth = static_cast<uint8_t>(rows.empty() ? 0 : rows[0].size());
  for (size_t by = 0; by < rows.size(); ++by)
    for (size_t bx = 0; bx < rows[by].size(); ++bx)
      set->blockMap[by * kve::kBlockMapStride + bx] = static_cast<uint8_t>(rows[by][bx]);
  set->count = static_cast<int>(minutiae.size());
  for (size_t i = 0; i < minutiae.size(); ++i) {
    set->x[i] = static_cast<int16_t>(minutiae[i].x);
    set->y[i] = static_cast<int16_t>(minutiae[i].y);
    set->angle[i] = static_cast<int16_t>(minutiae[i].angle);
    set->type[i] = static_cast<uint8_t>(minutiae[i].type);
    set->quality[i] = static_cast<uint8_t>(minutiae[i].quality);
  }
  return set;
}

// A w x h block map with every cell `value`.
inline BlockRows uniformBlocks(int w, int h, int value) {
  // The outer vector is the height and the inner one the width, matching the [row][column] order
  // makeSet reads.
  return BlockRows(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w), value));
}

inline std::vector<Minutia> minutiaeOf(const kve::MinutiaSet& set) {
  std::vector<Minutia> out;
  for (int i = 0; i < set.count; ++i) {
    const auto s = static_cast<size_t>(i);
    out.push_back({set.x[s], set.y[s], set.angle[s], set.type[s], set.quality[s]});
  }
  return out;
}

inline BlockRows blocksOf(const kve::MinutiaSet& set) {
  BlockRows rows(set.blockHeight, std::vector<int>(set.blockWidth));
  for (int by = 0; by < set.blockHeight; ++by)
    for (int bx = 0; bx < set.blockWidth; ++bx)
      rows[static_cast<size_t>(by)][static_cast<size_t>(bx)] =
          set.blockMap[static_cast<size_t>(by * kve::kBlockMapStride + bx)];
  return rows;
}

// Bytes from hexadecimal text; spaces are ignored.
inline std::vector<uint8_t> hexBytes(const std::string& text) {
  std::vector<uint8_t> out;
  // Holds the first digit of a pair until the second arrives; -1 means none is waiting. An odd
  // digit at the end is dropped.
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    // Skipping does not reset the waiting digit, so "4 5" still gives 0x45.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Printable hex of bytes, for readable failures.
inline std::string hexOf(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}
inline std::string hexOf(const std::vector<uint8_t>& bytes) {
  return hexOf(bytes.data(), bytes.size());
}

}  // namespace kvetest
