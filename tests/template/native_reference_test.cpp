// The native template's planning, trimming and writer against a plain reference written step by
// step from the format's rules, on random and print-like block maps and minutia sets.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "core/records.h"
#include "core/settings.h"
#include "template/native_template.h"

namespace {

// Cell (bx, by) lies at by * kStride + bx whatever the width of the set's map, so a narrow map
// leaves unused cells at the end of each row.
constexpr int kStride = kve::kBlockMapStride;

// Both values count as empty when the window is searched, so a border column holding nothing but
// 127 is cut off like one of 255.
bool background(int cell) { return cell == 255 || cell == 127; }

// Trimming, step by step: window search, drop of outsiders, plan, peeling with its tie order,
// origin, 512 rule of the 4-byte layout, shift, singular points, block-map crop.
void referenceTrim(kve::TemplateFrame& s, kve::MinutiaSet& set, kve::SingularPointSet* points,
                   int m) {
  // An empty set returns before anything is changed: frame, points and block map stay as they are.
  if (set.count == 0) return;
  const int w = set.blockWidth, h = set.blockHeight;
  auto cell = [&](int bx, int by) {
    return static_cast<int>(set.blockMap[static_cast<size_t>(by * kStride + bx)]);
  };
  auto columnHas = [&](int bx) {
    for (int by = 0; by < h; ++by)
      if (!background(cell(bx, by))) return true;
    return false;
  };
  auto rowHas = [&](int by) {
    for (int bx = 0; bx < w; ++bx)
      if (!background(cell(bx, by))) return true;
    return false;
  };
  // Staying at w marks a map without foreground.
  int left = w;
  for (int bx = 0; bx < w; ++bx)
    if (columnHas(bx)) {
      left = bx;
      break;
    }
  // Without foreground, right = w - 1 and left = w make the width right - left + 1 zero. Then x0
  // equals x1 and the test below drops every minutia.
  int right = left == w ? w - 1 : left;
  if (left < w)
    for (int bx = w - 1; bx >= left + 1; --bx)
      if (columnHas(bx)) {
        right = bx;
        break;
      }
  int top = h;
  for (int by = 0; by < h; ++by)
    if (rowHas(by)) {
      top = by;
      break;
    }
  int bottom = top == h ? h - 1 : top;
  if (top < h)
    for (int by = h - 1; by >= top + 1; --by)
      if (rowHas(by)) {
        bottom = by;
        break;
      }
  // One block is 16 pixels. x1 and y1 lie just past the window: blocks 2 to 4 give x0 = 32 and x1
  // = 80.
  int x0 = 16 * left, x1 = 16 * (right + 1), y0 = 16 * top, y1 = 16 * (bottom + 1);

  const int count = set.count;
  std::vector<bool> dropped(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int x = set.x[static_cast<size_t>(i)], y = set.y[static_cast<size_t>(i)];
    dropped[static_cast<size_t>(i)] = x < x0 || x >= x1 || y < y0 || y >= y1;
  }
  // Counts the survivors afresh, as it is called again after each peeled strip.
  auto kept = [&] {
    int c = 0;
    for (int i = 0; i < count; ++i) c += dropped[static_cast<size_t>(i)] ? 0 : 1;
    return c;
  };
  const int n = kept();
  const int a = (right - left + 1) * (bottom - top + 1);
  int b = 5;
  bool packed = false;
  // Three layouts are tried from the roomiest down. With n = 40 and a = 400 they take 8 + 200 +
  // 400 = 608 bytes, then 408 with two cells to a byte, then 368 with 4-byte records.
  int length = 8 + 5 * n + a;
  if (length > m) {
    packed = true;
    // Adding 1 before halving gives an odd last cell a byte of its own.
    length = 8 + 5 * n + (a + 1) / 2;
  }
  if (length > m) {
    b = 4;
    // A 4-byte record saves one byte per minutia. The block map is already packed whenever this
    // point is reached.
    length -= n;
  }
  s.minutiaRecordBytes = static_cast<uint8_t>(b);
  s.packedBlockMap = packed ? 1 : 0;

  // Even the tightest layout is too long, so the window shrinks towards a centre: the mean of the
  // points of type 1, else the mean of the kept minutiae, else the middle of the window.
  if (length > m) {
    int cx = 0, cy = 0;
    bool fromCores = false;
    if (points != nullptr) {
      int sx = 0, sy = 0, cores = 0;
      for (int i = 0; i < points->count; ++i)
        if (points->type[static_cast<size_t>(i)] == 1) {
          sx += points->x[static_cast<size_t>(i)];
          sy += points->y[static_cast<size_t>(i)];
          ++cores;
        }
      if (cores > 0) {
        cx = sx / cores;
        cy = sy / cores;
        // A mean of exactly (0, 0) counts as no centre and falls through to the minutiae.
        fromCores = cx != 0 || cy != 0;
      }
    }
    if (!fromCores) {
      if (n > 0) {
        int sx = 0, sy = 0;
        for (int i = 0; i < count; ++i)
          if (!dropped[static_cast<size_t>(i)]) {
            sx += set.x[static_cast<size_t>(i)];
            sy += set.y[static_cast<size_t>(i)];
          }
        cx = sx / n;
        cy = sy / n;
      } else {
        cx = (x0 + x1) / 2;
        cy = (y0 + y1) / 2;
      }
    }
    // Brings the centre onto the block grid, so the distances below are multiples of 16. Division
    // truncates towards zero, so -20 becomes -16.
    cx = cx / 16 * 16;
    cy = cy / 16 * 16;
    // The edges move in steps of 16 and therefore meet exactly, which is what the != tests rely
    // on. An empty window has no minutiae and no cells, which leaves the 8 header bytes.
    while (length > m && x0 != x1 && y0 != y1) {
      const int dL = cx - x0, dR = x1 - cx, dT = cy - y0, dB = y1 - cy;
      // The side farthest from the centre loses one strip of blocks; ties go left, right, top,
      // bottom. With distances 64, 64, 32, 32 the left strip goes first, and then, at 48 against
      // 64, the right one.
      if (dL >= dR && dL >= dT && dL >= dB) {
        x0 += 16;
        // Flags are only ever set, so a minutia dropped by one strip stays dropped.
        for (int i = 0; i < count; ++i)
          if (set.x[static_cast<size_t>(i)] < x0) dropped[static_cast<size_t>(i)] = true;
      } else if (dR >= dT && dR >= dB) {
        x1 -= 16;
        for (int i = 0; i < count; ++i)
          if (set.x[static_cast<size_t>(i)] >= x1) dropped[static_cast<size_t>(i)] = true;
      } else if (dT >= dB) {
        y0 += 16;
        for (int i = 0; i < count; ++i)
          if (set.y[static_cast<size_t>(i)] < y0) dropped[static_cast<size_t>(i)] = true;
      } else {
        y1 -= 16;
        for (int i = 0; i < count; ++i)
          if (set.y[static_cast<size_t>(i)] >= y1) dropped[static_cast<size_t>(i)] = true;
      }
      // Both spans are multiples of 16, so nothing is lost in the divisions: 320 x 160 pixels give
      // 20 * 160 / 16 = 200 blocks.
      const int blocks = (((x1 - x0) / 16) * (y1 - y0)) / 16;
      // The layout chosen before peeling is kept, even if a roomier one would fit by now.
      length = 8 + b * kept() + (packed ? (blocks + 1) / 2 : blocks);
    }
  }
  // Added to the origin and not assigned, so an offset from an earlier crop is kept.
  s.originX += x0;
  s.originY += y0;
  // 4-byte records store half the coordinate in one byte, so 511 / 2 = 255 is the last that fits.
  // The test is relative to the new origin and so has to wait until the window is final.
  if (b == 4)
    for (int i = 0; i < count; ++i)
      if (set.x[static_cast<size_t>(i)] - x0 >= 512 || set.y[static_cast<size_t>(i)] - y0 >= 512)
        dropped[static_cast<size_t>(i)] = true;
  int c = 0;
  // Compacts in place and keeps the order. The target index never passes the source index, so no
  // minutia is overwritten before it is read.
  for (int i = 0; i < count; ++i) {
    const auto from = static_cast<size_t>(i);
    if (dropped[from]) continue;
    const auto to = static_cast<size_t>(c++);
    set.x[to] = static_cast<int16_t>(set.x[from] - x0);
    set.y[to] = static_cast<int16_t>(set.y[from] - y0);
    set.angle[to] = set.angle[from];
    set.quality[to] = set.quality[from];
    set.type[to] = set.type[from];
  }
  set.count = c;
  // Singular points are shifted but not dropped, so they may end up negative or outside the
  // window.
  if (points != nullptr)
    for (int i = 0; i < points->count; ++i) {
      points->x[static_cast<size_t>(i)] =
          static_cast<int16_t>(points->x[static_cast<size_t>(i)] - x0);
      points->y[static_cast<size_t>(i)] =
          static_cast<int16_t>(points->y[static_cast<size_t>(i)] - y0);
    }
  const int newWidth = x1 / 16 - x0 / 16, newHeight = y1 / 16 - y0 / 16;
  auto& map = set.blockMap;
  // Moves the window to the top left corner of the same array. Going up in index is needed,
  // because the source never lies before the target and so has not been overwritten yet. Cells
  // outside the new size become 255.
  for (int i = 0; i < 40; ++i)
    for (int k = 0; k < 40; ++k) {
      const auto to = static_cast<size_t>(i * kStride + k);
      if (i < newHeight && k < newWidth)
        map[to] = map[static_cast<size_t>((y0 / 16 + i) * kStride + x0 / 16 + k)];
      else
        map[to] = 255;
    }
  set.blockWidth = static_cast<uint8_t>(newWidth);
  set.blockHeight = static_cast<uint8_t>(newHeight);
}

// Picks the first layout that fits, using the full width and height of the map and not the
// foreground window that referenceTrim searches for. The last length is returned without a test,
// so a result above m tells the caller that trimming is needed.
int referencePlan(kve::TemplateFrame& s, const kve::MinutiaSet& set, int m) {
  const int n = set.count, cells = set.blockWidth * set.blockHeight;
  s.minutiaRecordBytes = 5;
  s.packedBlockMap = 0;
  int length = cells + 5 * n + 8;
  if (length <= m) return length;
  s.packedBlockMap = 1;
  length = 8 + 5 * n + (cells + 1) / 2;
  if (length <= m) return length;
  s.minutiaRecordBytes = 4;
  return 8 + 4 * n + (cells + 1) / 2;
}

// Reduces a cell to four bits. 127 and 255 share their low seven bits and become 15. Other cells
// are rounded to the nearest multiple of 8: 10 gives 14 / 8 = 1. Values from 116 to 119 would
// round to 15, which is taken, and wrap to 0 as a full turn.
int referenceCode(int cell) {
  if ((cell & 127) == 127) return 15;
  const int code = (cell + 4) / 8;
  return code == 15 ? 0 : code;
}

std::vector<uint8_t> referenceWrite(const kve::ExtractorSettings& settings, kve::TemplateFrame& s,
                                    kve::MinutiaSet& set, uint8_t density, int m) {
  std::vector<uint8_t> out(static_cast<size_t>(m), 0);
  // An empty set gives a buffer of zeros without even a header.
  if (set.count == 0) return out;
  // No singular points are passed, so the centre for peeling comes from the minutiae or the
  // window. Trimming may choose another layout than the plan, which is why the frame is read only
  // afterwards.
  if (referencePlan(s, set, m) > m) referenceTrim(s, set, nullptr, m);
  const int b = s.minutiaRecordBytes;
  const bool packed = s.packedBlockMap != 0;
  // The 5-byte record has ten bits per coordinate, hence 1024.
  const int limit = b == 4 ? 512 : 1024;
  // Room for the header, which is filled in last because the number of records written is not
  // known yet.
  std::vector<uint8_t> bytes(8);
  int written = 0;
  for (int i = 0; i < set.count; ++i) {
    const auto k = static_cast<size_t>(i);
    const int x = set.x[k], y = set.y[k], angle = set.angle[k], type = set.type[k];
    // Quality gets seven bits, as the eighth holds an angle or type bit; 200 is stored as 127.
    const int quality = set.quality[k] > 127 ? 127 : set.quality[k];
    // A minutia out of range is left out of the record but stays in the set, so set.count can be
    // larger than the count in the header.
    if (x < 0 || y < 0 || x >= limit || y >= limit) continue;
    ++written;
    // For x = 300, y = 200, type 1, angle 179 and quality 90 the bytes are 75, 12, 129, 89 and
    // 218. The low bit of the angle is the top bit of the last byte: 128 + 90.
    if (b == 5) {
      bytes.push_back(static_cast<uint8_t>((x >> 2) & 255));
      bytes.push_back(static_cast<uint8_t>(((x & 3) << 6) | ((y >> 4) & 63)));
      bytes.push_back(static_cast<uint8_t>(((y & 15) << 4) | (type & 15)));
      bytes.push_back(static_cast<uint8_t>((angle >> 1) & 255));
      bytes.push_back(static_cast<uint8_t>(((angle & 1) << 7) | quality));
    } else {
      bytes.push_back(static_cast<uint8_t>(x / 2));
      bytes.push_back(static_cast<uint8_t>(y / 2));
      // Scales by 0.70833 in integers and rounds to nearest: 179 gives 12729107 / 100000 = 127,
      // and 359 gives 254, so the code fits in a byte.
      bytes.push_back(static_cast<uint8_t>((angle * 70833 + 50000) / 100000));
      bytes.push_back(static_cast<uint8_t>(((type & 1) << 7) | quality));
    }
  }
  const int w = set.blockWidth, h = set.blockHeight;
  std::vector<int> cells;
  for (int by = 0; by < h; ++by)
    for (int bx = 0; bx < w; ++bx)
      cells.push_back(set.blockMap[static_cast<size_t>(by * kStride + bx)]);
  if (!packed) {
    for (int v : cells) bytes.push_back(static_cast<uint8_t>(v));
  } else {
    // Pairs are taken from the flattened list, so with an odd width a pair spans two rows. Cells
    // 10 and 255 give codes 1 and 15, hence the byte 1F. A last cell without a partner gets a low
    // half of 0.
    for (size_t i = 0; i < cells.size(); i += 2) {
      const int high = referenceCode(cells[i]);
      const int low = i + 1 < cells.size() ? referenceCode(cells[i + 1]) : 0;
      bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
  }
  // Holds two numbers: for b = 5 the byte is 69, whose low three bits give 5 and whose upper bits
  // give 69 / 8 = 8, the header length.
  bytes[0] = static_cast<uint8_t>(64 + b);
  bytes[1] = static_cast<uint8_t>(written);
  // The top bit marks an unpacked map; the width, at most 40 here, stays clear of it.
  bytes[2] = static_cast<uint8_t>((packed ? 0 : 128) | w);
  bytes[3] = static_cast<uint8_t>(h);
  bytes[4] = density;
  bytes[5] = static_cast<uint8_t>(settings.profileCode * 8 + settings.profileRevision);
  bytes[6] = settings.installationTag[0];
  bytes[7] = settings.installationTag[1];
  // A reference that is too long fails here, and the bound in the loop keeps the copy inside the
  // buffer.
  EXPECT_LE(bytes.size(), out.size());
  for (size_t i = 0; i < bytes.size() && i < out.size(); ++i) out[i] = bytes[i];
  return out;
}

// A block map like a print's: an elliptic foreground of smoothly turning directions with a few
// cells of no direction, background around it; or, every fourth time, cells drawn at random.
void randomMap(std::mt19937& rng, kve::MinutiaSet& set) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  set.blockMap.fill(255);
  // Either size can be 0, which exercises the case without foreground.
  const int w = uniform(0, 40), h = uniform(0, 40);
  set.blockWidth = static_cast<uint8_t>(w);
  set.blockHeight = static_cast<uint8_t>(h);
  const bool noise = uniform(0, 3) == 0;
  // The ellipse may lie partly or wholly beyond w x h, so cut-off and empty foregrounds occur too.
  const int cx = uniform(0, 40), cy = uniform(0, 40), rx = uniform(1, 25), ry = uniform(1, 25);
  for (int by = 0; by < h; ++by)
    for (int bx = 0; bx < w; ++bx) {
      int value = 255;
      if (noise) {
        const int r = uniform(0, 9);
        // Three cells in ten are 255, one is 127 and six hold a direction.
        value = r < 3 ? 255 : r < 4 ? 127 : uniform(0, 119);
      } else if ((bx - cx) * (bx - cx) * ry * ry + (by - cy) * (by - cy) * rx * rx <=
                 rx * rx * ry * ry) {
        value = uniform(0, 19) == 0 ? 127 : (3 * bx + 5 * by + uniform(0, 4)) % 120;
      }
      set.blockMap[static_cast<size_t>(by * kStride + bx)] = static_cast<uint8_t>(value);
    }
  // The index is drawn from the whole array, so a search that ignored the map's width and height
  // would give a different window.
  if (uniform(0, 5) == 0)  // stray cells outside w x h are never foreground
    set.blockMap[static_cast<size_t>(uniform(0, kve::kBlockMapCells - 1))] =
        static_cast<uint8_t>(uniform(0, 119));
}

void randomMinutiae(std::mt19937& rng, kve::MinutiaSet& set) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // One set in five has at most three minutiae, so empty and nearly empty sets come up often.
  const int n = uniform(0, 4) == 0 ? uniform(0, 3) : uniform(1, 250);
  set.count = n;
  // Coordinates reach from -8 to 24 pixels past the map, so that some minutiae fall outside the
  // window on each side.
  const int spanX = 16 * set.blockWidth + 24, spanY = 16 * set.blockHeight + 24;
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<size_t>(i);
    set.x[k] = static_cast<int16_t>(uniform(-8, spanX));
    set.y[k] = static_cast<int16_t>(uniform(-8, spanY));
    set.angle[k] = static_cast<int16_t>(uniform(0, 359));
    set.type[k] = static_cast<uint8_t>(uniform(0, 1));
    // Goes past 127 so that the writer's clipping is exercised.
    set.quality[k] = static_cast<uint8_t>(uniform(0, 255));
  }
}

