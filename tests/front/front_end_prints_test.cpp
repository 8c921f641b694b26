// The front end on real prints: loose sanity bounds that catch gross faults (everything
// background, values out of range), not exact outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "api/bmp.h"
#include "core/settings.h"
#include "front/background.h"
#include "front/block_map.h"
#include "front/filters.h"
#include "support/raster.h"
#include "support/simd.h"

namespace {

// Runs bitmaps from disk through two chains of front-end calls and checks the results with counts
// and ranges. The first chain smooths the pixels, normalises contrast against a local mean, then
// estimates and prunes a grid of block codes. The second equalises an image in place and compares
// it with a copy, using a cell mask to tell foreground from the rest. Both skip when the shared
// prints are absent.
const char* const kPrints[] = {"fvc2002_db1b/101_1.bmp", "fvc2002_db2b/101_1.bmp",
                               "fvc2004_db1b/101_1.bmp", "fvc2004_db2b/101_1.bmp"};

// Unpacks a tightly packed buffer, where row y starts at y * width, through row() so that the
// image may have its own row spacing. On failure it returns before touching `image`.
bool loadPrint(const std::string& path, kve::GrayImage& image) {
  std::vector<uint8_t> pixels(1024 * 768);
  int width = 0, height = 0;
  if (kve::loadBmpFile(path.c_str(), pixels.data(), width, height) != 0) return false;
  image = kve::allocGrayImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.row(y)[x] =
          pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  return true;
}

std::string printPath(const char* name) {
  return std::string(KVE_SHARED_DIR) + "/fingerprints/" + name;
}

}  // namespace

TEST(FrontEndOnPrints, BlockMapKeepsTheFingerprintArea) {
  if (!std::filesystem::exists(std::string(KVE_SHARED_DIR) + "/fingerprints"))
    GTEST_SKIP() << "no shared fingerprints";
  kve::ExtractorSettings settings;
  kve::setDefaultSettings(settings);
  for (const char* name : kPrints) {
    SCOPED_TRACE(name);
    kve::GrayImage p;
    // The skip returns from the whole test, so one missing print also leaves the later ones
    // unchecked.
    if (!loadPrint(printPath(name), p)) GTEST_SKIP() << "missing " << name;
    const int width = p.allocWidth, height = p.allocHeight;
    auto r = kve::allocGrayImage(width, height);
    kve::smooth3x3(p.view(), kvetest::bestLevel());
    // boxMean overwrites its input, so the mean is built in a copy: normaliseContrast still needs
    // the smoothed pixels in p, and replaces the mean in r with its result.
    kve::copyGrayImage(p.view(), r.view());
    kve::boxMean(r.view(), 16, kvetest::bestLevel());
    kve::normaliseContrast(p.view(), r.view(), 16, kvetest::bestLevel());
    kve::smooth3x3(r.view(), kvetest::bestLevel());
    kve::smooth3x3(r.view(), kvetest::bestLevel());
    const auto grid = kve::blockGridSize(width, height, kve::kBlockSize);
    auto codes = kve::allocGrayImage(grid.blocksX, grid.blocksY);
    auto ratios = kve::allocGrayImage(grid.blocksX, grid.blocksY);
    kve::estimateBlockDirections(settings, r.view(), grid.blocksX, grid.blocksY, codes.view(),
                                 ratios.view(), kvetest::bestLevel());
    kve::pruneBlockMap(settings, grid.blocksX, grid.blocksY, codes.view(), ratios.view());
    int kept = 0, directed = 0;
    for (int by = 0; by < grid.blocksY; ++by)
      for (int bx = 0; bx < grid.blocksX; ++bx) {
        const int code = codes.row(by)[bx];
        // 255 marks a dropped block; 127 counts as kept but carries no direction.
        ASSERT_TRUE(code < 120 || code == 127 || code == 255) << code;
        kept += code != 255;
        directed += code < 120;
      }
    const int blocks = grid.blocksX * grid.blocksY;
    // With 1000 blocks, 101 to 999 must be kept; if 500 are, at least 451 need a direction.
    EXPECT_GT(kept, blocks / 10);
    EXPECT_LT(kept, blocks);
    EXPECT_GT(directed, kept * 9 / 10);
    EXPECT_EQ(codes.row(0)[0], 255);
    EXPECT_EQ(codes.row(grid.blocksY - 1)[grid.blocksX - 1], 255);
  }
}

TEST(FrontEndOnPrints, EqualisationStretchesTheForegroundOnly) {
  if (!std::filesystem::exists(std::string(KVE_SHARED_DIR) + "/fingerprints"))
    GTEST_SKIP() << "no shared fingerprints";
  kve::ExtractorSettings settings;
  kve::settingsForMode(settings, 1003);
  for (const char* name : kPrints) {
    SCOPED_TRACE(name);
    kve::GrayImage image;
    if (!loadPrint(printPath(name), image)) GTEST_SKIP() << "missing " << name;
    const auto before = kvetest::cloneRaster(image.view());
    kve::CellMask mask;
    // The mask must come from the unequalised pixels, since the next call overwrites them.
    kve::classifyCells(settings, image.view(), mask);
    kve::equaliseForeground(settings, image.view(), image.view());
    int foreground = 0, brightest = 0, brightestBefore = 0;
    for (int y = 0; y < image.allocHeight; ++y)
      for (int x = 0; x < image.allocWidth; ++x) {
        const int cx = x / 8, cy = y / 8;
        // The range tests come before mask.at, so pixels beyond the last cell are never looked up
        // and must stay unchanged.
        if (cx < mask.cellsX && cy < mask.cellsY && mask.at(cx, cy) == 1) {
          brightest = std::max(brightest, int{image.row(y)[x]});
          brightestBefore = std::max(brightestBefore, int{before.row(y)[x]});
          ++foreground;
        } else {
          ASSERT_EQ(image.row(y)[x], before.row(y)[x]) << x << ", " << y;
        }
      }
    EXPECT_GT(foreground, image.allocWidth * image.allocHeight / 10);
    EXPECT_EQ(brightest, 255);
  }
}
