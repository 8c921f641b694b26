/*
 * Checks two steps on a pipeline result: dropRejected removes candidates with a negative angle
 * from the list in place, and selectMinutiae copies the survivors of a block map test and a
 * crowding test into a separate set. The small cases build a result by hand from a grid of block
 * values and a candidate list, run the selection and compare the kept positions in input order.
 * The last test feeds random maps and dense lists to both steps and compares all five fields with
 * a plain reference selection. When both steps run, the drop comes first, because the selection
 * reads the list it leaves behind.
 */
#include "minutiae/select.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "support/minutiae_reference.h"

namespace {

// A negative angle marks a rejected candidate. Values are narrowed to int16_t when stored in a
// result.
struct Candidate {
  int x, y, angle;
};

using Positions = std::vector<std::pair<int, int>>;

// A result whose block map holds `blocks` (rows of values) in its top-left corner.
std::unique_ptr<kve::PipelineResult> resultWith(const std::vector<std::vector<int>>& blocks,
                                                const std::vector<Candidate>& candidates) {
  auto result = std::make_unique<kve::PipelineResult>();
  // Cells outside the given blocks stay 255, which counts as no direction.
  result->blockMap.fill(255);
  result->blockHeight = static_cast<uint8_t>(blocks.size());
  // An empty grid has no first row to measure, so its width is set to 0 without touching
  // blocks[0].
  result->blockWidth = static_cast<uint8_t>(blocks.empty() ? 0 : blocks[0].size());
  for (size_t by = 0; by < blocks.size(); ++by)
    for (size_t bx = 0; bx < blocks[by].size(); ++bx)
      result->blockMap[by * kve::kBlockMapStride + bx] = static_cast<uint8_t>(blocks[by][bx]);
  auto& list = result->candidates;
  list.count = static_cast<int32_t>(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    list.x[i] = static_cast<int16_t>(candidates[i].x);
    list.y[i] = static_cast<int16_t>(candidates[i].y);
    list.angle[i] = static_cast<int16_t>(candidates[i].angle);
    // Type and quality follow from the index, so an entry that has moved can be traced to its
    // source: index 3 carries type 1 and quality 13.
    list.type[i] = static_cast<uint8_t>(i % 2);
    list.quality[i] = static_cast<uint8_t>(10 + i);
  }
  return result;
}

Positions selected(const std::vector<std::vector<int>>& blocks,
                   const std::vector<Candidate>& candidates) {
  auto result = resultWith(blocks, candidates);
  auto set = std::make_unique<kve::MinutiaSet>();
  // A stale count that selectMinutiae must overwrite; otherwise the loop below would read leftover
  // entries.
  set->count = 999;
  kve::selectMinutiae(*set, *result);
  Positions kept;
  for (int i = 0; i < set->count; ++i) kept.push_back({set->x[i], set->y[i]});
  return kept;
}

const std::vector<std::vector<int>> kSquare = {{30, 30, 30}, {30, 30, 30}, {30, 30, 30}};

}  // namespace

TEST(DropRejected, KeepsNonNegativeAnglesInOrder) {
  // Angle 0 is the lowest that stays and -1 the highest that goes. Indices 1 and 3 survive, hence
  // the qualities 11 and 13 below.
  auto result = resultWith({}, {{1, 1, -20}, {2, 2, 0}, {3, 3, -666}, {4, 4, 359}, {5, 5, -1}});
  kve::dropRejected(*result);
  const auto& list = result->candidates;
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.x[0], 2);
  EXPECT_EQ(list.angle[0], 0);
  EXPECT_EQ(list.type[0], 1);
  EXPECT_EQ(list.quality[0], 11);
  EXPECT_EQ(list.x[1], 4);
  EXPECT_EQ(list.angle[1], 359);
  EXPECT_EQ(list.type[1], 1);
  EXPECT_EQ(list.quality[1], 13);

  auto rejected = resultWith({}, {{1, 1, -15}, {2, 2, -45}});
  kve::dropRejected(*rejected);
  EXPECT_EQ(rejected->candidates.count, 0);
}

