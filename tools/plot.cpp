/*
 * Paints an evaluation into an RGB picture in memory: title and summary on top, the DET curve in
 * the left half and the score histogram in the right. Both panels set up a frame and two axes, and
 * grid, data and markers all go through those axes, so they agree in position. There are no
 * layers: a later call covers what an earlier one drew, so the order of calls decides what stays
 * visible. Without valid metrics the picture holds the title and a notice only.
 */
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "draw.h"

namespace kvetool {
namespace {

// These are the sizes of one panel; the picture is two panels wide, 1440 x 700.
constexpr int kPanelWidth = 720, kHeight = 700;
constexpr int kPlotTop = 140;  // top edge of both plotting rectangles
constexpr int kText = 2;       // font scale: 12 x 14 pixels per character
constexpr int kCharWidth = 6 * kText, kCharHeight = 7 * kText;
constexpr Colour kBlack{0, 0, 0}, kGrid{225, 225, 225}, kGridMajor{190, 190, 190},
    kGrey{130, 130, 130}, kGenuine{30, 90, 200}, kImpostor{210, 50, 40}, kThreshold{230, 130, 0};

// The plotting rectangle of a panel, in pixels of the whole picture.
struct Frame {
  int left, top, right, bottom;
};

// Maps a value to a pixel along one axis, linear or by its logarithm.
struct Axis {
  double low, high;
  bool log;
  int from, to;  // pixels of `low` and `high`
  // Scales the value to t in 0..1 and interpolates between the end pixels. `from` may be larger
  // than `to`, which is how the vertical axes grow upwards. On a log axis from 0.001 to 1 over
  // pixels 120 to 690, the value 0.01 gives t = 1/3 and pixel 310.
  int pixel(double v) const {
    double t;
    if (log) {
      // A rate of 0 has no logarithm, so it is raised to `low` and lands on the edge of the axis.
      v = std::max(v, low);
      t = (std::log10(v) - std::log10(low)) / (std::log10(high) - std::log10(low));
    } else {
      t = (v - low) / (high - low);
    }
    // Values outside the range stick to the nearer edge, so nothing placed by an axis leaves the
    // frame.
    t = std::min(1.0, std::max(0.0, t));
    return from + static_cast<int>(std::lround(t * (to - from)));
  }
};

int textWidth(const std::string& text) { return static_cast<int>(text.size()) * kCharWidth; }

void text(RgbImage& image, int x, int y, const std::string& s, Colour c = kBlack) {
  drawText(image, x, y, s, c, kText);
}
void textCentred(RgbImage& image, int x, int y, const std::string& s, Colour c = kBlack) {
  text(image, x - textWidth(s) / 2, y, s, c);
}

void panelTitle(RgbImage& image, const Frame& f, const std::string& s) {
  // At font scale 3 a character is 18 pixels wide, so 9 per character is half the width of the
  // title.
  drawText(image, (f.left + f.right) / 2 - static_cast<int>(s.size()) * 9, 76, s, kBlack, 3);
}

void thickLine(RgbImage& image, int x0, int y0, int x1, int y1, Colour c) {
  // Repeats the line one pixel to the right and one pixel down, so that steep and flat lines both
  // gain width.
  for (int d = 0; d < 2; ++d) {
    drawLine(image, x0 + d, y0, x1 + d, y1, c);
    drawLine(image, x0, y0 + d, x1, y1 + d, c);
  }
}

void dashedLine(RgbImage& image, int x0, int y0, int x1, int y1, Colour c) {
  // One step per pixel of the longer side leaves no gaps, whatever the slope.
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= steps; ++i) {
    // Draws 7 steps of every 12 and leaves 5 blank.
    if (i % 12 >= 7) continue;
    // When both ends coincide, steps is 0; the test avoids the division and a single dot is drawn.
    const int x = x0 + (steps == 0 ? 0 : (x1 - x0) * i / steps);
    const int y = y0 + (steps == 0 ? 0 : (y1 - y0) * i / steps);
    image.set(x, y, c.r, c.g, c.b);
    image.set(x + 1, y, c.r, c.g, c.b);
    image.set(x, y + 1, c.r, c.g, c.b);
  }
}

void fillRect(RgbImage& image, int x0, int y0, int x1, int y1, Colour c) {
  tintRect(image, x0, y0, x1, y1, c, 255);
}

// "0.01%", "0.1%", "1%", "10%", "100%" for a rate given as a fraction.
std::string percent(double fraction, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f%%", decimals, fraction * 100);
  return buf;
}

std::string decadeLabel(int exponent) {  // 10^exponent as a percentage
  // Adds just the decimals the percentage needs: exponent -4 gives 2 decimals and "0.01%",
  // exponent -1 gives none and "10%".
  return percent(std::pow(10.0, exponent), std::max(0, -exponent - 2));
}

// Decade grid with labels on a log axis from 10^lowExp to 1.
void logGrid(RgbImage& image, const Frame& f, const Axis& axis, bool horizontal, int lowExp) {
  // `horizontal` is the direction of the axis, so its grid lines are vertical. The lines at 2 to 9
  // times a decade are left out for exponent 0, because the axis ends at 1.
  for (int e = lowExp; e <= 0; ++e) {
    const double decade = std::pow(10.0, e);
    for (int m = 2; m <= 9 && e < 0; ++m) {
      const int p = axis.pixel(decade * m);
      if (horizontal)
        drawLine(image, p, f.top, p, f.bottom, kGrid);
      else
        drawLine(image, f.left, p, f.right, p, kGrid);
    }
    const int p = axis.pixel(decade);
    const std::string label = decadeLabel(e);
    if (horizontal) {
      drawLine(image, p, f.top, p, f.bottom, kGridMajor);
      textCentred(image, p, f.bottom + 8, label);
    } else {
      drawLine(image, f.left, p, f.right, p, kGridMajor);
      text(image, f.left - 8 - textWidth(label), p - kCharHeight / 2, label);
    }
  }
}

// Lowest decade exponent that still shows a single error out of `n` trials.
int lowestDecade(size_t n) {
  // For 5000 trials one error is a rate of 0.0002, whose logarithm of about -3.7 rounds down to
  // -4. The result is at most -1, even for 0 or 1 trials: an exponent of 0 would make both ends of
  // the axis equal and Axis::pixel divide by zero.
  if (n < 2) return -1;
  return std::min(-1, static_cast<int>(std::floor(std::log10(1.0 / static_cast<double>(n)))));
}

// A legend entry: a short line or block of colour, then its text.
void legendRow(RgbImage& image, int x, int y, Colour c, const std::string& s, bool dashed) {
  if (dashed)
    dashedLine(image, x, y + kCharHeight / 2, x + 28, y + kCharHeight / 2, c);
  else
    thickLine(image, x, y + kCharHeight / 2, x + 28, y + kCharHeight / 2, c);
  text(image, x + 38, y, s);
}

void legendBox(RgbImage& image, int x, int y, int rows, int width) {
  fillRect(image, x - 10, y - 8, x + width, y + rows * (kCharHeight + 10), {255, 255, 255});
  drawRect(image, x - 10, y - 8, x + width, y + rows * (kCharHeight + 10), kGrey);
}

void detPanel(RgbImage& image, int offset, const ScoreSets& scores, const Metrics& m,
              const PlotLabels& labels) {
  const Frame f{offset + 120, kPlotTop, offset + kPanelWidth - 30, kHeight - 90};
  const int xExp = lowestDecade(m.impostor), yExp = lowestDecade(m.genuine);
  const Axis x{std::pow(10.0, xExp), 1.0, true, f.left, f.right};
  // Bottom and top are passed in this order so that higher rates lie higher in the picture.
  const Axis y{std::pow(10.0, yExp), 1.0, true, f.bottom, f.top};
  panelTitle(image, f, "DET curve");
  logGrid(image, f, x, true, xExp);
  logGrid(image, f, y, false, yExp);
  // Drawn after the grid, to cover the ends of its lines.
  drawRect(image, f.left, f.top, f.right, f.bottom, kBlack);
  textCentred(image, (f.left + f.right) / 2, f.bottom + 36, "FMR (false match rate)");
  text(image, offset + 20, f.top - 26, "FNMR (false non-match rate)");

  // FMR = FNMR, from the corner where both axes start.
  const double low = std::max(x.low, y.low);
  // The axes may start at different decades. With lows of 0.0001 and 0.01 the diagonal starts at
  // 0.01 on both, the first rate they share.
  dashedLine(image, x.pixel(low), y.pixel(low), x.pixel(1), y.pixel(1), kGrey);

  // A negative px means that there is no previous point yet; real pixels lie inside the frame and
  // are never negative.
  int px = -1, py = -1;
  // Points are joined in the order in which the thresholds are returned, so that order shapes the
  // curve.
  for (int t : scores.candidateThresholds()) {
    const OperatingPoint p = scores.at(t);
    const int cx = x.pixel(p.fmr), cy = y.pixel(p.fnmr);
    if (px >= 0) thickLine(image, px, py, cx, cy, kGenuine);
    px = cx;
    py = cy;
  }
  const std::string thresholdText = "Threshold " + std::to_string(labels.threshold);
  // 38 is the indent that legendRow gives its text, and 10 the margin on the right.
  const int width = 38 + textWidth(thresholdText) + 10;
  const int lx = f.right - width - 10, ly = f.top + 16;
  legendBox(image, lx, ly, 3, width);
  legendRow(image, lx, ly, kGenuine, "DET curve", false);
  legendRow(image, lx, ly + kCharHeight + 10, kGrey, "FMR = FNMR", true);
  fillRect(image, lx + 8, ly + 2 * (kCharHeight + 10), lx + 22, ly + 2 * (kCharHeight + 10) + 14,
           kThreshold);
  text(image, lx + 38, ly + 2 * (kCharHeight + 10), thresholdText);
  // The markers last, so that the legend never hides them.
  const OperatingPoint d = scores.at(labels.threshold);
  const int dx = x.pixel(d.fmr), dy = y.pixel(d.fnmr);
  fillRect(image, dx - 6, dy - 6, dx + 7, dy + 7, kThreshold);
  drawRect(image, dx - 6, dy - 6, dx + 6, dy + 6, kBlack);
  // The EER is the rate at which FMR and FNMR meet, so one value serves both axes.
  const int ex = x.pixel(m.eer), ey = y.pixel(m.eer);
  for (int r = 6; r <= 8; ++r) drawCircle(image, ex, ey, r, kBlack);
  const std::string eerText = "EER " + percent(m.eer, 2);
  // The minimum pulls the label back when the marker is close to the right edge.
  text(image, std::min(ex + 14, f.right - textWidth(eerText) - 4), ey - kCharHeight - 8, eerText);
}

// A step size of 1, 2 or 5 times a power of ten giving at most `most` steps over `span`.
int niceStep(int span, int most) {
  // Tries 1, 2, 5, 10, 20, 50 and so on. For a span of 300 and at most 8 steps, 20 would give 15
  // steps and 50 gives 6, so 50 is returned.
  for (int base = 1;; base *= 10)
    for (int k : {1, 2, 5})
      if (span / (base * k) <= most) return base * k;
}

void histogramPanel(RgbImage& image, int offset, const ScoreSets& scores, const Metrics& m,
                    const PlotLabels& labels) {
  const Frame f{offset + 120, kPlotTop, offset + kPanelWidth - 40, kHeight - 90};
  // back() is taken as the highest score below, which needs both lists in ascending order.
  const auto& gen = scores.genuine();
  const auto& imp = scores.impostor();
  // The range shows the impostor scores and the threshold with room to spare; a genuine tail far
  // beyond goes into the last bin, so that the region where the two kinds meet stays readable.
  const int highest = std::max(gen.empty() ? 0 : gen.back(), imp.empty() ? 0 : imp.back());
  // With a highest impostor score of 40 and a threshold of 48, wanted is 144. A genuine score of
  // 600 then clips the range: the bins become 3 wide, the span 150, and the last bin collects
  // everything from 147.
  const int wanted = 3 * std::max({imp.empty() ? 0 : imp.back(), labels.threshold, 4});
  const bool clipped = highest > wanted;
  const int top = clipped ? wanted : std::max({highest, labels.threshold + 1, 10});
  constexpr int kBins = 50;
  // Equals top / kBins rounded down, plus 1, so the span always exceeds `top`: 99 gives a width of
  // 2 and a span of 100, while 100 gives 3 and 150.
  const int binWidth = (top + kBins) / kBins;  // bins cover 0 .. kBins * binWidth - 1
  const int span = kBins * binWidth;
  const Axis x{0.0, static_cast<double>(span), false, f.left, f.right};
  // The larger of the two counts sets the depth, so the share of a single pair never falls below
  // the axis.
  const int yExp = lowestDecade(std::max(m.genuine, m.impostor));
  const Axis y{std::pow(10.0, yExp), 1.0, true, f.bottom, f.top};

  panelTitle(image, f, "Score distribution");
  logGrid(image, f, y, false, yExp);
  const int step = niceStep(span, 8);
  for (int s = 0; s <= span; s += step) {
    const int p = x.pixel(s);
    drawLine(image, p, f.top, p, f.bottom, kGrid);
    textCentred(image, p, f.bottom + 8, std::to_string(s));
  }

  // Negative scores count in the first bin and scores beyond the span in the last, so no pair is
  // dropped.
  auto bars = [&](const std::vector<int>& values, Colour c, int alpha) {
    if (values.empty()) return;
    std::vector<size_t> count(kBins, 0);
    for (int v : values)
      ++count[static_cast<size_t>(std::min(std::max(v, 0) / binWidth, kBins - 1))];
    for (size_t b = 0; b < count.size(); ++b) {
      // An empty bin must be skipped: a share of 0 is clamped to the bottom of the log axis and
      // would still leave a line there.
      if (count[b] == 0) continue;
      // Dividing by the size of its own list makes the two kinds comparable, however many more
      // impostor pairs there are.
      const double share = static_cast<double>(count[b]) / static_cast<double>(values.size());
      const int x0 = x.pixel(static_cast<double>(b) * binWidth);
      const int x1 = x.pixel(static_cast<double>(b + 1) * binWidth);
      const int yTop = y.pixel(share);
      tintRect(image, x0, yTop, x1, f.bottom, c, alpha);
      drawLine(image, x0, yTop, x1, yTop, c);
      drawLine(image, x0, yTop, x0, f.bottom, c);
      drawLine(image, x1, yTop, x1, f.bottom, c);
    }
  };
  bars(imp, kImpostor, 110);
  // Both kinds are tinted, not filled, so the impostor bars still show where the genuine ones
  // overlap them.
  bars(gen, kGenuine, 110);
  drawRect(image, f.left, f.top, f.right, f.bottom, kBlack);
  // `top` was chosen to include the threshold in both the clipped and the unclipped case, so this
  // line marks its true place.
  const int tx = x.pixel(labels.threshold);
  dashedLine(image, tx, f.top, tx, f.bottom, kThreshold);
  dashedLine(image, tx + 1, f.top, tx + 1, f.bottom, kThreshold);

  textCentred(image, (f.left + f.right) / 2, f.bottom + 36,
              clipped
                  ? "score (the last bin holds all from " + std::to_string(span - binWidth) + ")"
                  : std::string("score"));
  text(image, offset + 20, f.top - 26, "share of the pairs of each kind");

  const std::string thresholdText =
      "Threshold " + std::to_string(labels.threshold) +
      (labels.thresholdName.empty() ? "" : " (" + labels.thresholdName + ")");
  const int width = 38 + textWidth(thresholdText) + 10;
  // Left of the last bins, where a clipped genuine tail stands.
  const int lx = x.pixel(span - 2 * binWidth) - width - 10, ly = f.top + 16;
  legendBox(image, lx, ly, 3, width);
  fillRect(image, lx, ly, lx + 28, ly + kCharHeight, kGenuine);
  text(image, lx + 38, ly, "Genuine " + std::to_string(m.genuine));
  fillRect(image, lx, ly + kCharHeight + 10, lx + 28, ly + 2 * kCharHeight + 10, kImpostor);
  text(image, lx + 38, ly + kCharHeight + 10, "Impostor " + std::to_string(m.impostor));
  legendRow(image, lx, ly + 2 * (kCharHeight + 10), kThreshold, thresholdText, true);
}

}  // namespace

