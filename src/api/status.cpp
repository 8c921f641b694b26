#include "api/status.h"

#include <array>

#include "KVExtractor.h"
#include "KVMatch.h"

namespace kve {
namespace {

struct StatusEntry {
  int code;
  const char* text;
};

constexpr std::array<StatusEntry, 18> kStatusTable{{
    {KVE_OK, "OK"},
    {KVE_ERROR, "ERROR"},
    {KVE_ERR_NOT_SUPPORTED, "ERROR: Not supported"},
    {KVE_ERR_INVALID_PARAMETERS, "ERROR: Invalid parameters"},
    {KVE_ERR_NOT_GOOD_IMAGE, "ERROR: Not good image"},
    {KVE_ERR_EXTRACTION_FAILED, "ERROR: Extraction failed"},
    {KVE_ERR_UNDEFINED_MODE, "ERROR: Undefined mode"},
    {KVE_ERR_CORE_NOT_DETECTED, "ERROR: Core not detected"},
    {KVE_ERR_MOVE_FINGER_TO_LEFT, "ERROR: Move finger to left"},
    {KVE_ERR_MOVE_FINGER_TO_LEFT_TOP, "ERROR: Move finger to left-top"},
    {KVE_ERR_MOVE_FINGER_TO_TOP, "ERROR: Move finger to top"},
    {KVE_ERR_MOVE_FINGER_TO_RIGHT_TOP, "ERROR: Move finger to right-top"},
    {KVE_ERR_MOVE_FINGER_TO_RIGHT, "ERROR: Move finger to right"},
    {KVE_ERR_MOVE_FINGER_TO_RIGHT_BOTTOM, "ERROR: Move finger to right-bottom"},
    {KVE_ERR_MOVE_FINGER_TO_BOTTOM, "ERROR: Move finger to bottom"},
    {KVE_ERR_MOVE_FINGER_TO_LEFT_BOTTOM, "ERROR: Move finger to left-bottom"},
    {KVE_ERR_INVALID_TEMPLATE, "ERROR: Invalid template"},
    {KVE_ERR_DUPLICATE_ID, "ERROR: Duplicate id"},
}};

constexpr std::size_t constLength(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

constexpr bool allFit() {
  for (const auto& entry : kStatusTable) {
    if (constLength(entry.text) + 1 > kStatusTextCapacity) return false;
  }
  return constLength(kUndefinedStatusText) + 1 <= kStatusTextCapacity;
}
static_assert(allFit(), "every message fits the documented 35-byte buffer");

}  // namespace

const char* statusMessage(int status) {
  for (const auto& entry : kStatusTable) {
    if (entry.code == status) return entry.text;
  }
  return nullptr;
}

}  // namespace kve
