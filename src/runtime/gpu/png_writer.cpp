/*
 * Copies the pixels into its own buffer, flipping rows and forcing alpha there so that the
 * caller's pixels stay as they were, then encodes in memory and writes the file once the encoding
 * has succeeded.
 */
#include "runtime/gpu/png_writer.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "files/atomic_file.h"
#include "runtime/core/runtime_paths.h"
#include "runtime/host/png_codec.h"

namespace kt2rt::gpu {

bool writePng(const char* path, const u32* rgba, int width, int height, bool flipVertically,
              bool keepAlpha) {
    if (path == nullptr || rgba == nullptr || width <= 0 || height <= 0) return false;
    // Widened before multiplying, so that w * h is not computed in int.
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    std::vector<u32> rows(w * h);
    for (size_t i = 0; i < h; ++i) {
        // With height 4 and a flip, output row 0 comes from input row 3.
        const u32* in = rgba + (flipVertically ? h - 1 - i : i) * w;
        u32* out = rows.data() + i * w;
        std::memcpy(out, in, w * 4);
        if (!keepAlpha) {
            // Alpha is the top byte: 0x00112233 becomes 0xFF112233.
            for (size_t x = 0; x < w; ++x) out[x] |= 0xFF000000u;
        }
    }

    std::vector<u8> png;
    if (!host::encodePng(reinterpret_cast<const u8*>(rows.data()), width, height, png))
        return false;
    return writeFileAtomically(
        pathFromUtf8(path),
        std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

} // namespace kt2rt::gpu
