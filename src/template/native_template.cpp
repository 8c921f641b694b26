#include "template/native_template.h"

#include <cassert>
#include <cstddef>
#include <cstring>

namespace kve {
namespace {

constexpr int kBlockPixels = 16;
constexpr uint8_t kBackgroundCell = 255;

// Sizes as the arrays can hold them, whatever the fields say.
int mapWidth(const MinutiaSet& set) {
  return set.blockWidth < kBlockMapStride ? set.blockWidth : kBlockMapStride;
}
int mapHeight(const MinutiaSet& set) {
  return set.blockHeight < kBlockMapStride ? set.blockHeight : kBlockMapStride;
}
int minutiaCount(const MinutiaSet& set) {
  return set.count < 0 ? 0 : set.count > kMaxMinutiae ? kMaxMinutiae : set.count;
}

bool isForeground(uint8_t cell) { return cell != 255 && cell != 127; }

int blockMapBytes(int cells, bool packed) { return packed ? (cells + 1) / 2 : cells; }

struct Window {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  int blocks() const { return ((x1 - x0) / kBlockPixels) * (y1 - y0) / kBlockPixels; }
};

// Foreground window of the block map in pixels; empty (at the far edge) when there is none.
Window foregroundWindow(const MinutiaSet& set) {
  const int w = mapWidth(set), h = mapHeight(set);
  auto columnHasForeground = [&](int bx) {
    for (int by = 0; by < h; ++by)
      if (isForeground(set.blockMap[static_cast<size_t>(by * kBlockMapStride + bx)])) return true;
    return false;
  };
  auto rowHasForeground = [&](int by) {
    for (int bx = 0; bx < w; ++bx)
      if (isForeground(set.blockMap[static_cast<size_t>(by * kBlockMapStride + bx)])) return true;
    return false;
  };
  int left = 0;
  while (left < w && !columnHasForeground(left)) ++left;
  int right = w - 1;
  if (left < w) {
    right = left;
    for (int bx = w - 1; bx > left; --bx)
      if (columnHasForeground(bx)) {
        right = bx;
        break;
      }
  }
  int top = 0;
  while (top < h && !rowHasForeground(top)) ++top;
  int bottom = h - 1;
  if (top < h) {
    bottom = top;
    for (int by = h - 1; by > top; --by)
      if (rowHasForeground(by)) {
        bottom = by;
        break;
      }
  }
  return {kBlockPixels * left, kBlockPixels * (right + 1), kBlockPixels * top,
          kBlockPixels * (bottom + 1)};
}

// Moves the minutiae inside `window` to the front, in order, and updates the count.
void keepInside(MinutiaSet& set, const Window& window) {
  const int n = minutiaCount(set);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<size_t>(i);
    if (!window.contains(set.x[s], set.y[s])) continue;
    const auto d = static_cast<size_t>(kept++);
    set.x[d] = set.x[s];
    set.y[d] = set.y[s];
    set.angle[d] = set.angle[s];
    set.quality[d] = set.quality[s];
    set.type[d] = set.type[s];
  }
  set.count = kept;
}

int countInside(const MinutiaSet& set, const Window& window) {
  const int n = minutiaCount(set);
  int inside = 0;
  for (int i = 0; i < n; ++i)
    if (window.contains(set.x[static_cast<size_t>(i)], set.y[static_cast<size_t>(i)])) ++inside;
  return inside;
}

// Centre the peeling works toward: mean of the cores, else of the minutiae (all inside the
// window by now), else the middle of the window; rounded down to whole blocks.
void peelingCentre(const MinutiaSet& set, const SingularPointSet* points, const Window& window,
                   int& cx, int& cy) {
  bool found = false;
  if (points != nullptr) {
    const int count = points->count < 0                    ? 0
                      : points->count > kMaxSingularPoints ? kMaxSingularPoints
                                                           : points->count;
    int sumX = 0, sumY = 0, cores = 0;
    for (int i = 0; i < count; ++i) {
      const auto s = static_cast<size_t>(i);
      if (points->type[s] != 1) continue;
      sumX += points->x[s];
      sumY += points->y[s];
      ++cores;
    }
    if (cores > 0) {
      cx = sumX / cores;
      cy = sumY / cores;
      found = cx != 0 || cy != 0;
    }
  }
  if (!found) {
    const int n = minutiaCount(set);
    if (n > 0) {
      int sumX = 0, sumY = 0;
      for (int i = 0; i < n; ++i) {
        sumX += set.x[static_cast<size_t>(i)];
        sumY += set.y[static_cast<size_t>(i)];
      }
      cx = sumX / n;
      cy = sumY / n;
    } else {
      cx = (window.x0 + window.x1) / 2;
      cy = (window.y0 + window.y1) / 2;
    }
  }
  cx = cx / kBlockPixels * kBlockPixels;
  cy = cy / kBlockPixels * kBlockPixels;
}

void cropBlockMap(MinutiaSet& set, const Window& window) {
  const int bx0 = window.x0 / kBlockPixels, by0 = window.y0 / kBlockPixels;
  const int newWidth = window.x1 / kBlockPixels - bx0;
  const int newHeight = window.y1 / kBlockPixels - by0;
  uint8_t* map = set.blockMap.data();
  for (int i = 0; i < kBlockMapStride; ++i) {
    uint8_t* row = map + i * kBlockMapStride;
    int copied = 0;
    if (i < newHeight && newWidth > 0) {
      std::memmove(row, map + (by0 + i) * kBlockMapStride + bx0, static_cast<size_t>(newWidth));
      copied = newWidth;
    }
    std::memset(row + copied, kBackgroundCell, static_cast<size_t>(kBlockMapStride - copied));
  }
  set.blockWidth = static_cast<uint8_t>(newWidth > 0 ? newWidth : 0);
  set.blockHeight = static_cast<uint8_t>(newHeight > 0 ? newHeight : 0);
}

// Whether a record of this layout can hold the coordinates without wrapping.
bool fitsRecord(int x, int y, int recordBytes) {
  const int limit = recordBytes == 4 ? 512 : 1024;
  return x >= 0 && y >= 0 && x < limit && y < limit;
}

void writeRecord5(const MinutiaSet& set, size_t i, uint8_t* out) {
  const int x = set.x[i], y = set.y[i];
  const int angle = set.angle[i] & 0x1FF;
  const int quality = set.quality[i] < 127 ? set.quality[i] : 127;
  out[0] = static_cast<uint8_t>(x >> 2);
  out[1] = static_cast<uint8_t>(((x & 3) << 6) | (y >> 4));
  out[2] = static_cast<uint8_t>(((y & 15) << 4) | (set.type[i] & 15));
  out[3] = static_cast<uint8_t>(angle >> 1);
  out[4] = static_cast<uint8_t>(((angle & 1) << 7) | quality);
}

void writeRecord4(const MinutiaSet& set, size_t i, uint8_t* out) {
  const int quality = set.quality[i] < 127 ? set.quality[i] : 127;
  out[0] = static_cast<uint8_t>(set.x[i] / 2);
  out[1] = static_cast<uint8_t>(set.y[i] / 2);
  out[2] = static_cast<uint8_t>(nativeAngleCode(set.angle[i]));
  out[3] = static_cast<uint8_t>(((set.type[i] & 1) << 7) | quality);
}

}  // namespace

