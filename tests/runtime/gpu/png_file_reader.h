#pragma once
// Reads a PNG file back as RGBA8 pixels (red in the low byte, top row first) with the runtime's
// decoder, which the host PNG tests check against pixels known byte for byte.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "psp_recomp.h"
#include "runtime/host/png_codec.h"

namespace kt2test {

struct PngPixels {
    int width = 0;
    int height = 0;
    std::vector<u32> rgba;
};

// False when the file is no PNG the runtime can read.
inline bool readPngFile(const std::filesystem::path& path, PngPixels& out) {
    // Read whole through the C++ library, which takes the path as it is on every system.
    std::ifstream in(path, std::ios::binary);
    const std::vector<u8> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
    std::vector<u8> rgba;
    if (!in ||
        !kt2rt::host::decodePng(bytes.data(), bytes.size(), 1 << 14, rgba, out.width, out.height))
        return false;
    out.rgba.assign(rgba.size() / 4, 0);
    std::memcpy(out.rgba.data(), rgba.data(), rgba.size());
    return true;
}

} // namespace kt2test