RgbImage drawEvaluationPlot(const ScoreSets& scores, const Metrics& metrics,
                            const PlotLabels& labels) {
  RgbImage image;
  image.width = 2 * kPanelWidth;
  image.height = kHeight;
  // Three bytes per pixel, all 255, give a white ground.
  image.pixels.assign(static_cast<size_t>(2 * kPanelWidth) * kHeight * 3, 255);
  text(image, 20, 12, labels.title);
  // Must come before the summary and the panels, which rely on the metrics.
  if (!metrics.valid) {
    textCentred(image, image.width / 2, kHeight / 2, "needs genuine and impostor pairs");
    return image;
  }
  char summary[160];
  std::snprintf(summary, sizeof summary,
                "EER %.2f%%    FNMR %.2f%% at FMR 1%%, %.2f%% at FMR 0.1%%, %.2f%% at FMR 0",
                metrics.eer * 100, metrics.atFmr100.fnmr * 100, metrics.atFmr1000.fnmr * 100,
                metrics.atFmrZero.fnmr * 100);
  text(image, 20, 38, summary);
  // The offset is the left edge of a panel; each one adds it to its own coordinates.
  detPanel(image, 0, scores, metrics, labels);
  histogramPanel(image, kPanelWidth, scores, metrics, labels);
  return image;
}

}  // namespace kvetool
