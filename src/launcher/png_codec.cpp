// libpng's simplified interface keeps its setjmp/longjmp error handling inside the library: every
// error of a damaged file comes back here as a zero result, with no jump across our frames.
#include "launcher/png_codec.h"

#include <png.h>

#include "launcher/launcher_utils.h"

namespace kt2l {

namespace {

bool fail(std::string* error, const char* text) {
    if (error != nullptr)
        *error = text;
    return false;
}

// Frees what libpng holds for the image on every path (a no-op once it freed it itself).
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

// Deflate expands at most 1032 to 1, and no PNG has fewer than one bit a pixel and one filter
// byte a row: a header that asks for more rows than the whole file could inflate to is damaged,
// and its pixels are never allocated.
bool pixelsFitTheFile(std::uint64_t width, std::uint64_t height, std::size_t size) {
    return height * (1 + (width + 7) / 8) <= std::uint64_t(size) * 1032;
}

}  // namespace

bool decodePng(const void* data, std::size_t size, RgbaImage& image, std::string* error) {
    constexpr const char* kUndecodable = "the image could not be decoded";
    if (data == nullptr || size == 0)
        return fail(error, kUndecodable);
    PngImage png;
    if (png_image_begin_read_from_memory(&png.image, data, size) == 0)
        return fail(error, kUndecodable);
    // The header alone decides the allocation: check it before trusting it.
    if (png.image.width < 1 || png.image.width > kMaxDecodedSide || png.image.height < 1 ||
        png.image.height > kMaxDecodedSide)
        return fail(error, "invalid image size");
    if (!pixelsFitTheFile(png.image.width, png.image.height, size))
        return fail(error, kUndecodable);
    png.image.format = PNG_FORMAT_RGBA;
    RgbaImage decoded{static_cast<int>(png.image.width), static_cast<int>(png.image.height), {}};
    decoded.rgba.resize(PNG_IMAGE_SIZE(png.image));
    if (png_image_finish_read(&png.image, nullptr, decoded.rgba.data(), 0, nullptr) == 0 ||
        PNG_IMAGE_FAILED(png.image))
        return fail(error, kUndecodable);
    image = std::move(decoded);
    return true;
}

bool encodePng(const RgbaImage& image, std::vector<std::uint8_t>& png) {
    if (!image.valid())
        return false;
    PngImage out;
    out.image.width = static_cast<png_uint_32>(image.width);
    out.image.height = static_cast<png_uint_32>(image.height);
    out.image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t length = 0;
    // The first pass only measures.
    if (png_image_write_to_memory(&out.image, nullptr, &length, 0, image.rgba.data(), 0,
                                  nullptr) == 0 ||
        length == 0)
        return false;
    std::vector<std::uint8_t> bytes(length);
    PngImage again;
    again.image.width = out.image.width;
    again.image.height = out.image.height;
    again.image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_memory(&again.image, bytes.data(), &length, 0, image.rgba.data(), 0,
                                  nullptr) == 0)
        return false;
    bytes.resize(length);
    png = std::move(bytes);
    return true;
}

bool writePngFile(const RgbaImage& image, const std::filesystem::path& path) {
    std::vector<std::uint8_t> png;
    return encodePng(image, png) && writeFileBytes(path, png.data(), png.size());
}

}  // namespace kt2l