int planTemplateSize(TemplateFrame& frame, const MinutiaSet* set, int maxTemplateSize) {
  if (set == nullptr) return 0;
  const int n = minutiaCount(*set);
  const int cells = mapWidth(*set) * mapHeight(*set);
  frame.minutiaRecordBytes = 5;
  frame.packedBlockMap = 0;
  int length = kNativeHeaderBytes + 5 * n + cells;
  if (length <= maxTemplateSize) return length;
  frame.packedBlockMap = 1;
  length = kNativeHeaderBytes + 5 * n + (cells + 1) / 2;
  if (length <= maxTemplateSize) return length;
  frame.minutiaRecordBytes = 4;
  return kNativeHeaderBytes + 4 * n + (cells + 1) / 2;
}

void trimToTemplateSize(TemplateFrame& frame, MinutiaSet& set, SingularPointSet* points,
                        int maxTemplateSize) {
  if (minutiaCount(set) == 0) return;
  Window window = foregroundWindow(set);
  // Minutiae outside the foreground window (possible after the resolution conversion) go first.
  keepInside(set, window);
  const int n = set.count;
  const int area = window.empty() ? 0 : window.blocks();

  int recordBytes = 5;
  bool packed = false;
  int length = kNativeHeaderBytes + 5 * n + area;
  if (length > maxTemplateSize) {
    packed = true;
    length = kNativeHeaderBytes + 5 * n + (area + 1) / 2;
  }
  if (length > maxTemplateSize) {
    recordBytes = 4;
    length -= n;
  }
  frame.minutiaRecordBytes = static_cast<uint8_t>(recordBytes);
  frame.packedBlockMap = packed ? 1 : 0;

  if (length > maxTemplateSize) {
    int cx = 0, cy = 0;
    peelingCentre(set, points, window, cx, cy);
    while (length > maxTemplateSize && !window.empty()) {
      const int dL = cx - window.x0, dR = window.x1 - cx;
      const int dT = cy - window.y0, dB = window.y1 - cy;
      if (dL >= dR && dL >= dT && dL >= dB)
        window.x0 += kBlockPixels;
      else if (dR >= dT && dR >= dB)
        window.x1 -= kBlockPixels;
      else if (dT >= dB)
        window.y0 += kBlockPixels;
      else
        window.y1 -= kBlockPixels;
      const int blocks = window.empty() ? 0 : window.blocks();
      length = kNativeHeaderBytes + recordBytes * countInside(set, window) +
               blockMapBytes(blocks, packed);
    }
  }

  frame.originX += window.x0;
  frame.originY += window.y0;
  // Every minutia kept lies inside the final window; the 4-byte layout also needs the shifted
  // coordinates below 512.
  Window keep = window;
  if (recordBytes == 4) {
    if (keep.x1 > keep.x0 + 512) keep.x1 = keep.x0 + 512;
    if (keep.y1 > keep.y0 + 512) keep.y1 = keep.y0 + 512;
  }
  keepInside(set, keep);
  for (int i = 0; i < set.count; ++i) {
    const auto s = static_cast<size_t>(i);
    set.x[s] = static_cast<int16_t>(set.x[s] - window.x0);
    set.y[s] = static_cast<int16_t>(set.y[s] - window.y0);
  }
  if (points != nullptr) {
    const int count = points->count < 0                    ? 0
                      : points->count > kMaxSingularPoints ? kMaxSingularPoints
                                                           : points->count;
    for (int i = 0; i < count; ++i) {
      const auto s = static_cast<size_t>(i);
      points->x[s] = static_cast<int16_t>(points->x[s] - window.x0);
      points->y[s] = static_cast<int16_t>(points->y[s] - window.y0);
    }
  }
  cropBlockMap(set, window);
}

