/*
 * Adapts the runtime's PNG codec to RgbaImage and turns its problem codes into error texts.
 * Writing a file encodes fully in memory first, then hands the bytes to the file writer.
 */
#include "launcher/png_codec.h"

#include "launcher/launcher_utils.h"
#include "runtime/host/png_codec.h"

namespace kt2l {

bool decodePng(const void* data, std::size_t size, RgbaImage& image, std::string* error) {
    // Decoding fills this local, and only success moves it into the caller's image, so a
    // half-finished decode never shows there.
    RgbaImage decoded;
    kt2rt::host::PngProblem problem{};
    if (!kt2rt::host::decodePng(static_cast<const std::uint8_t*>(data), size, kMaxDecodedSide,
                                decoded.rgba, decoded.width, decoded.height, &problem)) {
        if (error != nullptr) {
            switch (problem) {
            case kt2rt::host::PngProblem::Unavailable:
                *error = "Windows Imaging Component is unavailable";
                break;
            case kt2rt::host::PngProblem::BadSize:
                *error = "invalid image size";
                break;
            case kt2rt::host::PngProblem::Undecodable:
                *error = "the image could not be decoded";
                break;
            }
        }
        return false;
    }
    image = std::move(decoded);
    return true;
}

bool encodePng(const RgbaImage& image, std::vector<std::uint8_t>& png) {
    // An image that fails valid() never reaches the encoder, which gets only a raw pointer and the
    // two sides.
    return image.valid() &&
           kt2rt::host::encodePng(image.rgba.data(), image.width, image.height, png);
}

bool writePngFile(const RgbaImage& image, const std::filesystem::path& path) {
    std::vector<std::uint8_t> png;
    // A failed encode stops here, before the path is touched.
    return encodePng(image, png) && writeFileBytes(path, png.data(), png.size());
}

} // namespace kt2l
