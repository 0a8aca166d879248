#include "runtime/gpu/png_writer.h"

#include <png.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/core/runtime_paths.h"
#include "runtime/host/atomic_file.h"

namespace kt2rt::gpu {

bool writePng(const char* path, const u32* rgba, int width, int height, bool flipVertically, bool keepAlpha) {
    if (path == nullptr || rgba == nullptr || width <= 0 || height <= 0) return false;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    std::vector<u32> rows(w * h);
    for (size_t i = 0; i < h; ++i) {
        const u32* in = rgba + (flipVertically ? h - 1 - i : i) * w;
        u32* out = rows.data() + i * w;
        std::memcpy(out, in, w * 4);
        if (!keepAlpha) {
            for (size_t x = 0; x < w; ++x) out[x] |= 0xFF000000u;
        }
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rows.data(), 0, nullptr) || size == 0) {
        png_image_free(&image);
        return false;
    }
    std::vector<char> png(size);
    const bool encoded = png_image_write_to_memory(&image, png.data(), &size, 0, rows.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!encoded) return false;
    return writeFileAtomically(pathFromUtf8(path), std::string_view(png.data(), size));
}

} // namespace kt2rt::gpu
