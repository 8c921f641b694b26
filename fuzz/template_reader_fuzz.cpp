// The template decoders (native and ISO readers, and the tool's ISO 2005 rewrite) on arbitrary
// bytes. Invariants: nothing is read past the given bytes (the input is an exact-size buffer);
// an accepted template never claims more bytes or minutiae than the data holds, reads back the
// same from exactly its own length, and is truncated one byte shorter; the rewrite keeps the
// record length and is idempotent.
#include <string>
#include <vector>

#include "../tools/iso2005.h"
#include "fuzz_check.h"
#include "template/iso_template.h"
#include "template/native_template.h"
#include "template/template_reader.h"

namespace kvefuzz_reader {

using kve::TemplateReadStatus;

// Only the first count entries of each minutia array are compared, so leftovers behind them cannot
// cause a false mismatch. The counts must therefore agree before the loop runs.
bool sameMinutiae(const kve::MinutiaSet& a, const kve::MinutiaSet& b) {
  if (a.count != b.count || a.blockWidth != b.blockWidth || a.blockHeight != b.blockHeight)
    return false;
  for (int i = 0; i < a.count; ++i) {
    const auto k = static_cast<size_t>(i);
    if (a.x[k] != b.x[k] || a.y[k] != b.y[k] || a.angle[k] != b.angle[k] ||
        a.type[k] != b.type[k] || a.quality[k] != b.quality[k])
      return false;
  }
  // Unlike the minutiae, the block map is compared as a whole, without limiting it to blockWidth x
  // blockHeight cells.
  return a.blockMap == b.blockMap;
}

// A copy of the first `n` bytes in a buffer of exactly that size, so any over-read is caught.
std::vector<uint8_t> prefix(const uint8_t* data, int n) {
  return std::vector<uint8_t>(data, data + n);
}

// The checks build on one another: status first, then the header's own arithmetic, and only then
// the second reads, which copy header.length bytes and so need that length proven to lie within
// size.
void checkNative(const uint8_t* data, int size) {
  kve::NativeTemplateHeader header;
  kve::MinutiaSet minutiae;
  const TemplateReadStatus status = kve::readNativeTemplate(data, size, header, minutiae);
  FUZZ_CHECK(status == TemplateReadStatus::kOk || status == TemplateReadStatus::kTruncated ||
             status == TemplateReadStatus::kMalformed);
  if (status != TemplateReadStatus::kOk) {
    FUZZ_CHECK(minutiae.count == 0);
    return;
  }
  FUZZ_CHECK(header.count == minutiae.count && header.count >= 0 && header.count <= 255);
  // This must return before the length formula and the shortened copy below: the formula counts a
  // header, and a length of 0 would ask prefix for -1 bytes.
  if (header.length == 0) {  // the empty template
    FUZZ_CHECK(header.count == 0);
    return;
  }
  FUZZ_CHECK(header.recordBytes == 4 || header.recordBytes == 5);
  FUZZ_CHECK(header.blockWidth <= kve::kBlockMapStride &&
             header.blockHeight <= kve::kBlockMapStride);
  const int cells = header.blockWidth * header.blockHeight;
  // A full map takes one byte per cell, the other form one byte per two cells, rounded up: 5 x 3
  // blocks give 15 cells, so 15 bytes or 8.
  const int mapBytes = header.fullBlockMap ? cells : (cells + 1) / 2;
  FUZZ_CHECK(header.length ==
             kve::kNativeHeaderBytes + header.count * header.recordBytes + mapBytes);
  FUZZ_CHECK(header.length <= size);
  // nativeTemplateLength is given no size, so it is asked only about data the reader has already
  // accepted.
  FUZZ_CHECK(header.length == kve::nativeTemplateLength(data));
  for (int i = 0; i < minutiae.count; ++i) {
    const auto k = static_cast<size_t>(i);
    FUZZ_CHECK(minutiae.type[k] <= 1 && minutiae.x[k] >= 0 && minutiae.y[k] >= 0);
    // The upper bound depends on the record size: an angle of 300 passes with 5-byte records and
    // fails with 4-byte ones.
    FUZZ_CHECK(minutiae.angle[k] >= 0 &&
               minutiae.angle[k] <= (header.recordBytes == 5 ? 359 : 254));
  }
  // Reading again without the bytes behind the template shows that they had no influence on the
  // first result.
  const std::vector<uint8_t> exact = prefix(data, header.length);
  kve::NativeTemplateHeader again;
  kve::MinutiaSet againMinutiae;
  FUZZ_CHECK(kve::readNativeTemplate(exact.data(), header.length, again, againMinutiae) ==
             TemplateReadStatus::kOk);
  FUZZ_CHECK(sameMinutiae(minutiae, againMinutiae) && again.length == header.length);
  // The missing last byte must be reported as truncation, not as malformed data. This read reuses
  // again and againMinutiae, so it has to come after their comparison.
  const std::vector<uint8_t> shorter = prefix(data, header.length - 1);
  FUZZ_CHECK(kve::readNativeTemplate(shorter.data(), header.length - 1, again, againMinutiae) ==
             TemplateReadStatus::kTruncated);
}

// Follows the same course as checkNative, but has no case for a zero length: an accepted record
// always includes the fixed part.
void checkIso(const uint8_t* data, int size) {
  kve::IsoTemplateHeader header;
  kve::MinutiaSet minutiae;
  const TemplateReadStatus status = kve::readIsoTemplate(data, size, header, minutiae);
  if (status != TemplateReadStatus::kOk) {
    FUZZ_CHECK(status == TemplateReadStatus::kTruncated ||
               status == TemplateReadStatus::kMalformed);
    FUZZ_CHECK(minutiae.count == 0);
    return;
  }
  FUZZ_CHECK(header.count == minutiae.count && header.count >= 0 && header.count <= 255);
  // No block map enters the sum, so the count alone determines the length.
  FUZZ_CHECK(header.length == kve::kIsoFixedBytes + kve::kIsoMinutiaBytes * header.count);
  FUZZ_CHECK(header.length <= size);
  for (int i = 0; i < minutiae.count; ++i) {
    const auto k = static_cast<size_t>(i);
    // Both coordinates must fit 14 bits, 0 to 16383.
    FUZZ_CHECK(minutiae.type[k] <= 1 && minutiae.x[k] >= 0 && minutiae.x[k] < 16384);
    FUZZ_CHECK(minutiae.y[k] >= 0 && minutiae.y[k] < 16384);
  }
  const std::vector<uint8_t> exact = prefix(data, header.length);
  kve::IsoTemplateHeader again;
  kve::MinutiaSet againMinutiae;
  FUZZ_CHECK(kve::readIsoTemplate(exact.data(), header.length, again, againMinutiae) ==
             TemplateReadStatus::kOk);
  FUZZ_CHECK(sameMinutiae(minutiae, againMinutiae) && again.length == header.length);
  // As in checkNative, the comparison is finished before this read overwrites its operands.
  const std::vector<uint8_t> shorter = prefix(data, header.length - 1);
  FUZZ_CHECK(kve::readIsoTemplate(shorter.data(), header.length - 1, again, againMinutiae) ==
             TemplateReadStatus::kTruncated);
}

void checkIso2005(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> record(data, data + size);
  std::vector<uint8_t> strict;
  std::string error;
  if (!kvetool::toIso2005(record, strict, error)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  // The lower bound comes first because the checks below index up to byte 23. The upper bound lets
  // the rewrite drop trailing input but never grow it.
  FUZZ_CHECK(strict.size() >= 30 && strict.size() <= record.size());
  // The length is big-endian: bytes 0, 0, 1, 44 give 256 + 44 = 300. Widening to size_t before
  // shifting keeps a first byte of 128 or more out of the sign bit of an int.
  const size_t length =
      size_t{strict[8]} << 24 | size_t{strict[9]} << 16 | size_t{strict[10]} << 8 | strict[11];
  FUZZ_CHECK(length == strict.size());
  // Comparing four bytes includes the zero that ends the literal " 20".
  FUZZ_CHECK(std::memcmp(strict.data() + 4, " 20", 4) == 0 && strict[22] == 1 && strict[23] == 0);
  std::vector<uint8_t> twice;
  // A record already in strict form must be accepted and come back byte for byte.
  FUZZ_CHECK(kvetool::toIso2005(strict, twice, error) && twice == strict);
}

int run(const uint8_t* data, size_t size) {
  // The limit also keeps the conversion to int below lossless.
  if (size > 65536) return 0;
  const int n = static_cast<int>(size);
  // Each check gets the same unmodified bytes and keeps its results to itself, so a refusal by one
  // does not stop the others.
  checkNative(data, n);
  checkIso(data, n);
  checkIso2005(data, size);
  return 0;
}

}  // namespace kvefuzz_reader

KVE_FUZZ_ENTRY(kvefuzz_reader::run)
