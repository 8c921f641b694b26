#include "front/background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/raster.h"

using kvetest::Rows;
using kvetest::rowsOf;
using Art = std::vector<std::string>;
using Grid = std::vector<std::vector<int>>;

namespace {

// '#' = foreground cell (1), anything else 0.
kve::CellMask maskFromArt(const Art& art) {
  auto mask = kve::allocCellMask(static_cast<int>(art[0].size()), static_cast<int>(art.size()));
  for (int cy = 0; cy < mask.cellsY; ++cy)
    for (int cx = 0; cx < mask.cellsX; ++cx)
      mask.at(cx, cy) = art[static_cast<size_t>(cy)][static_cast<size_t>(cx)] == '#' ? 1 : 0;
  return mask;
}

Art artOfMask(const kve::CellMask& mask) {
  Art art;
  for (int cy = 0; cy < mask.cellsY; ++cy) {
    std::string row;
    for (int cx = 0; cx < mask.cellsX; ++cx) {
      const int v = mask.at(cx, cy);
      row += v == 1 ? '#' : v == 0 ? '.' : '?';
    }
    art.push_back(row);
  }
  return art;
}

Art cleaned(const Art& art) {
  auto mask = maskFromArt(art);
  kve::cleanCellMask(mask);
  return artOfMask(mask);
}

kve::ExtractorSettings mode1003() {
  kve::ExtractorSettings settings;
  kve::settingsForMode(settings, 1003);
  return settings;
}

using kvetest::rasterOf;

// Vertical stripes two pixels wide: strong Sobel response, half the pixels at each level.
int stripes(int x) { return x % 4 < 2 ? 50 : 200; }

// cleanCellMask written out step by step on a bordered grid g[row][column], for comparison.
// `merges` counts the traces that met two different regions.
Grid naiveClean(const Grid& mask, int& merges) {
  const int cy = static_cast<int>(mask.size()), cx = static_cast<int>(mask[0].size());
  Grid g(static_cast<size_t>(cy) + 2, std::vector<int>(static_cast<size_t>(cx) + 2, 0));
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) g[y + 1][x + 1] = mask[y][x];
  auto fourNeighbours = [&](int y, int x) {
    return (g[y - 1][x] != 0) + (g[y + 1][x] != 0) + (g[y][x - 1] != 0) + (g[y][x + 1] != 0);
  };
  for (int y = 1; y <= cy; ++y)
    for (int x = 1; x <= cx; ++x)
      if (g[y][x] == 1 && fourNeighbours(y, x) <= 1) g[y][x] = 0;
  for (int y = 1; y <= cy; ++y)
    for (int x = 1; x <= cx; ++x)
      if (g[y][x] == 0 && fourNeighbours(y, x) >= 3) g[y][x] = 1;

  std::vector<int> rep(static_cast<size_t>(cx * cy) + 2), size(rep.size(), 0);
  for (size_t k = 0; k < rep.size(); ++k) rep[k] = static_cast<int>(k);
  int j = 2;
  for (int y = 1; y <= cy; ++y)
    for (int x = 1; x <= cx; ++x) {
      if (g[y][x] != 1) continue;
      int e = 0;
      auto run = [&](int col, int row) {  // labels downwards, returns the row below the run
        while (g[row][col] == 1) {
          g[row][col] = j;
          ++e;
          ++row;
        }
        return row;
      };
      const int below = run(x, y);
      const int seedTop = std::max(y - 1, 1), seedBottom = std::min(below, cy);
      int found[2] = {-1, -1};
      for (int side = 0; side < 2; ++side) {
        int top = seedTop, bottom = seedBottom;
        const int step = side == 0 ? 1 : -1;
        for (int col = x + step; col >= 1 && col <= cx && found[side] < 0; col += step) {
          int m = top;
          while (m <= bottom + 1 && g[m][col] == 0) ++m;
          if (m > bottom + 1) continue;
          if (g[m][col] >= 2) {
            found[side] = rep[g[m][col]];
          } else {
            const int end = run(col, m);
            top = std::max(m - 1, 1);
            bottom = std::min(end, cy);
          }
        }
      }
      const int f = found[0], gg = found[1];
      if (f >= 0 && gg >= 0 && f != gg) {
        ++merges;
        const int lo = std::min(f, gg), hi = std::max(f, gg);
        for (int k = 0; k < j; ++k)
          if (rep[k] == hi) {
            rep[k] = lo;
            size[lo] += size[k];
            size[k] = 0;
          }
        rep[j] = lo;
        size[lo] += e;
        size[j] = 0;
      } else if (f >= 0 || gg >= 0) {
        const int r = f >= 0 ? f : gg;
        rep[j] = r;
        size[r] += e;
        size[j] = 0;
      } else {
        rep[j] = j;
        size[j] = e;
      }
      ++j;
    }
  int best = -1;
  for (int k = 2; k < j; ++k)
    if (best < 0 || size[k] > size[best]) best = k;
  for (int y = 1; y <= cy; ++y)
    for (int x = 1; x <= cx; ++x)
      if (g[y][x] >= 2) g[y][x] = rep[g[y][x]] == best ? 1 : 0;

