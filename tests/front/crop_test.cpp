#include "front/crop.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "support/raster.h"

namespace {

// Uniform grey with textured (noisy) cells where `cells` has '#'; one character per 8 x 8 cell.
kve::GrayImage cellPicture(const std::vector<std::string>& cells, int extraX = 0, int extraY = 0) {
  const int ch = static_cast<int>(cells.size()), cw = static_cast<int>(cells[0].size());
  auto noise = kvetest::randomRaster(cw * 8 + extraX, ch * 8 + extraY, 7);
  auto image = kvetest::uniformRaster(cw * 8 + extraX, ch * 8 + extraY, 120);
  for (int y = 0; y < ch * 8; ++y)
    for (int x = 0; x < cw * 8; ++x)
      if (cells[static_cast<size_t>(y / 8)][static_cast<size_t>(x / 8)] == '#')
        image.row(y)[x] = noise.row(y)[x];
  return image;
}

TEST(CropToTexture, LevelZeroKeepsTheImage) {
  auto image = cellPicture({"....", ".##.", "...."}, 3, 5);
  const auto before = kvetest::rowsOf(image.cview());
  kve::ExtractorSettings settings;
  settings.cropLevel = 0;
  int w = image.allocWidth, h = image.allocHeight;
  const kve::CropWindow window = kve::cropToTexture(settings, w, h, image.view());
  EXPECT_EQ(w, 35);
  EXPECT_EQ(h, 29);
  EXPECT_EQ(window.x, 0);
  EXPECT_EQ(window.y, 0);
  EXPECT_EQ(window.width, 35);
  EXPECT_EQ(window.height, 29);
  EXPECT_EQ(kvetest::rowsOf(image.cview()), before);
}

TEST(CropToTexture, UntexturedImageKeepsWholeCells) {
  auto image = kvetest::uniformRaster(43, 30, 200);
  kve::ExtractorSettings settings;
  settings.cropLevel = 1;
  int w = 43, h = 30;
  const kve::CropWindow window = kve::cropToTexture(settings, w, h, image.view());
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 24);
  EXPECT_EQ(window.x, 0);
  EXPECT_EQ(window.y, 0);
}

TEST(CropToTexture, CutsToTexturedColumnsThenRows) {
  // 8 rows of cells: a column needs more than 8 x 25 / 100 = 2 textured cells. Column 1 holds
  // only two and is left out; columns 2..5 are kept (g = 4, a row needs more than 1 of them).
  const std::vector<std::string> cells = {"........",  //
                                          ".#......",  //
                                          "..####..",  //
                                          "..#..#..",  //
                                          "..#..##.",  //
                                          ".#####..",  //
                                          "..#.....",  //
                                          "........"};
  auto image = cellPicture(cells, 5, 3);
  const auto original = kvetest::cloneRaster(image.cview());
  kve::ExtractorSettings settings;
  settings.cropLevel = 1;
  int w = image.allocWidth, h = image.allocHeight;
  const kve::CropWindow window = kve::cropToTexture(settings, w, h, image.view());
  EXPECT_EQ(window.x, 16);
  EXPECT_EQ(window.y, 16);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);  // rows 2..5: row 6 holds one cell, not more than 1
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(image.row(y)[x], original.row(y + 16)[x + 16]) << x << ", " << y;
}

TEST(CropToTexture, TextureMustExceed15) {
  // One cell of value v in a 24 x 24 black image, at every other column (rowStep 1) or every
  // other pixel (rowStep 2): S1 = 32 v, S2 = 32 v^2, t = (16 v^2 / 8) / 10, so v = 8 gives 12
  // and v = 9 gives 16; S1 = 16 v, S2 = 16 v^2, t = (12 v^2 / 8) / 10, so v = 10 gives exactly
  // 15 and v = 11 gives 18. Only a texture above 15 keeps the cell (window 8, 8, 8 x 8).
  struct Case {
    int rowStep, v;
    bool textured;
  };
  constexpr Case kCases[] = {{1, 8, false}, {1, 9, true}, {2, 10, false}, {2, 11, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "row step " << c.rowStep << ", v " << c.v);
    auto image = kvetest::uniformRaster(24, 24, 0);
    for (int y = 8; y < 16; y += c.rowStep)
      for (int x = 8; x < 16; x += 2) image.row(y)[x] = static_cast<uint8_t>(c.v);
    kve::ExtractorSettings settings;
    settings.cropLevel = 1;
    int w = 24, h = 24;
    const kve::CropWindow window = kve::cropToTexture(settings, w, h, image.view());
    EXPECT_EQ(w, c.textured ? 8 : 24);
    EXPECT_EQ(h, c.textured ? 8 : 24);
    EXPECT_EQ(window.x, c.textured ? 8 : 0);
    EXPECT_EQ(window.y, c.textured ? 8 : 0);
  }
}

