// What both PNG decoders of the launcher check and say, whichever library decodes.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/png_codec.h"
#include "launcher/png_header.h"

namespace kt2l {

inline constexpr const char* kPngUndecodable = "the image could not be decoded";
inline constexpr const char* kPngBadSize = "invalid image size";

inline bool pngFailure(std::string* error, const char* text) {
    if (error != nullptr)
        *error = text;
    return false;
}

// The error text for a file whose own PNG header says a size that must not be decoded, or null.
// The header alone decides the allocation, so it is checked before it is trusted.
inline const char* refusePngHeader(const void* data, std::size_t size) {
    switch (checkPngHeaderSize(data, size, kMaxDecodedSide)) {
    case PngHeaderSize::TooLarge:
        return kPngBadSize;
    case PngHeaderSize::Damaged:
    case PngHeaderSize::EmptySide:
    case PngHeaderSize::MoreThanTheFileHolds:
        return kPngUndecodable;
    default:
        return nullptr;
    }
}

}  // namespace kt2l
