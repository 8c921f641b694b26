/* stb_image and stb_image_write compiled into the image loader's fuzz target, so that the
   decoders are instrumented like the rest of the target. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