  for (int y = 1; y <= cy; ++y)
    for (int x = 1; x <= cx; ++x) {
      if (g[y][x] != 0) continue;
      bool near = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) near = near || ((dx || dy) && g[y + dy][x + dx] == 1);
      if (near) g[y][x] = 2;
    }
  for (auto& row : g)
    for (int& v : row) v = v == 2 ? 1 : v;
  for (int y = 1; y <= cy; ++y) {
    int first = -1, last = -1;
    for (int x = 1; x <= cx; ++x)
      if (g[y][x] == 1) {
        if (first < 0) first = x;
        last = x;
      }
    for (int x = first; first > 0 && x < last; ++x) g[y][x] = 1;
  }
  for (int x = 1; x <= cx; ++x) {
    int first = -1, last = -1;
    for (int y = 1; y <= cy; ++y)
      if (g[y][x] == 1) {
        if (first < 0) first = y;
        last = y;
      }
    for (int y = first; first > 0 && y < last; ++y) g[y][x] = 1;
  }
  Grid out = mask;
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) out[y][x] = g[y + 1][x + 1];
  return out;
}

Grid gridOf(const kve::CellMask& mask) {
  Grid grid(static_cast<size_t>(mask.cellsY), std::vector<int>(static_cast<size_t>(mask.cellsX)));
  for (int cy = 0; cy < mask.cellsY; ++cy)
    for (int cx = 0; cx < mask.cellsX; ++cx) grid[cy][cx] = mask.at(cx, cy);
  return grid;
}

// Cell marking, cleaning, histogram and table written out from their definitions.
Rows naiveEqualise(const Rows& image, int threshold) {
  const int height = static_cast<int>(image.size()), width = static_cast<int>(image[0].size());
  const int cx = width / 8, cy = height / 8;
  if (cx == 0 || cy == 0) return image;
  Grid cells(static_cast<size_t>(cy), std::vector<int>(static_cast<size_t>(cx)));
  auto p = [&](int x, int y) { return image[y][x]; };
  for (int by = 0; by < cy; ++by)
    for (int bx = 0; bx < cx; ++bx) {
      long energy = 0;
      for (int y = 8 * by + 1; y <= 8 * by + 6; ++y)
        for (int x = 8 * bx + 1; x <= 8 * bx + 6; ++x) {
          const int gx = (p(x - 1, y - 1) + 2 * p(x - 1, y) + p(x - 1, y + 1)) -
                         (p(x + 1, y - 1) + 2 * p(x + 1, y) + p(x + 1, y + 1));
          const int gy = (p(x - 1, y - 1) + 2 * p(x, y - 1) + p(x + 1, y - 1)) -
                         (p(x - 1, y + 1) + 2 * p(x, y + 1) + p(x + 1, y + 1));
          energy += std::abs(gx) + std::abs(gy);
        }
      cells[by][bx] = energy >= threshold * 72L ? 1 : 0;
    }
  int merges = 0;
  const Grid mask = naiveClean(cells, merges);
  long histogram[256] = {};
  for (int y = 0; y < cy * 8; ++y)
    for (int x = 0; x < cx * 8; ++x)
      if (mask[y / 8][x / 8] == 1) ++histogram[image[y][x]];
  long n = 0;
  for (long h : histogram) n += h;
  int table[256];
  long c = 0;
  for (int v = 0; v < 256; ++v) {
    c += histogram[v];
    table[v] = n == 0 ? 0 : static_cast<int>(std::max((256 * c + n / 2) / n - 1, 0L));
  }
  Rows out = image;
  for (int y = 0; y < cy * 8; ++y)
    for (int x = 0; x < cx * 8; ++x)
      if (mask[y / 8][x / 8] == 1) out[y][x] = table[image[y][x]];
  return out;
}

}  // namespace

