// libpng's simplified interface keeps its setjmp/longjmp error handling inside the library: every
// error of a damaged file comes back as a zero result.
#include "runtime/host/libpng_image.h"
#include "runtime/host/png_codec_platform.h"

namespace kt2rt::host {

const bool kSystemDecoderReadsOtherImages = false;

bool encodePng(const u8* rgba, int width, int height, std::vector<u8>& png) {
    if (rgba == nullptr || width <= 0 || height <= 0) return false;
    LibpngImage out;
    out.image.width = static_cast<png_uint_32>(width);
    out.image.height = static_cast<png_uint_32>(height);
    out.image.format = PNG_FORMAT_RGBA;
    // The first pass only measures.
    png_alloc_size_t size = 0;
    // A null buffer makes libpng store the byte count it needs in size. Row stride 0 means tightly
    // packed rows, here width * 4 bytes.
    if (!png_image_write_to_memory(&out.image, nullptr, &size, 0, rgba, 0, nullptr) || size == 0)
        return false;
    std::vector<u8> bytes(size);
    LibpngImage again;
    again.image.width = out.image.width;
    again.image.height = out.image.height;
    again.image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_memory(&again.image, bytes.data(), &size, 0, rgba, 0, nullptr))
        return false;
    // The second pass sets size to the bytes it wrote, so the vector ends exactly at the end of
    // the PNG.
    bytes.resize(size);
    png = std::move(bytes);
    return true;
}

// maxSide goes unnamed because decodePng lets only files with an acceptable PNG header through to
// this decoder.
bool decodeImage(const u8* data, std::size_t size, int, std::vector<u8>& rgba, int& width,
                 int& height, PngProblem* problem) {
    LibpngImage in;
    if (!png_image_begin_read_from_memory(&in.image, data, size))
        return pngRefused(problem, PngProblem::Undecodable);
    const u64 w = in.image.width, h = in.image.height;
    // The format must be set before PNG_IMAGE_SIZE, which depends on it: at 4 bytes a pixel, a 2 x
    // 3 image needs 24 bytes.
    in.image.format = PNG_FORMAT_RGBA;
    std::vector<u8> pixels(PNG_IMAGE_SIZE(in.image));
    // PNG_IMAGE_FAILED is true for errors but not for mere warnings, so an image with only a
    // warning is accepted.
    if (!png_image_finish_read(&in.image, nullptr, pixels.data(), 0, nullptr) ||
        PNG_IMAGE_FAILED(in.image)) {
        return pngRefused(problem, PngProblem::Undecodable);
    }
    rgba = std::move(pixels);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

} // namespace kt2rt::host
