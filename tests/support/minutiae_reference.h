#pragma once
// Plain references for the minutiae stages, written step by step from their definitions:
// whole-image copies in place of row rings, squared distances in place of the estimate, and
// traces that set what they whitened back to ridge (so: start them on ridge pixels). Rasters
// are rows of values, r the row and c the column; the traces and the scan read no pixel
// outside, as long as they start in rows and columns 1..size-2.
#include <ostream>
#include <vector>

#include "core/gray_image.h"
#include "core/records.h"
#include "support/raster.h"

namespace kvetest {

int naiveRidgeDensity(const Rows& image, const Rows& field);
// Passes on the start-of-pass image with row-done flags kept across passes; the delete rule
// is evaluated per index (transitions, neighbour count, staircases), not read from a table.
Rows naiveThinning(Rows image, int limit);

int naiveEndingDirection(Rows& s, int r0, int c0, int maxSteps, int minSteps);
// A branch that stops before its second step gives its hidden neighbours back when it stops.
int naiveBifurcationDirection(Rows& s, int r0, int c0, int maxSteps, int minSteps);
int naiveOrientationSpread(const Rows& field, int r, int c, int radius);

struct NaiveCandidate {
  int x, y, angle, type, quality;
  bool operator==(const NaiveCandidate& o) const {
    return x == o.x && y == o.y && angle == o.angle && type == o.type && quality == o.quality;
  }
};
inline std::ostream& operator<<(std::ostream& os, const NaiveCandidate& m) {
  return os << "{" << m.x << ", " << m.y << ", " << m.angle << ", " << m.type << ", " << m.quality
            << "}";
}
using NaiveCandidates = std::vector<NaiveCandidate>;

// The scan with the pipeline's arguments 20, 20, 10, 10.
NaiveCandidates naiveDetection(Rows s, const Rows& field);
void naiveValidation(NaiveCandidates& m, const Rows& field);
// blocks: 40 x 40 values, row stride 40.
NaiveCandidates naiveSelection(const NaiveCandidates& m, int bw, int bh,
                               const std::vector<int>& blocks);

// Inputs: a raster thresholded to two levels (below threshold = ridge); direction codes that
// drift slowly, a few cells without a direction, the outside flag beyond an ellipse inside
// the raster; random straight strokes, thinned where they cross (endings, forks, crossings,
// clusters, some on the border).
kve::GrayImage thresholded(kve::GrayImage image, int threshold);
kve::GrayImage maskedDirectionField(int width, int height, unsigned seed);
kve::GrayImage strokeSkeleton(int width, int height, unsigned seed);

NaiveCandidates candidatesOf(const kve::CandidateList& list);
void setCandidates(kve::CandidateList& list, const NaiveCandidates& m);

}  // namespace kvetest
