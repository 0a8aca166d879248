// What both PNG decoders of the launcher check and say, whichever library decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/png_codec.h"

namespace kt2l {

inline constexpr const char* kPngUndecodable = "the image could not be decoded";

inline bool pngFailure(std::string* error, const char* text) {
    if (error != nullptr)
        *error = text;
    return false;
}

// The error text for a header size that must not be decoded, or null. The header alone decides
// the allocation, so it is checked before it is trusted. Deflate expands at most 1032 to 1, and
// no PNG has fewer than one bit a pixel and one filter byte a row: a header that asks for more
// rows than the whole file could inflate to is damaged, and its pixels are never allocated.
inline const char* refusePngSize(std::uint64_t width, std::uint64_t height, std::size_t size) {
    if (width < 1 || width > kMaxDecodedSide || height < 1 || height > kMaxDecodedSide)
        return "invalid image size";
    if (height * (1 + (width + 7) / 8) > std::uint64_t(size) * 1032)
        return kPngUndecodable;
    return nullptr;
}

}  // namespace kt2l
