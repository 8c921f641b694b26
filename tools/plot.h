#pragma once
// Pictures of an evaluation: the DET curve and the score histogram, side by side in one PNG.
#include <string>

#include "evaluate_metrics.h"
#include "image_io.h"

namespace kvetool {

struct PlotLabels {
  std::string title;          // top line, e.g. the evaluated folder
  int threshold = 0;          // the default decision threshold, marked on both panels
  std::string thresholdName;  // e.g. "FMR 1:10000"
};

// Left: FNMR against FMR on log scales, the FMR = FNMR diagonal, the EER and the default
// threshold marked. Right: the share of genuine and impostor pairs per score bin (log scale).
RgbImage drawEvaluationPlot(const ScoreSets& scores, const Metrics& metrics,
                            const PlotLabels& labels);

}  // namespace kvetool
