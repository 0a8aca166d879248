// What a PNG file's own header says of its size, read from its bytes before any decoder sees them:
// the decoders bound their allocations with it (wine's decodes the whole image as soon as its
// frame is taken, before the size can be asked).
#pragma once

#include <cstddef>
#include <cstdint>

enum class PngHeaderSize {
    Unknown, // not the PNG signature followed by an IHDR chunk: the decoder judges
    Acceptable,
    Damaged,              // the header's checksum is wrong
    EmptySide,            // no PNG has a side of 0
    TooLarge,             // a side above the limit
    MoreThanTheFileHolds, // more rows than the whole file could inflate to: damaged
};

inline PngHeaderSize checkPngHeaderSize(const void* data, std::size_t size, std::uint32_t maxSide) {
    static constexpr unsigned char kStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    const auto* b = static_cast<const unsigned char*>(data);
    if (b == nullptr || size < 33) return PngHeaderSize::Unknown;
    for (std::size_t i = 0; i < sizeof kStart; ++i) {
        if (b[i] != kStart[i]) return PngHeaderSize::Unknown;
    }
    auto be32 = [&](std::size_t at) {
        return std::uint64_t(b[at]) << 24 | std::uint64_t(b[at + 1]) << 16 |
               std::uint64_t(b[at + 2]) << 8 | b[at + 3];
    };
    // The chunk's CRC-32 covers its type and its 13 bytes.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    if ((crc ^ 0xFFFFFFFFu) != be32(29)) return PngHeaderSize::Damaged;
    const std::uint64_t width = be32(16), height = be32(20);
    if (width == 0 || height == 0) return PngHeaderSize::EmptySide;
    if (width > maxSide || height > maxSide) return PngHeaderSize::TooLarge;
    // Deflate expands at most 1032 to 1, and a row has at least its filter byte and one bit a pixel.
    if (height * (1 + (width + 7) / 8) > std::uint64_t(size) * 1032)
        return PngHeaderSize::MoreThanTheFileHolds;
    return PngHeaderSize::Acceptable;
}
