#pragma once
// Reads a PNG file back as RGBA8 pixels (red in the low byte, top row first) through libpng.

#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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
    // Read whole through the C++ library, which takes the path as it is on every system.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!in || bytes.empty() || !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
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