TEST(CropToTexture, RulesAndFallbacksByHand) {
  // Cell pictures with the window each rule gives: left, top, width and height in cells.
  struct Case {
    const char* what;
    std::vector<std::string> cells;
    int left, top, cw, ch;
  };
  const Case kCases[] = {
      // Columns 2..5 kept; row 6 holds two textured cells, but only one inside columns 2..5.
      {"row rule over left..right only",
       {"........", "..####..", "..#..#..", "..####..", "..#..#..", "..####..", "..#...#.",
        "......#."},
       2,
       1,
       4,
       5},
      // Every column holds one cell (none exceeds 8 x 25 / 100 = 2): columns fall back to 0..7,
      // then the one full row is kept.
      {"columns fall back, rows decide",
       {"........", "........", "........", "########", "........", "........", "........",
        "........"},
       0,
       3,
       8,
       1},
      // Columns 0 and 7 qualify, so g = 8; no row holds more than 2: rows fall back to 0..7.
      {"rows fall back",
       {"#.......", "#.......", "#.......", "#.......", ".......#", ".......#", ".......#",
        ".......#"},
       0,
       0,
       8,
       8},
      // Column 1 holds exactly 2 of 8 cells, rows 0 and 6 exactly g x 25 / 100 = 1: not enough.
      {"thresholds are strict",
       {"..#.....", ".#####..", "..#..#..", ".#####..", "........", "........", ".....#..",
        "........"},
       2,
       1,
       4,
       3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto image = cellPicture(c.cells, 3, 6);
    const auto original = kvetest::cloneRaster(image.cview());
    kve::ExtractorSettings settings;
    settings.cropLevel = 1;
    int w = image.allocWidth, h = image.allocHeight;
    const kve::CropWindow window = kve::cropToTexture(settings, w, h, image.view());
    EXPECT_EQ(window.x, c.left * 8);
    EXPECT_EQ(window.y, c.top * 8);
    EXPECT_EQ(w, c.cw * 8);
    EXPECT_EQ(h, c.ch * 8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(image.row(y)[x], original.row(y + c.top * 8)[x + c.left * 8]) << x << ", " << y;
  }
}

TEST(CropToTexture, CountsMoreThan255CellsExactly) {
  // 260 cells tall, the middle column textured all the way: 260 > 65, so it alone is kept.
  std::vector<std::string> cells(260, ".#.");
  auto image = cellPicture(cells);
  kve::ExtractorSettings settings;
  settings.cropLevel = 1;
  int w = image.allocWidth, h = image.allocHeight;
  const kve::CropWindow window = kve::cropToTexture(settings, w, h, image.view());
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 260 * 8);
  EXPECT_EQ(window.x, 8);
}

TEST(CropToTexture, ImagesBelowOneCell) {
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {7, 20}, {20, 7}}) {
    auto image = kvetest::randomRaster(width, height, 3);
    kve::ExtractorSettings settings;
    settings.cropLevel = 1;
    int w = width, h = height;
    const kve::CropWindow window = kve::cropToTexture(settings, w, h, image.view());
    EXPECT_EQ(w % 8, 0);
    EXPECT_EQ(h % 8, 0);
    EXPECT_EQ(w == 0 || h == 0, true) << width << " x " << height;
    EXPECT_EQ(window.width, w);
    EXPECT_EQ(window.height, h);
  }
}

}  // namespace
