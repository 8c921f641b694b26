#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "api/extractor.h"
#include "common.h"
#include "draw.h"
#include "extract/extract.h"

namespace kvetool {
namespace {

namespace fs = std::filesystem;

struct Raster {
  kve::Stage stage = kve::Stage::Working;
  std::string key;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Copies every raster and record the driver hands out.
class Collector : public kve::StageTrace {
 public:
  std::vector<Raster> rasters;
  std::map<kve::Stage, kve::SingularPointList> lists;
  std::map<kve::Stage, kve::CandidateList> candidates;

  void takeRaster(kve::Stage stage, std::string_view key, kve::ConstGrayView raster) override {
    Raster r;
    r.stage = stage;
    r.key = std::string(key);
    r.width = raster.width;
    r.height = raster.height;
    r.pixels.resize(static_cast<size_t>(raster.width) * static_cast<size_t>(raster.height));
    for (int y = 0; y < raster.height; ++y)
      std::copy(raster.row(y), raster.row(y) + raster.width,
                r.pixels.begin() + static_cast<ptrdiff_t>(y) * raster.width);
    rasters.push_back(std::move(r));
  }
  void takeResult(kve::Stage stage, std::string_view key,
                  const kve::PipelineResult& result) override {
    if (key == kve::trace_key::kCandidates) candidates[stage] = result.candidates;
  }
  void takeList(kve::Stage stage, std::string_view, const kve::SingularPointList& list) override {
    lists[stage] = list;
  }
};

Colour wheel(int code) {
  const double h = code * 3.0 / 60.0;  // 120 codes over the hue circle
  const int i = static_cast<int>(h) % 6;
  const double f = h - std::floor(h);
  const auto up = static_cast<uint8_t>(255 * f), down = static_cast<uint8_t>(255 * (1 - f));
  switch (i) {
    case 0:
      return {255, up, 0};
    case 1:
      return {down, 255, 0};
    case 2:
      return {0, 255, up};
    case 3:
      return {0, down, 255};
    case 4:
      return {up, 0, 255};
    default:
      return {255, 0, down};
  }
}

// The raster enlarged `scale` times, each byte drawn in the colour `colourOf` gives it.
template <class ColourOf>
RgbImage picture(const Raster& r, int scale, ColourOf colourOf) {
  RgbImage img;
  img.width = r.width * scale;
  img.height = r.height * scale;
  img.pixels.resize(static_cast<size_t>(img.width) * img.height * 3);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const Colour c = colourOf(r.pixels[static_cast<size_t>(y / scale) * r.width + x / scale]);
      img.set(x, y, c.r, c.g, c.b);
    }
  return img;
}

RgbImage greyPicture(const Raster& r, int scale = 1) {
  return picture(r, scale, [](uint8_t v) { return Colour{v, v, v}; });
}

// Direction codes on the colour wheel, 127 grey, 255 black, outside pixels darkened.
RgbImage directionPicture(const Raster& r, int scale = 1) {
  return picture(r, scale, [](uint8_t v) {
    const int code = v & 127;
    Colour c = v == 255 ? Colour{0, 0, 0} : code < 120 ? wheel(code) : Colour{128, 128, 128};
    if ((v & 128) != 0 && v != 255)
      c = Colour{static_cast<uint8_t>(c.r / 3), static_cast<uint8_t>(c.g / 3),
                 static_cast<uint8_t>(c.b / 3)};
    return c;
  });
}

void markCandidates(RgbImage& img, const kve::CandidateList& list) {
  for (int i = 0; i < list.count && i < kve::kMaxMinutiae; ++i) {
    const Colour c = list.angle[i] < 0   ? Colour{250, 200, 0}
                     : list.type[i] == 0 ? Colour{230, 40, 40}
                                         : Colour{30, 200, 60};
    drawCircle(img, list.x[i], list.y[i], 3, c);
    if (list.angle[i] >= 0) {
      const double a = list.angle[i] * M_PI / 180.0;
      drawLine(img, list.x[i], list.y[i],
               list.x[i] + static_cast<int>(std::lround(9 * std::cos(a))),
               list.y[i] - static_cast<int>(std::lround(9 * std::sin(a))), c);
    }
  }
}

void markSingular(RgbImage& img, const kve::SingularPointList& list, int scale) {
  for (int i = 0; i < list.count && i < kve::kMaxSingularPoints; ++i) {
    const Colour c = list.type[i] > 0 ? Colour{255, 255, 255} : Colour{0, 0, 0};
    const int x = list.x[i] * scale + scale / 2, y = list.y[i] * scale + scale / 2;
    drawCircle(img, x, y, 6, c);
    drawCircle(img, x, y, 7, c);
  }
}

nlohmann::json listJson(const kve::SingularPointList& list) {
  nlohmann::json j = nlohmann::json::array();
  for (int i = 0; i < list.count && i < kve::kMaxSingularPoints; ++i)
    j.push_back({{"x", list.x[i]},
                 {"y", list.y[i]},
                 {"direction", list.direction[i]},
                 {"type", list.type[i]}});
  return j;
}

nlohmann::json candidatesJson(const kve::CandidateList& list) {
  nlohmann::json j = nlohmann::json::array();
  for (int i = 0; i < list.count && i < kve::kMaxMinutiae; ++i)
    j.push_back({{"x", list.x[i]},
                 {"y", list.y[i]},
                 {"angle", list.angle[i]},
                 {"type", list.type[i]},
                 {"quality", list.quality[i]}});
  return j;
}

// "NN": the stage's number in two digits.
std::string twoDigits(kve::Stage stage) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", kve::stageNumber(stage));
  return buf;
}

}  // namespace