void randomPoints(std::mt19937& rng, kve::SingularPointSet& points) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int n = uniform(0, 4);
  points.count = n;
  // Type 1 appears twice to make points that count towards the centre more frequent.
  const int8_t types[] = {1, 1, -1, 2, -2};
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<size_t>(i);
    // Zeros are drawn on purpose, so that a mean of (0, 0) can occur. The wide range also puts
    // centres outside the window.
    points.x[k] = static_cast<int16_t>(uniform(0, 9) == 0 ? 0 : uniform(-40, 700));
    points.y[k] = static_cast<int16_t>(uniform(0, 9) == 0 ? 0 : uniform(-40, 700));
    points.type[k] = types[uniform(0, 4)];
    points.direction[k] = static_cast<int16_t>(uniform(0, 359));
  }
}

int randomSize(std::mt19937& rng) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Either an odd size from 8 to 255 or a multiple of 32 from 256 to 1024. 8 is the header alone,
  // the least that peeling can reach.
  return uniform(0, 4) == 0 ? uniform(8, 255) : 32 * uniform(8, 32);
}

// Compares the minutiae below count and the whole block map, including the cells past its width
// and height. A failed ASSERT leaves only this function, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void expectSameSet(const kve::MinutiaSet& got, const kve::MinutiaSet& want) {
  ASSERT_EQ(got.count, want.count);
  for (int i = 0; i < want.count; ++i) {
    const auto k = static_cast<size_t>(i);
    ASSERT_TRUE(got.x[k] == want.x[k] && got.y[k] == want.y[k] && got.angle[k] == want.angle[k] &&
                got.quality[k] == want.quality[k] && got.type[k] == want.type[k])
        << "minutia " << i;
  }
  ASSERT_EQ(got.blockWidth, want.blockWidth);
  ASSERT_EQ(got.blockHeight, want.blockHeight);
  ASSERT_EQ(got.blockMap, want.blockMap);
}

