/*
 * Writes icon files into a temporary folder, reads their raw bytes back and checks the header, the
 * 16-byte entries and the PNG data those entries point to. Small little-endian readers pick out
 * the fields, and single-colour images serve as input. Failing writes are judged by the error text
 * and by what is left on disk.
 */
#include "launcher/icon_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "launcher/png_codec.h"
#include "support/temp_dir.h"

namespace {

// Each byte goes through uint8_t first because char may be signed, and a byte of 0x80 or more
// would otherwise spread its sign bits over the result. Bytes 2C 01 give 0x2C | 0x01 << 8 = 300.
unsigned le16(const std::string& b, std::size_t at) {
    return std::uint8_t(b[at]) | unsigned(std::uint8_t(b[at + 1])) << 8;
}
std::uint32_t le32(const std::string& b, std::size_t at) {
    return le16(b, at) | std::uint32_t(le16(b, at + 2)) << 16;
}

kt2l::RgbaImage opaque(int width, int height) {
    kt2l::RgbaImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.rgba.insert(image.rgba.end(), {40, 80, 120, 255});
    return image;
}

TEST(IconFile, LayoutWithTheIconSizes) {
    kt3test::TempDir dir;
    std::string error;
    ASSERT_TRUE(kt2l::writeIco(opaque(144, 80), kt2l::iconSizes, dir / "game.ico", &error))
        << error;
    const std::string ico = kt3test::readFileBytes(dir / "game.ico");
    ASSERT_GE(ico.size(), 86u);
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\5\0", 6));
    // Image data starts right after the 6-byte header and five 16-byte entries: 6 + 5 * 16 = 86.
    // Adding each length in turn proves that the images lie back to back, with no gap and nothing
    // after the last.
    std::uint32_t expectedOffset = 86;
    for (std::size_t i = 0; i < kt2l::iconSizes.size(); ++i) {
        const int side = kt2l::iconSizes[i];
        const std::size_t e = 6 + 16 * i;
        SCOPED_TRACE(side);
        EXPECT_EQ(std::uint8_t(ico[e]), side == 256 ? 0 : side);
        EXPECT_EQ(ico[e + 1], ico[e]);
        EXPECT_EQ(ico[e + 2], 0);
        EXPECT_EQ(ico[e + 3], 0);
        EXPECT_EQ(le16(ico, e + 4), 1u);
        EXPECT_EQ(le16(ico, e + 6), 32u);
        const std::uint32_t length = le32(ico, e + 8);
        EXPECT_EQ(le32(ico, e + 12), expectedOffset);
        ASSERT_LE(std::size_t(expectedOffset) + length, ico.size());
        kt2l::RgbaImage image;
        ASSERT_TRUE(kt2l::decodePng(ico.data() + expectedOffset, length, image));
        EXPECT_EQ(image.width, side);
        EXPECT_EQ(image.height, side);
        // Large sizes keep a margin; small ones fill the width.
        EXPECT_EQ(image.rgba[((side / 2) * side) * 4 + 3], side > 32 ? 0 : 255);
        expectedOffset += length;
    }
    EXPECT_EQ(expectedOffset, ico.size());
}

// Width is a single byte, so 300 must become 0 and not its low byte, 44. With two entries the
// second begins at 6 + 16 = 22, and the first one's offset field at 6 + 12 = 18 holds 6 + 2 * 16 =
// 38.
TEST(IconFile, SizesOf256AndAboveAreWrittenAsZero) {
    kt3test::TempDir dir;
    const std::vector<int> sizes{300, 255};
    ASSERT_TRUE(kt2l::writeIco(opaque(4, 4), sizes, dir / "a.ico"));
    const std::string ico = kt3test::readFileBytes(dir / "a.ico");
    EXPECT_EQ(le16(ico, 4), 2u);
    EXPECT_EQ(std::uint8_t(ico[6]), 0);
    EXPECT_EQ(std::uint8_t(ico[22]), 255);
    EXPECT_EQ(le32(ico, 18), 38u);
}

TEST(IconFile, FailuresLeaveTheOldFile) {
    kt3test::TempDir dir;
    kt3test::writeFileBytes(dir / "game.ico", "previous");
    // The valid 64 comes first, so the failure arises after one size could already have been
    // encoded.
    const std::vector<int> badSizes{64, 0};
    std::string error;
    EXPECT_FALSE(kt2l::writeIco(opaque(4, 4), badSizes, dir / "game.ico", &error));
    EXPECT_EQ(error, "PNG encoding failed");
    EXPECT_EQ(kt3test::readFileBytes(dir / "game.ico"), "previous");

    EXPECT_FALSE(kt2l::writeIco(opaque(4, 4), kt2l::iconSizes, dir / "gone" / "game.ico", &error));
    EXPECT_EQ(error, "could not write the icon file");
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

} // namespace
