#include <cmath>
#include <iostream>

#include "api/extractor.h"
#include "common.h"
#include "draw.h"
#include "extract/extract.h"

namespace kvetool {
namespace {

constexpr Colour kEnding{230, 40, 40};
constexpr Colour kBifurcation{30, 200, 60};
constexpr Colour kCore{230, 0, 230};
constexpr Colour kDelta{0, 200, 230};
constexpr Colour kCrop{250, 200, 0};
constexpr Colour kBackground{40, 70, 200};

// Output pixels (relative to the template origin) to the caller's pixels.
struct ToCaller {
  double scale = 1.0;  // caller pixels per output pixel
  int originX = 0, originY = 0;
  int x(int outX) const { return static_cast<int>(std::lround((outX + originX) * scale)); }
  int y(int outY) const { return static_cast<int>(std::lround((outY + originY) * scale)); }
};

}  // namespace

int commandRender(const std::string& imagePath, const ExtractOptions& options,
                  const std::string& output) {
  GreyImage image;
  ExtractorPtr handle;
  if (const int status = prepareExtraction(imagePath, options, image, &handle)) return status;
  std::string error;
  const int dpi = effectiveDpi(options, image);
  std::vector<uint8_t> buffer(1024);
  int size = 0, quality = 0;
  kve::ExtractionReport report;
  int status = KVE_ERROR;
  try {
    status = kve::extractWithTrace(*handle, image.pixels.data(), image.width, image.height, dpi,
                                   buffer.data(), &size, &quality, nullptr, &report);
  } catch (...) {
    status = KVE_ERROR;
  }
  const kve::ExtractorSettings& settings = handle->settings;
  const kve::WorkingSize working =
      kve::workingSizeFor(handle->mode, settings.workingDpi, image.width, image.height, dpi);
  // caller = working x a / b; working = output x Wd / Od.
  const double workingToCaller =
      static_cast<double>(working.stepA) / static_cast<double>(working.stepB);
  ToCaller map;
  map.scale = workingToCaller * settings.workingDpi / settings.outputDpi;
  map.originX = handle->frame.originX;
  map.originY = handle->frame.originY;

  RgbImage picture = rgbFromGrey(image);
  const bool ran = report.pipelineRan;
  if (ran) {
    const kve::MinutiaSet& m = *handle->minutiae;
    // Block map: background cells tinted, everything outside the map dimmed.
    tintRect(picture, 0, 0, picture.width, picture.height, Colour{0, 0, 0}, 70);
    for (int by = 0; by < m.blockHeight; ++by)
      for (int bx = 0; bx < m.blockWidth; ++bx) {
        const uint8_t cell = m.blockMap[static_cast<size_t>(by * kve::kBlockMapStride + bx)];
        const int x0 = map.x(bx * 16), y0 = map.y(by * 16);
        const int x1 = map.x(bx * 16 + 16), y1 = map.y(by * 16 + 16);
        for (int y = y0; y < y1 && y < image.height; ++y)
          for (int x = x0; x < x1 && x < image.width; ++x) {
            if (x < 0 || y < 0) continue;
            const uint8_t v = image.pixels[static_cast<size_t>(y) * image.width + x];
            picture.set(x, y, v, v, v);
          }
        if (cell == 255) tintRect(picture, x0, y0, x1, y1, kBackground, 90);
      }
    const kve::CropWindow& crop = report.crop;
    drawRect(picture, static_cast<int>(crop.x * workingToCaller),
             static_cast<int>(crop.y * workingToCaller),
             static_cast<int>((crop.x + crop.width) * workingToCaller) - 1,
             static_cast<int>((crop.y + crop.height) * workingToCaller) - 1, kCrop);
    for (int i = 0; i < m.count && i < kve::kMaxMinutiae; ++i) {
      const Colour c = m.type[i] == 0 ? kEnding : kBifurcation;
      const int x = map.x(m.x[i]), y = map.y(m.y[i]);
      const double a = m.angle[i] * M_PI / 180.0;
      drawCircle(picture, x, y, 4, c);
      drawLine(picture, x, y, x + static_cast<int>(std::lround(12 * std::cos(a))),
               y - static_cast<int>(std::lround(12 * std::sin(a))), c);
    }
    const kve::SingularPointSet& s = *handle->singularPoints;
    for (int i = 0; i < s.count && i < kve::kMaxSingularPoints; ++i) {
      const int x = map.x(s.x[i]), y = map.y(s.y[i]);
      if (s.type[i] > 0) {
        drawCircle(picture, x, y, 9, kCore);
        drawCircle(picture, x, y, 10, kCore);
      } else if (s.type[i] < 0) {
        drawLine(picture, x, y - 10, x - 9, y + 7, kDelta);
        drawLine(picture, x - 9, y + 7, x + 9, y + 7, kDelta);
        drawLine(picture, x + 9, y + 7, x, y - 10, kDelta);
      }
    }
  }
  const std::string caption = statusText(status) + "  q" + std::to_string(quality) + "  n" +
                              std::to_string(ran ? handle->minutiae->count : 0);
  tintRect(picture, 0, 0, picture.width, 11, Colour{0, 0, 0}, 160);
  drawText(picture, 2, 2, caption, Colour{255, 255, 255});
  handle.reset();
  if (!writePng(output, picture)) {
    std::cerr << "kvextract: cannot write " << output << "\n";
    return 2;
  }
  std::cout << imagePath << ": " << statusText(status) << ", quality " << quality << "; " << output
            << " (red: endings, green: bifurcations, magenta: cores, cyan: deltas, "
            << "yellow: crop window, blue: background blocks)\n";
  return 0;
}

}  // namespace kvetool