void expectSameFrame(const kve::TemplateFrame& got, const kve::TemplateFrame& want) {
  EXPECT_EQ(got.originX, want.originX);
  EXPECT_EQ(got.originY, want.originY);
  EXPECT_EQ(got.minutiaRecordBytes, want.minutiaRecordBytes);
  EXPECT_EQ(got.packedBlockMap, want.packedBlockMap);
}

TEST(NativeTemplateReference, TrimmingMatchesOnRandomSets) {
  // A fixed seed makes a failing trial number repeatable with the same standard library.
  std::mt19937 rng(20261222);
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    auto set = std::make_unique<kve::MinutiaSet>();
    randomMap(rng, *set);
    randomMinutiae(rng, *set);
    auto points = std::make_unique<kve::SingularPointSet>();
    randomPoints(rng, *points);
    // Every third trial passes no points. They are drawn all the same, and the loop at the end
    // then checks that they did not change.
    const bool withPoints = trial % 3 != 0;
    const int m = randomSize(rng);

    // Copied before the call, since both versions trim their arguments in place.
    auto refSet = std::make_unique<kve::MinutiaSet>(*set);
    auto refPoints = std::make_unique<kve::SingularPointSet>(*points);
    kve::TemplateFrame frame, refFrame;
    // Starting away from zero shows that trimming adds to the origin instead of replacing it.
    frame.originX = 7;
    frame.originY = 11;
    refFrame = frame;

    kve::trimToTemplateSize(frame, *set, withPoints ? points.get() : nullptr, m);
    referenceTrim(refFrame, *refSet, withPoints ? refPoints.get() : nullptr, m);
    expectSameFrame(frame, refFrame);
    ASSERT_NO_FATAL_FAILURE(expectSameSet(*set, *refSet));
    for (int i = 0; i < points->count; ++i) {
      const auto k = static_cast<size_t>(i);
      ASSERT_EQ(points->x[k], refPoints->x[k]);
      ASSERT_EQ(points->y[k], refPoints->y[k]);
    }
  }
}

