// PNG files for tests, made without any PNG library: 8-bit RGBA, no filtering, the pixels in
// stored (uncompressed) deflate blocks. A decoder under test reads them as any other PNG, and
// what it returns can be checked against the exact pixels that went in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kt3test {

// The CRC-32 that PNG chunks and zlib use.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

// width x height pixels, 4 bytes each (red, green, blue, alpha), rows top to bottom.
std::vector<std::uint8_t> storedPng(int width, int height, const std::uint8_t* rgba);

// A PNG of one colour; rgba holds red in its low byte.
std::vector<std::uint8_t> solidPng(int width, int height, std::uint32_t rgba);

} // namespace kt3test
