#pragma once
#include <cstdint>

#include "core/gray_image.h"
#include "core/records.h"

namespace kve {

// Signed number of half turns of n direction codes (8 or 12, in ring order), each lifted onto
// the 240-step circle toward its predecessor; 0 when some lift is ambiguous. 127 takes part as
// the number 127.
int windingNumber(int n, const uint8_t* codes);

// Lists the blocks (two or more blocks inside the map) whose inner and outer rings of
// foreground blocks wind by a half turn: block coordinates, direction -1, type = outer winding.
// Blocks beyond the list's capacity of 100 are not recorded. Only blocks inside both the given
// grid size and the map's view are visited.
void findSingularCandidates(int blocksX, int blocksY, ConstGrayView blockMap,
                            SingularPointList& candidates);

// 0..1440: how much the direction codes of the 5 x 5 window differ from the centre's (each
// byte read AND 127; 127 takes no part; pixels outside the field are left out).
int directionSpread5x5(ConstGrayView directionField, int row, int col);

// directionSpread5x5 of columns first..last of the row into out[0 .. last - first]; eight
// columns at a time where the build has SSE2 and the windows lie inside the field.
void directionSpreadRow(ConstGrayView directionField, int row, int first, int last, int* out);

// Mean folded difference between ref and the direction codes (byte AND 127, 127 included) on
// the digital line from (px, py) toward (col, row), centre excluded; samples outside the field
// are skipped, and a line without samples scores 60. Truncated toward zero (may be negative).
int singularRayScore(ConstGrayView directionField, int row, int col, int px, int py, int ref);

// Direction in degrees 0..359 from the outer end of the radius of length 40 whose ridge
// directions follow it most closely toward (col, row).
int singularDirection(ConstGrayView directionField, int row, int col);

// Groups touching candidates, drops mixed groups, places each group on the pixel of largest
// direction spread and gives it a direction. Fills `result` (working pixels) and sets the type
// of every candidate consumed to 0.
void locateSingularPoints(ConstGrayView directionField, SingularPointList& candidates,
                          SingularPointList& result);

}  // namespace kve