TEST(NativeTemplateReference, WriterMatchesOnRandomSets) {
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    auto set = std::make_unique<kve::MinutiaSet>();
    randomMap(rng, *set);
    randomMinutiae(rng, *set);
    const int m = randomSize(rng);
    const auto density = static_cast<uint8_t>(trial % 256);
    auto refSet = std::make_unique<kve::MinutiaSet>(*set);
    kve::ExtractorSettings settings;
    kve::settingsForMode(settings, trial % 2 == 0 ? kve::kModeDefault : kve::kModeProfile2);
    kve::TemplateFrame frame, refFrame;

    // Filled with AA so that the comparison also proves that the writer zeroes the bytes behind
    // the record.
    std::vector<uint8_t> out(static_cast<size_t>(m), 0xAA);
    kve::writeNativeTemplate(settings, frame, *set, density, out.data(), m);
    const auto want = referenceWrite(settings, refFrame, *refSet, density, m);
    ASSERT_EQ(out, want);
    expectSameFrame(frame, refFrame);
    ASSERT_NO_FATAL_FAILURE(expectSameSet(*set, *refSet));
    // The length the header gives is the length written, by the formula as it stands.
    const int h0 = want[0], h1 = want[1], h2 = want[2], h3 = want[3];
    // For ten 5-byte records and an unpacked 20 x 15 map the header starts with 69, giving 10 * 5
    // + 8 + 300 = 358. An all-zero record gives 0, since (0 + 1) / 2 is 0.
    const int length =
        h1 * (h0 & 7) + (h0 >> 3) + ((h2 & 128) ? (h2 & 63) * h3 : (h2 * h3 + 1) / 2);
    EXPECT_EQ(kve::nativeTemplateLength(out.data()), length);
    EXPECT_LE(length, m);
    for (size_t i = static_cast<size_t>(length); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  }
}

}  // namespace
