#include "runtime/utility/save_icon_decoder.h"

#include <png.h>

namespace kt2rt::utility {

bool decodeIconPng(const std::vector<u8>& png, std::vector<u8>& rgba, int& width, int& height) {
    if (png.empty()) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
    // The header alone says the size; a save's icon is outside input, so bound it before the
    // pixels are allocated.
    if (image.width < 1 || image.height < 1 || image.width > kMaxIconSide || image.height > kMaxIconSide) {
        png_image_free(&image);
        return false;
    }
    // Nor can it ask for more rows than the file could inflate to: deflate expands at most 1032
    // to 1, and a row has at least one filter byte and one bit a pixel.
    const u64 leastRowBytes = u64(image.height) * (1 + (u64(image.width) + 7) / 8);
    if (leastRowBytes > u64(png.size()) * 1032) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<u8> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    rgba = std::move(pixels);
    return true;
}

} // namespace kt2rt::utility