TEST(SelectMinutiae, KeepsOnlyInteriorOfThreeByThreeSquare) {
  // The square covers pixels 0..47; its interior cells 1..4 cover pixels 8..39.
  const Positions kept = selected(kSquare, {{8, 8, 1},
                                            {39, 39, 2},
                                            {7, 20, 3},
                                            {20, 40, 4},
                                            {40, 20, 5},
                                            {20, 7, 6},
                                            {24, 24, 7},
                                            {-1, 20, 8},
                                            {100, 20, 9}});
  // Input order is kept: (39, 39) comes before (24, 24). The last two candidates lie outside the
  // 48-pixel square altogether.
  EXPECT_EQ(kept, (Positions{{8, 8}, {39, 39}, {24, 24}}));
}

TEST(SelectMinutiae, CopiesEveryField) {
  auto result = resultWith(kSquare, {{30, 12, 200}});
  // Replaces the helper's 0 and 10 so that the five expected values all differ and swapped fields
  // would show.
  result->candidates.type[0] = 1;
  result->candidates.quality[0] = 77;
  auto set = std::make_unique<kve::MinutiaSet>();
  kve::selectMinutiae(*set, *result);
  ASSERT_EQ(set->count, 1);
  EXPECT_EQ(set->x[0], 30);
  EXPECT_EQ(set->y[0], 12);
  EXPECT_EQ(set->angle[0], 200);
  EXPECT_EQ(set->type[0], 1);
  EXPECT_EQ(set->quality[0], 77);
}

TEST(SelectMinutiae, BackgroundBlocks) {
  EXPECT_TRUE(selected({}, {{0, 0, 1}, {5, 5, 1}}).empty());      // no block map
  EXPECT_TRUE(selected({{30}}, {{8, 8, 1}, {7, 7, 1}}).empty());  // one block: all rim
  // A centre block without a direction (127) is background; every other cell touches it.
  const std::vector<std::vector<int>> hole = {{30, 30, 30}, {30, 127, 30}, {30, 30, 30}};
  // The hole covers pixels 16..31. (24, 24) lies in it, while (8, 8) and (39, 39) sit in 8-pixel
  // cells that touch it only at a corner.
  EXPECT_TRUE(selected(hole, {{8, 8, 1}, {24, 24, 1}, {39, 39, 1}}).empty());
  // The outside flag on a code still counts as a direction; 255 does not.
  const std::vector<std::vector<int>> flagged = {{0x80 | 30, 0, 119}, {5, 30, 30}, {30, 30, 30}};
  EXPECT_EQ(selected(flagged, {{8, 8, 1}}), (Positions{{8, 8}}));
  const std::vector<std::vector<int>> cornerOff = {{255, 30, 30}, {30, 30, 30}, {30, 30, 30}};
  // Cell (4, 4) touches the missing block's cell (3, 3) at a corner; cell (4, 5) does not.
  EXPECT_EQ(selected(cornerOff, {{8, 8, 1}, {16, 16, 1}, {24, 16, 1}}), (Positions{{24, 16}}));
}

TEST(SelectMinutiae, DropsCandidatesWithTwoClosePartners) {
  // The offset (3, 4) gives a distance of exactly 5, which is close, but one partner each is
  // allowed.
  EXPECT_EQ(selected(kSquare, {{20, 20, 1}, {23, 24, 1}}), (Positions{{20, 20}, {23, 24}}));
  // The distances are 4 and twice about 3.6, so each of the three has two partners and all go,
  // leaving none as a representative.
  EXPECT_EQ(selected(kSquare, {{20, 20, 1}, {24, 20, 1}, {22, 23, 1}}), Positions{});
  // A chain: the middle one has two partners, the ends one each; 6 pixels is not close.
  EXPECT_EQ(selected(kSquare, {{14, 20, 1}, {19, 20, 1}, {24, 20, 1}, {30, 20, 1}}),
            (Positions{{14, 20}, {24, 20}, {30, 20}}));
  // A candidate on the rim takes part in no pair.
  EXPECT_EQ(selected(kSquare, {{5, 20, 1}, {9, 20, 1}, {11, 22, 1}}),
            (Positions{{9, 20}, {11, 22}}));
}

