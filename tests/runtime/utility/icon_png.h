#pragma once
// Save icons for the dialog tests: a solid-colour PNG of any size, encoded in memory.

#include <png.h>

#include <memory>
#include <vector>

#include "psp_recomp.h"

namespace kt2test {

inline std::shared_ptr<const std::vector<u8>> solidIconPng(int width, int height, u32 rgba) {
    std::vector<u8> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        for (int c = 0; c < 4; ++c) pixels[i + c] = static_cast<u8>(rgba >> (8 * c));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return nullptr;
    auto png = std::make_shared<std::vector<u8>>(size);
    if (!png_image_write_to_memory(&image, png->data(), &size, 0, pixels.data(), 0, nullptr)) return nullptr;
    png->resize(size);
    return png;
}

} // namespace kt2test