// Print-like images (a ridged oval over a noisy flat background, at several contrasts) and
// plain noise, against the definitions.
TEST(EqualiseForeground, MatchesTheDefinitionOnPrintLikeImages) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 40; ++trial) {
    const int width = 24 + static_cast<int>(rng() % 180),
              height = 24 + static_cast<int>(rng() % 180);
    const int contrast = 4 + static_cast<int>(rng() % 120),
              noise = 1 + static_cast<int>(rng() % 12);
    const int threshold = trial % 5 == 4 ? static_cast<int>(rng() % 40) : 8;
    auto image = rasterOf(width, height, [&](int x, int y) {
      const int dx = 2 * x - width, dy = 2 * y - height;
      const bool inside = dx * dx * 4 + dy * dy * 5 < width * height * 3;
      const int ridge = ((x * 3 + y * 2 + (dx * dy) / 64) / 5) % 2 ? contrast : 0;
      return 60 + (inside ? ridge : 0) + static_cast<int>(rng() % static_cast<unsigned>(noise));
    });
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << width << " x " << height);
    auto settings = mode1003();
    settings.cellGradientThreshold = threshold;
    const Rows expected = naiveEqualise(rowsOf(image.view()), threshold);
    kve::equaliseForeground(settings, image.view(), image.view());
    ASSERT_EQ(rowsOf(image.view()), expected);
  }
}

// Random masks of many densities and shapes against the step-by-step definition: merges,
// chains of representatives, ties between regions, filling and dilation at the borders.
TEST(CleanCellMask, MatchesTheStepsOnRandomMasks) {
  std::mt19937 rng(4242);
  int merges = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int cx = 1 + static_cast<int>(rng() % 24), cy = 1 + static_cast<int>(rng() % 24);
    const auto density = static_cast<unsigned>(25 + rng() % 60);
    auto mask = kve::allocCellMask(cx, cy);
    for (auto& cell : mask.cells) cell = rng() % 100 < density ? 1 : 0;
    const Grid before = gridOf(mask);
    kve::cleanCellMask(mask);
    ASSERT_EQ(gridOf(mask), naiveClean(before, merges)) << "trial " << trial;
  }
  EXPECT_GT(merges, 10);
}

TEST(CleanCellMask, LinesOneCellWideVanishInRasterOrder) {
  // Each cell of the line loses its predecessor before it is examined.
  EXPECT_EQ(cleaned({
                "......",
                ".####.",
                "......",
            }),
            (Art{
                "......",
                "......",
                "......",
            }));
  EXPECT_EQ(cleaned({
                "...",
                ".#.",
                ".#.",
                ".#.",
                "...",
            }),
            (Art{
                "...",
                "...",
                "...",
                "...",
                "...",
            }));
  EXPECT_EQ(cleaned({"#"}), (Art{"."}));
}

TEST(CleanCellMask, SpurIsRemovedBeforeDilation) {
  EXPECT_EQ(cleaned({
                ".......",
                ".###...",
                ".####..",
                ".###...",
                ".......",
                ".......",
            }),
            (Art{
                "#####..",
                "#####..",
                "#####..",
                "#####..",
                "#####..",
                ".......",
            }));
}

