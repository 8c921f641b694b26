#pragma once
#include "core/cpu_features.h"
#include "core/gray_image.h"
#include "core/records.h"
#include "core/scratch.h"

namespace kve {

// Minutiae detection on the skeleton (0 = ridge, 255 = valley). r is the row, c the column.
// The traces whiten the pixels they pass and set them back before returning, so the skeleton
// is the same afterwards; they never touch a pixel outside the raster.

constexpr int kAngleUnmeasurable = -20;  // direction could not be measured
constexpr int kAngleShortBranch = -666;  // a bifurcation branch shorter than the minimum

// Direction in degrees (0..359) out of the free end of the line ending at (r, c), measured
// over maxSteps steps; kAngleUnmeasurable when fewer than minSteps steps could be followed.
int traceEndingDirection(GrayView skeleton, int r, int c, int maxSteps, int minSteps);

// Direction in degrees of the junction at (r, c) from its three branches: the circular mean of
// the two closest branch directions. kAngleShortBranch when a branch is shorter than minSteps,
// kAngleUnmeasurable when the branch directions do not allow a decision.
int traceBifurcationDirection(GrayView skeleton, int r, int c, int maxSteps, int minSteps);

// Mean deviation of the direction codes within radius of (r, c) from the code at (r, c),
// scaled so that 255 is 90 degrees; 0 when (r, c) has no direction.
int orientationSpread(ConstGrayView directionField, int r, int c, int radius);

// Rewrites result.candidates with the endings and bifurcations of the skeleton in raster order
// (rows 2..H-3, columns 2..W-3, pixels without the outside flag), at most kMaxMinutiae. The
// rows are searched with crossingMask at `level`. The traces' record of whitened pixels comes
// from `scratch`, or from the heap without one.
void detectMinutiae(GrayView skeleton, ConstGrayView directionField, PipelineResult& result,
                    int maxSteps, int endingMinSteps, int branchMinSteps, int radius,
                    SimdLevel level, ScratchArena* scratch = nullptr);

}  // namespace kve
