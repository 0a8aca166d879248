// PNG files in memory and on disk, to and from RgbaImage. The disc's ICON0.PNG is outside input:
// decoding bounds the image before allocating and reports damage as an error text. Stateless;
// every function may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/rgba_image.h"

namespace kt2l {

// Largest width and height decodePng accepts.
inline constexpr int kMaxDecodedSide = 8192;

// Decodes a PNG to straight RGBA. On failure the image is left as it was and the error text (when
// given) is "invalid image size" or "the image could not be decoded".
bool decodePng(const void* data, std::size_t size, RgbaImage& image, std::string* error = nullptr);

// One 8-bit RGBA PNG in memory; png receives exactly its bytes. On failure png is left as it was.
bool encodePng(const RgbaImage& image, std::vector<std::uint8_t>& png);

// Encodes and replaces the file as a whole; true only when both succeeded.
bool writePngFile(const RgbaImage& image, const std::filesystem::path& path);

} // namespace kt2l