TEST(CleanCellMask, GapFilledCellCountsTowardItsRegion) {
  // The upper region has 8 cells, the lower one 8 plus its filled centre: the lower wins.
  // Without the filling the two would tie and the first traced (upper) would win.
  EXPECT_EQ(cleaned({
                ".........",
                ".###.....",
                ".###.....",
                ".##......",
                ".........",
                ".........",
                ".........",
                ".###.....",
                ".#.#.....",
                ".###.....",
                ".........",
            }),
            (Art{
                ".........",
                ".........",
                ".........",
                ".........",
                ".........",
                ".........",
                "#####....",
                "#####....",
                "#####....",
                "#####....",
                "#####....",
            }));
}

TEST(CleanCellMask, TraceJumpsEmptyColumnsWithinItsBand) {
  // Two 2 x 3 blocks, three empty columns apart: one region, one rectangle one cell beyond.
  EXPECT_EQ(cleaned({
                "...........",
                "..##...##..",
                "..##...##..",
                "..##...##..",
                "...........",
                "...........",
            }),
            (Art{
                ".#########.",
                ".#########.",
                ".#########.",
                ".#########.",
                ".#########.",
                "...........",
            }));
}

TEST(CleanCellMask, BandReachesTwoRowsBelowARunButNotThree) {
  // Two rows below: the right block joins the left one's region, both survive.
  EXPECT_EQ(cleaned({
                "........",
                ".##.....",
                ".##.....",
                "........",
                "....##..",
                "....##..",
                "....##..",
                "........",
                "........",
            }),
            (Art{
                "####....",
                "####....",
                "####....",
                "#######.",
                "...####.",
                "...####.",
                "...####.",
                "...####.",
                "........",
            }));
  // Three rows below: a region of its own; only the larger (right, 6 cells) survives.
  EXPECT_EQ(cleaned({
                "........",
                ".##.....",
                ".##.....",
                "........",
                "........",
                "....##..",
                "....##..",
                "....##..",
                "........",
            }),
            (Art{
                "........",
                "........",
                "........",
                "........",
                "...####.",
                "...####.",
                "...####.",
                "...####.",
                "...####.",
            }));
}

TEST(CleanCellMask, TraceMeetingTwoRegionsMergesThem) {
  // The top bar's trace drifts down the right-hand arm; the left block's trace drifts below
  // it. The middle block's trace meets the arm on its right and the left region on its left,
  // so all three become one region and survive together.
  EXPECT_EQ(cleaned({
                "####.....",
                "####.....",
                ".........",
                ".......##",
                "##...####",
                "##...####",
                ".........",
                "..##.....",
                "..##.....",
                ".........",
            }),
            (Art{
                "#####....",
                "#####....",
                "#########",
                "#########",
                "#########",
                "#########",
                "#########",
                ".####....",
                ".####....",
                ".####....",
            }));
}

TEST(CleanCellMask, EmptyMaskStaysEmpty) {
  EXPECT_EQ(cleaned({"....", "....", "...."}), (Art{"....", "....", "...."}));
  kve::CellMask none;
  kve::cleanCellMask(none);
  EXPECT_TRUE(none.cells.empty());
}

// The label tables grow with the mask: 1100 separate traces (beyond the 1022 that 1024 entries
// hold), and the largest region, traced last, is the one that survives.
TEST(CleanCellMask, MoreTracesThanTheDefaultLabelTableHolds) {
  constexpr int kBlocks = 1100;
  auto mask = kve::allocCellMask(2, 4 * kBlocks);
  for (int k = 0; k < kBlocks; ++k) {
    const int rows = k == kBlocks - 1 ? 3 : 2;
    for (int y = 4 * k; y < 4 * k + rows; ++y) mask.at(0, y) = mask.at(1, y) = 1;
  }
  kve::cleanCellMask(mask);
  for (int y = 0; y < mask.cellsY; ++y) {
    const int expected = y >= 4 * (kBlocks - 1) - 1 ? 1 : 0;
    ASSERT_EQ(mask.at(0, y), expected) << "row " << y;
    ASSERT_EQ(mask.at(1, y), expected) << "row " << y;
  }
}