TEST(SelectMinutiae, NearCountersDoNotWrap) {
  // 257 candidates at one pixel: each has 256 partners and must not count as having 0.
  std::vector<Candidate> same(257, {20, 20, 1});
  // 256 partners would read as 0 in an eight-bit counter, and all the candidates would then be
  // kept.
  EXPECT_TRUE(selected(kSquare, same).empty());
}

TEST(SelectMinutiae, MatchesPlainSelectionOnDenseLists) {
  // Random block maps with holes of 127 and 255; candidates on distinct pixels, some rejected,
  // dropped first; then the whole list with its rejected entries.
  std::mt19937 rng(32);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Gives 3..12 by 6..12 blocks and 20..254 candidates. Even 3 by 6 blocks hold 4608 pixels, so
    // the search for free pixels below can finish.
    const int bw = 3 + round % 10, bh = 12 - round % 7, n = 20 + round * 6;
    std::vector<bool> taken(static_cast<size_t>(bw * 16 * bh * 16), false);
    kvetest::NaiveCandidates m;
    while (static_cast<int>(m.size()) < n) {
      const int x = static_cast<int>(rng() % (bw * 16)), y = static_cast<int>(rng() % (bh * 16));
      if (taken[static_cast<size_t>(y * bw * 16 + x)]) continue;
      taken[static_cast<size_t>(y * bw * 16 + x)] = true;
      const int angle = rng() % 5 == 0 ? -45 : static_cast<int>(rng() % 360);
      m.push_back({x, y, angle, static_cast<int>(rng() % 2), static_cast<int>(rng() % 256)});
    }
    auto result = std::make_unique<kve::PipelineResult>();
    result->blockMap.fill(255);
    result->blockWidth = static_cast<uint8_t>(bw);
    result->blockHeight = static_cast<uint8_t>(bh);
    std::vector<int> blocks(kve::kBlockMapCells, 255);
    for (int i = 0; i < bh; ++i)
      for (int j = 0; j < bw; ++j) {
        // About one block in eight becomes a hole. The others are 0..119, or 128..247 with the
        // flag, so they never collide with 127 or 255.
        const int value = rng() % 8 == 0 ? (rng() % 2 == 0 ? 127 : 255)
                                         : static_cast<int>(rng() % 120 | (rng() % 2) * 0x80);
        // The 40 must equal kBlockMapStride, the row step resultWith uses for the same array.
        blocks[static_cast<size_t>(i * 40 + j)] = value;
        result->blockMap[static_cast<size_t>(i * 40 + j)] = static_cast<uint8_t>(value);
      }
    kvetest::NaiveCandidates kept;
    for (const auto& c : m)
      if (c.angle >= 0) kept.push_back(c);
    auto set = std::make_unique<kve::MinutiaSet>();
    for (const bool drop : {true, false}) {
      // Refilled on each pass because dropRejected has already shortened the list in the first
      // one. The set is reused as it is, so the second selection must replace the first one's
      // entries.
      kvetest::setCandidates(result->candidates, m);
      if (drop) {
        kve::dropRejected(*result);
        // Stops here on a mismatch, since the selection would otherwise be judged on a different
        // list from the reference's.
        ASSERT_EQ(kvetest::candidatesOf(result->candidates), kept);
      }
      kve::selectMinutiae(*set, *result);
      kvetest::NaiveCandidates chosen;
      for (int i = 0; i < set->count; ++i)
        chosen.push_back({set->x[i], set->y[i], set->angle[i], set->type[i], set->quality[i]});
      EXPECT_EQ(chosen, kvetest::naiveSelection(drop ? kept : m, bw, bh, blocks));
    }
  }
}