void writeNativeTemplate(const ExtractorSettings& settings, TemplateFrame& frame, MinutiaSet& set,
                         uint8_t ridgeDensity, uint8_t* out, int maxTemplateSize) {
  assert(out != nullptr);
  if (out == nullptr || maxTemplateSize <= 0) return;
  std::memset(out, 0, static_cast<size_t>(maxTemplateSize));
  if (minutiaCount(set) == 0) return;
  if (planTemplateSize(frame, &set, maxTemplateSize) > maxTemplateSize)
    trimToTemplateSize(frame, set, nullptr, maxTemplateSize);

  const int recordBytes = frame.minutiaRecordBytes == 4 ? 4 : 5;
  const bool packed = frame.packedBlockMap != 0;
  const int n = minutiaCount(set);
  int written = 0;
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<size_t>(i);
    if (fitsRecord(set.x[s], set.y[s], recordBytes)) ++written;
  }
  const int w = mapWidth(set), h = mapHeight(set);
  const int length = kNativeHeaderBytes + recordBytes * written + blockMapBytes(w * h, packed);
  // Only below the 8-byte minimum (outside the interface) can the template still exceed M.
  if (length > maxTemplateSize || written > 255) return;

  out[0] = static_cast<uint8_t>(64 + recordBytes);
  out[1] = static_cast<uint8_t>(written);
  out[2] = static_cast<uint8_t>((packed ? 0 : 128) | w);
  out[3] = static_cast<uint8_t>(h);
  out[4] = ridgeDensity;
  out[5] = static_cast<uint8_t>(settings.profileCode * 8 + settings.profileRevision);
  out[6] = settings.installationTag[0];
  out[7] = settings.installationTag[1];
  uint8_t* p = out + kNativeHeaderBytes;
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<size_t>(i);
    if (!fitsRecord(set.x[s], set.y[s], recordBytes)) continue;
    if (recordBytes == 5)
      writeRecord5(set, s, p);
    else
      writeRecord4(set, s, p);
    p += recordBytes;
  }
  int cell = 0;
  for (int by = 0; by < h; ++by) {
    const uint8_t* row = set.blockMap.data() + by * kBlockMapStride;
    for (int bx = 0; bx < w; ++bx, ++cell) {
      if (!packed) {
        *p++ = row[bx];
      } else if (cell % 2 == 0) {
        *p = static_cast<uint8_t>(packedBlockCode(row[bx]) << 4);
      } else {
        *p++ |= static_cast<uint8_t>(packedBlockCode(row[bx]));
      }
    }
  }
}

int nativeTemplateLength(const uint8_t header[4]) {
  const int h0 = header[0], h1 = header[1], h2 = header[2], h3 = header[3];
  return h1 * (h0 & 7) + (h0 >> 3) + ((h2 & 128) ? (h2 & 63) * h3 : (h2 * h3 + 1) / 2);
}

}  // namespace kve