int commandStages(const std::string& imagePath, const ExtractOptions& options,
                  const std::string& outputDir, bool raw) {
  GreyImage image;
  if (const int status = prepareExtraction(imagePath, options, image, nullptr)) return status;
  std::string error;
  std::error_code ec;
  fs::create_directories(outputDir, ec);
  if (ec) {
    std::cerr << "kvextract: cannot create " << outputDir << ": " << ec.message() << "\n";
    return 2;
  }
  ExtractorPtr handle = makeExtractor(options, error);
  if (handle == nullptr) {
    std::cerr << "kvextract: " << error << "\n";
    return 2;
  }
  const int dpi = effectiveDpi(options, image);
  std::vector<uint8_t> buffer(1024);
  int size = 0, quality = 0, status = KVE_ERROR;
  Collector collector;
  try {
    status = kve::extractWithTrace(*handle, image.pixels.data(), image.width, image.height, dpi,
                                   buffer.data(), &size, &quality, &collector, nullptr);
  } catch (...) {
    status = KVE_ERROR;
  }
  handle.reset();

  struct Tile {
    std::string label;
    RgbImage picture;
  };
  std::vector<Tile> tiles;
  const Raster* lastSkeleton = nullptr;
  const Raster* blockmap = nullptr;
  const Raster* direction = nullptr;
  int written = 0;
  auto emit = [&](kve::Stage stage, const std::string& what, const RgbImage& picture) {
    const std::string name =
        twoDigits(stage) + "_" + std::string(kve::stageKey(stage)) + "_" + what;
    if (!writePng((fs::path(outputDir) / (name + ".png")).string(), picture)) return false;
    tiles.push_back({name, picture});
    ++written;
    return true;
  };
  bool ok = true;
  for (const Raster& r : collector.rasters) {
    const bool isDirection = r.key == kve::trace_key::kDirection;
    const bool isBlock = r.key == kve::trace_key::kBlockMap || r.key == kve::trace_key::kBlockRatio;
    const int scale = isBlock ? 16 : 1;
    RgbImage picture = isDirection || r.key == kve::trace_key::kBlockMap
                           ? directionPicture(r, scale)
                           : greyPicture(r, scale);
    if (isDirection) direction = &r;
    if (r.key == kve::trace_key::kBlockMap) blockmap = &r;
    if (r.key == kve::trace_key::kWork &&
        kve::stageNumber(r.stage) >= kve::stageNumber(kve::Stage::Skeleton))
      lastSkeleton = &r;
    ok = emit(r.stage, r.key, picture) && ok;
    if (raw) {
      // The working and cropped images are named by their stage, every later raster by its key.
      const bool first = r.stage == kve::Stage::Working || r.stage == kve::Stage::Cropped;
      std::string name =
          twoDigits(r.stage) + "_" + (first ? std::string(kve::stageKey(r.stage)) : r.key) + ".pgm";
      ok =
          writePgm((fs::path(outputDir) / name).string(), r.width, r.height, r.pixels.data()) && ok;
    }
  }
  for (const auto& [stage, list] : collector.lists) {
    if (stage == kve::Stage::Candidates && blockmap != nullptr) {
      RgbImage picture = directionPicture(*blockmap, 16);
      markSingular(picture, list, 16);
      ok = emit(stage, "candidates", picture) && ok;
    } else if (stage == kve::Stage::Singular && direction != nullptr) {
      RgbImage picture = directionPicture(*direction);
      markSingular(picture, list, 1);
      ok = emit(stage, "points", picture) && ok;
    }
    if (raw) {
      std::ofstream out(fs::path(outputDir) /
                        (twoDigits(stage) + (stage == kve::Stage::Candidates ? "_candidates.json"
                                                                             : "_singular.json")));
      out << listJson(list).dump(1) << "\n";
    }
  }
  for (const auto& [stage, list] : collector.candidates) {
    if (lastSkeleton != nullptr) {
      RgbImage picture = greyPicture(*lastSkeleton);
      markCandidates(picture, list);
      ok = emit(stage, "candidates", picture) && ok;
    }
    if (raw) {
      std::ofstream out(fs::path(outputDir) / (twoDigits(stage) + "_candidates.json"));
      out << candidatesJson(list).dump(1) << "\n";
    }
  }

  // Contact sheet: every picture scaled into a 200 x 200 cell with its name below.
  std::stable_sort(tiles.begin(), tiles.end(), [](const Tile& a, const Tile& b) {
    return a.label.substr(0, 2) < b.label.substr(0, 2);
  });
  if (!tiles.empty()) {
    constexpr int kCell = 200, kLabel = 12, kColumns = 6;
    const int rows = (static_cast<int>(tiles.size()) + kColumns - 1) / kColumns;
    RgbImage sheet;
    sheet.width = kColumns * kCell;
    sheet.height = rows * (kCell + kLabel);
    sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 32);
    for (size_t i = 0; i < tiles.size(); ++i) {
      const RgbImage& p = tiles[i].picture;
      const double s = std::min(1.0 * (kCell - 4) / p.width, 1.0 * (kCell - 4) / p.height);
      const int w = std::max(1, static_cast<int>(p.width * s)),
                h = std::max(1, static_cast<int>(p.height * s));
      const int ox = static_cast<int>(i % kColumns) * kCell + (kCell - w) / 2;
      const int oy = static_cast<int>(i / kColumns) * (kCell + kLabel) + (kCell - h) / 2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int sx = std::min(p.width - 1, static_cast<int>(x / s));
          const int sy = std::min(p.height - 1, static_cast<int>(y / s));
          const uint8_t* px = &p.pixels[(static_cast<size_t>(sy) * p.width + sx) * 3];
          sheet.set(ox + x, oy + y, px[0], px[1], px[2]);
        }
      drawText(sheet, static_cast<int>(i % kColumns) * kCell + 3,
               static_cast<int>(i / kColumns) * (kCell + kLabel) + kCell + 2, tiles[i].label,
               Colour{230, 230, 230});
    }
    ok = writePng((fs::path(outputDir) / "contact_sheet.png").string(), sheet) && ok;
  }
  std::cout << imagePath << ": " << statusText(status) << ", quality " << quality << "; " << written
            << " stage pictures and contact_sheet.png in " << outputDir << "\n";
  if (!ok) {
    std::cerr << "kvextract: could not write every file into " << outputDir << "\n";
    return 2;
  }
  return 0;
}

}  // namespace kvetool
