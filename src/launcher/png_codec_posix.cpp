// libpng's simplified interface keeps its setjmp/longjmp error handling inside the library: every
// error of a damaged file comes back here as a zero result, with no jump across our frames.
#include "launcher/png_codec.h"

#include "launcher/libpng_image.h"
#include "launcher/png_codec_checks.h"

namespace kt2l {

bool decodePng(const void* data, std::size_t size, RgbaImage& image, std::string* error) {
    if (data == nullptr || size == 0)
        return pngFailure(error, kPngUndecodable);
    // libpng reads nothing but the PNG signature and an IHDR chunk first.
    if (checkPngHeaderSize(data, size, kMaxDecodedSide) == PngHeaderSize::Unknown)
        return pngFailure(error, kPngUndecodable);
    if (const char* refused = refusePngHeader(data, size))
        return pngFailure(error, refused);
    LibpngImage png;
    if (png_image_begin_read_from_memory(&png.image, data, size) == 0)
        return pngFailure(error, kPngUndecodable);
    png.image.format = PNG_FORMAT_RGBA;
    RgbaImage decoded{static_cast<int>(png.image.width), static_cast<int>(png.image.height), {}};
    decoded.rgba.resize(PNG_IMAGE_SIZE(png.image));
    if (png_image_finish_read(&png.image, nullptr, decoded.rgba.data(), 0, nullptr) == 0 ||
        PNG_IMAGE_FAILED(png.image))
        return pngFailure(error, kPngUndecodable);
    image = std::move(decoded);
    return true;
}

bool encodePng(const RgbaImage& image, std::vector<std::uint8_t>& png) {
    if (!image.valid())
        return false;
    LibpngImage out;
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
    LibpngImage again;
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

}  // namespace kt2l
