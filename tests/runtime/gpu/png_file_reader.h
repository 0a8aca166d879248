#pragma once
// Reads a PNG file back as RGBA8 pixels (red in the low byte, top row first) through libpng.

#include <png.h>

#include <filesystem>
#include <vector>

#include "psp_recomp.h"

namespace kt2test {

struct PngPixels {
    int width = 0;
    int height = 0;
    std::vector<u32> rgba;
};

// False when the file is no PNG libpng can read.
inline bool readPngFile(const std::filesystem::path& path, PngPixels& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.assign(static_cast<size_t>(image.width) * image.height, 0);
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

} // namespace kt2test
