/*
 * Checks that images survive being written as PNG and read back, and that damaged files are
 * refused with a fixed message and no change to the caller's pixels. Generated pixels are encoded
 * in memory, then either decoded and compared or edited at known chunk offsets before decoding. An
 * edit inside a chunk needs its checksum recomputed afterwards, or the decoder could fail on the
 * checksum instead of the edit. The last test takes the same round trip through a file on disk.
 */
#include "launcher/png_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/stored_png.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Values wrap at 256 and alpha varies like the colours: pixel 0 is 0, 61, 122, 183 and pixel 2 has
// alpha 74 + 183 = 257, stored as 1.
kt2l::RgbaImage sample(int width, int height) {
    kt2l::RgbaImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        for (int c = 0; c < 4; ++c)
            image.rgba.push_back(static_cast<std::uint8_t>(i * 37 + c * 61));
    return image;
}

Bytes encoded(const kt2l::RgbaImage& image) {
    Bytes png;
    EXPECT_TRUE(kt2l::encodePng(image, png));
    return png;
}

// PNG stores numbers with the high byte first: 00 00 00 0D is 13. The caller must make sure that
// four bytes remain at the offset.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void putBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The offset of a chunk's length field; 0 when the file has no such chunk.
std::size_t findChunk(const Bytes& png, const char* type) {
    // Chunks start after the 8-byte signature, which is why 0 can mean "not found". Length, type
    // and checksum take 12 bytes besides the data, so from IHDR at 8 with 13 data bytes the next
    // chunk is at 33.
    for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + be32(png, at))
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    return 0;
}

// Makes the chunk's checksum right again after an edit, so only the edit is wrong.
void fixCrc(Bytes& png, std::size_t chunk) {
    std::uint32_t length = be32(png, chunk);
    // The checksum covers type and data but not the length field, and it follows the data: for
    // IHDR at 8 it lies at 29.
    putBe32(png, chunk + 8 + length, kt3test::crc32(&png[chunk + 4], length + 4));
}

TEST(PngCodec, RoundTripKeepsEveryByteIncludingAlpha) {
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {17, 5}}) {
        kt2l::RgbaImage image = sample(w, h);
        kt2l::RgbaImage back;
        std::string error;
        // The pointer and the size come from two separate encodings, so both must give the same
        // bytes. The temporaries live until the whole call is over.
        ASSERT_TRUE(kt2l::decodePng(encoded(image).data(), encoded(image).size(), back, &error))
            << error;
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.height, h);
        EXPECT_EQ(back.rgba, image.rgba);
    }
}

TEST(PngCodec, EncodingRefusesBadRecordsWithoutTouchingTheOutput) {
    kt2l::RgbaImage noWidth{0, 4, {}};
    // 2 x 2 pixels need 16 bytes; this record is one short.
    kt2l::RgbaImage shortBytes{2, 2, Bytes(15)};
    for (const auto& image : {noWidth, shortBytes}) {
        Bytes png{1, 2, 3};
        EXPECT_FALSE(kt2l::encodePng(image, png));
        EXPECT_EQ(png, (Bytes{1, 2, 3}));
    }
    Bytes png{9, 9};
    ASSERT_TRUE(kt2l::encodePng(sample(2, 2), png));
    EXPECT_EQ(png[1], 'P'); // replaced, not appended
}

