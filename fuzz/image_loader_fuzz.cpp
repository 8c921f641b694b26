// The command-line tool's image loader (decodeGreyImage: BMP through the library, PNG, JPEG and
// PGM through stb_image, after the tool's own size and table checks) on arbitrary bytes.
// Invariants: a success gives 1..32767 x 1..32767 and exactly width x height grey pixels, a
// BMP within the library's limits; a failure gives a message and leaves the image empty.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "image_io.h"

namespace kvefuzz_image {

int run(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  kvetool::GreyImage image;
  std::string error;
  std::vector<std::string> notes;
  if (!kvetool::decodeGreyImage(bytes, image, error, notes)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(image.width == 0 && image.height == 0 && image.pixels.empty());
    return 0;
  }
  FUZZ_CHECK(image.width >= 1 && image.width <= 32767);
  FUZZ_CHECK(image.height >= 1 && image.height <= 32767);
  FUZZ_CHECK(image.pixels.size() ==
             static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
  if (size >= 2 && data[0] == 'B' && data[1] == 'M')
    FUZZ_CHECK(image.width <= 1024 && image.height <= 768);
  return 0;
}

}  // namespace kvefuzz_image

KVE_FUZZ_ENTRY(kvefuzz_image::run)
