// The two readers of outside PNG files on arbitrary bytes: the launcher's decodePng (the disc's
// ICON0.PNG) and the save dialogs' decodeIconPng (a save's icon). Whatever the bytes, each either
// fails as it says or yields an image inside its bounds with exactly its pixels.
#include "launcher/png_codec.h"
#include "runtime/utility/save_icon_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the end is one past the allocation.
    const std::vector<std::uint8_t> bytes(data, data + size);

    kt2l::RgbaImage image{1, 1, {1, 2, 3, 4}};
    std::string error;
    if (kt2l::decodePng(bytes.data(), bytes.size(), image, &error)) {
        if (image.width < 1 || image.width > kt2l::kMaxDecodedSide || image.height < 1 ||
            image.height > kt2l::kMaxDecodedSide ||
            image.rgba.size() != std::size_t(image.width) * image.height * 4)
            std::abort();
    } else if ((error != "invalid image size" && error != "the image could not be decoded") ||
               image.width != 1 || image.rgba != std::vector<std::uint8_t>{1, 2, 3, 4}) {
        std::abort();
    }

    std::vector<u8> rgba;
    int width = 0, height = 0;
    if (kt2rt::utility::decodeIconPng(bytes, rgba, width, height)) {
        using kt2rt::utility::kMaxIconSide;
        if (width < 1 || width > kMaxIconSide || height < 1 || height > kMaxIconSide ||
            rgba.size() != std::size_t(width) * height * 4)
            std::abort();
    } else if (!rgba.empty()) {
        std::abort();
    }
    return 0;
}