TEST(PngCodec, DamagedOrHostileFilesFailClearly) {
    const Bytes good = encoded(sample(8, 8));
    const std::size_t idat = findChunk(good, "IDAT");
    ASSERT_NE(idat, 0u);
    constexpr const char* kUndecodable = "the image could not be decoded";
    constexpr const char* kBadSize = "invalid image size";
    // Offsets count from the start of the file: width at 16, height at 20, bit depth at 24. The
    // depth is a single byte, and a four-byte write there would also overwrite the fields behind
    // it.
    auto withIhdr = [&](std::size_t offset, std::uint32_t value, bool oneByte = false) {
        Bytes png = good;
        if (oneByte) png[offset] = static_cast<std::uint8_t>(value);
        else putBe32(png, offset, value);
        fixCrc(png, 8);
        return png;
    };
    auto withSize = [&](std::uint32_t width, std::uint32_t height) {
        Bytes png = withIhdr(16, width);
        putBe32(png, 20, height);
        // The checksum made for the new width no longer fits once the height has changed, so it is
        // made again.
        fixCrc(png, 8);
        return png;
    };
    auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
    // With keepCrc the IDAT checksum is made to fit the damage, so the fault has to be found in
    // the compressed data itself. That only works for a position inside IDAT.
    auto flip = [&](std::size_t at, bool keepCrc) {
        Bytes png = good;
        png[at] ^= 0xFF;
        if (keepCrc) fixCrc(png, idat);
        return png;
    };
    const std::string text = "certainly not a picture";
    struct Case {
        const char* name;
        Bytes png;
        const char* error;
    } cases[] = {
        {"empty", {}, kUndecodable},
        {"text", Bytes(text.begin(), text.end()), kUndecodable},
        {"signature only", cut(8), kUndecodable},
        {"header only", cut(33), kUndecodable},
        {"cut in the pixel data", cut(idat + 8 + be32(good, idat) / 2), kUndecodable},
        {"header checksum wrong", flip(16, false), kUndecodable},
        {"pixel data checksum wrong", flip(idat + 9, false), kUndecodable},
        {"pixel data damaged", flip(idat + 8, true), kUndecodable},
        {"width 0", withIhdr(16, 0), kUndecodable},
        {"bit depth 3", withIhdr(24, 3, true), kUndecodable},
        {"width 8193", withIhdr(16, 8193), kBadSize},
        {"height 8193", withIhdr(20, 8193), kBadSize},
        {"width 100000", withIhdr(16, 100000), kBadSize},
        {"width 2^31 - 1", withIhdr(16, 0x7FFFFFFF), kBadSize},
        // More rows than a file of this size can inflate to: refused before 256 MiB of pixels.
        {"8192 x 8192 in a few bytes", withSize(8192, 8192), kUndecodable},
    };
    // The image starts with valid pixels, so a failed decode that cleared or half filled it would
    // show. The second call shows that the error pointer may be null.
    for (const Case& c : cases) {
        kt2l::RgbaImage image = sample(1, 1);
        const kt2l::RgbaImage before = image;
        std::string error;
        EXPECT_FALSE(kt2l::decodePng(c.png.data(), c.png.size(), image, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(image.rgba, before.rgba) << c.name;
        EXPECT_FALSE(kt2l::decodePng(c.png.data(), c.png.size(), image, nullptr)) << c.name;
    }
}

TEST(PngCodec, SidesUpToTheLimitDecode) {
    // 8192 is the largest side accepted; 8193 is refused above.
    kt2l::RgbaImage wide{8192, 1, Bytes(8192 * 4, 200)};
    kt2l::RgbaImage back;
    Bytes png = encoded(wide);
    ASSERT_TRUE(kt2l::decodePng(png.data(), png.size(), back));
    EXPECT_EQ(back.rgba, wide.rgba);
}

TEST(PngCodec, WritePngFileReplacesTheFileAndReportsFailure) {
    kt3test::TempDir dir;
    kt3test::writeFileBytes(dir / "shot.png", "old");
    kt2l::RgbaImage image = sample(4, 3);
    ASSERT_TRUE(kt2l::writePngFile(image, dir / "shot.png"));
    std::string file = kt3test::readFileBytes(dir / "shot.png");
    kt2l::RgbaImage back;
    ASSERT_TRUE(kt2l::decodePng(file.data(), file.size(), back));
    EXPECT_EQ(back.rgba, image.rgba);

    EXPECT_FALSE(kt2l::writePngFile(image, dir / "missing" / "shot.png"));
    // An empty image is refused too, and the picture written earlier under that name must stay
    // byte for byte the same.
    EXPECT_FALSE(kt2l::writePngFile(kt2l::RgbaImage{}, dir / "shot.png"));
    EXPECT_EQ(kt3test::readFileBytes(dir / "shot.png"), file);
}

} // namespace
