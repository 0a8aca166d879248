#include "launcher/png_codec.h"

#include "launcher/launcher_utils.h"

namespace kt2l {

bool writePngFile(const RgbaImage& image, const std::filesystem::path& path) {
    std::vector<std::uint8_t> png;
    return encodePng(image, png) && writeFileBytes(path, png.data(), png.size());
}

}  // namespace kt2l
