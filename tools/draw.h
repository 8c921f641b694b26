#pragma once
// Small drawing helpers for the overlay pictures.
#include <string>

#include "image_io.h"

namespace kvetool {

struct Colour {
  uint8_t r, g, b;
};

void drawLine(RgbImage& image, int x0, int y0, int x1, int y1, Colour c);
void drawCircle(RgbImage& image, int cx, int cy, int radius, Colour c);
void drawRect(RgbImage& image, int x0, int y0, int x1, int y1, Colour c);
// Blends a colour over every pixel of the rectangle [x0, x1) x [y0, y1), alpha 0..255.
void tintRect(RgbImage& image, int x0, int y0, int x1, int y1, Colour c, int alpha);
// Text in a 5 x 7 pixel font (digits, both cases of letters, a few signs), scaled by `scale`.
void drawText(RgbImage& image, int x, int y, const std::string& text, Colour c, int scale = 1);
// Copies `source` into `target` at (x, y), clipped.
void blit(RgbImage& target, const RgbImage& source, int x, int y);

}  // namespace kvetool
