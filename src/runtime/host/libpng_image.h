// libpng's simplified-interface image, freed on every path (a no-op once libpng freed it itself).
#pragma once

#include <png.h>

struct LibpngImage {
    png_image image{};
    LibpngImage() { image.version = PNG_IMAGE_VERSION; }
    ~LibpngImage() { png_image_free(&image); }
    LibpngImage(const LibpngImage&) = delete;
    LibpngImage& operator=(const LibpngImage&) = delete;
};
