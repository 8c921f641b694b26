#pragma once

namespace kve {

// Tuning of the matcher. Distances in 500 dpi pixels, angles in matcher steps (256 per circle).
constexpr int kNeighbours = 9;            // edges kept per minutia, to its nearest neighbours
constexpr int kMaxEdgeLength = 250;       // longest edge kept
constexpr int kRootNeighbours = 5;        // of those, the nearest seed the pairing
constexpr int kMinRootLength = 12;        // shorter edges have too uncertain a direction to seed
constexpr int kLengthTolerance = 12;      // edges match when their lengths differ by at most this
constexpr int kAngleTolerance = 8;        // ... and both angles by at most this (11.25 degrees)
constexpr int kRootLengthTolerance = 10;  // the same for seed edges, which vote for seed pairs
constexpr int kRootAngleTolerance = 6;
constexpr int kRootsTried = 20;          // minutia pairs with the most matching seed edges grown
constexpr int kMinFinalPairs = 3;        // pairings with fewer pairs score 0
constexpr int kFinalists = 2;            // pairings with the most pairs measured in full
constexpr int kScoreScale = 100;         // scale of the score formula (compare.cpp)
constexpr int kDefaultAgreement = 21;    // of 32, for templates without a direction map
constexpr int kFullOverlapBlocks = 100;  // overlaps of fewer direction blocks weigh less
constexpr int kMinMinutiae = 3;          // fewer minutiae score 0

}  // namespace kve