TEST(ClassifyCells, MarksCellsWithEnoughSobelEnergy) {
  // Texture in cells (2..3, 1..2); the cleaned mask is that square grown by one cell.
  auto image = rasterOf(
      48, 40, [](int x, int y) { return x >= 16 && x < 32 && y >= 8 && y < 24 ? stripes(x) : 90; });
  kve::CellMask mask;
  kve::classifyCells(mode1003(), image.view(), mask);
  EXPECT_EQ(artOfMask(mask), (Art{".####.", ".####.", ".####.", ".####.", "......"}));
}

TEST(ClassifyCells, EnergyThresholdIsInclusive) {
  // A step of s grey levels between columns 3 and 4 of every cell: |Gx| = 4 s at the two inner
  // columns beside it, on six rows, so G = 48 s; the threshold 8 x 72 = 576 is met at s = 12.
  for (const auto& [step, expected] : std::vector<std::pair<int, int>>{{12, 1}, {11, 0}}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const int s = step;
    auto image = rasterOf(16, 19, [s](int x, int) { return x % 8 < 4 ? 100 : 100 + s; });
    kve::CellMask mask;
    kve::classifyCells(mode1003(), image.view(), mask);
    const char c = expected == 1 ? '#' : '.';
    EXPECT_EQ(artOfMask(mask), (Art{std::string(2, c), std::string(2, c)}));
  }
}

TEST(EqualiseForeground, TwoEqualLevelsMapTo127And255) {
  // 2 x 2 cells, all foreground; the last 3 columns and 5 rows belong to no cell.
  auto image = rasterOf(19, 21, [](int x, int) { return stripes(x); });
  auto separate = kve::allocGrayImage(19, 21);
  kve::equaliseForeground(mode1003(), image.view(), separate.view());
  kve::equaliseForeground(mode1003(), image.view(), image.view());
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 19; ++x) {
      const int level = stripes(x);
      const int expected = x < 16 && y < 16 ? (level == 50 ? 127 : 255) : level;
      ASSERT_EQ(image.row(y)[x], expected) << x << ", " << y;
      ASSERT_EQ(separate.row(y)[x], expected) << x << ", " << y;
    }
}

TEST(EqualiseForeground, MapsOnlyTheCleanedForeground) {
  // Texture in cells (2..3, 2..3) of a 6 x 6 grid over a flat 90: the mask grows to cells
  // 1..4. N = 1024: 128 at 50, 768 at 90, 128 at 200, so 50 -> 31, 90 -> 223, 200 -> 255.
  auto image = rasterOf(48, 48, [](int x, int y) {
    return x >= 16 && x < 32 && y >= 16 && y < 32 ? stripes(x) : 90;
  });
  const Rows before = rowsOf(image.view());
  kve::equaliseForeground(mode1003(), image.view(), image.view());
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      const bool inMask = x >= 8 && x < 40 && y >= 8 && y < 40;
      const int v = before[static_cast<size_t>(y)][static_cast<size_t>(x)];
      const int expected = !inMask ? v : v == 50 ? 31 : v == 90 ? 223 : 255;
      ASSERT_EQ(image.row(y)[x], expected) << x << ", " << y;
    }
}

TEST(EqualiseForeground, LeavesImagesWithoutForegroundUnchanged) {
  struct Case {
    int width, height, threshold, value, expected;
  };
  constexpr Case kCases[] = {
      {7, 40, 0, 100, 100},   // no cells at all
      {40, 7, 0, 100, 100},   // no cells at all
      {1, 1, 0, 100, 100},    // no cells at all
      {40, 40, 8, 100, 100},  // flat: no cell reaches the threshold, N = 0
      {40, 40, 0, 100, 255},  // threshold 0: every cell counts, one level -> 255
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << " x " << c.height << " threshold " << c.threshold);
    auto settings = mode1003();
    settings.cellGradientThreshold = c.threshold;
    auto image = kvetest::uniformRaster(c.width, c.height, c.value);
    auto destination = kve::allocGrayImage(c.width, c.height);
    kve::equaliseForeground(settings, image.view(), destination.view());
    EXPECT_EQ(rowsOf(destination.view()),
              rowsOf(kvetest::uniformRaster(c.width, c.height, c.expected).view()));
  }
}
